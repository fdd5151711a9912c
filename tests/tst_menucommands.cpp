// Commands chosen from a context menu with the keyboard: a box or dialog
// they open starts once the menu is gone, and stays until it is closed.
#include "dialogs.h"
#include "windowfixture.h"

#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QTest>

using namespace window;

namespace {

// Opens a menu with `open`, goes down to the item `text` with the arrow key
// and presses Return there, as a keyboard user does. Returns whether the
// menu still existed when the first box or dialog showed.
struct ChosenFromMenu {
    bool boxShown = false;
    bool menuAlive = false;
    QString boxText;
};

ChosenFromMenu ChooseItem(const QString& text, const std::function<void()>& open)
{
    ChosenFromMenu result;
    QPointer<QMenu> menu;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!menu && !result.boxShown) {
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                menu = popup;
                for (qsizetype i = 0; i <= popup->actions().size(); ++i) {
                    QTest::keyClick(popup, Qt::Key_Down);
                    // The item's text, without its access key and its shortcut.
                    if (popup->activeAction() &&
                        popup->activeAction()->text().remove(u'&').section(u'\t', 0, 0) == text)
                        break;
                }
                QTest::keyClick(popup, Qt::Key_Return);
                return;
            }
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (!dialog || !dialog->isVisible() || result.boxShown)
                continue;
            result.boxShown = true;
            result.menuAlive = !menu.isNull();
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                result.boxText = box->text();
            dialog->reject();
        }
    });
    watch.start(10);
    open();
    WaitFor([&result] { return result.boxShown; }, 20000);
    return result;
}

}  // namespace

class TstMenuCommands : public QObject {
    Q_OBJECT
    std::unique_ptr<Peer> peer;

private slots:
    void initTestCase() { StartApplication(); }
    void init()
    {
        QVERIFY(OpenForm());
        peer = std::make_unique<Peer>();
    }
    void cleanup()
    {
        CloseForm();
        peer.reset();
    }

    void aBoxFromTheTextBoxMenuStartsOnceTheMenuIsGone()
    {
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_write->setText(QStringLiteral("01 0G"));
        Form1->Edit_write->setFocus();
        const ChosenFromMenu chosen =
            ChooseItem(QStringLiteral("Write as hex bytes"), [] { QTest::keyClick(Form1->Edit_write, Qt::Key_Menu); });
        QVERIFY(chosen.boxShown);
        QVERIFY2(chosen.boxText.contains(QStringLiteral("\"G\" at position 5")), qPrintable(chosen.boxText));
        QVERIFY(!chosen.menuAlive);
        QVERIFY(QApplication::activePopupWidget() == nullptr);
        QCOMPARE(peer->received(), QByteArray());
    }

    void aDialogFromTheViewMenuStartsOnceTheMenuIsGone()
    {
        Form1->Memo1->setFocus();
        const ChosenFromMenu chosen =
            ChooseItem(Form1->Action_saveReceived->text(), [] { QTest::keyClick(Form1->Memo1, Qt::Key_Menu); });
        QVERIFY(chosen.boxShown);
        QVERIFY(!chosen.menuAlive);
        QVERIFY(Form1->Action_saveReceived->isEnabled());
    }
};

QTEST_MAIN(TstMenuCommands)
#include "tst_menucommands.moc"
