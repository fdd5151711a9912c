// A real device's server as a process of its own (a pymodbus device, a
// broker, snmpd, socat), serving on a port it picked itself or was given,
// found from the system's socket tables; fatal when it cannot start,
// stopped when done.
#pragma once

#include "tlspeer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

class ServerProcess {
public:
    ServerProcess(const QString& program, const QStringList& arguments)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        if (!process_.waitForStarted(10000))
            qFatal("%s does not start", qPrintable(program));
    }
    ~ServerProcess()
    {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(10000);
    }
    // The port it listens on, once it does (`port` when that is the one it
    // was told); 0 when it does not within the deadline.
    quint16 WaitForPort(quint16 port = 0)
    {
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const quint16 found =
                process_.state() == QProcess::Running ? tlspeer::ListeningPort(process_.processId()) : 0;
            if (found != 0 && (port == 0 || found == port))
                return found;
            QTest::qWait(20);
        }
        return 0;
    }

private:
    QProcess process_;
};
