/*
 * Checks the window behind Form1 by clicking its controls and comparing captions, geometry,
 * enabled states and the status text with fixed expectations. Each test gets a newly opened form
 * from init(), which also wraps the handlers of Form1->CS so that trace collects the status left
 * by each of them, and cleanup() closes the form again. Tests that reach a peer put its port into
 * the form through Connect() and then wait, because the results come from the event loop. A
 * DialogCloser has to exist before the action that raises a message box, and its list of boxes is
 * read afterwards.
 */
#include "dialogs.h"
#include "peer.h"
#include "sysutils.h"
#include "windowfixture.h"

#include "form1_description.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QtMath>
#include <QTest>

using namespace window;

namespace {

// Gathers three captions in a fixed order so that one comparison covers them all. The tests expect
// {"?", "?", "?"} while there is no connection.
QStringList RemoteLabels()
{
    return {Form1->L_rhost->text(), Form1->L_rport->text(), Form1->L_radress->text()};
}

// Notes the status text after each connection handler has run.
QStringList* TraceStatus()
{
    // The caller takes over the list and must keep it for as long as a wrapped handler can run,
    // since the lambdas hold only the bare pointer.
    auto* trace = new QStringList;
    // Each handler is replaced in place through its address, and the old one is copied into the
    // lambda. Holding it by reference would make the wrapper call itself without end.
    for (TSocketNotifyEvent* event :
         {&Form1->CS->OnConnecting, &Form1->CS->OnConnect, &Form1->CS->OnWrite, &Form1->CS->OnDisconnect}) {
        *event = [original = *event, trace](TObject* sender, TCustomWinSocket* socket) {
            original(sender, socket);
            *trace << Status();
        };
    }
    // OnError has other parameters, so it cannot join the loop above. The code goes on to the
    // original by reference, and a change made there still reaches the caller.
    auto original = Form1->CS->OnError;
    Form1->CS->OnError = [original, trace](TObject* s, TCustomWinSocket* k, TErrorEvent e, int& code) {
        original(s, k, e, code);
        *trace << Status();
    };
    return trace;
}

void Connect(const Peer& peer)
{
    Form1->Edit_port->setText(peer.portText());
    QTest::mouseClick(Form1->Button_connect, Qt::LeftButton);
}

}  // namespace

// QTest runs the private slots as tests, and a slot ending in _data supplies the rows for the one
// it is named after. Because the form and trace are made anew each time, no test depends on the
// one before it.
class TstForm1 : public QObject {
    Q_OBJECT
    std::unique_ptr<QStringList> trace;

private slots:
    void initTestCase() { StartApplication(); }
    void init()
    {
        // When this check fails QTest skips the test body, so no test touches a form that did not
        // open.
        QVERIFY(OpenForm());
        // The previous list is freed only here, after the old form was closed, so handlers that
        // ran during that closing still had a list to write to.
        trace.reset(TraceStatus());
    }
    void cleanup() { CloseForm(); }

    void initialState()
    {
        QCOMPARE(Form1->windowTitle(), QStringLiteral("SOCKET Connection"));
        QCOMPARE(Form1->size(), QSize(574, 403));
        QVERIFY(!(Form1->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!Form1->windowIcon().isNull());
        const QRect screen = Form1->screen()->availableGeometry();
        // Both centres are rounded to whole pixels, so a difference of up to 2 is accepted. The
        // vertical place is not checked.
        QVERIFY(qAbs(Form1->frameGeometry().center().x() - screen.center().x()) <= 2);

        QCOMPARE(Form1->Edit_adresa->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Form1->Edit_port->text(), QStringLiteral("20200"));
        QVERIFY(!Form1->CheckBox_esc->isChecked());
        QVERIFY(!Form1->Button_disconnect->isEnabled());
        QVERIFY(!Form1->Button_write->isEnabled());
        QVERIFY(Form1->Button_connect->isEnabled());
        QVERIFY(Form1->Btn_sendFile->isEnabled());
        QVERIFY(!Form1->Edit_host->isEnabled());
        QVERIFY(!Form1->Edit_File->isEnabled());
        QCOMPARE(RemoteLabels(), (QStringList{"?", "?", "?"}));
        QCOMPARE(Status(), QString());
        QCOMPARE(Form1->StatusBar1->PanelCount(), 2);
        // Compared with the box and not with a literal: the panel has to show whatever text
        // Edit_write starts with.
        QCOMPARE(Form1->StatusBar1->Panel(1)->text(), Form1->Edit_write->text());
        QCOMPARE(Form1->Memo1->LineCount(), 1);
        QCOMPARE(Form1->Memo1->LineText(0), QStringLiteral("Prijate udaje"));
        QCOMPARE(Form1->Edit_File->text(), QStringLiteral("blocek.txt"));
        QCOMPARE(Form1->Edit_host->text(), QStringLiteral("local host"));
        QCOMPARE(Form1->GroupBox_host->title(), QStringLiteral(" Remote Host "));
        QCOMPARE(Form1->Button_connect->text(), QStringLiteral("&Connect"));
        QCOMPARE(Form1->Button1->text(), QStringLiteral("Nalistuj"));
        QCOMPARE(Form1->Button_write->toolTip(), QStringLiteral("Odoslanie textu z EditBoxu pomocou SOCKETu"));
        QCOMPARE(Form1->CheckBox_esc->toolTip(), QStringLiteral("Na zaciatku textu sa odosle znak ESC"));
        QVERIFY(Form1->Label1->font().bold());
        QCOMPARE(Form1->Label1->font().pixelSize(), 13);
        // QFontInfo describes the font that was really found, not the one asked for, so a
        // proportional substitute would fail here.
        QVERIFY(QFontInfo(Form1->Memo1->font()).fixedPitch());
    }

    void geometryAndDocking()
    {
        QCOMPARE(Form1->Button_write->geometry(), QRect(272, 78, 75, 25));
        QCOMPARE(Form1->Edit_File->geometry(), QRect(8, 144, 257, 21));
        QCOMPARE(Form1->StatusBar1->geometry(), QRect(0, 384, 574, 19));
        // The docked parts meet without a gap: 208 + 176 = 384, where the status bar starts, and
        // 384 + 19 = 403, the height of the form. Across, 358 + 216 = 574 gives its width.
        QCOMPARE(Form1->Memo1->geometry(), QRect(0, 208, 574, 176));
        QCOMPARE(Form1->GroupBox_host->geometry(), QRect(358, 0, 216, 208));
        QCOMPARE(Form1->L_radress->pos(), QPoint(56, 88));
        Form1->resize(800, 500);
        // Docked parts keep their thickness at the new size. The status bar moves to 500 - 19 =
        // 481, the memo to 481 - 176 = 305, and the group box to 800 - 216 = 584 with the 305
        // above the memo as its height. The wait is for the layout, which may run only after
        // resize() has returned.
        QTRY_COMPARE(Form1->Memo1->geometry(), QRect(0, 305, 800, 176));
        QCOMPARE(Form1->StatusBar1->geometry(), QRect(0, 481, 800, 19));
        QCOMPARE(Form1->GroupBox_host->geometry(), QRect(584, 0, 216, 305));
        QCOMPARE(Form1->Button_connect->pos(), QPoint(272, 14));
    }

    // Holds the live widgets against the description table, so that a control moved in just one of
    // the two is noticed.
    void controlsStandWhereDescribed()
    {
        for (const TControlDesc& desc : Form1Description().controls) {
            auto* widget = Form1->findChild<QWidget*>(QString::fromLatin1(desc.name));
            // An entry with no widget of that name is passed over, and so is a docked control,
            // whose place follows from the size of the form and not from its bounds.
            if (!widget || desc.align != alNone)
                continue;
            QCOMPARE(widget->pos(), desc.bounds.topLeft());
            // The size of a label follows from its caption and font, so only its position can be
            // held against the table.
            if (desc.kind != TControlKind::Label)
                QCOMPARE(widget->size(), desc.bounds.size());
        }
    }

    void labelsShowTheirWholeText_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::newRow("the window's fonts") << 1.0;
        QTest::newRow("fonts 1.5 times larger") << 1.5;
    }
    // Notes the positions, enlarges the fonts if the row asks for it, and then requires that each
    // label has room for its caption without having moved. The check for touching neighbours runs
    // for the row with scale 1.0 alone.
    void labelsShowTheirWholeText()
    {
        QFETCH(qreal, scale);
        const QList<TLabel*> labels = Form1->findChildren<TLabel*>();
        // Keeps the loops below from passing merely because few or no labels were found.
        QCOMPARE(labels.size(), 9);
        QMap<TLabel*, QPoint> positions;
        for (TLabel* label : labels)
            positions[label] = label->pos();
        const auto larger = [scale](QFont font) {
            // The size comes from QFontInfo because a font set in points has a pixelSize() of -1.
            // Rounding up turns 13 * 1.5 = 19.5 into 20.
            font.setPixelSize(qCeil(QFontInfo(font).pixelSize() * scale));
            return font;
        };
        if (scale != 1.0) {
            Form1->setFont(larger(Form1->font()));
            // The form's font is passed down to labels that have none of their own. Those marked
            // WA_SetFont are enlarged one by one.
            for (TLabel* label : labels)
                if (label->testAttribute(Qt::WA_SetFont))
                    label->setFont(larger(label->font()));
        }
        for (TLabel* label : labels) {
            const QFontMetrics metrics(label->font());
            const QRect needed = metrics.boundingRect(label->text());
            const QString what = label->objectName() + ": " + label->text();
            // Advance and bounding rectangle are both checked, since the ink of slanted or
            // overhanging letters can be wider than the advance.
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width(), qPrintable(what));
            QVERIFY2(needed.width() <= label->contentsRect().width(), qPrintable(what));
            QVERIFY2(metrics.height() <= label->contentsRect().height(), qPrintable(what));
            QCOMPARE(label->pos(), positions[label]);
        }
        // Labels may grow with the fonts, but the controls beside them have to stay as they were.
        QCOMPARE(Form1->Edit_adresa->geometry(), QRect(88, 16, 121, 21));
        QCOMPARE(Form1->CheckBox_esc->geometry(), QRect(8, 82, 49, 17));
        if (scale != 1.0)
            return;
        // With the window's own fonts a caption stays clear of what stands
        // beside it, as the layout was drawn.
        for (TLabel* label : labels) {
            // Takes the width of the words and not of the label, which may be wider than what it
            // shows. The rectangle is in the parent's coordinates, so it can be compared with the
            // geometry of that parent's direct children and no deeper ones.
            const QRect text(label->pos(),
                             QSize(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->height()));
            for (QWidget* other : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                QVERIFY2(other == label || !text.intersects(other->geometry()),
                         qPrintable(label->objectName() + " touches " + other->objectName()));
        }
    }

    void longRemoteHostNameIsNotCutOff()
    {
        const QString name = QStringLiteral("plc-07.plant.local");
        TLabel* label = Form1->L_rhost;
        const QFontMetrics metrics(label->font());
        const int room = Form1->GroupBox_host->contentsRect().right() - label->x();
        // Makes sure first that the name can fit at all with this font; otherwise a failure below
        // would say nothing about the label.
        QVERIFY(metrics.horizontalAdvance(name) < room - 4);
        // As the connection handler shows the remote host.
        label->SetCaption(name);
        QVERIFY(metrics.horizontalAdvance(name) <= label->contentsRect().width());
        QVERIFY(label->geometry().right() <= Form1->GroupBox_host->contentsRect().right());
        QCOMPARE(label->pos(), QPoint(56, 32));
        // The label has to shrink again with the shorter text, while its left edge stays at 56.
        label->SetCaption(QStringLiteral("?"));
        QVERIFY(label->width() < metrics.horizontalAdvance(name));
        QCOMPARE(label->pos(), QPoint(56, 32));
    }

    void everyFieldIsNamedAndTabOrderFollows()
    {
        const QStringList order{"Edit_adresa", "Edit_port",    "Button_connect", "Button_write", "Memo1",
                                "Edit_write",  "Button_clear", "CheckBox_esc",   "Btn_sendFile", "Button1"};
        Form1->Edit_adresa->setFocus();
        QTRY_VERIFY(Form1->Edit_adresa->hasFocus());
        // Tab passes over disabled widgets, and this button is disabled without a connection, so
        // it is enabled by hand. Button_disconnect stays disabled and is therefore missing from
        // the list.
        Form1->Button_write->setEnabled(true);
        QStringList visited{QApplication::focusWidget()->objectName()};
        for (int i = 1; i < order.size(); ++i) {
            // The key goes to whatever has the focus by now, so the names follow the real chain.
            // Nine presses after the first box give the ten names.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, order);
        QCOMPARE(Form1->CS->objectName(), QStringLiteral("CS"));
        QCOMPARE(Form1->OpenDialog1->objectName(), QStringLiteral("OpenDialog1"));
        QCOMPARE(Form1->L_rport->parentWidget(), Form1->GroupBox_host);
    }

    void connectsToAListeningPeer()
    {
        Peer peer;
        Connect(peer);
        // Compared without waiting: the first handler runs within the click, the other two once
        // the event loop turns below.
        QCOMPARE(*trace, QStringList{"Connecting with 127.0.0.1"});
        QTRY_COMPARE(*trace, (QStringList{"Connecting with 127.0.0.1", "Connected", "LAN Write"}));
        QVERIFY(Form1->CS->Active());
        QVERIFY(Form1->Button_disconnect->isEnabled());
        QVERIFY(Form1->Button_write->isEnabled());
        QCOMPARE(Form1->Edit_host->text(), QHostInfoLocalName());
        QCOMPARE(Form1->L_rport->text(), peer.portText());
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("127.0.0.1"));
        // The name may come later than the address, hence the wait. It depends on the machine, so
        // any text other than "?" will do.
        QTRY_VERIFY(!Form1->L_rhost->text().isEmpty() && Form1->L_rhost->text() != "?");
        QVERIFY(Form1->L_radress->width() >= Form1->L_radress->sizeHint().width());
        // Connecting has emptied the view, and the heading of a new form is gone.
        QCOMPARE(Form1->Memo1->Text(), QString());
        // The client can count as connected before the peer has accepted, so the peer's count
        // needs a wait of its own.
        QTRY_COMPARE(peer.connectionCount(), 1);

        // Connect again to the same endpoint: no second connection, the view emptied.
        Form1->Memo1->SetSelText("kept?");
        QTest::mouseClick(Form1->Button_connect, Qt::LeftButton);
        QCOMPARE(Form1->Memo1->Text(), QString());
        QVERIFY(Form1->CS->Active());
        QCOMPARE(peer.connectionCount(), 1);

        QTest::mouseClick(Form1->Button_disconnect, Qt::LeftButton);
        // The disconnect handler runs within the click, so its status is there at once; the peer
        // hears of it later and is waited for below.
        QCOMPARE(trace->last(), QStringLiteral("Disconnected"));
        QCOMPARE(RemoteLabels(), (QStringList{"?", "?", "?"}));
        QVERIFY(!Form1->Button_disconnect->isEnabled());
        QVERIFY(!Form1->Button_write->isEnabled());
        QVERIFY(Form1->Edit_host->text() != QStringLiteral("local host"));
        QTRY_COMPARE(peer.disconnects(), 1);
    }

    void refusedConnection()
    {
        DialogCloser closer;
        quint16 port;
        {
            // This peer exists only to get a port number that is free. It is destroyed at the end
            // of the block, so nothing listens on the port when the click comes.
            Peer gone;
            port = gone.port();
        }
        Form1->Edit_port->setText(QString::number(port));
        QTest::mouseClick(Form1->Button_connect, Qt::LeftButton);
        QTRY_COMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].text,
                 QStringLiteral("A connection request that was already accepted could not be completed."));
        QCOMPARE(closer.boxes[0].title, kTitle);
        QCOMPARE(closer.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QTRY_COMPARE(Status(), QStringLiteral("LAN Error"));
        QCOMPARE(*trace, (QStringList{"Connecting with 127.0.0.1", "LAN Error"}));
        // A refused connection leaves both buttons enabled, as peerCloses() finds too, whereas a
        // click on Button_disconnect greys them.
        QVERIFY(Form1->Button_disconnect->isEnabled());
        QVERIFY(Form1->Button_write->isEnabled());
        QCOMPARE(RemoteLabels(), (QStringList{"?", "?", "?"}));
    }

    void connectWhileConnectedElsewhereIsRefused()
    {
        DialogCloser closer;
        Peer peer;
        Connect(peer);
        QTRY_VERIFY(Form1->CS->Active());
        Form1->Memo1->SetSelText("stays");
        // Another address makes this a different endpoint; connecting again to the same one is
        // accepted, as connectsToAListeningPeer() shows.
        Form1->Edit_adresa->setText(QStringLiteral("127.0.0.2"));
        QTest::mouseClick(Form1->Button_connect, Qt::LeftButton);
        QTRY_COMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].title, kTitle);
        QCOMPARE(closer.boxes[0].icon, QMessageBox::Critical);
        QVERIFY(closer.boxes[0].text.contains(QStringLiteral("active")));
        // The refusal has to come before the view is emptied, and the first connection has to
        // survive it.
        QCOMPARE(Form1->Memo1->Text(), QStringLiteral("stays"));
        QVERIFY(Form1->CS->Active());
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("127.0.0.1"));
    }

    void peerCloses()
    {
        Peer peer;
        Connect(peer);
        QTRY_VERIFY(Form1->CS->Active());
        // Active() can turn true before the peer holds its side of the connection, so last() is
        // waited for before it is used.
        QTRY_VERIFY(peer.last());
        peer.closeLast();
        QTRY_COMPARE(Status(), QStringLiteral("Disconnected"));
        QCOMPARE(RemoteLabels(), (QStringList{"?", "?", "?"}));
        QVERIFY(Form1->Button_disconnect->isEnabled());
        QVERIFY(Form1->Button_write->isEnabled());
        QVERIFY(!Form1->CS->Active());
    }

    void peerResetsWhileIdle()
    {
        DialogCloser closer;
        Peer peer;
        Connect(peer);
        QTRY_VERIFY(Form1->CS->Active());
        QTRY_VERIFY(peer.last());
        peer.resetLast();
        QTRY_COMPARE(closer.texts(), QStringList{"An error occurred when trying to close a connection."});
        QTRY_COMPARE(Status(), QStringLiteral("LAN Error"));
        // Unlike in peerCloses(), the socket stays active after this error and the address stays
        // on show.
        QVERIFY(Form1->CS->Active());
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("127.0.0.1"));
    }

    void disconnectWhilePendingCancels()
    {
        Peer peer;
        Connect(peer);
        // Nothing has waited since Connect(), so the connection is still pending when the button
        // is clicked.
        QTest::mouseClick(Form1->Button_disconnect, Qt::LeftButton);
        QCOMPARE(RemoteLabels(), (QStringList{"?", "?", "?"}));
        QVERIFY(!Form1->Button_disconnect->isEnabled());
        QVERIFY(!Form1->Button_write->isEnabled());
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        // The connection did reach the peer, which counts one that came and went, although the
        // form never reported it as connected.
        QTRY_COMPARE(peer.disconnects(), 1);
        QVERIFY(!trace->contains("Connected"));
        QVERIFY(!Form1->CS->Active());
    }

    // Each row breaks another rule: nothing at all, an underscore in a host name, 256 above an
    // octet's 255, two parts where four are needed, "::" used twice, and far more characters than
    // a host name may have.
    void textsThatAreNeitherAddressNorName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << QString();
        QTest::newRow("not a host name") << QStringLiteral("local_host");
        QTest::newRow("out of range") << QStringLiteral("256.1.1.1");
        QTest::newRow("shortened") << QStringLiteral("127.1");
        QTest::newRow("not IPv6") << QStringLiteral("::1::2");
        QTest::newRow("10000 characters") << QString(10000, u'7');
    }
    void textsThatAreNeitherAddressNorName()
    {
        QFETCH(QString, address);
        DialogCloser closer;
        Form1->Edit_adresa->setText(address);
        QTest::mouseClick(Form1->Button_connect, Qt::LeftButton);
        // No wait: the address is turned down and the box closed before the click returns.
        QCOMPARE(closer.boxes.size(), 1);
        const SeenBox& box = closer.boxes[0];
        QCOMPARE(box.text, QStringLiteral("Chyba pripojenia"));
        QCOMPARE(box.title, QStringLiteral("Nepodarilo sa pripojenie k danemu zariadeniu"));
        // This box is not the error report that a bad port leads to: it has no owner, does not
        // block the window and shows no icon.
        QVERIFY(!box.owned);
        QVERIFY(!box.modal);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QVERIFY(!Form1->Button_disconnect->isEnabled());
        QVERIFY(!Form1->Button_write->isEnabled());
        // The view is already empty when the address is turned down; with a bad port the heading
        // stays.
        QCOMPARE(Form1->Memo1->Text(), QString());
    }

    // None of these is a plain decimal number in the port range: 65536 is one past the largest,
    // and 99999999999 does not even fit into 32 bits. Each row is named by the text it types.
    void badPortsGoToTheErrorReport_data()
    {
        QTest::addColumn<QString>("port");
        for (const char* port : {"", "abc", " 80", "0x50", "65536", "-1", "99999999999"})
            QTest::newRow(port) << QString::fromLatin1(port);
    }
    void badPortsGoToTheErrorReport()
    {
        QFETCH(QString, port);
        DialogCloser closer;
        Form1->Edit_port->setText(port);
        QTest::mouseClick(Form1->Button_connect, Qt::LeftButton);
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].title, kTitle);
        QCOMPARE(closer.boxes[0].icon, QMessageBox::Critical);
        QVERIFY2(closer.boxes[0].text.endsWith(u'.'), qPrintable(closer.boxes[0].text));
        // The report has to quote what was typed. contains() finds an empty string in any text, so
        // an empty port is looked for as '' instead.
        QVERIFY(closer.boxes[0].text.contains(port.isEmpty() ? QStringLiteral("''") : port));
        // The port is checked before anything else happens, so there is no status, the heading
        // stays and no handler has run.
        QCOMPARE(Status(), QString());
        QCOMPARE(Form1->Memo1->LineText(0), QStringLiteral("Prijate udaje"));
        QVERIFY(!Form1->Button_disconnect->isEnabled());
        QVERIFY(trace->isEmpty());
    }

    void escapingExceptionsAreReportedAndTheProgramGoesOn()
    {
        DialogCloser closer;
        // The message has no full stop of its own; the report adds it, which gives "Something
        // broke." below.
        Form1->Button_clear->OnClick = [](TObject*) { throw ESocketError(QStringLiteral("Something broke")); };
        QTest::mouseClick(Form1->Button_clear, Qt::LeftButton);
        // Abort() has to end the handler without a box, so two clicks leave one text in the list.
        Form1->Button_clear->OnClick = [](TObject*) { Abort(); };
        QTest::mouseClick(Form1->Button_clear, Qt::LeftButton);
        QCOMPARE(closer.texts(), QStringList{"Something broke."});
        QCOMPARE(closer.boxes[0].title, kTitle);
        Peer peer;
        Connect(peer);
        QTRY_VERIFY(Form1->CS->Active());
    }

    void closingTheWindowWhileConnectedEndsTheLoop()
    {
        DialogCloser closer;
        Peer peer;
        // Run() does not return until the loop ends, so the connecting is queued to happen on the
        // loop's first turn.
        QTimer::singleShot(0, [&peer] { Connect(peer); });
        bool closed = false;
        QTimer poll;
        // The loop goes on after the window is gone, while its connection
        // finishes closing: the pointer tells it is gone.
        const QPointer<TForm1> form(Form1);
        // Looks every 10 ms and closes the form as soon as the connection is active; the flag
        // keeps later ticks from closing it again.
        connect(&poll, &QTimer::timeout, [&closed, form] {
            if (form && form->CS->Active() && !closed) {
                closed = true;
                form->close();
            }
        });
        poll.start(10);
        // Ends with this run, so that it cannot end a later test's loops.
        QTimer deadline;
        deadline.setSingleShot(true);
        // Should the loop not end by itself, this brings Run() back after 60 seconds instead of
        // letting the test hang.
        connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        deadline.start(60000);
        Application->Run();
        QVERIFY(closed);
        QVERIFY(closer.boxes.isEmpty());
        QTRY_COMPARE(peer.disconnects(), 1);
        // cleanup() expects a form to close, so a new one takes the place of the one that went
        // away during Run().
        Application->CreateForm(Form1);
    }

private:
    static QString QHostInfoLocalName()
    {
        char name[256] = {};
        // The last byte is held back and stays zero, so the name is terminated even if
        // gethostname() cuts it off without a zero.
        gethostname(name, sizeof name - 1);
        return QString::fromLocal8Bit(name);
    }
};

QTEST_MAIN(TstForm1)
#include "tst_form1.moc"
