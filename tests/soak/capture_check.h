// What a capture of a run must hold: for every connection to the device,
// what the window read, in order, from the first byte the view showed to
// the last, and in pcapng also what the window handed the system, from the
// first byte the device got on.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct CapturedConnection {
    quint16 windowPort = 0;
    quint16 devicePort = 0;
    // What the device's system took from it, in order.
    QByteArray deviceSent;
    // What the device read.
    QByteArray deviceGot;
    // What the window took to send.
    QByteArray windowQueued;
    // Bytes of deviceSent that reached the view.
    qint64 shown = 0;
};

// Empty when the file holds what it must, else what is wrong.
QString CheckPcapngCapture(const QByteArray& file, const QList<CapturedConnection>& connections);
QString CheckRawCapture(const QByteArray& file, const QList<CapturedConnection>& connections);
