// One seeded run: a fresh window and a fresh random device; at each step the
// driver either acts as the user (Connect, or listen for the device to dial in,
// Disconnect, Write, Send File, Clear, typing and moving the caret in the
// view) or makes the device act
// (send, send urgent data, change how it reads, close, reset, stall). After
// every step the view, the message boxes and the connection are checked
// against what the step allows; at the end every byte is accounted for and
// the run's sockets are closed.
#pragma once

#include "box_recorder.h"
#include "random_peer.h"
#include "view_model.h"

#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <functional>

class DeadEnds;
class TTlsContext;

struct SoakOptions {
    int maxSteps = 40;
    // Names of actions left out of every run.
    QSet<QString> without;
    QString fileDir;
    // Set, every connection is TLS: the device's certificate and key, which
    // the window also shows to a device that dials in, and the CA that
    // vouches for them.
    QString tlsCa;
    QString tlsCertificate;
    QString tlsKey;
};

struct RunResult {
    QString failure;  // empty when the run passed
    int failedStep = -1;
    QStringList trace;
    qint64 shownBytes = 0;
    qint64 queuedBytes = 0;
    qint64 deviceReceived = 0;
    qint64 lostInResets = 0;
    // Closes by the window that went out as resets, and what the device
    // never got of what the window had not reported as not sent (a run with
    // any such byte fails).
    int windowResets = 0;
    qint64 lostInWindowResets = 0;
    // What the boxes said, numbers left out, and how often.
    QMap<QString, int> boxTexts;
    // The longest one step of the user or the device kept the window busy.
    qint64 longestActionMs = 0;
    QString longestAction;
};

class Driver {
public:
    Driver(const SoakOptions& options, const DeadEnds& deadEnds);
    ~Driver();

    RunResult Run(quint64 seed);
    // Every action's name, for leaving some out.
    static QStringList ActionNames();
    // Set while a step runs, for the report of a hang or a crash.
    static std::atomic<const char*> currentAction;

private:
    enum class Target { Device, Unanswered, Refused };
    struct WindowConnection {
        Target target = Target::Device;
        quint16 port = 0;
        quint16 localPort = 0;
        RandomPeer::Connection* peer = nullptr;
        bool connected = false;
        bool ended = false;
        bool closedByUser = false;
        QByteArray queued;
        // Bytes of the device's stream that reached the view.
        qint64 shown = 0;
        qint64 reportedUnsent = 0;
        int errors[6] = {};
        int notSentBoxes = 0;
    };
    struct Action {
        const char* name;
        int weight;
        void (Driver::*run)();
    };
    static const Action kActions[];

    void Fail(const QString& why);
    bool Failed() const { return !result_.failure.isEmpty(); }
    const Action* Pick(const std::vector<const Action*>& actions, int total);
    void DoStep(const Action& action);
    void Settle();
    void Observe();
    bool WaitUntil(const std::function<bool()>& done, int ms);
    WindowConnection* Current();
    RandomPeer::Connection* Device();
    QByteArray Stream() const;
    void CheckView();
    void CheckBoxes(const QList<BoxRecorder::Box>& boxes);
    void Expect(const QString& text) { mustSee_ << text; }
    QByteArray RandomBytes(qsizetype size);
    qsizetype ChunkSize();
    void Finish();
    void Account();
    // A run with an even seed captures to a file from the start: raw for
    // every fourth seed, pcapng for the rest of them.
    void StartCapture(quint64 seed);
    void CheckCapture();
    // The stream of the connection that is current ends here.
    void StreamEnds();

    void Connect(Target target);
    void ConnectDevice() { Connect(Target::Device); }
    void ConnectUnanswered() { Connect(Target::Unanswered); }
    void ConnectRefused() { Connect(Target::Refused); }
    void ConnectWithoutAddress();
    void ConnectWhileFailureBoxIsOpen();
    void ListenForDevice();
    void ReconnectAfterDeviceLeaves();
    void Disconnect();
    // `send` is the user's act when not a click on the button.
    void Send(const QByteArray& bytes, bool file, const QString& path, const std::function<void()>& send = {});
    void EndFileSend();
    void Write();
    void WriteEscapes();
    void WalkHistory();
    void Repeat();
    void SendFile(bool sharedLock);
    void SendFile() { SendFile(false); }
    void SendLockedFile() { SendFile(true); }
    void SendMissingFile();
    void Clear();
    void Save();
    void Type();
    void MoveCaret();
    void ClickInView();
    void DeviceSends();
    void DeviceSendsMuch();
    void DeviceSendsUrgent();
    void DeviceReadsFast();
    void DeviceReadsSlowly();
    void DeviceStopsReading();
    void DeviceHalfCloses();
    void DeviceClosesAtOnce();
    void DeviceResets();
    void DeviceStalls() {}

    const SoakOptions& options_;
    const DeadEnds& deadEnds_;
    BoxRecorder recorder_;
    QRandomGenerator random_;
    std::shared_ptr<TTlsContext> tls_;
    std::unique_ptr<RandomPeer> peer_;
    ViewModel model_;
    std::vector<WindowConnection> connections_;
    // The window's latest connection; the view follows its stream.
    int current_ = -1;
    QStringList mustSee_;
    // The texts sent from the edit box this run, oldest first, as Up and
    // Down must give them back.
    QStringList sentTexts_;
    // Bytes of the click that was just made, for a send refused at once.
    QByteArray clickBytes_;
    bool clickSent_ = false;
    bool clickFile_ = false;
    int step_ = 0;
    QString capturePath_;
    RunResult result_;
};
