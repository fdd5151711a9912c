// Saving bytes in the background: a save that fails leaves what was there.
#include "backgroundsave.h"
#include "filebytes.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

class TstBackgroundSave : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A write past the file-size limit must fail, not end the process.
        std::signal(SIGXFSZ, SIG_IGN);
    }

    // A folder as the target, and a write that fails midway, as on a full
    // disk, leave what was there.
    void aFailedSaveLeavesTheOldFile_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("a folder") << true;
        QTest::newRow("file size limit midway") << false;
    }
    void aFailedSaveLeavesTheOldFile()
    {
        QFETCH(bool, folder);
        QTemporaryDir here;
        const QString path = here.filePath(QStringLiteral("target"));
        const QByteArray old(300000, 'o');
        if (folder) {
            QVERIFY(QDir().mkdir(path));
            WriteFileBytes(path + QStringLiteral("/inside"), old);
        } else {
            WriteFileBytes(path, old);
        }
        const QByteArray source(3 << 20, 'n');
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        if (!folder) {
            rlimit limit = saved;
            limit.rlim_cur = 1 << 20;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        TBackgroundSave save(nullptr);
        QSignalSpy finished(&save, &TBackgroundSave::Finished);
        save.Start(path, source.size(), [&](qint64 position, qint64* length) {
            *length = source.size() - position;
            return source.constData() + position;
        });
        const bool done = finished.wait(300000);
        setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(done);
        const QString error = finished[0][1].toString();
        QVERIFY(!error.isEmpty());
        if (!folder)
            QVERIFY2(error.contains(QStringLiteral("File too large")), qPrintable(error));
        QCOMPARE(FileBytes(folder ? path + QStringLiteral("/inside") : path), old);
        QCOMPARE(QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"target"});
        QVERIFY(!save.Busy());
    }
};

QTEST_GUILESS_MAIN(TstBackgroundSave)
#include "tst_backgroundsave.moc"
