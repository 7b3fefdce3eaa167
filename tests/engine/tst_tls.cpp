// Modbus/TCP Security on real TLS endpoints on loopback: socat OPENSSL-LISTEN (verify=1) in front
// of wirecheck-device, and pymodbus's TLS server; certificates made by the openssl command.
#include "HvsModbus.h"
#include "HvsQtTransports.h"
#include "HvsTlsTransport.h"

#include "Peers.h"
#include "TlsPeers.h"

#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

using namespace WirecheckPeers;
using wirecheck::DeviceStartValue;

namespace {

// Which server a row talks to.
enum TPeer { pSocat13, pSocat12, pPy13, pPy12, pPy13NoTickets, pSocat11 };

// A listener that accepts nothing: the kernel completes the connect, the TLS greeting waits in
// its queue and no answer ever comes.
struct TSilentListener {
    // The address keeps port 0, so the kernel picks a free port at bind and getsockname reads it
    // back. Port stays 0 when bind or listen fails, which tests can check before they connect.
    TSilentListener()
    {
        // The listener must stay in scope for as long as a client is meant to reach it, since the
        // destructor closes this descriptor.
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname takes this length as input and output, so it has to hold the buffer's full
        // size beforehand.
        socklen_t len = sizeof a;
        // A backlog of 4 is what lets a connect succeed here although accept is not called:
        // finished connections wait in that queue.
        if (::bind(Fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(Fd, 4) == 0) {
            ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
            // The kernel reports the port in network byte order, while the settings take it in
            // host order.
            Port = ntohs(a.sin_port);
        }
    }
    ~TSilentListener() { ::close(Fd); }
    int Fd = -1;
    quint16 Port = 0;
};

}   // namespace

// The certificates are made once for the whole run, while the servers are replaced by each
// StartPeer call. Port carries the address of the current peer from StartPeer, or from a test that
// sets it by hand, into TlsSettings.
class TstTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsAndWrites_data();
    void readsAndWrites();
    void encryptedKey();
    void namesChecked_data();
    void namesChecked();
    void refusals_data();
    void refusals();
    void plainDeviceReachedWithTls();
    void tlsServerReachedWithoutTls();
    void handshakeNeverFinishes();
    void noTlsClientNoPlainFallback();
    void peerGoneMidLink();

private:
    // A device behind a TLS server of the given kind, started afresh; false with a QFAIL.
    bool StartPeer(TPeer peer, const QString& serverCert = "server.pem");
    // Reads Port at the time of the call, so the peer must be up, or Port set by hand, before this
    // is called.
    THvsModbus_Settings TlsSettings() const;

    // Source of the file paths for certificates and keys, valid once initTestCase has made them.
    TestPki Pki;
    // Set for the socat kinds and null for the pymodbus kinds. Tests use that to decide whether
    // there is a tally of requests to compare.
    std::unique_ptr<DeviceProcess> Device;
    // Declared after Device, so it is destroyed before the device it forwards to.
    std::unique_ptr<SocatTlsFront> Front;
    // Takes the place of both Device and Front for the pymodbus kinds, because that server ends
    // TLS and answers Modbus in one process.
    std::unique_ptr<PyTlsDevice> Py;
    // For the socat kinds this is the port of the TLS front, not the one of the plain device
    // behind it.
    quint16 Port = 0;
    // Address the socat front listens on. namesChecked changes it for a single StartPeer call and
    // puts it back.
    QString Bind = "127.0.0.1";
};

// Qt Test runs this before the other test functions and skips them if it fails, so they can rely
// on the certificate files being there.
void TstTls::initTestCase() { QVERIFY2(Pki.make(), qPrintable(Pki.errorString())); }

// A peer that does not start has its own error text logged and gives false. The tests wrap the
// result in QVERIFY, because Port is not updated in that case and may still name an earlier peer.
bool TstTls::StartPeer(TPeer peer, const QString& serverCert)
{
    // The front goes before the device it forwards to. Clearing all three pointers also leaves
    // Device null for the pymodbus kinds, which the tally checks in the tests depend on.
    Front.reset();
    Py.reset();
    Device.reset();
    if (peer == pPy13 || peer == pPy12 || peer == pPy13NoTickets) {
        Py = std::make_unique<PyTlsDevice>();
        // The empty string is the plain TLS 1.3 case. The other two kinds hand the server one word
        // that changes its behaviour.
        const QString flags = peer == pPy12 ? "1.2" : peer == pPy13NoTickets ? "no-tickets" : "";
        // The same server.key serves whichever certificate is asked for, so a row can swap the
        // certificate by file name alone.
        if (!Py->start(Pki.file(serverCert), Pki.file("server.key"), Pki.file("ca.pem"), flags)) {
            qWarning("%s", qPrintable(Py->errorString()));
            return false;
        }
        // Read after the start, since the test does not choose the port itself.
        Port = Py->port();
        return true;
    }
    Device = std::make_unique<DeviceProcess>();
    // Port 0 lets the system choose a free one, so runs side by side do not collide. The front is
    // then given the port the device really got.
    if (!Device->start({"--tcp", "127.0.0.1:0"})) {
        qWarning("%s", qPrintable(Device->errorString()));
        return false;
    }
    Front = std::make_unique<SocatTlsFront>();
    // Has to be set before start.
    Front->Bind = Bind;
    QStringList extra;
    // pSocat13 gets no cap, so the handshake settles on the highest version both ends speak. The
    // cap to 1.2 is what makes the TLS 1.2 rows differ.
    if (peer == pSocat12)
        extra << "max-version=TLS1.2";
    if (peer == pSocat11)
        extra << "max-version=TLS1.1";
    // The CA file is passed along so that the front can check the client certificate, which the
    // refusal rows for missing and foreign client certificates need.
    if (!Front->start(Device->port(), Pki.file(serverCert), Pki.file("server.key"), Pki.file("ca.pem"), extra)) {
        qWarning("%s", qPrintable(Front->errorString()));
        return false;
    }
    Port = Front->port();
    return true;
}

// Settings that succeed against a peer with the default server certificate. Tests change single
// fields afterwards, so a failure can be put down to the field they changed.
THvsModbus_Settings TstTls::TlsSettings() const
{
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.Tls = true;
    s.Host = "127.0.0.1";
    s.TcpPort = Port;
    // No pause before a request: loopback needs none and the tests run faster.
    s.TransmitDelay = 0;
    s.RetryDelay = 10;
    // One attempt per exchange. With more, a slow answer could be repeated and the device's tally
    // would no longer match the number of calls.
    s.Retries = 1;
    s.ResponseTimeout = 3000;   // generous: a loaded machine
    // The limit also covers the handshake: handshakeNeverFinishes lowers this field and finds its
    // value in the message about the TLS greeting.
    s.ConnectTimeout = 20000;
    // The CA is used to judge the server's certificate. The certificate and key below are what the
    // client shows when the server asks for its own.
    s.TlsCaFile = Pki.file("ca.pem").toStdString();
    s.TlsCertFile = Pki.file("client.pem").toStdString();
    s.TlsKeyFile = Pki.file("client.key").toStdString();
    return s;
}

// The version column is the exact text the open session must report, so a handshake that quietly
// settles on another version fails the row.
void TstTls::readsAndWrites_data()
{
    QTest::addColumn<int>("peer");
    QTest::addColumn<QString>("version");
    QTest::newRow("socat TLS 1.3") << int(pSocat13) << "TLSv1.3";
    QTest::newRow("socat TLS 1.2") << int(pSocat12) << "TLSv1.2";
    QTest::newRow("pymodbus TLS 1.3") << int(pPy13) << "TLSv1.3";
    QTest::newRow("pymodbus TLS 1.2") << int(pPy12) << "TLSv1.2";
    // Nothing follows an accepted client certificate: the wait for the verdict ends at its limit.
    QTest::newRow("pymodbus TLS 1.3 without tickets") << int(pPy13NoTickets) << "TLSv1.3";
}

// Takes one link through six exchanges, then compares three views of them: the frames seen by the
// hooks, the transaction counter, and the tally of the device behind the front.
void TstTls::readsAndWrites()
{
    QFETCH(int, peer);
    QFETCH(QString, version);
    QVERIFY(StartPeer(TPeer(peer)));
    THvsModbus client;
    client.Transports = QtTransports();
    std::vector<std::string> out, in;
    client.OnDataOut = [&](const std::string& f) { out.push_back(f); };
    client.OnDataIn = [&](const std::string& f) { in.push_back(f); };
    std::vector<int> errors;
    // Recording and aborting keeps a failed exchange from being repeated. The later comparison
    // with an empty list shows that the six exchanges ran without an error.
    client.OnError = [&](THvsModbus_Error code, const std::string&, bool, THvsModbus_ErrorAction& a) {
        errors.push_back(code);
        a = eaAbort;
    };
    QVERIFY2(OpenLink(client, TlsSettings()), client.LastOpenError.c_str());
    // Taken while the link is open, because the session belongs to the transport object.
    const THvsTlsSession session = client.TcpClient->TlsSession();
    QCOMPARE(QString::fromStdString(session.Version), version);
    QVERIFY(!session.Cipher.empty());
    QCOMPARE(QString::fromStdString(session.PeerSubject), QStringLiteral("CN=wirecheck-device, O=Wirecheck Tests"));
    QVERIFY(QString::fromStdString(session.PeerExpiry).endsWith(" UTC"));

    uint16_t one[1] = {};
    QVERIFY(ReadHoldingRegisters(client, 1, 10, nullptr, one));
    QCOMPARE(one[0], DeviceStartValue(10));
    // 125 registers is the largest read the engine sends, and 123 the largest write, so both calls
    // below run at their limits through TLS.
    std::vector<uint16_t> many(125);
    // This read covers registers 100 to 224 and must come before the write to 200 to 322. The two
    // ranges overlap, and start values would no longer be found at 200 to 224 afterwards.
    QVERIFY(ReadHoldingRegisters(client, 1, 100, nullptr, many));
    for (int i = 0; i < 125; ++i)
        QCOMPARE(many[std::size_t(i)], DeviceStartValue(uint32_t(100 + i)));
    QVERIFY(WriteSingleRegister(client, 1, 7, nullptr, 0xBEEF));
    std::vector<uint16_t> written(123);
    for (int i = 0; i < 123; ++i)
        written[std::size_t(i)] = uint16_t(0x5000 + i);
    // The values rise by one per register, so a shifted or swapped register shows when the block
    // is read back.
    QVERIFY(WriteMultipleRegisters(client, 1, 200, nullptr, written));
    std::vector<uint16_t> back(123);
    QVERIFY(ReadHoldingRegisters(client, 1, 200, nullptr, back));
    QCOMPARE(back, written);
    // Register 7 is read after the block write, which shows that the single write lasted and that
    // the block left it alone.
    QVERIFY(ReadHoldingRegisters(client, 1, 7, nullptr, one));
    QCOMPARE(one[0], uint16_t(0xBEEF));
    QCOMPARE(errors, std::vector<int>{});
    // Modbus TCP frames inside TLS: the MBAP header and its transaction numbers.
    QCOMPARE(out.size(), std::size_t(6));
    // The second exchange is the read of 125 registers: 7 bytes of MBAP header, the function code
    // and the byte count make 9, followed by 2 * 125 = 250 bytes of data.
    QCOMPARE(in[1].size(), std::size_t(9 + 250));
    // The counter starts at 0 and moves by one per exchange: two reads, two writes and two reads
    // back make 6.
    QCOMPARE(client.TransactionId, uint16_t(6));
    QVERIFY(CloseLink(client));
    // The pymodbus kinds have no DeviceProcess and so no tally to compare.
    if (Device) {
        // Stopping the device yields its counts, so this comes after the link is closed and no
        // exchange is still running.
        const QJsonObject tally = Device->stop();
        QCOMPARE(tally["requests"].toInt(), 6);
        QCOMPARE(tally["valid"].toInt(), 6);
        QCOMPARE(tally["writes"].toInt(), 2);
        QCOMPARE(tally["rx_errors"].toInt(), 0);
    }
}

// Opens the link with a key file that needs a passphrase. The refusal rows cover the same key with
// the passphrase missing and wrong.
void TstTls::encryptedKey()
{
    QVERIFY(StartPeer(pSocat13));
    QFile pass(Pki.file("client-enc.pass"));
    QVERIFY(pass.open(QIODevice::ReadOnly));
    THvsModbus client;
    client.Transports = QtTransports();
    THvsModbus_Settings s = TlsSettings();
    s.TlsKeyFile = Pki.file("client-enc.key").toStdString();
    // Handed over byte for byte: readAll trims nothing.
    s.TlsKeyPassphrase = pass.readAll().toStdString();
    QVERIFY2(OpenLink(client, s), client.LastOpenError.c_str());
    uint16_t one[1] = {};
    // A read has to work as well, because under TLS 1.3 a server judges the client certificate
    // after the client's side of the handshake is done.
    QVERIFY(ReadHoldingRegisters(client, 1, 3, nullptr, one));
    QCOMPARE(one[0], DeviceStartValue(3));
}

// An empty server name means that the host itself is checked against the certificate. A given name
// takes its place in that check, while the connection still goes to the host.
void TstTls::namesChecked_data()
{
    QTest::addColumn<QString>("serverCert");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("serverName");
    // clang-format off
    QTest::newRow("DNS entry localhost") << "server.pem" << "localhost" << "";
    QTest::newRow("IP entry 127.0.0.1") << "server.pem" << "127.0.0.1" << "";
    QTest::newRow("server name given") << "server-named.pem" << "127.0.0.1" << "meter.example";
    // Blanks round the name must not count in the comparison, or this row would be refused.
    QTest::newRow("server name with blanks") << "server-named.pem" << "127.0.0.1" << " meter.example ";
    QTest::newRow("IP entry ::1") << "server.pem" << "::1" << "";
    // clang-format on
}

// The link has to open and one read has to succeed for each way of naming the server. The opposite
// cases are the mismatch rows of refusals_data.
void TstTls::namesChecked()
{
    QFETCH(QString, serverCert);
    QFETCH(QString, host);
    QFETCH(QString, serverName);
    // A trial listen finds out whether the machine has an IPv6 loopback. The probe closes at the
    // end of this block, before the real server starts.
    if (host == "::1") {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6))
            QSKIP("no IPv6 loopback on this machine");
    }
    // Bind is restored before the result is checked, because a failing QVERIFY returns at once and
    // would leave ::1 in force for the tests that follow.
    Bind = host == "::1" ? "::1" : "127.0.0.1";
    const bool started = StartPeer(pSocat13, serverCert);
    Bind = "127.0.0.1";
    QVERIFY(started);
    THvsModbus client;
    client.Transports = QtTransports();
    THvsModbus_Settings s = TlsSettings();
    s.Host = host.toStdString();
    s.TlsServerName = serverName.toStdString();
    QVERIFY2(OpenLink(client, s), client.LastOpenError.c_str());
    uint16_t one[1] = {};
    QVERIFY(ReadHoldingRegisters(client, 1, 0, nullptr, one));
}

// Each row changes the server, the files or the name, and gives a fragment that must appear in
// LastOpenError. Empty cells for the certificate and key mean that none is chosen.
void TstTls::refusals_data()
{
    QTest::addColumn<int>("peer");
    QTest::addColumn<QString>("serverCert");
    QTest::addColumn<QString>("ca");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("reason");
    const QString ok = "server.pem";
    // clang-format off
    QTest::newRow("wrong CA") << int(pSocat13) << "server-other-ca.pem" << "ca.pem" << "client.pem" << "client.key" << ""
                              << "" << "(CN=wirecheck-device, O=Wirecheck Tests, issued by O=Wirecheck Tests, "
                                       "CN=other-ca) is not issued by the chosen CA";
    // The row compares the date in the text as well, so the message must be built from the
    // certificate's own end of validity.
    QTest::newRow("expired") << int(pSocat13) << "server-expired.pem" << "ca.pem" << "client.pem" << "client.key" << ""
                             << "" << "expired on 2021-01-01 00:00:00 UTC.";
    QTest::newRow("not yet valid") << int(pSocat13) << "server-future.pem" << "ca.pem" << "client.pem" << "client.key"
                                   << "" << "" << "is not valid before 2045-01-01 00:00:00 UTC";
    // The host is reached by address and no server name is given, so the address is what the
    // certificate would have to list.
    QTest::newRow("host name mismatch (address)") << int(pSocat13) << "server-named.pem" << "ca.pem" << "client.pem"
                                                  << "client.key" << "" << ""
                                                  << "is not made out to 127.0.0.1: it names DNS:meter.example.";
    QTest::newRow("host name mismatch (server name)")
        << int(pSocat13) << ok << "ca.pem" << "client.pem" << "client.key" << "" << "meter.example"
        << "is not made out to meter.example: it names DNS:localhost, IP:127.0.0.1, IP:::1.";
    QTest::newRow("no client certificate, TLS 1.3") << int(pSocat13) << ok << "ca.pem" << "" << "" << "" << ""
                                                    << "requires a client certificate, and none is chosen";
    // Under TLS 1.2 the refusal arrives inside the handshake, under TLS 1.3 after the client has
    // finished its part. The operator must read the same reason in both.
    QTest::newRow("no client certificate, TLS 1.2") << int(pSocat12) << ok << "ca.pem" << "" << "" << "" << ""
                                                    << "requires a client certificate, and none is chosen";
    QTest::newRow("no client certificate, pymodbus TLS 1.3") << int(pPy13) << ok << "ca.pem" << "" << "" << "" << ""
                                                             << "requires a client certificate, and none is chosen";
    // The foreign certificate is paired with the usual client.key. The key check passes, so the
    // refusal comes from the server and not from the client's look at its own files.
    QTest::newRow("client certificate of another CA, TLS 1.3")
        << int(pSocat13) << ok << "ca.pem" << "client-other-ca.pem" << "client.key" << "" << ""
        << "refused the client certificate";
    QTest::newRow("client certificate of another CA, TLS 1.2")
        << int(pSocat12) << ok << "ca.pem" << "client-other-ca.pem" << "client.key" << "" << ""
        << "refused the client certificate";
    QTest::newRow("client certificate of another CA, pymodbus TLS 1.3")
        << int(pPy13) << ok << "ca.pem" << "client-other-ca.pem" << "client.key" << "" << ""
        << "refused the client certificate";
    // Without tickets an accepting server sends nothing after the handshake, so the client has to
    // wait for a possible refusal before it calls the link open.
    QTest::newRow("client certificate of another CA, pymodbus TLS 1.3 without tickets")
        << int(pPy13NoTickets) << ok << "ca.pem" << "client-other-ca.pem" << "client.key" << "" << ""
        << "refused the client certificate";
    QTest::newRow("no client certificate, pymodbus TLS 1.3 without tickets")
        << int(pPy13NoTickets) << ok << "ca.pem" << "" << "" << "" << ""
        << "requires a client certificate, and none is chosen";
    // The files are in order here. The two ends share no protocol version, and the message has to
    // say so and not blame a certificate.
    QTest::newRow("server at TLS 1.1 at most") << int(pSocat11) << ok << "ca.pem" << "client.pem" << "client.key"
                                               << "" << ""
                                               << "refused the TLS handshake: it speaks neither TLS 1.2 nor TLS 1.3";
    // Found by comparing the key with the certificate; the message names both files.
    QTest::newRow("key does not match") << int(pSocat13) << ok << "ca.pem" << "client.pem" << "stranger.key" << ""
                                        << "" << "stranger.key does not match the certificate in";
    QTest::newRow("CA file missing") << int(pSocat13) << ok << "missing.pem" << "client.pem" << "client.key" << ""
                                     << "" << "missing.pem cannot be read: No such file or directory.";
    // A folder can be opened on some systems and fails at the read, so it has a message of its
    // own.
    QTest::newRow("CA file is a folder") << int(pSocat13) << ok << "ca.db" << "client.pem" << "client.key" << ""
                                         << "" << "ca.db is a folder, not a file.";
    // The file exists and is PEM, but what it holds is a key. Being readable is not enough for a
    // CA file.
    QTest::newRow("CA file holds no certificate") << int(pSocat13) << ok << "client.key" << "client.pem"
                                                  << "client.key" << "" << "" << "holds no PEM certificate.";
    QTest::newRow("certificate file missing") << int(pSocat13) << ok << "ca.pem" << "gone.pem" << "client.key" << ""
                                              << "" << "gone.pem cannot be read: No such file or directory.";
    QTest::newRow("key file missing") << int(pSocat13) << ok << "ca.pem" << "client.pem" << "gone.key" << "" << ""
                                      << "gone.key cannot be read: No such file or directory.";
    // The two encrypted rows keep a missing passphrase apart from a wrong one, since the operator
    // has to act differently.
    QTest::newRow("encrypted key, no passphrase") << int(pSocat13) << ok << "ca.pem" << "client.pem"
                                                  << "client-enc.key" << "" << ""
                                                  << "is encrypted, and no passphrase is given.";
    QTest::newRow("encrypted key, wrong passphrase") << int(pSocat13) << ok << "ca.pem" << "client.pem"
                                                     << "client-enc.key" << "wrong" << ""
                                                     << "is encrypted, and the passphrase does not open it.";
    // clang-format on
}

// After a refusal the client must be fully closed: not connected, no transport object left, no
// frame handed to the output hook and no request counted by the device.
void TstTls::refusals()
{
    QFETCH(int, peer);
    QFETCH(QString, serverCert);
    QFETCH(QString, ca);
    QFETCH(QString, cert);
    QFETCH(QString, key);
    QFETCH(QString, passphrase);
    QFETCH(QString, serverName);
    QFETCH(QString, reason);
    QVERIFY(StartPeer(TPeer(peer), serverCert));
    THvsModbus client;
    client.Transports = QtTransports();
    std::vector<std::string> out;
    client.OnDataOut = [&](const std::string& f) { out.push_back(f); };
    THvsModbus_Settings s = TlsSettings();
    s.TlsCaFile = Pki.file(ca).toStdString();
    // An empty cell must stay an empty string. Passing it through Pki.file would make a path of
    // it, and the row would test an unreadable file instead of no choice.
    s.TlsCertFile = cert.isEmpty() ? std::string() : Pki.file(cert).toStdString();
    s.TlsKeyFile = key.isEmpty() ? std::string() : Pki.file(key).toStdString();
    s.TlsKeyPassphrase = passphrase.toStdString();
    s.TlsServerName = serverName.toStdString();
    QVERIFY(!OpenLink(client, s));
    QVERIFY(!client.Connected);
    // A failed open has to drop the transport, or a later call could write through a half-open
    // link.
    QVERIFY(!client.TcpClient);
    const QString why = QString::fromStdString(client.LastOpenError);
    QVERIFY2(why.contains(reason), qPrintable(why));
    // Nothing reached the device, in clear or otherwise.
    QVERIFY(out.empty());
    if (Device) {
        const QJsonObject tally = Device->stop();
        QCOMPARE(tally["requests"].toInt(), 0);
    }
}

// The reverse of tlsServerReachedWithoutTls: the client asks for TLS and the device knows only
// plain Modbus.
void TstTls::plainDeviceReachedWithTls()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    // Set by hand, because this test starts its own device without StartPeer and TlsSettings reads
    // the member.
    Port = device.port();
    THvsModbus client;
    client.Transports = QtTransports();
    QVERIFY(!OpenLink(client, TlsSettings()));
    const QString why = QString::fromStdString(client.LastOpenError);
    // Either wording is accepted: how the plain device reacts to the greeting decides which one
    // the client can give.
    QVERIFY2(why.contains("speaks no TLS") || why.contains("does not speak TLS"), qPrintable(why));
    const QJsonObject tally = device.stop();
    // The valid count is compared and not the number of requests, because the bytes of the TLS
    // greeting do reach this device.
    QCOMPARE(tally["valid"].toInt(), 0);
}

// Covers two ways a TLS server can react to a plain request: dropping the connection, and sending
// an alert first. The open succeeds in both, so the mistake shows at the first read.
void TstTls::tlsServerReachedWithoutTls()
{
    QVERIFY(StartPeer(pSocat13));
    THvsModbus client;
    client.Transports = QtTransports();
    std::vector<int> errors;
    client.OnError = [&](THvsModbus_Error code, const std::string&, bool, THvsModbus_ErrorAction& a) {
        errors.push_back(code);
        a = eaAbort;
    };
    THvsModbus_Settings s = TlsSettings();
    s.Tls = false;
    QVERIFY(OpenLink(client, s));   // a plain TCP connect is all it asks for
    uint16_t one[1] = {};
    QVERIFY(!ReadHoldingRegisters(client, 1, 0, nullptr, one));
    QVERIFY(!errors.empty());
    QVERIFY(client.LastResult != meNone);
    // OpenSSL resets a plain request without an alert: the operator learns that much.
    QVERIFY2(client.LastTransportDetail.find("closed the connection") != std::string::npos,
             client.LastTransportDetail.c_str());
    // The link is closed before the tally is taken. The count of 0 shows that the front passed
    // nothing of the plain request on.
    CloseLink(client);
    const QJsonObject tally = Device->stop();
    QCOMPARE(tally["requests"].toInt(), 0);

    // A TLS stack that answers with an alert before it leaves is named as TLS.
    TSilentListener alerting;
    QVERIFY(alerting.Port != 0);
    // The descriptor is captured by value, and the listener outlives the thread because join comes
    // before the end of the function.
    std::thread server([fd = alerting.Fd] {
        // Both waits are limited to 5 seconds, so the join below returns even if the client does
        // not connect or sends nothing.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return;
        const int c = ::accept(fd, nullptr, nullptr);
        char request[64];
        pollfd q{c, POLLIN, 0};
        // The request is read before the answer goes out. Closing a socket with unread input makes
        // the kernel send a reset, which could destroy the alert before the client sees it.
        if (::poll(&q, 1, 5000) == 1 && ::read(c, request, sizeof request) > 0) {
            const unsigned char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};   // fatal: unknown CA
            (void)!::write(c, alert, sizeof alert);
        }
        ::shutdown(c, SHUT_WR);
        ::close(c);
    });
    s.TcpPort = alerting.Port;
    // The first half left its errors in the list.
    errors.clear();
    QVERIFY(OpenLink(client, s));
    // The result is kept and the thread joined before it is checked. A failing QVERIFY returns at
    // once, and destroying a thread that is still joinable ends the program.
    const bool read = ReadHoldingRegisters(client, 1, 0, nullptr, one);
    server.join();
    QVERIFY(!read);
    QCOMPARE(client.LastResult, meNoResponse);
    QVERIFY2(client.LastTransportDetail.find("TLS") != std::string::npos, client.LastTransportDetail.c_str());
    CloseLink(client);
}

// The TCP connect succeeds at once, so the time-out can only come from the handshake.
void TstTls::handshakeNeverFinishes()
{
    TSilentListener silent;
    QVERIFY(silent.Port != 0);
    Port = silent.Port;
    THvsModbus client;
    client.Transports = QtTransports();
    THvsModbus_Settings s = TlsSettings();
    // Short, to keep the test quick. The same number has to appear in the message.
    s.ConnectTimeout = 1500;
    QVERIFY(!OpenLink(client, s));
    // The whole sentence is compared, including host, port and limit, because the operator sees it
    // as it stands.
    QCOMPARE(QString::fromStdString(client.LastOpenError),
             QStringLiteral("The TLS handshake with 127.0.0.1:%1 did not finish within 1500 ms: the peer did not "
                            "answer the TLS greeting.")
                 .arg(Port));
}

// The listener would accept a plain TCP connect. A client that fell back to plain TCP would
// therefore open the link and fail the test.
void TstTls::noTlsClientNoPlainFallback()
{
    TSilentListener silent;
    Port = silent.Port;
    THvsModbus client;
    client.Transports = QtTransports();
    // Removes the TLS factory alone; the plain TCP factory stays in place as the tempting way out.
    client.Transports.CreateTlsClient = nullptr;
    QVERIFY(!OpenLink(client, TlsSettings()));
    QCOMPARE(client.LastOpenError, std::string("No TLS client is available to this program."));
}

// Breaks a working link from the far side, first writing straight to the transport and then
// through the engine.
void TstTls::peerGoneMidLink()
{
    // Writes and the closing alert to a peer that has gone raise no SIGPIPE: the program lives on,
    // the exchanges fail with the codes of Modbus TCP.
    QVERIFY(StartPeer(pPy13));
    THvsModbus client;
    client.Transports = QtTransports();
    std::vector<int> errors;
    client.OnError = [&](THvsModbus_Error code, const std::string&, bool, THvsModbus_ErrorAction& a) {
        errors.push_back(code);
        a = eaAbort;
    };
    THvsModbus_Settings s = TlsSettings();
    // Keeps the failing exchanges short, since several of them may run into the time-out.
    s.ResponseTimeout = 300;
    QVERIFY2(OpenLink(client, s), client.LastOpenError.c_str());
    uint16_t one[1] = {};
    // One good read first, so the failures below come from the lost peer and not from a link that
    // did not work.
    QVERIFY(ReadHoldingRegisters(client, 1, 0, nullptr, one));
    Py->stop();
    // Straight to the transport: writes with no read between them meet the peer's reset.
    const std::string frame("\x00\x09\x00\x00\x00\x06\x01\x03\x00\x00\x00\x01", 12);
    for (int i = 0; i < 3; ++i) {
        client.TcpClient->Write(frame);
        // The pause gives the peer's reset time to arrive, so the next write meets a connection
        // that is already broken.
        QTest::qWait(50);
    }
    for (int i = 0; i < 4; ++i)
        QVERIFY(!WriteSingleRegister(client, 1, 0, nullptr, 1));
    QVERIFY(!errors.empty());
    // Closing must work on the broken connection too, and leave the client marked as not
    // connected.
    CloseLink(client);
    QVERIFY(!client.Connected);
}

// Makes a QCoreApplication, which gives the Qt sockets and qWait their event handling without
// needing a display.
QTEST_GUILESS_MAIN(TstTls)
#include "tst_tls.moc"
