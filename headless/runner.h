// The run without the window: connects as the window does, runs the steps
// in order, prints what arrives as it comes, and ends with the exit status
// of arguments.h. Everything happens on the one thread's event loop, as in
// the window; nothing waits on the device.
#pragma once

#include "arguments.h"
#include "events.h"
#include "expectation.h"
#include "hexdump.h"

#include <QObject>
#include <memory>

class QTimer;
class TCaptureFile;
class TConnection;
class TFileStream;
class TLogRows;
class TQuitSignals;
class TSessionTap;

class TRunner : public QObject, private TConnectionEvents {
    Q_OBJECT
public:
    explicit TRunner(TRunOptions options, QObject* parent = nullptr);
    ~TRunner() override;

    // Sets everything up and starts connecting; the outcome comes through
    // Finished. Returns the exit status when the run cannot start.
    std::optional<int> Start();

signals:
    void Finished(int status);

private:
    void Connecting() override {}
    void Connected() override;
    void Disconnected() override;
    void Writable() override;
    void Readable() override;
    int Error(TErrorKind kind, int code, const QString& reason) override;
    void Listening() override;
    void Refused(const QString& device) override;
    void Certificate(const TCertificate& certificate, bool& trust) override;
    void Session() override {}

    void Next();
    bool Check();
    void Print(QByteArrayView bytes);
    void ExpectationTimedOut();
    void FileSent(int end, qint64 sent, const QString& error);
    void Finish(int status, const QString& message = {});
    void Closed();
    QString StepName() const;
    // Whether a step still to run needs the connection.
    bool NeedsDevice() const;

    TRunOptions options_;
    TSessionTap* tap_;
    TConnection* connection_;
    TCaptureFile* capture_ = nullptr;
    std::unique_ptr<TLogRows> log_;
    TQuitSignals* signals_;
    QTimer* timer_;
    QTimer* closing_;
    TFileStream* file_ = nullptr;
    std::unique_ptr<TExpectation> expectation_;
    TArrived arrived_;
    THexdump hexdump_;
    QList<int> passes_;
    qsizetype step_ = 0;
    enum class TPause : quint8 { None, Step, Interval };
    TPause pausing_ = TPause::None;
    // The steps wait until what is queued has gone out.
    bool draining_ = false;
    bool running_ = false;
    bool finishing_ = false;
    int status_ = kPassed;
    // Received bytes that standard output could not take: its reader left.
    qint64 unprinted_ = 0;
};

// The whole run, from main(): the status to exit with.
int RunWithoutWindow(int argc, char** argv);
