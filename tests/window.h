// The window under test: the application object as the program sets it up,
// a fresh Form1 for each test, and the small helpers every window test uses.
#pragma once

#include "application.h"
#include "form1.h"
#include "peer.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

namespace window {

inline const QString kTitle = QStringLiteral("Test Socket Quenmill");

inline void StartApplication()
{
    static int argc = 1;
    static char name[] = "testsocket-tests";
    static char* argv[] = {name, nullptr};
    new TApplication(argc, argv);
    Application->Initialize();
    Application->SetTitle(kTitle);
}

inline bool OpenForm()
{
    Application->CreateForm(Form1);
    Form1->show();
    return QTest::qWaitForWindowExposed(Form1);
}

inline void CloseForm()
{
    Application->DestroyForms();
    Form1 = nullptr;
}

inline QString Status()
{
    return Form1->StatusBar1->Panel(0)->text();
}

inline void Click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// Waits for events until `done` holds, checking after every event rather
// than at fixed intervals.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Connects the window to `peer` and waits until both ends hold the
// connection; false when that does not happen in time.
inline bool ConnectTo(const Peer& peer)
{
    Form1->Edit_port->setText(peer.portText());
    Click(Form1->Button_connect);
    return WaitFor([] { return Form1->CS->Active(); }) && WaitFor([&peer] { return peer.last() != nullptr; });
}

// Clicks Send File and waits until the file has been read and handed to
// the connection, which the button coming back tells.
inline bool SendFile()
{
    Click(Form1->Btn_sendFile);
    return WaitFor([] { return Form1->Btn_sendFile->isEnabled(); });
}

}  // namespace window
