// Modbus/TCP Security in the real window, offscreen: the protocol entry and its port, the
// Certificates dialog and what it says of each file, the stored settings (old names keep their
// meaning, the passphrase sealed), and a run over socat's TLS server in front of wirecheck-device
// with its log line, or with the reason before the warning.
#include "ConsoleFixture.h"
#include "TlsPeers.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

using namespace consolefixture;
using namespace WirecheckPeers;

// Drives the real window through the TLS side of Step 1: choosing the protocol, picking
// certificate files, storing them, and running over them. Key and certificate files come from one
// TestPki made in initTestCase and shared by all the tests. Dialogs are answered by callbacks
// installed before the click that opens them, so a click returns with the dialog already dealt
// with. The two run tests put a TLS front between the console and a plain TCP device, which makes
// the device's tally show whether a request got through the session.
class TestSecurity : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void protocolEntryAndPort();
    void certificatesDialog();
    void dialogCancelKeepsChoice();
    void storedSettings();
    void oldSettingsKeepTheirMeaning();
    void runLogsTheSession();
    void refusalIsLoggedBeforeTheWarning();

private:
    void UseTls(Console& c, quint16 port);

    TestPki Pki;
};

// Runs once before the tests. If the files cannot be made, QtTest skips the test functions, so
// none of them has to check Pki itself.
void TestSecurity::initTestCase() { QVERIFY2(Pki.make(), qPrintable(Pki.errorString())); }

// Points the console at a port with the client's full set of files. UseEthernet comes first and
// the protocol is then switched to TLS. Changing the index in code does not emit activated, so the
// given port stays as it is. The last two fields are left empty for the tests that need them.
void TestSecurity::UseTls(Console& c, quint16 port)
{
    c.UseEthernet(port, false, 5000);
    c->cboModbTcp_Medm->setCurrentIndex(TSerialSetup::ProtocolTlsIndex);
    c->TlsFiles = {Pki.file("ca.pem"), Pki.file("client.pem"), Pki.file("client.key"), QString(), QString()};
}

void TestSecurity::protocolEntryAndPort()
{
    Console c;
    QCOMPARE(c->cboModbTcp_Medm->count(), 3);
    QCOMPARE(c->cboModbTcp_Medm->itemText(0), QStringLiteral("Modbus TCP"));
    QCOMPARE(c->cboModbTcp_Medm->itemText(1), QStringLiteral("Modbus over TCP"));
    QCOMPARE(c->cboModbTcp_Medm->itemText(2), QStringLiteral("Modbus TCP Security (TLS)"));
    c->cpcStp1->setCurrentWidget(c->ctsStp1_Ethr);
    c->cboModbTcp_Medm->setCurrentIndex(0);
    // The button follows the selected entry by itself, without activated. isHidden reads the
    // button's own state, so it gives a usable answer even when a parent is not on screen.
    QVERIFY(c->btnCertificates->isHidden());

    // Chosen by the operator: 502 becomes 802, and the button sits on the same row.
    c->FixedPort502->setText("502");
    c->cboModbTcp_Medm->setCurrentIndex(2);
    // Qt emits activated only for a choice made by the user, so the test emits it to stand for the
    // operator. It is this signal, not the change of index, that moves the port.
    emit c->cboModbTcp_Medm->activated(2);
    QCOMPARE(c->FixedPort502->text(), QStringLiteral("802"));
    QVERIFY(!c->btnCertificates->isHidden());
    QCOMPARE(c->btnCertificates->text(), QStringLiteral("Certificates..."));
    QCOMPARE(c->btnCertificates->parentWidget(), c->ctsStp1_Ethr);
    QCOMPARE(c->btnCertificates->y(), c->cboModbTcp_Medm->y());

    // A port of the operator's own stays; back to plain TCP the button goes.
    c->cboModbTcp_Medm->setCurrentIndex(0);
    // Going back does not undo the port: 802 stays. Then 1502, which is not the usual 502, must
    // survive the switch to TLS unchanged.
    emit c->cboModbTcp_Medm->activated(0);
    QVERIFY(c->btnCertificates->isHidden());
    QCOMPARE(c->FixedPort502->text(), QStringLiteral("802"));
    c->FixedPort502->setText("1502");
    c->cboModbTcp_Medm->setCurrentIndex(2);
    emit c->cboModbTcp_Medm->activated(2);
    QCOMPARE(c->FixedPort502->text(), QStringLiteral("1502"));
}

void TestSecurity::certificatesDialog()
{
    Console c;
    c->cboModbTcp_Medm->setCurrentIndex(2);
    QStringList seen;
    // Stands in for the file picker: it records the title and hands back the encrypted key. The
    // titles show afterwards that exactly one picker was opened, the one for the client key.
    Dialogs::SetOpenAnswerer([&](const Dialogs::OpenRequest& r) {
        seen << r.Title;
        return Pki.file("client-enc.key");
    });
    // Plays the operator inside the Certificates dialog: it edits the fields, checks the text
    // shown for each file, and returns the dialog's result. Any other dialog is rejected.
    Dialogs::SetModalAnswerer([&](QDialog* d) {
        auto* dialog = qobject_cast<TCertificatesDialog*>(d);
        if (!dialog)
            return int(QDialog::Rejected);
        dialog->CaFile->setText(Pki.file("ca.pem"));
        dialog->CertFile->setText(Pki.file("client.pem"));
        dialog->KeyBrowse->click();   // the open answerer picks the encrypted key
        // The texts are copied at once because the info lines change with each edit. The key's is
        // taken twice, before and after the passphrase is typed.
        const QString ca = dialog->CaInfo->text();
        const QString cert = dialog->CertInfo->text();
        const QString keyBefore = dialog->KeyInfo->text();
        dialog->KeyPassphrase->setText("correct horse");
        const QString keyAfter = dialog->KeyInfo->text();
        dialog->ServerName->setText(" meter.example ");
        // QVERIFY and QCOMPARE leave the function with a plain return, which does not fit a lambda
        // returning int, so they sit in small void lambdas. A failure leaves only the inner one;
        // the dialog is still answered.
        [&] {
            QVERIFY2(ca.startsWith("Subject O=Wirecheck Tests, CN=ca; issuer O=Wirecheck Tests, CN=ca; valid until "),
                     qPrintable(ca));
            QVERIFY2(cert.startsWith("Subject CN=operator-1, O=Wirecheck Tests; issuer O=Wirecheck Tests, CN=ca; "
                                     "valid until "),
                     qPrintable(cert));
            QVERIFY2(cert.endsWith(" UTC; role Operator"), qPrintable(cert));
            QCOMPARE(keyBefore, QStringLiteral("Encrypted private key (needs its passphrase)."));
            QCOMPARE(keyAfter, QStringLiteral("EC private key, 256 bits (encrypted); matches the certificate"));
        }();
        // A readable key that belongs to another certificate: the dialog describes it as usual and
        // reports the mismatch with the chosen client certificate.
        dialog->KeyFile->setText(Pki.file("stranger.key"));
        [&] {
            QCOMPARE(dialog->KeyInfo->text(),
                     QStringLiteral("EC private key, 256 bits; does not match the certificate"));
        }();
        dialog->KeyFile->setText(Pki.file("no-such.key"));
        [&] { QCOMPARE(dialog->KeyInfo->text(), QStringLiteral("Cannot be read: No such file or directory.")); }();
        // Puts the right key back, since the fields as they stand on Accepted are what the window
        // takes over.
        dialog->KeyFile->setText(Pki.file("client-enc.key"));
        return int(QDialog::Accepted);
    });
    c->btnCertificates->click();
    // The answerer refers to the local list, so it is removed before the test ends.
    Dialogs::SetOpenAnswerer({});
    QCOMPARE(seen, QStringList{"Client Key"});
    QCOMPARE(c->TlsFiles.CaFile, Pki.file("ca.pem"));
    QCOMPARE(c->TlsFiles.CertFile, Pki.file("client.pem"));
    QCOMPARE(c->TlsFiles.KeyFile, Pki.file("client-enc.key"));
    QCOMPARE(c->TlsFiles.KeyPassphrase, QStringLiteral("correct horse"));
    // Typed with a space on each side; the stored name has them trimmed.
    QCOMPARE(c->TlsFiles.ServerName, QStringLiteral("meter.example"));
}

void TestSecurity::dialogCancelKeepsChoice()
{
    Console c;
    const TTlsFiles before{"a.pem", "b.pem", "c.key", "", ""};
    c->TlsFiles = before;
    // Changes a field and then rejects, so the comparison below would catch an edit that reached
    // the window before the dialog was accepted. The files need not exist for this.
    Dialogs::SetModalAnswerer([](QDialog* d) {
        if (auto* dialog = qobject_cast<TCertificatesDialog*>(d))
            dialog->CaFile->setText("other.pem");
        return int(QDialog::Rejected);
    });
    c->btnCertificatesClick();
    QVERIFY(c->TlsFiles == before);
}

void TestSecurity::storedSettings()
{
    {
        // The first console lives only in this block, so the second one can get its values only
        // from the store.
        Console c;
        UseTls(c, 802);
        c->TlsFiles.KeyFile = Pki.file("client-enc.key");
        c->TlsFiles.KeyPassphrase = "correct horse";
        c->TlsFiles.ServerName = "meter.example";
        QVERIFY(c->SaveSettings());
        TReg& reg = c->Regist;
        QCOMPARE(reg.ReadString(SetupSection, "ModbusTcp_Medium", "<none>"), QStringLiteral("0"));
        QCOMPARE(reg.ReadString(SetupSection, "ModbusTcp_Security", "<none>"), QStringLiteral("1"));
        QCOMPARE(reg.ReadString(SetupSection, "ModbusTcp_TlsCaFile", "<none>"), Pki.file("ca.pem"));
        QCOMPARE(reg.ReadString(SetupSection, "ModbusTcp_TlsCertFile", "<none>"), Pki.file("client.pem"));
        QCOMPARE(reg.ReadString(SetupSection, "ModbusTcp_TlsKeyFile", "<none>"), Pki.file("client-enc.key"));
        QCOMPARE(reg.ReadString(SetupSection, "ModbusTcp_TlsServerName", "<none>"), QStringLiteral("meter.example"));
        const QString sealed = reg.ReadString(SetupSection, "ModbusTcp_TlsKeyPass", "<none>");
        // The passphrase must not show in the stored value, not even one of its words. The raw
        // settings file is searched as well, in case it were written under some other key.
        QVERIFY(!sealed.isEmpty() && !sealed.contains("correct") && !sealed.contains("horse"));
        QFile file(reg.FileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("correct horse"));
    }
    Console again;
    QVERIFY(again->LoadSettings());
    QCOMPARE(again->cboModbTcp_Medm->currentIndex(), 2);
    QVERIFY(!again->btnCertificates->isHidden());
    QCOMPARE(again->FixedPort502->text(), QStringLiteral("802"));
    QCOMPARE(again->TlsFiles.KeyFile, Pki.file("client-enc.key"));
    QCOMPARE(again->TlsFiles.KeyPassphrase, QStringLiteral("correct horse"));
    QCOMPARE(again->TlsFiles.ServerName, QStringLiteral("meter.example"));
    // Cleared, a stored value is written empty, not left behind.
    again->TlsFiles.KeyPassphrase.clear();
    again->TlsFiles.ServerName.clear();
    QVERIFY(again->SaveSettings());
    QCOMPARE(again->Regist.ReadString(SetupSection, "ModbusTcp_TlsKeyPass", "<none>"), QString());
    QCOMPARE(again->Regist.ReadString(SetupSection, "ModbusTcp_TlsServerName", "<none>"), QString());
    // A sealed text that does not open reads as no passphrase.
    again->Regist.WriteString(SetupSection, "ModbusTcp_TlsKeyPass", "bm90IHNlYWxlZA==");
    QVERIFY(again->LoadSettings());
    QCOMPARE(again->TlsFiles.KeyPassphrase, QString());
}

void TestSecurity::oldSettingsKeepTheirMeaning()
{
    Console c;
    // Security 0 leaves the decision to Medium, and 1 there still means Modbus over TCP.
    c->Regist.WriteString(SetupSection, "ModbusTcp_Security", "0");
    c->Regist.WriteString(SetupSection, "ModbusTcp_Medium", "1");
    c->Regist.WriteString(SetupSection, "ModbusTcp_Port", "502");
    QVERIFY(c->LoadSettings());
    QCOMPARE(c->cboModbTcp_Medm->currentText(), QStringLiteral("Modbus over TCP"));
    QVERIFY(c->btnCertificates->isHidden());
    // Loading never moves the port: only the operator's choice does.
    c->Regist.WriteString(SetupSection, "ModbusTcp_Security", "1");
    // Medium is still 1 from above, so this also shows that Security takes precedence: the entry
    // is TLS and not Modbus over TCP.
    QVERIFY(c->LoadSettings());
    QCOMPARE(c->cboModbTcp_Medm->currentIndex(), 2);
    QCOMPARE(c->FixedPort502->text(), QStringLiteral("502"));
}

void TestSecurity::runLogsTheSession()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    // The chain is built from the far end: the device first, then the front, which needs the
    // device's port, and last the console, which needs the front's.
    SocatTlsFront front;
    QVERIFY2(front.start(device.port(), Pki.file("server.pem"), Pki.file("server.key"), Pki.file("ca.pem")),
             qPrintable(front.errorString()));
    Console c;
    UseTls(c, front.port());
    c.Command(0, 10, 3);
    c->Start1Click();
    QCOMPARE(c.Valid(), 1u);
    QCOMPARE(c->ReadBox(1)->text().isEmpty(), false);
    const QStringList lines = UnstampedTexts(*c);
    // The banner is matched as a whole line. It names the front's port, the one the console
    // connects to, and the 5000 ms set by UseTls.
    const int banner = int(lines.indexOf(QStringLiteral("IP: 127.0.0.1, Port Number: %1, Transmit Delay: 5 ms, "
                                                        "Response Delay: 5000 ms")
                                             .arg(front.port())));
    QVERIFY2(banner >= 0, qPrintable(lines.join('\n')));
    int tls = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith("TLS: TLSv1.3, cipher "))
            tls = i;
    // The session line must exist and come after the banner; tls stays at -1 if there is none,
    // which fails here too and keeps the index below valid.
    QVERIFY2(tls > banner, qPrintable(lines.join('\n')));
    QVERIFY(lines[tls].contains(", server CN=wirecheck-device, O=Wirecheck Tests, valid until "));
    QVERIFY(lines[tls].endsWith(" UTC"));
    const QJsonObject tally = device.stop();
    // The device counted one valid request, so the exchange really passed through the front and
    // was not only logged by the console.
    QCOMPARE(tally["valid"].toInt(), 1);
}

void TestSecurity::refusalIsLoggedBeforeTheWarning()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    SocatTlsFront front;
    // Same key as in the run above, but with an expired certificate, so the console has to refuse
    // the server.
    QVERIFY2(front.start(device.port(), Pki.file("server-expired.pem"), Pki.file("server.key"), Pki.file("ca.pem")),
             qPrintable(front.errorString()));
    Console c;
    UseTls(c, front.port());
    c.Command(0, 0, 1);
    // Empties the list of shown messages, so that the count below covers this run alone.
    Dialogs::TakeShownMessages();
    QStringList linesAtWarning;
    // The log is copied while the warning is being answered. Reading it after Start1Click would
    // show that the reason was logged, but not that it was there before the warning.
    Dialogs::SetMessageAnswerer([&](const Dialogs::Message&) {
        linesAtWarning = UnstampedTexts(*c);
        return int(Dialogs::mrOk);
    });
    c->Start1Click();
    const QList<Dialogs::Message> shown = Dialogs::TakeShownMessages();
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown[0].Text.startsWith("Unable to open communication with the select IP address"));
    QVERIFY(!linesAtWarning.isEmpty());
    QVERIFY2(linesAtWarning.last().startsWith("Error > The server's certificate (CN=wirecheck-device, O=Wirecheck "
                                              "Tests) expired on 2021-01-01 00:00:00 UTC."),
             qPrintable(linesAtWarning.join('\n')));
    // The refusal comes before any Modbus traffic: no counter moves in the console, and the device
    // has seen no request.
    QCOMPARE(c.Valid() + c.Errors() + c.TimeOuts(), 0u);
    QCOMPARE(device.stop()["requests"].toInt(), 0);
}

QTEST_MAIN(TestSecurity)
#include "tst_security.moc"
