/*
 * Checks how ParseHostText sorts a typed host into an address, a name or a refusal, and what it
 * hands back with each. Two tables drive two tests: one goes over the forms of text and the kind
 * each must get, the other fixes the exact wording of refusals for IPv6 text. Each row is parsed
 * on its own with port 20200, so rows share no state and may stand in any order. Nothing is
 * connected or resolved, but scopes are checked against this machine's interfaces, so the row with
 * `%lo` needs an interface of that name.
 */
#include "hostaddress.h"

#include <QTest>

class TstHostAddress : public QObject {
    Q_OBJECT
private slots:
    // What the address box holds is told apart before anything is looked up:
    // an address is used as it is, a name goes to the resolver, and anything
    // else, including the loose numeric forms the C library would take, is
    // refused.
    void textsAreToldApart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        // The kinds travel as int, which a test table can hold and print without the enum being
        // declared to Qt.
        const int address = int(THostText::TKind::Address);
        const int name = int(THostText::TKind::Name);
        const int invalid = int(THostText::TKind::Invalid);
        QTest::newRow("dotted IPv4") << "127.0.0.1" << address << "127.0.0.1:20200";
        QTest::newRow("every interface") << "0.0.0.0" << address << "0.0.0.0:20200";
        QTest::newRow("IPv6 loopback") << "::1" << address << "[::1]:20200";
        QTest::newRow("IPv6 in brackets") << "[::1]" << address << "[::1]:20200";
        QTest::newRow("IPv6 any") << "::" << address << "[::]:20200";
        QTest::newRow("IPv6 with scope") << "fe80::1%lo" << address << "[fe80::1%lo]:20200";
        // A mapped address stays IPv6 and is shown as such; it is not turned into 10.0.0.1.
        QTest::newRow("IPv4 mapped") << "::ffff:10.0.0.1" << address << "[::ffff:10.0.0.1]:20200";
        QTest::newRow("single label") << "localhost" << name << "";
        QTest::newRow("dotted name") << "plc-07.local" << name << "";
        QTest::newRow("trailing dot") << "sensor.lab." << name << "";
        QTest::newRow("digits leading a label") << "3com.example" << name << "";
        QTest::newRow("63-character label") << QString(63, u'a') + ".example" << name << "";
        // Three labels of 63 with their dots make 192, and 61 more make 253, the longest name DNS
        // allows. The row with 62 makes 254 and is refused.
        QTest::newRow("253 characters") << (QString(63, u'a') + u'.').repeated(3) + QString(61, u'b') << name << "";
        QTest::newRow("empty") << "" << invalid << "";
        QTest::newRow("254 characters") << (QString(63, u'a') + u'.').repeated(3) + QString(62, u'b') << invalid << "";
        QTest::newRow("64-character label") << QString(64, u'a') + ".example" << invalid << "";
        QTest::newRow("out of range") << "256.1.1.1" << invalid << "";
        QTest::newRow("shortened") << "127.1" << invalid << "";
        QTest::newRow("octal") << "010.0.0.1" << invalid << "";
        QTest::newRow("hexadecimal") << "0x7f000001" << invalid << "";
        QTest::newRow("trailing space") << "127.0.0.1 " << invalid << "";
        QTest::newRow("leading hyphen") << "-plc.local" << invalid << "";
        QTest::newRow("trailing hyphen") << "plc-.local" << invalid << "";
        QTest::newRow("underscore") << "plc_7.local" << invalid << "";
        QTest::newRow("empty label") << "plc..local" << invalid << "";
        // Digits may begin a label, as in `3com.example`, but a last label of digits alone is
        // refused: such text reads as a mistyped IPv4 address, not as a name.
        QTest::newRow("numeric last label") << "plc.7" << invalid << "";
        QTest::newRow("not Latin") << QStringLiteral("pl\u010d.local") << invalid << "";
        QTest::newRow("space inside") << "plc 7" << invalid << "";
        QTest::newRow("IPv4 in brackets") << "[127.0.0.1]" << invalid << "";
        QTest::newRow("half a bracket") << "[::1" << invalid << "";
        QTest::newRow("unknown scope") << "fe80::1%nosuchif0" << invalid << "";
        QTest::newRow("IPv6 with a port") << "[::1]:80" << invalid << "";
        // Code that treats the text as a C string would stop at the zero and see a good address.
        QTest::newRow("zero byte") << QStringLiteral("127.0.0.1") + QChar(u'\0') << invalid << "";
        QTest::newRow("10000 characters") << QString(10000, u'1') << invalid << "";
    }
    void textsAreToldApart()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, shown);
        const THostText host = ParseHostText(text, 20200);
        QCOMPARE(int(host.kind), kind);
        if (host.kind == THostText::TKind::Address) {
            QCOMPARE(host.address.Endpoint(), shown);
            QCOMPARE(host.address.Port(), 20200);
        }
        // The name is kept exactly as typed, the trailing dot of `sensor.lab.` included.
        if (host.kind == THostText::TKind::Name)
            QCOMPARE(host.name, text.toLatin1());
        // A refusal says why, naming what was typed.
        QCOMPARE(host.error.isEmpty(), host.kind != THostText::TKind::Invalid);
        // For text with a zero byte only the presence of a reason is checked, not how the text is
        // quoted in it.
        if (host.kind == THostText::TKind::Invalid && !text.contains(QChar(u'\0')))
            QVERIFY2(host.error.startsWith(QStringLiteral("'%1' ").arg(text)), qPrintable(host.error));
    }

    // A refusal names what is missing, before any connect is tried.
    void aRefusalSaysWhatIsMissing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("interface this machine lacks")
            << "fe80::abcd%nosuch"
            << "'fe80::abcd%nosuch' names the interface 'nosuch', which this machine does not have";
        // The text is quoted with its brackets, while the interface is named without the closing
        // one.
        QTest::newRow("in brackets") << "[fe80::abcd%nosuch]"
                                     << "'[fe80::abcd%nosuch]' names the interface 'nosuch', which this machine does "
                                        "not have";
        QTest::newRow("link-local without its interface")
            << "fe80::abcd"
            << "'fe80::abcd' is a link-local address: it needs its interface after '%', as in "
               "fe80::abcd%eth0";
        // Index 0 stands for no interface, so it gets the same refusal as a scope left out.
        QTest::newRow("link-local with interface 0")
            << "fe80::abcd%0"
            << "'fe80::abcd%0' is a link-local address: it needs its interface after '%', as in "
               "fe80::abcd%eth0";
        QTest::newRow("not an address at all") << "fe80::abcd::1"
                                               << "'fe80::abcd::1' is not an IPv6 address";
        // `lo` may well exist, but the address is judged first, so the refusal is about the
        // address.
        QTest::newRow("not an address, with an interface") << "fe80::abcd::1%lo"
                                                           << "'fe80::abcd::1%lo' is not an IPv6 address";
    }
    void aRefusalSaysWhatIsMissing()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const THostText host = ParseHostText(text, 20200);
        QCOMPARE(int(host.kind), int(THostText::TKind::Invalid));
        QCOMPARE(host.error, error);
        // A refusal leaves no half-read address behind that a caller could use by mistake.
        QVERIFY(!host.address.IsValid());
    }
};

// Parsing needs no application object and no event loop, so none is made.
QTEST_APPLESS_MAIN(TstHostAddress)
#include "tst_hostaddress.moc"
