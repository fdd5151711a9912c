#include "runner.h"

#include "bytecount.h"
#include "capturefile.h"
#include "closingstreams.h"
#include "connection.h"
#include "dispatch.h"
#include "filestream.h"
#include "logrows.h"
#include "quitsignals.h"
#include "sessionnotes.h"
#include "sessiontap.h"
#include "sysutils.h"
#include "terminalpassphrase.h"
#include "tlscontext.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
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
// Sends gathered into one write, and what may wait unsent before the steps
// wait for the device.
constexpr qsizetype kGathered = qsizetype(64) << 10;
constexpr qint64 kQueued = qint64(1) << 20;
constexpr int kStepsPerTurn = 4096;

void Say(const QString& text)
{
    const QByteArray line = QByteArrayLiteral("testsocket: ") + text.toUtf8() + '\n';
    // Standard error is the one place the user reads why; a short write
    // there has nowhere else to be told.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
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
      connection_(new TConnection(*this, this)),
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
    connection_->SetTap(nullptr);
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
    }
    if (options_.logFile) {
        log_ = std::make_unique<TLogRows>(*options_.logFile);
        if (!log_->Valid()) {
            Say(QStringLiteral("The log \"%1\" could not be written: %2").arg(*options_.logFile, log_->ErrorText()));
            return kBadUsage;
        }
        tap_->Attach(log_.get());
    }
    connection_->SetTap(tap_);
    TDialOptions dial;
    if (options_.udp)
        dial.udp = *options_.udp;
    try {
        if (options_.tls)
            dial.tls = std::make_shared<TTlsContext>(*options_.tls, &AskPassphraseOnTerminal);
    } catch (const ESocketError& e) {
        Say(e.Message());
        return kBadUsage;
    }
    connection_->SetTransport(*FindTransport(options_.udp ? u"udp" : dial.tls ? u"tls" : u"tcp"), dial);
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
        if (options_.listen)
            connection_->Listen(options_.address, options_.port);
        else
            connection_->Open(options_.address, options_.port,
                              options_.connectTimeout.value_or(TConnection::kDefaultConnectTimeout));
    } catch (const Exception& e) {
        Say(QStringLiteral("Nepodarilo sa pripojenie k danemu zariadeniu: %1").arg(e.Message()));
        return kConnectionFailed;
    }
    return std::nullopt;
}

void TRunner::Writable()
{
    if (running_ && pausing_ == TPause::None && (draining_ || step_ == options_.steps.steps.size()))
        Next();
}

void TRunner::Listening()
{
    Say(QStringLiteral("Listening on %1").arg(connection_->ListenEndpoint()));
}

void TRunner::Refused(const QString& device)
{
    Say(QStringLiteral("Turned away %1: a device is connected already.").arg(device));
}

void TRunner::Certificate(const TCertificate& certificate, bool& trust)
{
    trust = false;
    Say(QStringLiteral("The device's certificate is not trusted: %1 Subject: %2. Issuer: %3. Valid from %4 to "
                       "%5. SHA-256 fingerprint: %6.")
            .arg(certificate.problems.join(u' '), certificate.subject, certificate.issuer,
                 certificate.notBefore.toString(Qt::ISODate), certificate.notAfter.toString(Qt::ISODate),
                 certificate.Fingerprint()));
}

void TRunner::Connected()
{
    running_ = true;
    Next();
}

void TRunner::Next()
{
    const QList<TStep>& steps = options_.steps.steps;
    // Sends one after the other go out as one write, as a pipe into nc
    // would send them, at most a piece at a time; over UDP each is a
    // datagram of its own.
    QByteArray gathered;
    const auto flush = [&] {
        if (!gathered.isEmpty())
            connection_->SendBytes(std::exchange(gathered, {}));
    };
    draining_ = false;
    for (int turn = 1; !finishing_ && step_ < steps.size(); ++turn) {
        // A long run of steps that never wait lets the event loop in now
        // and then: a signal, the device's bytes.
        if (turn % kStepsPerTurn == 0) {
            flush();
            QTimer::singleShot(0, this, [this] { Next(); });
            return;
        }
        const TStep& step = steps[step_];
        if (step.kind != TStepKind::Send && step.kind != TStepKind::Repeat)
            flush();
        switch (step.kind) {
        case TStepKind::Send:
            gathered += step.bytes;
            ++step_;
            if (options_.udp || gathered.size() >= kGathered)
                flush();
            // A device slower than the steps: they wait for it, so that
            // what is queued stays within the budget.
            if (connection_->PendingBytes() > kQueued) {
                draining_ = true;
                return;
            }
            break;
        case TStepKind::SendFile: {
            TFileHandle file = TFileHandle::OpenRead(step.file);
            if (!file.Valid())
                return Finish(kConnectionFailed, QStringLiteral("Step %1 (%2): the file %3 cannot be read: %4")
                                                     .arg(step_ + 1)
                                                     .arg(step.written, step.file, file.ErrorText()));
            file_ = new TFileStream(std::move(file), connection_, this);
            connect(file_, &TFileStream::Finished, this, [this](const TFileStream::TResult& result) {
                FileSent(int(result.end), result.sent, result.error);
            });
            return;
        }
        case TStepKind::Expect:
        case TStepKind::ExpectRegex:
            expectation_ = std::make_unique<TExpectation>(step);
            if (Check())
                break;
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
                    flush();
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
    flush();
    // Every step has run: the end waits until the device has been handed
    // everything sent.
    if (!finishing_ && connection_->PendingBytes() == 0)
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
    return true;
}

void TRunner::Readable()
{
    char buffer[kReadPiece];
    for (;;) {
        const qsizetype count = connection_->ReceiveBuf(buffer, kReadPiece);
        if (count <= 0)
            break;
        const QByteArrayView bytes(buffer, count);
        Print(bytes);
        arrived_.Add(bytes);
    }
    // The connection may be ended by the steps that follow: it is done
    // with this read by now.
    if (expectation_ && Check())
        Next();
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

bool TRunner::NeedsDevice() const
{
    // Only waits left: a device that ends the session once it has answered
    // (QUIT) leaves nothing undone.
    const QList<TStep>& steps = options_.steps.steps;
    return std::any_of(steps.begin() + step_, steps.end(),
                       [](const TStep& step) { return step.kind != TStepKind::Wait; });
}

void TRunner::Disconnected()
{
    if (finishing_)
        return;
    QString text = NeedsDevice() ? QStringLiteral("The device ended the connection before %1 had run.").arg(StepName())
                                 : QString();
    if (const qint64 unsent = connection_->PendingBytes(); unsent > 0)
        text += u' ' + UnsentText(unsent);
    Finish(text.isEmpty() ? kPassed : kConnectionFailed, text.trimmed());
}

int TRunner::Error(TErrorKind kind, int, const QString& reason)
{
    QString text = ErrorKindText(kind);
    if (!reason.isEmpty())
        text += u' ' + reason;
    if (const qint64 unsent = connection_->PendingBytes(); unsent > 0)
        text += u' ' + UnsentText(unsent);
    Finish(kConnectionFailed, text);
    return 0;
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
    connection_->Close();
    if (unprinted_ > 0)
        Say(QStringLiteral("Standard output was closed: %1 received were not shown.").arg(ByteCountWere(unprinted_)));
    closing_->start();
    Closed();
}

void TRunner::Closed()
{
    // A run that passed waits, as the window does, until the device has
    // taken what was sent before the end (half a minute at most); one that
    // failed or was asked to end does not keep the user waiting for it.
    if (status_ == kPassed && TClosingStreams::Instance().Count() > 0)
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
    // A handler's exception has no window to be shown in: it is told, and
    // the run ends as a connection that could not go on.
    SetExceptionReporter([](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            Say(e.Message());
        } catch (const std::exception& e) {
            Say(QString::fromLocal8Bit(e.what()));
        }
        QCoreApplication::exit(kConnectionFailed);
    });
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
