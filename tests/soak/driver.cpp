/*
 * Plays seeded random runs against the window: weighted actions of a user and of the device it
 * talks to, with checks in between. Run sets up peer, form and model, then DoStep performs an
 * action, lets events run, and compares boxes and view with what was expected. Actions note what
 * they hand over in the current WindowConnection and tell model_ how the view must change. Finish
 * waits for the bytes still on their way, disconnects, and balances what was queued, received and
 * reported as not sent. The first failure ends the stepping and is the one kept.
 */
#include "counts.h"
#include "driver.h"

#include "application.h"
#include "capture_check.h"
#include "escapetext.h"
#include "form1.h"
#include "repeat_dialog.h"
#include "targets.h"
#include "tlscontext.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// These texts are compared with the boxes by plain equality, so a change of wording in the window
// has to be repeated here or CheckBoxes takes the box for an unexpected one.
const QString kNoConnection = QStringLiteral("Nie je vytvorene aktivne spojenie s RemoteHost");
const QString kCannotOpen = QStringLiteral("Nemozno otvorit subor.");
const QString kPortRefused = QStringLiteral("Cannot change the port while the connection is active.");
const QString kAddressRefused = QStringLiteral("Cannot change the address while the connection is active.");
const QString kConnectFailed = QStringLiteral("Chyba pripojenia");
// In the order of the enum below: CheckBoxes turns the position of a matching text into the kind
// of error, so the two must be changed together.
const QString kSocketErrors[] = {
    QStringLiteral("Neznama chyba spojenia"),
    QStringLiteral("An error occurred when trying to write to the socket connection."),
    QStringLiteral("An error occurred when trying to read from the socket connection."),
    QStringLiteral("A connection request that was already accepted could not be completed."),
    QStringLiteral("An error occurred when trying to close a connection."),
    QStringLiteral("A problem occurred when trying to accept a client connection request."),
};
enum { kGeneral, kSend, kReceive, kConnect, kDisconnect, kAccept };
// QString::arg puts the count pattern in both places of %1, which gives two captures: the bytes
// sent and the size of the file.
const QRegularExpression kStopped(
    QStringLiteral("^Sending stopped: %1 of the file's %1 bytes were sent\\.$").arg(kCountPattern));
// The choice between "were" and "was" does not capture, so the count stays captured(1).
const QRegularExpression kNotSent(
    QStringLiteral("^The connection ended before all data was sent: %1 bytes? (?:were|was) not sent\\.$")
        .arg(kCountPattern));

void Click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// The port the system gave our end of a socket, or 0 when there is no descriptor or it cannot be
// asked. Connect treats 0 as a failure.
quint16 LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // The system keeps the port in network byte order; without the swap no connection of the peer
    // would match it.
    return ntohs(address.sin_port);
}

}  // namespace

// Points at string literals only, so a reader that loads the pointer can use the text whatever the
// run has gone on to.
std::atomic<const char*> Driver::currentAction{""};

// The middle value is a weight relative to the sum of those in use. The weights here add up to 81,
// so "send" with 12 comes up in about one pick of seven. The names also go into the trace and are
// what the `without` option matches.
const Driver::Action Driver::kActions[] = {
    {"connect", 10, &Driver::ConnectDevice},
    {"connect-unanswered", 1, &Driver::ConnectUnanswered},
    {"connect-refused", 1, &Driver::ConnectRefused},
    {"connect-no-address", 1, &Driver::ConnectWithoutAddress},
    {"connect-during-failure-box", 1, &Driver::ConnectWhileFailureBoxIsOpen},
    {"listen", 4, &Driver::ListenForDevice},
    {"reconnect", 1, &Driver::ReconnectAfterDeviceLeaves},
    {"disconnect", 3, &Driver::Disconnect},
    {"write", 8, &Driver::Write},
    {"write-escapes", 3, &Driver::WriteEscapes},
    {"history", 2, &Driver::WalkHistory},
    {"repeat", 2, &Driver::Repeat},
    {"send-file", 3, &Driver::SendFile},
    {"send-locked-file", 1, &Driver::SendLockedFile},
    {"send-missing-file", 1, &Driver::SendMissingFile},
    {"clear", 3, &Driver::Clear},
    {"save", 2, &Driver::Save},
    {"type", 3, &Driver::Type},
    {"caret", 2, &Driver::MoveCaret},
    {"click-view", 2, &Driver::ClickInView},
    {"send", 12, &Driver::DeviceSends},
    {"send-much", 2, &Driver::DeviceSendsMuch},
    {"urgent", 2, &Driver::DeviceSendsUrgent},
    {"read-fast", 2, &Driver::DeviceReadsFast},
    {"read-slowly", 2, &Driver::DeviceReadsSlowly},
    {"read-none", 2, &Driver::DeviceStopsReading},
    {"half-close", 1, &Driver::DeviceHalfCloses},
    {"close", 1, &Driver::DeviceClosesAtOnce},
    {"reset", 1, &Driver::DeviceResets},
    {"stall", 2, &Driver::DeviceStalls},
};

QStringList Driver::ActionNames()
{
    QStringList names;
    for (const Action& action : kActions)
        names << QString::fromLatin1(action.name);
    return names;
}

// The context is made once and handed to the form of each run. Without a certificate tls_ stays
// null and the window connects in plain text; Run gives the peer the same certificate and key, so
// both ends agree.
Driver::Driver(const SoakOptions& options, const DeadEnds& deadEnds) : options_(options), deadEnds_(deadEnds)
{
    if (!options.tlsCertificate.isEmpty())
        tls_ = std::make_shared<TTlsContext>(
            TTlsOptions{options.tlsCa, options.tlsCertificate, options.tlsKey, QStringList()});
}

Driver::~Driver() = default;

// Keeps the first failure, since those after it are often just its consequences. The step recorded
// is the current one, or -1 once Finish has begun its closing disconnect.
void Driver::Fail(const QString& why)
{
    if (!Failed()) {
        result_.failure = why;
        result_.failedStep = step_;
    }
}

// One run from a fresh form and peer to their teardown. The random choices follow from the seed,
// so adding, removing or reordering a draw from random_ changes what the later steps do for a seed
// already noted.
RunResult Driver::Run(quint64 seed)
{
    random_.seed(seed);
    result_ = {};
    connections_.clear();
    current_ = -1;
    step_ = 0;
    sentTexts_.clear();
    // Drops boxes recorded before this run, which would otherwise be checked against its first
    // step.
    recorder_.Take();
    peer_ = std::make_unique<RandomPeer>(random_.bounded(2) ? 4096 : 0, options_.tlsCertificate, options_.tlsKey);
    Application->CreateForm(Form1);
    if (tls_)
        Form1->UseTls(tls_);
    Form1->show();
    StartCapture(seed);
    // The model begins with whatever the new form already shows, so that text is not taken for
    // bytes from the device.
    model_.Start(Form1->Memo1->Bytes(), Form1->Memo1->SelStart());

    std::vector<const Action*> actions;
    int total = 0;
    for (const Action& action : kActions)
        if (!options_.without.contains(QString::fromLatin1(action.name))) {
            // The total is summed over the actions kept, so leaving some out keeps the proportions
            // among the rest.
            actions.push_back(&action);
            total += action.weight;
        }
    // Looked up by its function, not its name. When connecting has been left out, the first step
    // is an ordinary pick.
    const auto found = std::find_if(actions.begin(), actions.end(),
                                    [](const Action* action) { return action->run == &Driver::ConnectDevice; });
    const Action* connect = found == actions.end() ? nullptr : *found;
    // The upper bound is exclusive: a maxSteps of 20 gives 4 to 20 steps, while anything below 5
    // gives exactly 4, because the bound then stays at 5.
    const int steps = int(random_.bounded(4, std::max(5, options_.maxSteps + 1)));
    // A total of 0 means that no action is left. Pick must not be reached then, as it would have
    // nothing to return.
    for (step_ = 0; step_ < steps && !Failed() && total > 0; ++step_) {
        // Most runs talk to the device: their first step connects to it.
        const bool connectFirst = step_ == 0 && connect && random_.bounded(4) != 0;
        // The first step connects in three runs of four, and otherwise is picked like the rest.
        // The draw for it is made only at step 0, because the conditions before it cut the
        // expression short.
        const Action* chosen = connectFirst ? connect : Pick(actions, total);
        DoStep(*chosen);
    }
    currentAction = "finish";
    if (!Failed())
        Finish();
    currentAction = "teardown";
    // The form goes before the peer, so the window closes its connection while the device is still
    // there to see it.
    window::CloseForm();
    peer_.reset();
    // Objects handed to deleteLater would wait for an event loop to return to; this destroys them
    // now, before the next run starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CheckBoxes(recorder_.Take());
    // Nothing of this run stays behind to blur the next run's figures.
    connections_.clear();
    model_.Start({}, 0);
    // The recorder rejects a stuck box itself, so the run goes on and this count is what tells of
    // it.
    if (recorder_.StuckBoxes() > 0)
        Fail(QStringLiteral("a message box stayed open past its deadline"));
    return result_;
}

// Walks the list, taking each weight off a number below the total. With weights 10, 1 and 4 and a
// pick of 12: 12 is not below 10, leaving 2; 2 is not below 1, leaving 1; 1 is below 4, so the
// third is chosen. The total must be the sum of these weights.
const Driver::Action* Driver::Pick(const std::vector<const Action*>& actions, int total)
{
    int pick = int(random_.bounded(total));
    for (const Action* action : actions) {
        if (pick < action->weight)
            return action;
        pick -= action->weight;
    }
    // Not reached while the total matches the weights; it gives the function a value on every
    // path.
    return actions.back();
}

// One step: forget the last step's expectations, run the action, let events run, then check.
// Anything an action expects must be set while it runs, since mustSee_ and the click fields are
// cleared here and judged before this returns.
void Driver::DoStep(const Action& action)
{
    currentAction = action.name;
    result_.trace << QString::fromLatin1(action.name);
    mustSee_.clear();
    clickBytes_.clear();
    clickSent_ = false;
    clickFile_ = false;
    QElapsedTimer timer;
    timer.start();
    (this->*action.run)();
    // Measured before Settle, so the figure is the time the action itself took, including any
    // waiting it does.
    if (timer.elapsed() > result_.longestActionMs) {
        result_.longestActionMs = timer.elapsed();
        result_.longestAction = QString::fromLatin1(action.name);
    }
    // Taken before Settle, to keep apart the boxes that opened during the click from those that
    // come as events run later.
    const QList<BoxRecorder::Box> clickBoxes = recorder_.Take();
    // A send that failed at once ends the connection in the click; with
    // nothing left queued no count is shown, and the error box stands for
    // the whole text.
    if (clickSent_) {
        const bool sendError = std::any_of(clickBoxes.begin(), clickBoxes.end(), [](const BoxRecorder::Box& box) {
            return box.text == kSocketErrors[kSend];
        });
        const bool counted = std::any_of(clickBoxes.begin(), clickBoxes.end(), [](const BoxRecorder::Box& box) {
            return kNotSent.match(box.text).hasMatch();
        });
        // For example, 500 bytes written into a broken connection with an error box and no count:
        // all 500 go down as reported, and Account then does not expect them at the device.
        if (sendError && !counted && !Form1->CS->Active())
            Current()->reportedUnsent += clickBytes_.size();
    }
    // The order matters: Observe marks a connection as ended, and CheckBoxes accepts a count of
    // unsent bytes only for one that has ended.
    Settle();
    Observe();
    CheckBoxes(clickBoxes + recorder_.Take());
    CheckView();
}

// Gives the device one turn and the event loop one to three. That is deliberately not enough to
// finish everything, so the next action can meet data still on its way.
void Driver::Settle()
{
    peer_->Step(qsizetype(random_.bounded(1, 8192)));
    const int turns = int(random_.bounded(1, 4));
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
}

// Runs the device and the event loop until `done` holds, and returns false once the time is up.
// The condition is tested before the deadline, so one met in the last turn still counts; when it
// holds at the start, no events run at all.
bool Driver::WaitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    // The loop below sleeps until an event comes. This timer wakes it every 5 ms, so that the
    // device gets its turn and the deadline is looked at even when nothing else happens.
    wake.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        peer_->Step(1 << 16);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The latest connection attempt, whether pending, connected or ended; null before the first. Ask
// again after a Connect, which makes current_ name a new entry.
Driver::WindowConnection* Driver::Current()
{
    return current_ >= 0 ? &connections_[size_t(current_)] : nullptr;
}

// The device's end of the current connection, or null unless Observe has seen it connect and not
// yet end, and the device still has it open. The device's actions rely on the null to do nothing
// when there is nobody to act on.
RandomPeer::Connection* Driver::Device()
{
    WindowConnection* w = Current();
    if (!w || w->target != Target::Device || !w->connected || w->ended)
        return nullptr;
    // The device may accept later than the window connects, so its end is looked up again until it
    // is found.
    if (!w->peer)
        w->peer = peer_->Find(w->localPort);
    return w->peer && w->peer->Open() ? w->peer : nullptr;
}

// What the device has sent on the current connection. It stays available after the connection
// ends, because the view keeps showing those bytes and is still checked against them.
QByteArray Driver::Stream() const
{
    if (current_ < 0)
        return {};
    const WindowConnection& w = connections_[size_t(current_)];
    return w.peer ? w.peer->sent : QByteArray();
}

// Compares the window's state with the flags kept for the current connection and acts on two
// changes: pending to connected, and connected to ended. The flags make each change count once,
// however often this is called.
void Driver::Observe()
{
    WindowConnection* w = Current();
    if (!w)
        return;
    const bool active = Form1->CS->Active();
    if (!w->connected && !w->ended && active) {
        w->connected = true;
        // Only the device's port accepts connections, so becoming active towards another target is
        // wrong in itself.
        if (w->target != Target::Device)
            Fail(QStringLiteral("connected to a port that does not accept connections"));
        // The two ends are matched by port: the window's local port is the remote port the device
        // sees.
        w->peer = peer_->Find(w->localPort);
        if (!w->peer)
            Fail(QStringLiteral("connected, but the device has no connection from port %1").arg(w->localPort));
    }
    if (w->connected && !w->ended && !active) {
        w->ended = true;
        const QString status = Form1->StatusBar1->Panel(0)->text();
        if (status != QStringLiteral("Disconnected") || Form1->L_rport->text() != QStringLiteral("?"))
            Fail(QStringLiteral("a connection ended with the status \"%1\" and the port \"%2\" shown")
                     .arg(status, Form1->L_rport->text()));
        // The device's close reached the window: it must have shown all the
        // device sent before.
        if (!w->closedByUser && w->peer && w->peer->halfClosed) {
            // The model knows the view as of its last check, so it is brought up to date before
            // its count is compared with what the device sent.
            CheckView();
            if (model_.Shown() != w->peer->sent.size())
                Fail(QStringLiteral("the window saw the device close after showing %1 of %2 bytes")
                         .arg(model_.Shown())
                         .arg(w->peer->sent.size()));
        }
    }
}

// Compares content, caret and selection with the model. Does nothing after a failure, as the model
// may no longer match for reasons already reported.
void Driver::CheckView()
{
    if (Failed())
        return;
    const QString wrong =
        model_.Check(Form1->Memo1->Bytes(), Form1->Memo1->SelStart(), Form1->Memo1->SelLength(), Stream());
    if (!wrong.isEmpty())
        Fail(wrong);
}

// Each box must be explained by something: an expectation of the step, an error the device or
// target can have caused, a count of unsent bytes, or a stopped file. A box nothing explains is a
// failure, and so is an expectation left without its box.
void Driver::CheckBoxes(const QList<BoxRecorder::Box>& boxes)
{
    WindowConnection* w = Current();
    for (const BoxRecorder::Box& box : boxes) {
        const QString shown = QStringLiteral("\"%1\" (%2)").arg(box.text, box.title);
        // Digits become N, so boxes that differ only in a number are tallied as one text: "12
        // bytes" and "345 bytes" both count as "N bytes".
        ++result_.boxTexts[QString(box.text).replace(QRegularExpression(QStringLiteral("\\d+")), QStringLiteral("N"))];
        const QString title = box.text == kCannotOpen ? QStringLiteral("File Error")
                              : box.text == kConnectFailed
                                  ? QStringLiteral("Nepodarilo sa pripojenie k danemu zariadeniu")
                                  : window::kTitle;
        // The connect failure box must have no owner and the others must have one. The comparison
        // is true just when that is the wrong way round.
        if (box.title != title || box.owned == (box.text == kConnectFailed)) {
            Fail(QStringLiteral("box with the wrong title or owner: ") + shown);
            continue;
        }
        // One expectation accounts for one box, so the same text shown twice still fails unless it
        // was expected twice.
        if (mustSee_.removeOne(box.text))
            continue;
        const auto* known = std::find(std::begin(kSocketErrors), std::end(kSocketErrors), box.text);
        if (known != std::end(kSocketErrors)) {
            const auto kind = int(known - std::begin(kSocketErrors));
            const bool deviceBroke = w && w->peer && (w->peer->reset || w->peer->closedAtOnce);
            // A connect error fits only the port that refuses. Send, receive and disconnect errors
            // fit only a device that reset or closed at once. The general and accept kinds are not
            // accepted from either.
            const bool allowed = w && ((kind == kConnect && w->target == Target::Refused) ||
                                       ((kind == kSend || kind == kReceive || kind == kDisconnect) && deviceBroke));
            if (!allowed)
                Fail(QStringLiteral("unexpected socket error box ") + shown);
            else if (++w->errors[kind] > 1)
                Fail(QStringLiteral("the same failure was reported twice: ") + shown);
            // A refused attempt never becomes active, so Observe would not see it end; it is
            // marked here.
            if (w && kind == kConnect)
                w->ended = true;
            continue;
        }
        if (const QRegularExpressionMatch match = kNotSent.match(box.text); match.hasMatch()) {
            // The count is allowed once per connection and after its end. It is added to
            // reportedUnsent, which Account takes off the bytes the device should have.
            if (!w || !w->ended || ++w->notSentBoxes > 1)
                Fail(QStringLiteral("a count of bytes not sent where no connection ended: ") + shown);
            else
                w->reportedUnsent += CountOf(match.captured(1));
            continue;
        }
        // A stopped send: the device gets the file's first bytes only.
        if (const QRegularExpressionMatch match = kStopped.match(box.text); match.hasMatch()) {
            const qint64 sent = CountOf(match.captured(1));
            // Send put the whole file at the end of `queued`. The stop fits only if the file is
            // still last there, its size is the one named, and no more than that was sent.
            if (!clickFile_ || !w || !w->queued.endsWith(clickBytes_) || sent > clickBytes_.size() ||
                CountOf(match.captured(2)) != clickBytes_.size())
                Fail(QStringLiteral("a stop that does not fit the file sent: ") + shown);
            else
                w->queued.chop(clickBytes_.size() - sent);
            // Of a file of 1000 bytes stopped after 300, the last 700 have just been cut from
            // `queued`, and the first 300 must still reach the device.
            continue;
        }
        Fail(QStringLiteral("unexpected box ") + shown);
    }
    // Leftovers are a failure, so the boxes of the click and those that came later must be passed
    // in together.
    if (!mustSee_.isEmpty())
        Fail(QStringLiteral("expected box not shown: ") + mustSee_.join(QStringLiteral(", ")));
}

// Fills four bytes per draw and the rest singly: 10 bytes take two words and two single draws. The
// array starts uninitialized because both loops together write each byte of it.
QByteArray Driver::RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qsizetype at = 0;
    for (; at + 4 <= size; at += 4) {
        const quint32 word = random_.generate();
        std::memcpy(bytes.data() + at, &word, 4);
    }
    for (; at < size; ++at)
        bytes[at] = char(random_.bounded(256));
    return bytes;
}

// Three times in ten a few bytes, 1 to 16; once 4096 to 65536; otherwise 1 to 4096. The upper
// bounds in the calls are exclusive.
qsizetype Driver::ChunkSize()
{
    switch (random_.bounded(10)) {
    case 0:
    case 1:
    case 2:
        return random_.bounded(1, 17);
    case 3:
        return random_.bounded(4096, 65537);
    default:
        return random_.bounded(1, 4097);
    }
}

// The user's actions.

void Driver::Connect(Target target)
{
    // Clicks Connect for one of three ports. While a connection is active no new one is made: the
    // same port merely empties the view, and another is refused with a box. Otherwise an attempt
    // begins and becomes the current connection, usually still pending when this returns; Observe
    // later sees it connect.
    const quint16 port = target == Target::Device       ? peer_->Port()
                         : target == Target::Unanswered ? deadEnds_.UnansweredPort()
                                                        : deadEnds_.RefusedPort();
    Form1->Edit_port->setText(QString::number(port));
    const bool active = Form1->CS->Active();
    const bool samePort = active && Current() && Current()->port == port;
    if (active && !samePort)
        Expect(kPortRefused);
    // Checks what has arrived so far, since the click may empty the view and the model forgets it
    // then.
    CheckView();
    Click(Form1->Button_connect);
    if (active) {
        if (samePort)
            model_.Emptied();
        return;
    }
    if (WindowConnection* old = Current(); old && !old->connected)
        old->ended = true;  // an attempt still pending is given up
    WindowConnection w;
    w.target = target;
    w.port = port;
    // Read right after the click: the socket has its local port as soon as the attempt starts, and
    // this is the key by which the device's end is found later.
    w.localPort = LocalPort(Form1->CS->Socket()->SocketHandle());
    if (w.localPort == 0)
        Fail(QStringLiteral("Connect made no socket"));
    // Must come before the new entry is added, because it stores the bytes shown in the connection
    // that is current until then.
    StreamEnds();
    connections_.push_back(w);
    current_ = int(connections_.size()) - 1;
    model_.NewStream();
}

// An empty address cannot even start an attempt.
void Driver::ConnectWithoutAddress()
{
    // Clicks Connect with the address field empty. Idle, that gives the failure box and an empty
    // view; connected, it gives a refusal of the port or, if the port is unchanged, of the
    // address.
    const bool active = Form1->CS->Active();
    // The port is set before the address: a device that dialled in came to
    // another port.
    const bool samePort = active && Current() && Current()->port == peer_->Port();
    Expect(!active ? kConnectFailed : samePort ? kAddressRefused : kPortRefused);
    CheckView();
    Form1->Edit_port->setText(QString::number(peer_->Port()));
    Form1->Edit_adresa->setText({});
    // The click runs the failure box's own event loop, in which ConnectWhileFailureBoxIsOpen may
    // make a connection. Comparing the count afterwards tells whether the view now belongs to that
    // one.
    const int before = int(connections_.size());
    Click(Form1->Button_connect);
    // Put back at once, because the other actions connect without setting the address.
    Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
    // A connection made while the failure box was open keeps its view.
    if (active || int(connections_.size()) != before)
        return;
    if (WindowConnection* old = Current(); old && !old->connected)
        old->ended = true;
    model_.Emptied();
}

// The failure box of an empty address has no owner: while it is open the
// user connects to the device, which greets at once. Closing the old box
// must leave the greeting in the view.
void Driver::ConnectWhileFailureBoxIsOpen()
{
    if (Form1->CS->Active())
        return;
    const QByteArray greeting = RandomBytes(random_.bounded(1, 64));
    bool greeted = false;
    // Runs inside the click that ConnectWithoutAddress makes below, while its box is open. It
    // refers to locals of this function, so it must be taken back before they go.
    recorder_.WhileNextOwnerlessOpen([this, &greeting, &greeted] {
        // If the failed attempt has already emptied the view, the model has to know before Connect
        // checks the view.
        if (Form1->Memo1->Store().Size() == 0)
            model_.Emptied();
        Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
        Connect(Target::Device);
        if (!WaitUntil([] { return Form1->CS->Active(); }, 5000))
            return;
        Observe();
        if (RandomPeer::Connection* c = Device()) {
            peer_->Send(*c, greeting);
            // The model has not been told of new bytes yet, so the difference between the store
            // and the model is what has arrived since the last check.
            greeted = WaitUntil([&] { return Form1->Memo1->Store().Size() - model_.Size() >= greeting.size(); }, 5000);
        }
        CheckView();
    });
    ConnectWithoutAddress();
    // Removes the action if no box without an owner came up; left behind, it would run during a
    // later step with references to locals that are gone.
    recorder_.WhileNextOwnerlessOpen(nullptr);
    if (!greeted)
        Fail(QStringLiteral("the device's greeting did not reach the view while the failure box was open"));
}

// The window listens and the device dials in: from "Connected" on the
// connection is one like any other, which the rest of the run uses; a second
// device that dials in meanwhile is turned away at once.
void Driver::ListenForDevice()
{
    if (Form1->CS->Active())
        return;
    Form1->Action_listen->setChecked(true);
    // Port 0 lets the system pick a free one; the real number is read from the endpoint below.
    Form1->Edit_port->setText(QStringLiteral("0"));
    CheckView();
    Click(Form1->Button_connect);
    // The mode is switched off again at once, so that a later Connect dials; the listening just
    // started goes on.
    Form1->Action_listen->setChecked(false);
    const QString endpoint = Form1->CS->Socket()->ListenEndpoint();
    if (!Form1->CS->Socket()->Listening() ||
        Form1->StatusBar1->Panel(0)->text() != QStringLiteral("Listening on ") + endpoint) {
        Fail(QStringLiteral("Connect did not listen: \"%1\"").arg(Form1->StatusBar1->Panel(0)->text()));
        return;
    }
    const auto port = quint16(endpoint.section(u':', -1).toUInt());
    if (WindowConnection* old = Current(); old && !old->connected)
        old->ended = true;
    WindowConnection w;
    w.port = port;
    // An accepted connection keeps the listening port as its local port, so the device's end can
    // be found by it.
    w.localPort = port;
    StreamEnds();
    connections_.push_back(w);
    current_ = int(connections_.size()) - 1;
    model_.NewStream();
    if (!peer_->DialIn(port) || !WaitUntil([] { return Form1->CS->Active(); }, 5000)) {
        Fail(QStringLiteral("the window did not take the device that dialled in"));
        return;
    }
    Observe();
    const int second = RandomPeer::Dial(port);
    char byte;
    const auto turnedAway = [second, &byte] {
        // Looks without blocking: 0 is an orderly close, and an error other than "nothing yet" is
        // a reset; both count as turned away. A byte of data does not.
        const ssize_t n = ::recv(second, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    };
    if (second < 0 || !WaitUntil(turnedAway, 5000))
        Fail(QStringLiteral("a second device that dialled in was not turned away"));
    if (second >= 0)
        ::close(second);
}

// The device ends the connection while reconnecting is on: the window shows
// all the device sent, says "Disconnected", then waits to try again until
// Disconnect or the item stops it. The try itself is for the tests.
void Driver::ReconnectAfterDeviceLeaves()
{
    RandomPeer::Connection* c = Device();
    WindowConnection* w = Current();
    if (!c || !Form1->CS->Active())
        return;
    // A device that dialled in is listened for again rather than dialled.
    const QString endpoint = Form1->CS->Socket()->ListenEndpoint();
    const bool dialledIn = !endpoint.isEmpty();
    // The status to wait for depends on who dialled. A connection the window made counts down to a
    // new try, while one it accepted goes back to listening.
    const QString waiting =
        dialledIn ? QStringLiteral("Listening on ") + endpoint : QStringLiteral("Reconnecting in 1 s (try 1)");
    const QString atClose = dialledIn ? QStringLiteral("Disconnected") : waiting;
    Form1->Action_reconnect->setChecked(true);
    peer_->HalfClose(*c);
    QStringList seen;
    const auto original = Form1->CS->OnDisconnect;
    // The window's own handler runs first and the status is noted after it, so even a text
    // replaced a moment later is caught. The list is a local, so the handler is put back before
    // this function can return.
    Form1->CS->OnDisconnect = [&seen, original](TObject* sender, TCustomWinSocket* socket) {
        original(sender, socket);
        seen << Form1->StatusBar1->Panel(0)->text();
    };
    const bool ended = WaitUntil([&] { return Form1->StatusBar1->Panel(0)->text() == waiting; }, 10000);
    // Stopped at once: the try is due a second after the close; listening
    // goes on until Disconnect.
    if (dialledIn || random_.bounded(2))
        Click(Form1->Button_disconnect);
    // For a dialled connection not ended by the click, clearing this item is what must stop the
    // waiting; the check below covers both ways.
    Form1->Action_reconnect->setChecked(false);
    Form1->CS->OnDisconnect = original;
    // Set here so that Observe does not look at this end again; its own test of the status is made
    // above instead.
    w->ended = true;
    if (!ended || seen.value(0) != atClose) {
        Fail(QStringLiteral("the device's close while reconnecting left the status \"%1\", not \"%2\"")
                 .arg(seen.value(0), waiting));
        return;
    }
    if (Form1->StatusBar1->Panel(0)->text() != QStringLiteral("Disconnected") || Form1->ReconnectTimer->isActive() ||
        Form1->L_rport->text() != QStringLiteral("?"))
        Fail(QStringLiteral("reconnecting did not stop: \"%1\"").arg(Form1->StatusBar1->Panel(0)->text()));
    CheckView();
    if (model_.Shown() != c->sent.size())
        Fail(QStringLiteral("the window saw the device close after showing %1 of %2 bytes")
                 .arg(model_.Shown())
                 .arg(c->sent.size()));
}

// A close by the user may cut off bytes still on their way, so closedByUser spares the connection
// the demand that the view hold everything the device sent. An attempt still pending just ends.
void Driver::Disconnect()
{
    if (!Form1->Button_disconnect->isEnabled())
        return;
    if (WindowConnection* w = Current(); w && Form1->CS->Active())
        w->closedByUser = true;
    else if (w && !w->connected)
        w->ended = true;
    CheckView();
    Click(Form1->Button_disconnect);
}

// Common to text, escapes and files: predicts the outcome, performs the send, and for a file waits
// for its end. `bytes` is what the device should get. `send` replaces the click on the button when
// the send is started another way, and then the button's state does not matter.
void Driver::Send(const QByteArray& bytes, bool file, const QString& path, const std::function<void()>& send)
{
    QAbstractButton* button = file ? Form1->Btn_sendFile : Form1->Button_write;
    if (!send && !button->isEnabled())
        return;
    const bool active = Form1->CS->Active();
    if (!active)
        Expect(kNoConnection);
    else if (file && !QFile::exists(path))
        Expect(kCannotOpen);
    else if (file || !bytes.isEmpty()) {
        // An empty file too: it can be stopped before its end is seen.
        Current()->queued += bytes;
        // Kept for DoStep and CheckBoxes, which need to know how much this very click handed over
        // when an error or a stop cuts it short.
        clickBytes_ = bytes;
        clickSent_ = true;
        clickFile_ = file;
    }
    // Mirrors the history the window should keep: no empty text, none equal to the one just before
    // it, and none while unconnected. WalkHistory compares against this list.
    if (active && !file && !Form1->Edit_write->text().isEmpty() &&
        (sentTexts_.isEmpty() || sentTexts_.last() != Form1->Edit_write->text()))
        sentTexts_ << Form1->Edit_write->text();
    if (send)
        send();
    else
        Click(button);
    if (file)
        EndFileSend();
}

// The button stays grey while the file goes out; the next action waits for
// its end, so that the order of what goes out is the order of the clicks. A
// device that does not read would hold the send for ever: it is stopped, as
// some others are, at a random moment, by Esc or the progress bar's menu.
void Driver::EndFileSend()
{
    RandomPeer::Connection* device = Device();
    const bool reads = device && device->reading != RandomPeer::Reading::None;
    // A device that does not read, or is not there, gets the send stopped every time; one that
    // reads, one time in four.
    if (!reads || random_.bounded(4) == 0) {
        const int turns = int(random_.bounded(0, 6));
        for (int i = 0; i < turns; ++i)
            QCoreApplication::processEvents();
        // A key reaches the window's shortcuts only while it is active; a
        // message box that has just closed may have left it inactive.
        if (Form1->FileStream && Form1->isActiveWindow() && random_.bounded(2) == 0)
            QTest::keyClick(Form1, Qt::Key_Escape);
        else if (Form1->FileStream)
            Form1->Action_stopSending->trigger();
    }
    // When no send started, as with a missing file, the button is already enabled and this returns
    // at once.
    if (!WaitUntil([] { return Form1->Btn_sendFile->isEnabled(); }, 30000))
        Fail(QStringLiteral("Send File stayed disabled"));
}

// Writes random text, one time in ten close to 5000 characters (4990 to 5009), one time in ten
// from 5000 to 19999, and otherwise up to 39, which includes none.
void Driver::Write()
{
    QString text;
    const int kind = int(random_.bounded(10));
    const qsizetype length = kind == 0   ? random_.bounded(4990, 5010)
                             : kind == 1 ? random_.bounded(5000, 20000)
                                         : random_.bounded(0, 40);
    text.reserve(length);
    for (qsizetype i = 0; i < length; ++i) {
        // Draws from 191 codes and skips the control range: 0x20 to 0x7e stand for themselves, and
        // 0x7f to 0xde move up to 0xa0 to 0xff. Each has one Latin-1 byte, so toLatin1 loses
        // nothing.
        const int code = int(random_.bounded(0x20, 0x20 + 95 + 96));
        text += QChar(code < 0x7f ? code : code - 0x7f + 0xa0);
    }
    const bool escape = random_.bounded(2) == 1;
    Form1->Edit_write->setText(text);
    Form1->CheckBox_esc->setChecked(escape);
    // With the box checked an escape byte goes first, so even an empty text then sends one byte.
    Send((escape ? QByteArray("\x1b") : QByteArray()) + text.toLatin1(), false, {});
}

// Builds the typed text and the bytes it stands for side by side. Of 40 draws on average one part
// is malformed, 9 are short escapes, 10 are hex escapes and 20 are plain characters.
void Driver::WriteEscapes()
{
    // A frame as typed: characters, escapes, now and then a malformed one.
    static const char* const kSimple[][2] = {{"\\r", "\r"}, {"\\n", "\n"},   {"\\t", "\t"},
                                             {"\\0", "\0"}, {"\\e", "\x1b"}, {"\\\\", "\\"}};
    QString text;
    QByteArray bytes;
    bool malformed = false;
    const int parts = int(random_.bounded(0, 16));
    for (int i = 0; i < parts; ++i) {
        const int kind = int(random_.bounded(40));
        if (kind == 0) {
            // Malformed whatever follows: a bare \x could take hex digits typed after it.
            text += random_.bounded(2) ? QStringLiteral("\\q") : QStringLiteral("\\xx");
            malformed = true;
        } else if (kind < 10) {
            const auto& escape = kSimple[random_.bounded(6)];
            text += QString::fromLatin1(escape[0]);
            // The length is given because the byte of "\0" would otherwise end the string and add
            // nothing.
            bytes += QByteArray(escape[1], 1);
        } else if (kind < 20) {
            const auto byte = char(random_.bounded(256));
            // Always two digits, so byte 7 is \x07 and a digit typed next cannot join it. The cast
            // keeps bytes from 0x80 up from turning negative.
            text += QStringLiteral("\\x%1").arg(uint8_t(byte), 2, 16, QChar(u'0'));
            bytes += byte;
        } else {
            const auto byte = char(random_.bounded(0x20, 0x7f));
            // A lone backslash would begin an escape with whatever follows, so 'b' takes its place
            // in both text and bytes.
            text += QChar(byte == '\\' ? 'b' : byte);
            bytes += byte == '\\' ? 'b' : byte;
        }
    }
    const bool escape = random_.bounded(2) == 1;
    Form1->Edit_write->setText(text);
    Form1->CheckBox_esc->setChecked(escape);
    const auto trigger = [] { Form1->Action_writeEscapes->trigger(); };
    if (malformed && Form1->CS->Active()) {
        // The wording comes from the parser itself. A malformed text must send nothing, so nothing
        // is added to `queued`.
        Expect(ParseEscapeText(text).Message());
        trigger();
        return;
    }
    Send((escape ? QByteArray("\x1b") : QByteArray()) + bytes, false, {}, trigger);
}

void Driver::Repeat()
{
    // A few sends of one text from the repeat dialog, now and then stopped
    // early by Stop or by closing the dialog. Only to a device that takes
    // them: a send that fails, or a queue the repeat would stop at, is left
    // to the other actions.
    const bool active = Form1->CS->Active();
    const RandomPeer::Connection* device = Device();
    if (active && (!device || device->reading == RandomPeer::Reading::None || device->halfClosed ||
                   Form1->CS->Socket()->PendingBytes() > TRepeatWrite::kMostPending / 2))
        return;
    QString text;
    const qsizetype length = random_.bounded(0, 20);
    for (qsizetype i = 0; i < length; ++i)
        text += QChar(char16_t(random_.bounded(0x20, 0x7f)));
    const auto kind = TWriteKind(random_.bounded(3));
    const bool escape = random_.bounded(2) == 1;
    const QByteArray ending = kind == TWriteKind::CrLf ? "\r\n" : kind == TWriteKind::Lf ? "\n" : "";
    // The bytes of one send: the optional escape, the text, and the line ending that goes with the
    // kind, or none for the third kind.
    const QByteArray bytes = (escape ? QByteArray("\x1b") : QByteArray()) + text.toLatin1() + ending;
    Form1->Edit_write->setText(text);
    Form1->CheckBox_esc->setChecked(escape);
    Form1->Action_repeatWrite->trigger();
    TRepeatDialog* dialog = Form1->RepeatDialog;
    dialog->ComboBox_kind->setCurrentIndex(int(kind));
    dialog->Edit_interval->setValue(int(random_.bounded(1, 6)));
    dialog->Edit_count->setValue(int(random_.bounded(1, 6)));
    if (!active) {
        Expect(kNoConnection);
        Click(dialog->Button_start);
        dialog->close();
        return;
    }
    // The same rule as in Send: a repeated text enters the history once, however many times it
    // goes out.
    if (!text.isEmpty() && (sentTexts_.isEmpty() || sentTexts_.last() != text))
        sentTexts_ << text;
    Click(dialog->Button_start);
    // One time in four Stop is pressed if it is still enabled, one time in four the dialog is
    // closed, and otherwise the repeat runs to its count.
    const int stop = int(random_.bounded(4));
    if (stop < 2) {
        const int turns = int(random_.bounded(0, 6));
        for (int i = 0; i < turns; ++i)
            QCoreApplication::processEvents();
        if (stop == 0 && dialog->Button_stop->isEnabled())
            Click(dialog->Button_stop);
        else
            dialog->close();
    }
    if (!WaitUntil([] { return !Form1->RepeatWrite->Running(); }, 30000))
        Fail(QStringLiteral("a repeat of a few sends did not end"));
    // How many sends went out is known only now. If 3 of 5 were made before the stop, the device
    // must get the bytes three times.
    Current()->queued += bytes.repeated(Form1->RepeatWrite->Sent());
    dialog->close();
}

void Driver::WalkHistory()
{
    // Up some times, then Down as many as it moved: the texts sent, newest
    // first, then the text that was being typed.
    const QString typing = Form1->Edit_write->text();
    const int ups = int(random_.bounded(1, 6));
    for (int i = 0; i < ups; ++i)
        QTest::keyClick(Form1->Edit_write, Qt::Key_Up);
    const qsizetype sent = sentTexts_.size();
    // With three texts sent, two Ups lead to index 1 and five stay at index 0, the oldest. With
    // nothing sent, the field keeps its text.
    const QString expected = sent ? sentTexts_[std::max<qsizetype>(sent - ups, 0)] : typing;
    if (Form1->Edit_write->text() != expected)
        Fail(QStringLiteral("Up %1 times gave \"%2\", not \"%3\"").arg(ups).arg(Form1->Edit_write->text(), expected));
    // Ups beyond the oldest text did not move, so the Downs are limited to the number of texts.
    for (qsizetype i = 0; i < std::min<qsizetype>(ups, sent); ++i)
        QTest::keyClick(Form1->Edit_write, Qt::Key_Down);
    if (Form1->Edit_write->text() != typing)
        Fail(QStringLiteral("Down did not give back the text being typed"));
}

// Sends a file of random content: one time in twenty empty, one time from 6 to 16 MiB, twice from
// 64 to 256 KiB, and otherwise less than 64 KiB.
void Driver::SendFile(bool sharedLock)
{
    // Now and then more than the system takes from a device that does not
    // read (about 4 MB here): the send then lasts until the device reads or
    // the send is stopped.
    const int kind = int(random_.bounded(20));
    const qsizetype size = kind == 0   ? 0
                           : kind == 1 ? random_.bounded(6 << 20, 16 << 20)
                           : kind < 4  ? random_.bounded(65536, 262144)
                                       : random_.bounded(1, 65536);
    const QByteArray content = RandomBytes(size);
    const QString path = options_.fileDir + QStringLiteral("/send-%1.bin").arg(step_);
    QFile file(path);
    // A folder that cannot be written is a fault of the setup and not of the window, so the whole
    // program stops rather than the run failing.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("soak: cannot write %s", qPrintable(path));
    file.close();
    // Another program reading the file at the same time, as a backup or an
    // editor might: that must not keep it from being sent.
    QFile reader(path);
    if (sharedLock && (!reader.open(QIODevice::ReadOnly) || ::flock(reader.handle(), LOCK_SH) != 0))
        qFatal("soak: cannot lock %s", qPrintable(path));
    Form1->Edit_File->setText(path);
    // Returns once the send has ended or been stopped, so the lock is held throughout and the file
    // can be removed afterwards.
    Send(content, true, path);
    reader.close();
    QFile::remove(path);
}

void Driver::SendMissingFile()
{
    const QString path = options_.fileDir + QStringLiteral("/missing.bin");
    Form1->Edit_File->setText(path);
    Send({}, true, path);
}

// The bytes shown so far are checked before the click, as they cannot be afterwards. The emptied
// view is then compared at once, before more events run.
void Driver::Clear()
{
    CheckView();
    Click(Form1->Button_clear);
    if (Failed())
        return;
    const QString wrong =
        model_.CheckCleared(Form1->Memo1->Bytes(), Form1->Memo1->SelStart(), Form1->Memo1->SelLength(), Stream());
    if (!wrong.isEmpty())
        Fail(wrong);
}

// Saving while the device goes on sending and the run goes on: the file is
// the view at the moment the name was given, whatever came after. Now and
// then the run does not wait, so a save may still be writing when the next
// step edits the view or the window closes.
void Driver::Save()
{
    if (!Form1->Action_saveReceived->isEnabled())
        return;
    CheckView();
    // A name never used before: a save the run did not wait for leaves its
    // file, and the dialog would ask about replacing it.
    static int saves = 0;
    const QString path = options_.fileDir + QStringLiteral("/saved-%1.bin").arg(++saves);
    // No save is running now: what earlier ones left goes, or the folder
    // the dialog lists would keep growing.
    for (const QString& left : QDir(options_.fileDir).entryList({QStringLiteral("saved-*.bin")}, QDir::Files))
        QFile::remove(options_.fileDir + u'/' + left);
    // The name is given again until the dialog takes it: one that has only
    // just opened may still fill in its own. A dialog that never takes it
    // is cancelled, so the run fails instead of hanging.
    QTimer answer;
    int tries = 0;
    bool refused = false;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                // At 50 ms a try this gives the dialog about five seconds.
                if (++tries > 100) {
                    refused = true;
                    dialog->reject();
                    return;
                }
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                // QFileDialog's accept is protected, so it is called by name as a slot.
                QMetaObject::invokeMethod(dialog, "accept");
                return;
            }
    });
    answer.start(50);
    // Set up before the save starts, so that one finishing very quickly is not missed.
    QSignalSpy finished(Form1->ReceivedSave, &TBackgroundSave::Finished);
    Form1->Action_saveReceived->trigger();
    answer.stop();
    if (refused) {
        Fail(QStringLiteral("the save dialog did not take the name %1").arg(path));
        return;
    }
    // Nothing has run since the handler took its snapshot.
    const QByteArray expected = Form1->Memo1->Bytes();
    // A save has started if it is still busy or has already finished; neither means that the item
    // did nothing.
    if (!Form1->ReceivedSave->Busy() && finished.isEmpty()) {
        Fail(QStringLiteral("Save received data... did not start a save"));
        return;
    }
    // Waits in three of four saves. The file of one not waited for is not compared, and a later
    // Save removes it.
    const bool wait = random_.bounded(4) != 0;
    if (wait && !WaitUntil([&] { return !finished.isEmpty(); }, 20000)) {
        Fail(QStringLiteral("a save of %1 bytes did not finish within 20 s").arg(expected.size()));
        return;
    }
    if (!wait)
        return;
    QFile saved(path);
    // The second argument of the signal is the error text, empty when the save succeeded.
    const QString error = finished.first().at(1).toString();
    if (!error.isEmpty())
        Fail(QStringLiteral("the save failed: %1").arg(error));
    else if (!saved.open(QIODevice::ReadOnly) || saved.readAll() != expected)
        Fail(QStringLiteral("the saved file is not the view of %1 bytes at the moment of saving").arg(expected.size()));
    saved.remove();
    CheckView();
}

// Types 1 to 11 visible characters, no spaces. The check just before makes model and view agree on
// the caret, which is where the model then puts the text.
void Driver::Type()
{
    QByteArray text;
    const int length = int(random_.bounded(1, 12));
    for (int i = 0; i < length; ++i)
        text += char(random_.bounded(0x21, 0x7f));
    CheckView();
    QTest::keyClicks(Form1->Memo1, QString::fromLatin1(text));
    model_.Typed(text);
    CheckView();
}

void Driver::MoveCaret()
{
    CheckView();
    const bool home = random_.bounded(2) == 0;
    QTest::keyClick(Form1->Memo1, home ? Qt::Key_Home : Qt::Key_End, Qt::ControlModifier);
    // The model's size is the end of the view, because the check above has just brought the two
    // together.
    model_.CaretAt(home ? 0 : model_.Size());
    CheckView();
}

void Driver::ClickInView()
{
    CheckView();
    QWidget* area = Form1->Memo1->viewport();
    const QPoint point(int(random_.bounded(area->width())), int(random_.bounded(area->height())));
    QTest::mouseClick(area, Qt::LeftButton, {}, point);
    // Which character lies under a point depends on font and layout, so the caret is taken from
    // the view. Only its range and the absence of a selection are checked before the model follows
    // it.
    const qint64 caret = Form1->Memo1->SelStart();
    if (caret < 0 || caret > model_.Size() || Form1->Memo1->SelLength() != 0)
        Fail(QStringLiteral("a click in the view put the caret at %1 with %2 selected")
                 .arg(caret)
                 .arg(Form1->Memo1->SelLength()));
    model_.CaretAt(caret);
    CheckView();
}

// The device's actions.

void Driver::DeviceSends()
{
    if (RandomPeer::Connection* c = Device())
        peer_->Send(*c, RandomBytes(ChunkSize()));
}

void Driver::DeviceSendsMuch()
{
    if (RandomPeer::Connection* c = Device())
        peer_->Send(*c, RandomBytes(random_.bounded(65536, 262144)));
}

// Bytes before and after the urgent one are sent half the time each, so it arrives alone, first,
// last or in the middle of others.
void Driver::DeviceSendsUrgent()
{
    RandomPeer::Connection* c = Device();
    if (!c)
        return;
    if (random_.bounded(2))
        peer_->Send(*c, RandomBytes(random_.bounded(1, 8)));
    peer_->SendUrgent(*c, char(random_.bounded(256)));
    if (random_.bounded(2))
        peer_->Send(*c, RandomBytes(random_.bounded(1, 8)));
}

void Driver::DeviceReadsFast()
{
    if (RandomPeer::Connection* c = Device())
        peer_->SetReading(*c, RandomPeer::Reading::Fast);
}

void Driver::DeviceReadsSlowly()
{
    if (RandomPeer::Connection* c = Device())
        peer_->SetReading(*c, RandomPeer::Reading::Slow);
}

// What the window sends then piles up. EndFileSend stops files sent to such a device, and Repeat
// leaves it alone.
void Driver::DeviceStopsReading()
{
    if (RandomPeer::Connection* c = Device())
        peer_->SetReading(*c, RandomPeer::Reading::None);
}

// An orderly close: once the window sees it, Observe demands that the view hold everything sent
// before.
void Driver::DeviceHalfCloses()
{
    if (RandomPeer::Connection* c = Device())
        peer_->HalfClose(*c);
}

// Unlike a half-close, this and a reset allow socket error boxes, and Account accepts that some
// bytes were lost.
void Driver::DeviceClosesAtOnce()
{
    if (RandomPeer::Connection* c = Device())
        peer_->CloseAtOnce(*c);
}

void Driver::DeviceResets()
{
    if (RandomPeer::Connection* c = Device())
        peer_->Reset(*c);
}

// The end of a run: the window must show what the device sent, and every
// byte the window took must have reached the device or been reported.

void Driver::Finish()
{
    WindowConnection* w = Current();
    RandomPeer::Connection* c = w && w->connected && !w->ended ? w->peer : nullptr;
    if (c) {
        // When the device closed abruptly, the bytes it had not delivered by then are not
        // demanded.
        const qint64 due = c->sent.size() - (c->abrupt ? c->undeliveredAtClose : 0);
        // Counts bytes the model has not been told of: with 1000 shown at the last check and a
        // store that has since grown by 400, this is 1400.
        const auto shown = [this] { return model_.Shown() + (Form1->Memo1->Store().Size() - model_.Size()); };
        const auto arrived = [&] { return peer_->Unsent(*c) == 0 && shown() >= due; };
        // However slow the machine, the view must keep getting bytes: it
        // fails when nothing came for two seconds.
        for (qint64 before = -1; !arrived() && shown() != before;) {
            // Starting from -1 guarantees one pass. Each pass ends as soon as the count changes,
            // and the loop gives up after a pass of two seconds without change.
            before = shown();
            WaitUntil([&] { return arrived() || shown() != before; }, 2000);
        }
        if (!arrived()) {
            CheckView();
            Fail(QStringLiteral("the view stopped at %1 of %2 bytes the device sent (%3 of them urgent)")
                     .arg(shown())
                     .arg(c->sent.size())
                     .arg(c->urgentBytes));
            return;
        }
        if (c->halfClosed && !WaitUntil([] { return !Form1->CS->Active(); }, 5000))
            Fail(QStringLiteral("the window never saw the device close"));
        Observe();
        CheckBoxes(recorder_.Take());
        CheckView();
    }
    if (Failed())
        return;
    step_ = -1;
    // Goes through DoStep to get the same checks as other steps. Its weight of 0 has no effect, as
    // it is not picked from the list.
    if (Form1->Button_disconnect->isEnabled())
        DoStep({"disconnect", 0, &Driver::Disconnect});
    if (Failed())
        return;
    // A device that had stopped reading would hold back the rest of the window's bytes, so it
    // reads on to the end of each connection.
    peer_->ReadEverything();
    if (!WaitUntil([this] { return peer_->AllEnded(); }, 5000))
        Fail(QStringLiteral("the device never saw a connection end"));
    // Account needs the counts that CheckBoxes collects, and CheckCapture needs the bytes shown
    // that Account stores for the last connection.
    Observe();
    CheckBoxes(recorder_.Take());
    Account();
    CheckCapture();
}

// Balances each connection: bytes queued, less those reported as not sent, must equal what the
// device got if the close was orderly, and may exceed it only if the device broke the connection.
void Driver::Account()
{
    for (const WindowConnection& w : connections_) {
        if (w.target == Target::Refused && w.errors[kConnect] != 1)
            Fail(QStringLiteral("a refused attempt was reported %1 times").arg(w.errors[kConnect]));
        result_.queuedBytes += w.queued.size();
        if (!w.peer)
            continue;
        const RandomPeer::Connection& c = *w.peer;
        result_.deviceReceived += c.received.size();
        // For example, 1000 queued and 300 reported leave 700 that must have arrived. A negative
        // result means more was reported than was ever queued.
        const qint64 handed = w.queued.size() - w.reportedUnsent;
        if (handed < 0) {
            Fail(QStringLiteral("%1 bytes reported not sent of %2 queued").arg(w.reportedUnsent).arg(w.queued.size()));
            continue;
        }
        if (!w.queued.startsWith(c.received)) {
            Fail(QStringLiteral("the device got bytes other than those sent, in another order (%1 received)")
                     .arg(c.received.size()));
            continue;
        }
        const bool clean = !c.closedAtOnce && !c.reset && !c.sawReset;
        // The device saw a reset it did not cause itself, so it came from the window's side.
        const bool windowReset = c.sawReset && !c.closedAtOnce && !c.reset;
        if (windowReset) {
            ++result_.windowResets;
            const qint64 lost = std::max<qint64>(0, handed - c.received.size());
            result_.lostInWindowResets += lost;
            // The window closes in order, or counts what its reset drops.
            if (lost > 0)
                Fail(QStringLiteral("a close by the window went out as a reset and dropped %1 bytes it never "
                                    "reported as not sent")
                         .arg(lost));
        }
        if (clean && c.received.size() != handed)
            Fail(QStringLiteral("the device got %1 of %2 bytes queued, %3 reported not sent")
                     .arg(c.received.size())
                     .arg(w.queued.size())
                     .arg(w.reportedUnsent));
        else if (!clean && c.received.size() > handed)
            Fail(QStringLiteral("the device got %1 bytes, more than the %2 queued less %3 reported not sent")
                     .arg(c.received.size())
                     .arg(w.queued.size())
                     .arg(w.reportedUnsent));
        else if (!clean)
            result_.lostInResets += handed - c.received.size();
    }
    // Closes the books of the last connection, as no further Connect will do it.
    StreamEnds();
}

// Called when a connection is about to be replaced and at the end of the run, before the model
// starts a new stream and its count is lost.
void Driver::StreamEnds()
{
    if (WindowConnection* w = Current())
        w->shown = model_.Shown();
    result_.shownBytes += model_.Shown();
}

void Driver::StartCapture(quint64 seed)
{
    capturePath_.clear();
    // Decided by the seed and not by a draw, so the steps stay the same: seed 7 captures nothing,
    // 8 a raw file and 6 a pcapng file.
    if (seed % 2 != 0)
        return;
    const QString name = seed % 4 == 0 ? QStringLiteral("capture.bin") : QStringLiteral("capture.pcapng");
    capturePath_ = QDir(options_.fileDir).filePath(name);
    if (!Form1->StartCapture(capturePath_))
        Fail(QStringLiteral("the capture to %1 did not start").arg(capturePath_));
}

void Driver::CheckCapture()
{
    if (capturePath_.isEmpty() || Failed())
        return;
    // Stopped before the file is read, so that its end is written.
    Form1->StopCapture();
    QList<CapturedConnection> expected;
    // Attempts the device never saw are left out. The rest keep the order in which they were made,
    // which the raw check relies on to split the file.
    for (const WindowConnection& w : connections_)
        if (w.peer)
            expected.append({w.peer->remotePort, w.peer->localPort, w.peer->sent, w.peer->received, w.queued, w.shown});
    QFile file(capturePath_);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("the capture cannot be read back"));
        return;
    }
    const QByteArray bytes = file.readAll();
    const QString wrong = capturePath_.endsWith(QStringLiteral(".pcapng")) ? CheckPcapngCapture(bytes, expected)
                                                                           : CheckRawCapture(bytes, expected);
    if (!wrong.isEmpty())
        Fail(wrong);
}
