// What a screen reader is told about the window, read in-process through
// Qt's accessibility interfaces as the platform bridge reads them.
#include "window.h"

#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

using namespace window;

namespace {

struct SeenEvent {
    QAccessible::Event type;
    QObject* object;
    QString name;  // the object's accessible name when the event was sent
};

QList<SeenEvent> seen;

void Record(QAccessibleEvent* event)
{
    QAccessibleInterface* iface = event->accessibleInterface();
    seen.append({event->type(), event->object(), iface ? iface->text(QAccessible::Name) : QString()});
}

QAccessibleInterface* Accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QString Name(QObject* object)
{
    return Accessible(object)->text(QAccessible::Name);
}

// The names an object had at each of its events of one kind.
QStringList NamesAt(QObject* object, QAccessible::Event type)
{
    QStringList names;
    for (const SeenEvent& event : seen)
        if (event.object == object && event.type == type)
            names << event.name;
    return names;
}

}  // namespace

class TstAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        StartApplication();
        // Offscreen, events reach the handler only while the platform's
        // accessibility is on, as a running screen reader turns it on.
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true);
        QAccessible::installUpdateHandler(Record);
        QVERIFY(QAccessible::isActive());
    }
    void init()
    {
        QVERIFY(OpenForm());
        seen.clear();
    }
    void cleanup() { CloseForm(); }

    void windowIsAWindowNamedByItsCaption()
    {
        QAccessibleInterface* form = Accessible(Form1);
        QCOMPARE(form->role(), QAccessible::Window);
        QCOMPARE(form->text(QAccessible::Name), QStringLiteral("SOCKET Connection"));
        QVERIFY(form->indexOfChild(Accessible(Form1->Edit_adresa)) >= 0);
        QCOMPARE(Accessible(Form1->Edit_adresa)->parent(), form);
    }

    void statusPanelsAreNamedByTheirText()
    {
        QAccessibleInterface* bar = Accessible(Form1->StatusBar1);
        QCOMPARE(bar->role(), QAccessible::StatusBar);
        QCOMPARE(bar->childCount(), 3);  // two panels and the size grip
        QCOMPARE(bar->child(0)->object(), Form1->StatusBar1->Panel(0));
        QCOMPARE(bar->child(0)->text(QAccessible::Name), QString());
        QCOMPARE(bar->child(1)->text(QAccessible::Name), Form1->StatusBar1->Panel(1)->text());
        QVERIFY(!Form1->StatusBar1->Panel(1)->text().isEmpty());

        Peer peer;
        QVERIFY(ConnectTo(peer));
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        QCOMPARE(Name(Form1->StatusBar1->Panel(0)), QStringLiteral("LAN Write"));
        QCOMPARE(NamesAt(Form1->StatusBar1->Panel(0), QAccessible::NameChanged),
                 (QStringList{"Connecting with 127.0.0.1", "Connected", "LAN Write"}));
        Click(Form1->Button_disconnect);
        QCOMPARE(NamesAt(Form1->StatusBar1->Panel(0), QAccessible::NameChanged).last(),
                 QStringLiteral("Disconnected"));
        QCOMPARE(Name(Form1->StatusBar1->Panel(0)), QStringLiteral("Disconnected"));
    }

    void labelsNameTheirControls_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("control");
        QTest::newRow("address") << "Label1" << "Edit_adresa";
        QTest::newRow("port") << "Label2" << "Edit_port";
        QTest::newRow("view") << "Label4" << "Memo1";
    }
    void labelsNameTheirControls()
    {
        QFETCH(QString, label);
        QFETCH(QString, control);
        auto* labelWidget = Form1->findChild<QLabel*>(label);
        auto* controlWidget = Form1->findChild<QWidget*>(control);
        QAccessibleInterface* labelIface = Accessible(labelWidget);
        QAccessibleInterface* controlIface = Accessible(controlWidget);
        QCOMPARE(controlIface->text(QAccessible::Name), labelWidget->text());

        const auto labelledBy = controlIface->relations(QAccessible::Label);
        QCOMPARE(labelledBy.size(), 1);
        QCOMPARE(labelledBy[0].first, labelIface);
        const auto labels = labelIface->relations(QAccessible::Labelled);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].first, controlIface);
        // No access key comes with it: the captions carry none.
        QCOMPARE(QKeySequence::mnemonic(labelWidget->text()), QKeySequence());
    }

    void controlsWithoutALabelAreDescribedByTheirHint_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("hint");
        QTest::newRow("text to send") << "Edit_write" << "Text odosielany pomocou SOCKETu";
        QTest::newRow("write") << "Button_write" << "Odoslanie textu z EditBoxu pomocou SOCKETu";
        QTest::newRow("ESC") << "CheckBox_esc" << "Na zaciatku textu sa odosle znak ESC";
    }
    void controlsWithoutALabelAreDescribedByTheirHint()
    {
        QFETCH(QString, control);
        QFETCH(QString, hint);
        QAccessibleInterface* iface = Accessible(Form1->findChild<QWidget*>(control));
        QCOMPARE(iface->text(QAccessible::Description), hint);
        QVERIFY(iface->relations(QAccessible::Label).isEmpty());
    }
};

QTEST_MAIN(TstAccessibility)
#include "tst_accessibility.moc"
