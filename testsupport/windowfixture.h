// The window under test, for the window's suites, the soak and the bench:
// the application object as the program sets it up, a fresh Form1 for each
// test or run, and the small helpers they all use.
#pragma once

#include "application.h"
#include "form1.h"
#include "peer.h"

#include <QAbstractButton>
#include <QString>
#include <functional>
#include <memory>

namespace window {

extern const QString kTitle;

// For a program of its own (the soak, the bench), which ends it.
std::unique_ptr<TApplication> StartApplication(int& argc, char** argv);
// For a suite: it lasts as long as the process.
void StartApplication();

// A fresh Form1 on the screen; OpenForm also waits until it is exposed.
void ShowForm();
bool OpenForm();
void CloseForm();

QString Status();
void Click(QAbstractButton* button);

// Waits for events until `done` holds, checking after every event rather
// than at fixed intervals.
bool WaitFor(const std::function<bool()>& done, int ms = 10000);

// Connects the window to `port` on the address in its box, as the user
// does, and waits until the window holds the connection.
bool Connect(quint16 port, int ms = 10000);
// The same, and waits until `peer` holds it too; false when either does
// not happen in time.
bool ConnectTo(const Peer& peer);

// The bytes that reached `peer` before a Write of a sentinel marks their
// end. Random content may end a read with the sentinel's own byte: then
// `before`, the bytes expected ahead of it, tells that read from the end.
QByteArray ReceivedUpToSentinel(const Peer& peer, qsizetype before = 0);

// Clicks Send File and waits until the file has been read and handed to
// the connection, which the button coming back tells.
bool SendFile();

// The rows the view shows, as their bytes.
QList<QByteArray> ShownRows(const TMemo& memo);

}  // namespace window
