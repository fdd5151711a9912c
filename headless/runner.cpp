#include "runner.h"

#include "bytecount.h"
#include "capturefile.h"
#include "closingstreams.h"
#include "filestream.h"
#include "logrows.h"
#include "quitsignals.h"
#include "scktcomp.h"
#include "sessiontap.h"
#include "sysutils.h"
#include "tlscontext.h"

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <utility>
#include <cstdio>
#include <unistd.h>

namespace {

// What is searched for an expectation: the rest of a flood is dropped
// from its front and counted.
constexpr qsizetype kSearched = qsizetype(1) << 20;
constexpr qsizetype kReadPiece = qsizetype(64) << 10;
// The bytes a failed expectation shows of what arrived.
constexpr qsizetype kShownTail = 64;

void Say(const QString& text)
{
    const QByteArray line = QByteArrayLiteral("testsocket: ") + text.toUtf8() + '\n';
    // Standard error is the one place the user reads why; a short write
    // there has nowhere else to be told.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
}

// The window's words for each kind of failure, the system's reason after them.
QString ErrorWords(int kind)
{
    static const char* const words[] = {
        "Neznama chyba spojenia",
        "An error occurred when trying to write to the socket connection.",
        "An error occurred when trying to read from the socket connection.",
        "A connection request that was already accepted could not be completed.",
        "An error occurred when trying to close a connection.",
        "A problem occurred when trying to accept a client connection request.",
    };
    return QString::fromLatin1(size_t(kind) < std::size(words) ? words[kind] : words[0]);
}

QString Seconds(int milliseconds)
{
    return QStringLiteral("%1 s").arg(QString::number(double(milliseconds) / 1000.0, 'g', 7));
}

}  // namespace

TRunner::TRunner(TRunOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      tap_(new TSessionTap),
      socket_(new TClientSocket(this)),
      signals_(new TQuitSignals(this)),
      timer_(new QTimer(this)),
      closing_(new QTimer(this)),
      arrived_(kSearched)
{
    timer_->setSingleShot(true);
    closing_->setInterval(10);
    passes_.resize(options_.steps.steps.size());
}

TRunner::~TRunner()
{
    socket_->SetTap(nullptr);
    delete tap_;
}

std::optional<int> TRunner::Start()
{
    if (options_.captureFile) {
        capture_ = new TCaptureFile(*options_.captureFile, this);
        if (!capture_->Valid()) {
            Say(QStringLiteral("The capture to \"%1\" could not start: %2")
                    .arg(*options_.captureFile, capture_->ErrorText()));
            return kBadUsage;
        }
        tap_->Attach(capture_);
        connect(capture_, &TCaptureFile::Failed, this,
                [](const QString& reason) { Say(QStringLiteral("The capture stopped: %1").arg(reason)); });
        connect(capture_, &TCaptureFile::FellBehind, this, [this] {
            socket_->Socket()->HoldReading(true, TCustomWinSocket::THolder::Capture);
            socket_->Socket()->HoldSource(true);
        });
        connect(capture_, &TCaptureFile::CaughtUp, this, [this] {
            socket_->Socket()->HoldReading(false, TCustomWinSocket::THolder::Capture);
            socket_->Socket()->HoldSource(false);
        });
    }
    if (options_.logFile) {
        log_ = std::make_unique<TLogRows>(*options_.logFile);
        if (!log_->Valid()) {
            Say(QStringLiteral("The log \"%1\" could not be written: %2").arg(*options_.logFile, log_->ErrorText()));
            return kBadUsage;
        }
        tap_->Attach(log_.get());
    }
    socket_->SetTap(tap_);
    try {
        if (options_.tls)
            socket_->SetTls(std::make_shared<TTlsContext>(*options_.tls));
    } catch (const ESocketError& e) {
        Say(e.Message());
        return kBadUsage;
    }
    if (options_.connectTimeout)
        socket_->SetConnectTimeout(*options_.connectTimeout);
    socket_->SetListenMode(options_.listen);
    socket_->SetAddress(options_.address);
    socket_->SetPort(options_.port);

    socket_->OnConnect = [this](TObject*, TCustomWinSocket*) { Connected(); };
    socket_->OnRead = [this](TObject*, TCustomWinSocket* socket) { Read(socket); };
    socket_->OnWrite = [this](TObject*, TCustomWinSocket*) {
        if (running_ && pausing_ == TPause::None && step_ == options_.steps.steps.size())
            Next();
    };
    socket_->OnDisconnect = [this](TObject*, TCustomWinSocket* socket) { Disconnected(socket); };
    socket_->OnError = [this](TObject*, TCustomWinSocket* socket, TErrorEvent kind, int& code) {
        code = 0;
        Error(socket, kind);
    };
    socket_->OnListen = [this](TObject*, TCustomWinSocket* socket) {
        Say(QStringLiteral("Listening on %1").arg(socket->ListenEndpoint()));
    };
    socket_->OnRefuse = [](TObject*, TCustomWinSocket*, const QString& device) {
        Say(QStringLiteral("Turned away %1: a device is connected already.").arg(device));
    };
    socket_->OnCertificate = [](TObject*, TCustomWinSocket*, const TCertificate& certificate, bool& trust) {
        trust = false;
        Say(QStringLiteral("The device's certificate is not trusted: %1 Subject: %2. Issuer: %3. Valid from %4 to "
                           "%5. SHA-256 fingerprint: %6.")
                .arg(certificate.problems.join(u' '), certificate.subject, certificate.issuer,
                     certificate.notBefore.toString(Qt::ISODate), certificate.notAfter.toString(Qt::ISODate),
                     certificate.Fingerprint()));
    };
    signals_->OnSignal = [this](int signal) {
        Finish(signal == SIGINT ? kInterrupted : signal == SIGTERM ? kTerminated : 128 + signal);
    };
    timer_->callOnTimeout(this, [this] {
        if (expectation_)
            return ExpectationTimedOut();
        // A wait step is done once its time is up; a repeat's pause was
        // taken with the step already back at the pass's start.
        if (std::exchange(pausing_, TPause::None) == TPause::Step)
            ++step_;
        Next();
    });
    closing_->callOnTimeout(this, [this] { Closed(); });
    try {
        socket_->SetActive(true);
    } catch (const Exception& e) {
        Say(QStringLiteral("Nepodarilo sa pripojenie k danemu zariadeniu: %1").arg(e.Message()));
        return kConnectionFailed;
    }
    return std::nullopt;
}

void TRunner::Connected()
{
    running_ = true;
    Next();
}

void TRunner::Next()
{
    const QList<TStep>& steps = options_.steps.steps;
    while (!finishing_ && step_ < steps.size()) {
        const TStep& step = steps[step_];
        switch (step.kind) {
        case TStepKind::Send:
            socket_->Socket()->SendBytes(step.bytes);
            ++step_;
            break;
        case TStepKind::SendFile: {
            TFileHandle file = TFileHandle::OpenRead(step.file);
            if (!file.Valid())
                return Finish(kConnectionFailed, QStringLiteral("Step %1 (%2): the file %3 cannot be read: %4")
                                                     .arg(step_ + 1)
                                                     .arg(step.written, step.file, file.ErrorText()));
            file_ = new TFileStream(std::move(file), socket_->Socket(), this);
            connect(file_, &TFileStream::Finished, this, [this](const TFileStream::TResult& result) {
                FileSent(int(result.end), result.sent, result.error);
            });
            return;
        }
        case TStepKind::Expect:
        case TStepKind::ExpectRegex:
            expectation_ = std::make_unique<TExpectation>(step);
            if (!Check())
                timer_->start(step.milliseconds);
            return;
        case TStepKind::Wait:
            pausing_ = TPause::Step;
            timer_->start(step.milliseconds);
            return;
        case TStepKind::Repeat:
            if (++passes_[step_] < step.passes) {
                step_ = step.first;
                if (step.milliseconds > 0) {
                    pausing_ = TPause::Interval;
                    timer_->start(step.milliseconds);
                    return;
                }
            } else {
                passes_[step_] = 0;
                ++step_;
            }
            break;
        }
    }
    // Every step has run: the end waits until the device has been handed
    // everything sent.
    if (!finishing_ && socket_->Socket()->PendingBytes() == 0)
        Finish(kPassed);
}

bool TRunner::Check()
{
    const qsizetype end = expectation_->Find(arrived_.Bytes(), arrived_.Searched());
    arrived_.SetSearched();
    if (end < 0)
        return false;
    arrived_.Use(end);
    expectation_.reset();
    timer_->stop();
    ++step_;
    // Called from a read: the next steps run once the read is done.
    QTimer::singleShot(0, this, [this] { Next(); });
    return true;
}

void TRunner::Read(TCustomWinSocket* socket)
{
    char buffer[kReadPiece];
    for (;;) {
        const qsizetype count = socket->ReceiveBuf(buffer, kReadPiece);
        if (count <= 0)
            break;
        const QByteArrayView bytes(buffer, count);
        Print(bytes);
        arrived_.Add(bytes);
    }
    if (expectation_)
        Check();
}

void TRunner::Print(QByteArrayView bytes)
{
    const QByteArray dumped = options_.hexdump ? hexdump_.Chunk(TSessionTap::Now(), bytes) : QByteArray();
    const QByteArrayView out = options_.hexdump ? QByteArrayView(dumped) : bytes;
    if (unprinted_ > 0) {
        unprinted_ += bytes.size();
        return;
    }
    for (qsizetype done = 0; done < out.size();) {
        const ssize_t written = ::write(STDOUT_FILENO, out.data() + done, size_t(out.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Its reader has gone (a pipe into head): the run goes on, and
            // the bytes not shown are counted.
            unprinted_ = bytes.size();
            return;
        }
        done += written;
    }
}

QString TRunner::StepName() const
{
    return QStringLiteral("Step %1 (%2)").arg(step_ + 1).arg(options_.steps.steps[step_].written);
}

void TRunner::ExpectationTimedOut()
{
    const TStep& step = options_.steps.steps[step_];
    const QByteArrayView arrived = arrived_.Bytes();
    QString what = arrived.isEmpty() ? QStringLiteral("nothing arrived since the last expectation was met")
                                     : QStringLiteral("the last %1 that arrived: %2")
                                           .arg(ByteCount(std::min(arrived.size(), kShownTail)),
                                                ShownBytes(arrived.last(std::min(arrived.size(), kShownTail))));
    if (arrived_.Dropped() > 0)
        what += QStringLiteral(" (%1 before them not searched)").arg(ByteCountWere(arrived_.Dropped()));
    const QString expected = step.kind == TStepKind::ExpectRegex
                                 ? QStringLiteral("a match of %1").arg(QString::fromLatin1(step.bytes))
                                 : ShownBytes(step.bytes);
    Finish(kExpectationFailed, QStringLiteral("%1 was not met within %2: expected %3; %4.")
                                   .arg(StepName(), Seconds(step.milliseconds), expected, what));
}

void TRunner::FileSent(int end, qint64 sent, const QString& error)
{
    file_->deleteLater();
    file_ = nullptr;
    if (TFileStream::TEnd(end) == TFileStream::TEnd::ReadFailed)
        return Finish(kConnectionFailed, QStringLiteral("%1: the file could not be read: %2. %3 of it were sent.")
                                             .arg(StepName(), error, GroupedCount(sent)));
    // A connection that ended tells what it left unsent.
    if (TFileStream::TEnd(end) != TFileStream::TEnd::Complete)
        return;
    ++step_;
    Next();
}

void TRunner::Disconnected(TCustomWinSocket* socket)
{
    if (finishing_)
        return;
    QString text = step_ < options_.steps.steps.size()
                       ? QStringLiteral("The device ended the connection before %1 had run.").arg(StepName())
                       : QString();
    if (const qint64 unsent = socket->PendingBytes(); unsent > 0)
        text +=
            QStringLiteral(" The connection ended before all data was sent: %1 not sent.").arg(ByteCountWere(unsent));
    Finish(text.isEmpty() ? kPassed : kConnectionFailed, text.trimmed());
}

void TRunner::Error(TCustomWinSocket* socket, int kind)
{
    QString text = ErrorWords(kind);
    if (!socket->ErrorReason().isEmpty())
        text += u' ' + socket->ErrorReason();
    if (const qint64 unsent = socket->PendingBytes(); unsent > 0)
        text += QStringLiteral(" %1 not sent.").arg(ByteCountWere(unsent));
    Finish(kConnectionFailed, text);
}

void TRunner::Finish(int status, const QString& message)
{
    if (finishing_)
        return;
    finishing_ = true;
    status_ = status;
    timer_->stop();
    if (!message.isEmpty())
        Say(message);
    if (file_)
        file_->Stop();
    // An orderly end: the device is handed everything sent before it.
    socket_->SetActive(false);
    if (unprinted_ > 0)
        Say(QStringLiteral("Standard output was closed: %1 received were not shown.").arg(ByteCountWere(unprinted_)));
    closing_->start();
    Closed();
}

void TRunner::Closed()
{
    if (TClosingStreams::Instance().Count() > 0)
        return;
    closing_->stop();
    if (capture_) {
        tap_->Detach(capture_);
        if (const QString error = capture_->Close(); !error.isEmpty()) {
            Say(QStringLiteral("The capture to \"%1\" is not complete: %2").arg(capture_->Path(), error));
            if (status_ == kPassed)
                status_ = kConnectionFailed;
        }
    }
    emit Finished(status_);
}

int RunWithoutWindow(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    TRunOptions options = ParseRunOptions(QCoreApplication::arguments());
    if (options.request == TRunOptions::TRequest::Help) {
        std::fputs(qUtf8Printable(options.text), stdout);
        return kPassed;
    }
    if (options.request == TRunOptions::TRequest::Error) {
        Say(options.text + QStringLiteral("\nTry 'testsocket --no-window --help' for more information."));
        return kBadUsage;
    }
    // A reader of standard output that leaves is told by the write's error.
    std::signal(SIGPIPE, SIG_IGN);
    TRunner runner(std::move(options));
    int status = kPassed;
    QObject::connect(&runner, &TRunner::Finished, &application, [&status](int code) {
        status = code;
        QCoreApplication::exit(code);
    });
    if (const std::optional<int> failed = runner.Start())
        return *failed;
    application.exec();
    return status;
}
