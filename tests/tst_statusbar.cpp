// The status bar's right side in the real window at its designed size: the
// capture's file and count, the end of a send and the modes that are on,
// each shown whole beside the others and never over the two panels.
#include "capturefile.h"
#include "filebytes.h"
#include "peer.h"
#include "sendprogress.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QSizeGrip>
#include <QTemporaryDir>
#include <QTest>

using namespace window;

namespace {

QString Name(QWidget* widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

// Shown whole: the room the label gives its text holds all of it.
bool ShowsWhole(const QLabel* label)
{
    return label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text());
}

// The widgets shown at the right lie between the panels and the size grip,
// and none over another.
QString Overlaps()
{
    const TStatusBar* bar = Form1->StatusBar1;
    const int left = bar->Panel(1)->geometry().right();
    const int right = bar->findChild<QSizeGrip*>()->geometry().left();
    QList<QRect> taken;
    for (QWidget* widget : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (widget->isHidden() || widget == bar->Panel(0) || widget == bar->Panel(1) ||
            qobject_cast<QSizeGrip*>(widget))
            continue;
        const QRect place = widget->geometry();
        if (place.left() <= left || place.right() >= right)
            return widget->objectName() + QStringLiteral(" is outside the right side");
        for (const QRect& other : taken)
            if (other.intersects(place))
                return widget->objectName() + QStringLiteral(" overlaps another");
        taken << place;
    }
    return {};
}

}  // namespace

class TstStatusBar : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    static QList<QAction*> Modes() { return {Form1->Action_listen, Form1->Action_reconnect, Form1->Action_useTls}; }

private slots:
    void initTestCase()
    {
        StartApplication();
        QVERIFY(dir.isValid());
    }
    void init()
    {
        QVERIFY(OpenForm());
        QCOMPARE(Form1->StatusBar1->width(), 574);
    }
    void cleanup() { CloseForm(); }

    // The count grows past what the bar has room for at its fullest, beside
    // the modes or alone, with a short name and a long one: the label says
    // less, the count always, and never shows a cut text.
    void theCaptureIsNeverCut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("modes");
        QTest::newRow("alone") << "plc.pcapng" << false;
        QTest::newRow("beside the modes") << "plc.pcapng" << true;
        QTest::newRow("a long name") << "a-capture-of-the-whole-night-from-the-gateway.pcapng" << false;
        QTest::newRow("raw, beside the modes") << "received.bin" << true;
    }
    void theCaptureIsNeverCut()
    {
        QFETCH(QString, name);
        QFETCH(bool, modes);
        Peer peer;
        QVERIFY(Form1->StartCapture(dir.filePath(name)));
        QVERIFY(ConnectTo(peer));
        // Ticked once connected, so that this connection stays as it is.
        for (QAction* mode : Modes())
            mode->setChecked(modes);
        peer.send(QByteArray(3 << 20, 'c'));
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().size() == 3 << 20; }, 30000));
        const auto written = [] { return TSendProgress::Amount(Form1->Capture->Written(), Form1->Capture->Written()); };
        QVERIFY(WaitFor(
            [&] {
                return written().endsWith(QStringLiteral(" KiB")) && Form1->Label_capture->text().endsWith(written());
            },
            30000));
        QVERIFY(Form1->Label_capture->isVisible());
        QVERIFY2(ShowsWhole(Form1->Label_capture), qPrintable(Form1->Label_capture->text()));
        QCOMPARE(Name(Form1->Label_capture), QStringLiteral("Capturing to %1: %2").arg(name, written()));
        QVERIFY2(Overlaps().isEmpty(), qPrintable(Overlaps()));
        for (QLabel* mode : {static_cast<QLabel*>(Form1->Label_listen), static_cast<QLabel*>(Form1->Label_reconnect),
                             static_cast<QLabel*>(Form1->Label_tls)}) {
            QCOMPARE(mode->isVisible(), modes);
            QVERIFY2(!modes || ShowsWhole(mode), qPrintable(mode->text()));
        }
        // With room again it says all there is.
        for (QAction* mode : Modes())
            mode->setChecked(false);
        Form1->resize(Form1->width() + 400, Form1->height());
        QVERIFY(WaitFor([&] {
            return Form1->Label_capture->text() == QStringLiteral("Capturing to %1: %2").arg(name, written());
        }));
        QVERIFY(ShowsWhole(Form1->Label_capture));
    }

    // A sighted user sees what a screen reader hears at the end of a send,
    // for a few seconds; a new send takes it away.
    void theEndOfASendIsShownForAWhile()
    {
        Peer peer;
        QVERIFY(ConnectTo(peer));
        Form1->Edit_File->setText(WriteFile(dir, QStringLiteral("hello.txt"), QByteArray(1464320, 'h')));
        QVERIFY(!Form1->Label_sent->isVisible());
        QVERIFY(SendFile());
        QVERIFY(Form1->Label_sent->isVisible());
        QCOMPARE(Name(Form1->Label_sent), QStringLiteral("Sent 1,464,320 bytes from hello.txt"));
        QVERIFY(Form1->Label_sent->text().startsWith(QStringLiteral("Sent")));
        QVERIFY2(ShowsWhole(Form1->Label_sent), qPrintable(Form1->Label_sent->text()));
        QVERIFY2(Overlaps().isEmpty(), qPrintable(Overlaps()));
        QVERIFY(WaitFor([] { return !Form1->Label_sent->isVisible(); }, 20000));
        QVERIFY(SendFile());
        QVERIFY(Form1->Label_sent->isVisible());
        Click(Form1->Btn_sendFile);
        QVERIFY(!Form1->Label_sent->isVisible());
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }));
    }

    // Each mode that is on shows, named in full for a screen reader, with
    // its item in its menu; off, it goes.
    void theModesThatAreOnShow_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("listen") << "Action_listen"
                                << "Label_listen"
                                << "Listen for the device: on";
        QTest::newRow("reconnect") << "Action_reconnect"
                                   << "Label_reconnect"
                                   << "Reconnect when the connection ends: on";
        QTest::newRow("TLS") << "Action_useTls"
                             << "Label_tls"
                             << "Use TLS: on";
    }
    void theModesThatAreOnShow()
    {
        QFETCH(QString, mode);
        QFETCH(QString, label);
        QFETCH(QString, spoken);
        auto* action = Form1->findChild<QAction*>(mode);
        auto* shown = Form1->StatusBar1->findChild<QLabel*>(label);
        QVERIFY(action && shown);
        QVERIFY(!shown->isVisible());
        action->setChecked(true);
        QVERIFY(shown->isVisible());
        QCOMPARE(Name(shown), spoken);
        QCOMPARE(shown->toolTip(), spoken);
        QVERIFY2(ShowsWhole(shown), qPrintable(shown->text()));
        QVERIFY2(Overlaps().isEmpty(), qPrintable(Overlaps()));
        QVERIFY(shown->actions().contains(action));
        QCOMPARE(Form1->StatusBar1->Panel(0)->text(), QString());
        action->setChecked(false);
        QVERIFY(!shown->isVisible());
    }
};

QTEST_MAIN(TstStatusBar)
#include "tst_statusbar.moc"
