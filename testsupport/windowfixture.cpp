/*
 * Drives the window from the test's own thread: it sets up the application object, makes and
 * destroys Form1, and works its controls with simulated clicks. The application has to be started
 * before a form is shown, and the helpers that use Form1 need one to exist. Waits for a
 * connection, a sentinel or a file go through WaitFor, which keeps events running meanwhile.
 */
#include "windowfixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

namespace window {

const QString kTitle = QStringLiteral("Test Socket Quenmill");

std::unique_ptr<TApplication> StartApplication(int& argc, char** argv)
{
    auto application = std::make_unique<TApplication>(argc, argv);
    Application->Initialize();
    Application->SetTitle(kTitle);
    return application;
}

void StartApplication()
{
    // Static, because the application released below is never destroyed and may refer to these
    // until the process ends.
    static int argc = 1;
    static char name[] = "testsocket-tests";
    static char* argv[] = {name, nullptr};
    StartApplication(argc, argv).release();
}

void ShowForm()
{
    Application->CreateForm(Form1);
    Form1->show();
}

bool OpenForm()
{
    ShowForm();
    return QTest::qWaitForWindowExposed(Form1);
}

void CloseForm()
{
    Application->DestroyForms();
    Form1 = nullptr;
}

QString Status()
{
    return Form1->StatusBar1->Panel(0)->text();
}

void Click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    // WaitForMoreEvents blocks until an event comes, so this tick wakes it every 50 ms; without it
    // an idle program would never get back to the deadline check.
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool Connect(quint16 port, int ms)
{
    Form1->Edit_port->setText(QString::number(port));
    Click(Form1->Button_connect);
    return WaitFor([] { return Form1->CS->Active(); }, ms);
}

bool ConnectTo(const Peer& peer)
{
    return Connect(peer.port()) && WaitFor([&peer] { return peer.last() != nullptr; });
}

QByteArray ReceivedUpToSentinel(const Peer& peer, qsizetype before)
{
    Form1->CheckBox_esc->setChecked(false);
    Form1->Edit_write->setText(QStringLiteral("#"));
    Click(Form1->Button_write);
    // With `before` at 5, a read of "abcd#" is 5 bytes long and is not taken for the end; a sixth
    // byte has to come.
    if (!WaitFor([&] { return peer.received().size() > before && peer.received().endsWith('#'); }, 60000))
        return "no sentinel: " + peer.received().right(64);
    return peer.received().chopped(1);
}

bool SendFile()
{
    Click(Form1->Btn_sendFile);
    // WaitFor checks before it runs any event, so this relies on the click itself having disabled
    // the button.
    return WaitFor([] { return Form1->Btn_sendFile->isEnabled(); });
}

QList<QByteArray> ShownRows(const TMemo& memo)
{
    QList<QByteArray> rows;
    for (qint64 row = 0; row < memo.Rows().RowCount(); ++row) {
        const TViewRows::Span span = memo.Rows().Row(row);
        rows << memo.Buffer().Mid(span.begin, span.end - span.begin);
    }
    return rows;
}

}  // namespace window
