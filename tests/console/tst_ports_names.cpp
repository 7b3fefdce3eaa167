// How a configured serial port name reads for the operator: stable by-id names preferred, links
// followed to the device node, names that lead nowhere marked.
#include "HvsSerialPorts.h"
#include "SerialPortMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks texts made from port names against a temporary folder of symbolic links, so that the
// results do not depend on the adapters plugged in. initTestCase builds the links and makes that
// folder the by-id folder; Qt Test runs it before the data functions, which need ById filled in.
// The device texts and the port lines both look names up there, while the access check uses device
// nodes directly.
class TestPortNames : public QObject {
    Q_OBJECT

    QTemporaryDir Scratch;
    QString ById;
    QString Node;   // a character device every system has, standing in for /dev/ttyUSB0

private slots:
    void initTestCase()
    {
        QVERIFY(Scratch.isValid());
        ById = Scratch.filePath(QStringLiteral("by-id"));
        QVERIFY(QDir().mkpath(ById));
        Node = QStringLiteral("/dev/null");
        // deviceText_data repeats this file name in its expected texts, so the two must change
        // together.
        QVERIFY(QFile::link(Node, ById + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), ById + QStringLiteral("/usb-Prolific-if00-port0")));
        // A link to a link: the chain is followed to the node.
        QVERIFY(QFile::link(Node, Scratch.filePath(QStringLiteral("ttyFIRST"))));
        QVERIFY(
            QFile::link(Scratch.filePath(QStringLiteral("ttyFIRST")), Scratch.filePath(QStringLiteral("ttySECOND"))));
        // The target is never created; a symbolic link can still be made to it, which gives the
        // dangling case.
        QVERIFY(
            QFile::link(Scratch.filePath(QStringLiteral("nothing")), Scratch.filePath(QStringLiteral("ttyDANGLING"))));
        SetSerialByIdFolder(ById);
    }
    // The folder setting lives outside this object, while Scratch deletes the folder on
    // destruction.
    void cleanupTestCase() { SetSerialByIdFolder(QString()); }

    void deviceText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        const QString ftdi = QStringLiteral("/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
        QTest::newRow("node with a stable name") << "/dev/null" << ById + ftdi + " (/dev/null)";
        QTest::newRow("the stable name itself") << ById + ftdi << ById + ftdi + " (/dev/null)";
        // ttySECOND leads to ttyFIRST and on to /dev/null, the node the FTDI link names, so the
        // by-id name replaces the one given.
        QTest::newRow("link chain to it") << Scratch.filePath("ttySECOND") << ById + ftdi + " (/dev/null)";
        // The node exists but no link in ById leads to it, so the name stands alone, unmarked.
        QTest::newRow("node without a stable name") << "/dev/full"
                                                    << "/dev/full";
        QTest::newRow("missing") << "/dev/ttyWIRECHECK-NONE"
                                 << "/dev/ttyWIRECHECK-NONE (not present)";
        QTest::newRow("dangling link") << Scratch.filePath("ttyDANGLING")
                                       << Scratch.filePath("ttyDANGLING") + " (not present)";
    }
    void deviceText()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(SerialDeviceText(name), text);
    }

    void portLines()
    {
        const QList<THvsSystemPort> system{{QStringLiteral("/dev/zero"),
                                            {},
                                            QStringLiteral("USB-Serial Controller"),
                                            QStringLiteral("Prolific Technology Inc."),
                                            QStringLiteral("X1")}};
        QCOMPARE(PortDeviceLine(1, QString(), system),
                 QStringLiteral("Com1 = %1/usb-Prolific-if00-port0 (/dev/zero)").arg(ById));
        // The list holds one port, so number 2 with no configured name finds nothing.
        QCOMPARE(PortDeviceLine(2, QString(), system), QStringLiteral("Com2: no such port on this system"));
        // A configured name wins over the list, and its surrounding blanks are dropped.
        QCOMPARE(PortDeviceLine(2, QStringLiteral(" /dev/full "), system), QStringLiteral("Com2 = /dev/full"));
        QCOMPARE(PortDescription(QStringLiteral("/dev/zero"), system),
                 QStringLiteral("USB-Serial Controller, Prolific Technology Inc., serial number X1"));
        QCOMPARE(PortDescription(QStringLiteral("/dev/full"), system), QString());
    }

    void accessibleDeviceHasNoProblem()
    {
        QCOMPARE(SerialAccessProblem(QStringLiteral("/dev/null")), QString());
        // A missing device is no access problem; SerialDeviceText marks it as not present.
        QCOMPARE(SerialAccessProblem(QStringLiteral("/dev/ttyWIRECHECK-NONE")), QString());
    }
};

QTEST_MAIN(TestPortNames)
#include "tst_ports_names.moc"
