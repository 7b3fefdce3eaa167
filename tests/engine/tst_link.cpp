// Opening and closing the link on real resources (pseudo-terminals, loopback sockets) and the
// text setters of the link settings.
#include "HvsModbus.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsTcpTransport.h"
#include "support_scripted.h"

#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <poll.h>
#include <thread>

namespace {

// A pseudo-terminal pair; the engine opens the slave as its serial port.
struct TPty {
    // If openpty fails, both descriptors stay -1 and Node stays empty, so a test can tell from
    // Node that there is no terminal to open.
    TPty()
    {
        char name[256] = {};
        if (::openpty(&Master, &Slave, name, nullptr, nullptr) == 0)
            Node = QString::fromLocal8Bit(name);
    }
    ~TPty()
    {
        if (Master >= 0)
            ::close(Master);
        if (Slave >= 0)
            ::close(Slave);
    }
    // Line settings belong to the terminal and not to one descriptor, so reading them through this
    // struct's own Slave shows what the engine set through the descriptor it opened itself.
    termios Attributes() const
    {
        termios t{};
        ::tcgetattr(Slave, &t);
        return t;
    }
    int Master = -1;
    int Slave = -1;
    QString Node;
};

// A loopback listener that never accepts and whose accept queue is full, so a further connect
// gets no answer to its SYN and runs into its time-out without leaving the machine.
struct TFullBacklog {
    // Port stays 0 when binding or listening fails, and the test checks that before it connects.
    // The port number is left at 0 for bind, so the system picks a free one and getsockname reads
    // it back.
    TFullBacklog()
    {
        Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(Listener, 0) != 0)
            return;
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        // Linux admits one completed connection even with a backlog of 0, so three attempts are
        // enough to fill the queue. The sockets are non-blocking because the attempts that find it
        // full would otherwise hold up this constructor.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), len);
            Fillers.push_back(c);
        }
        // The connects above only start; this pause lets the handshakes settle, so the queue is
        // really full when the test makes its own attempt.
        QTest::qWait(200);
    }
    ~TFullBacklog()
    {
        for (int c : Fillers)
            ::close(c);
        if (Listener >= 0)
            ::close(Listener);
    }
    int Listener = -1;
    uint16_t Port = 0;
    std::vector<int> Fillers;
};

// A loopback peer that accepts one connection and sends 0xFF bytes as fast as it can, up to a
// total, then holds the connection. Runs on its own thread, ends within a minute at most.
class TFlooder {
public:
    // The thread starts last, after Listener and Port have their values, so Run sees both without
    // locking. On a failed bind or listen Port stays 0 and no thread exists.
    explicit TFlooder(std::size_t total) : Total(total)
    {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(Listener, 1) != 0)
            return;
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        Thread = std::thread([this] { Run(); });
    }
    // Run looks at Stop between waits of at most 10 ms, so the join is short. The listener is
    // closed only after the join because Run may still be polling it. After a failed setup there
    // is no thread, hence the joinable test.
    ~TFlooder()
    {
        Stop = true;
        if (Thread.joinable())
            Thread.join();
        ::close(Listener);
    }
    uint16_t Port = 0;
    // Written by the sending thread and read by the test while the flood is running, hence atomic.
    std::atomic<std::size_t> Sent{0};

private:
    // Works in two phases, waiting for one client and then sending to it. Both end on Stop or on
    // the deadline, so a client that never connects or never reads cannot keep the thread alive
    // for good.
    void Run()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto expired = [&] { return Stop || std::chrono::steady_clock::now() > end; };
        int peer = -1;
        while (peer < 0 && !expired()) {
            pollfd p{Listener, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0)
                peer = ::accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }
        const std::string chunk(64 * 1024, '\xFF');
        while (peer >= 0 && !expired()) {
            // Cannot go below zero, since a send is never given more than what is left. Once it
            // reaches 0 no send is made and n is 0, which keeps the loop going with the connection
            // open but silent.
            const std::size_t left = Total - Sent;
            // MSG_NOSIGNAL turns a write to a connection the client has closed into an error
            // return; without it SIGPIPE would end the whole test program.
            const ssize_t n = left ? ::send(peer, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL) : 0;
            if (n > 0) {
                Sent += std::size_t(n);
                continue;
            }
            // A full send queue or an interrupted call is only a reason to wait and try again;
            // another error means the connection is gone. errno is looked at only when send has
            // failed, as it means nothing otherwise.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            // Waits for room in the send queue, but for 10 ms at most, so that Stop and the
            // deadline are still noticed while the client is not reading.
            pollfd p{peer, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        if (peer >= 0)
            ::close(peer);
    }

    std::size_t Total;
    int Listener = -1;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// A loopback peer that accepts and never reads, with the smallest receive queue, and a client
// whose send queue is filled up: its next write cannot leave.
struct TStalledPeer {
    TStalledPeer()
    {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The system raises this to its own minimum. It is set on the listener before listen
        // because accepted sockets inherit it, so the peer's window is small from the handshake
        // on.
        const int small = 1;
        ::setsockopt(Listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(Listener, 1) != 0)
            return;
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~TStalledPeer()
    {
        if (Peer >= 0)
            ::close(Peer);
        ::close(Listener);
    }
    // Accepts the client's connection and fills the client's send queue; false when it cannot.
    bool Stall(int clientFd)
    {
        // The poll bounds the wait to 10 seconds; a bare accept would block forever if the client
        // never connected.
        pollfd p{Listener, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0 || (Peer = ::accept(Listener, nullptr, nullptr)) < 0)
            return false;
        // Shrinks the client's own queue as well, so that little data is needed to fill it and a
        // later write has no spare room to slip into.
        const int small = 1;
        ::setsockopt(clientFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // Filled when, after a pause for the system to move what it can to the peer, not even
        // one byte leaves.
        for (int round = 0; round < 200; ++round) {
            bool moved = false;
            static const std::string chunk(64 * 1024, 'x');
            // Large chunks fill the queue quickly, then single bytes take up a remainder too small
            // for a chunk. Each inner loop runs until send refuses.
            for (std::size_t size : {chunk.size(), std::size_t(1)}) {
                while (::send(clientFd, chunk.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
                    moved = true;
            }
            // errno still holds the reason of the last refused send. Anything but a full queue
            // means the connection is broken, not stalled.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            // The first round never counts as full, because data may still be on its way to the
            // peer and free some room. A stall is accepted only after at least one 50 ms pause;
            // 200 rounds give up after about 10 seconds.
            if (!moved && round > 0)
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    int Listener = -1;
    int Peer = -1;
    uint16_t Port = 0;
};

// A name lookup whose name server never answers, or that ends with the given result at once.
class TScriptedLookup final : public THvsHostLookup {
public:
    // Counts itself in alive for as long as it exists, so a test can see whether the engine
    // destroyed the lookup. The counter is held by reference and must outlive the object.
    TScriptedLookup(bool finishes, QList<QHostAddress> addresses, int& alive)
        : Finishes(finishes), Found(std::move(addresses)), Alive(alive)
    {
        ++Alive;
    }
    ~TScriptedLookup() override { --Alive; }
    // Gives the same answer on each call: a lookup made with false never finishes, so only the
    // caller's time limit can end the wait.
    bool Finished() override { return Finishes; }
    QList<QHostAddress> Addresses() const override { return Found; }
    QString ErrorText() const override
    {
        return Found.isEmpty() ? QStringLiteral("Name or service not known") : QString();
    }

private:
    bool Finishes;
    QList<QHostAddress> Found;
    int& Alive;
};

// Lets the system pick a free port and gives it back when the server is destroyed on return, so a
// connect to that port is refused. The number is read before that, while the server still listens.
uint16_t UnusedLoopbackPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

}   // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each one, and once
// per row where a slot has a matching _data slot. The tests share only Client and the hooks set
// through the free functions, and both are reset around each run.
class TstLink : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void textSetters_data();
    void textSetters();

    void missingDeviceNode();
    void unknownPortNumber();
    void serialLineSettings_data();
    void serialLineSettings();
    void serialOneAndAHalfStopBits();
    void serialDirectionControl_data();
    void serialDirectionControl();
    void openTwiceReopens();

    void tcpNobodyListening();
    void tcpConnectTimeout();
    void tcpHostTrimmed();
    void tcpLocalhostByName();
    void tcpHostLookup_data();
    void tcpHostLookup();
    void tcpStalledWritePumpsEvents();
    void tcpLinkClosedDuringStalledWrite();
    void tcpFloodTakenInBoundedPieces();
    void tcpFloodEndsExchange_data();
    void tcpFloodEndsExchange();

    void invalidMedium_data();
    void invalidMedium();
    void portConfigurationMapping_data();
    void portConfigurationMapping();
    void purgeFailureDestroysPort();
    void connectTimeoutHandedToClient();
    void failedDisconnectKeepsSettings();

private:
    THvsModbus Client;
};

// Starts each test and each data row with a fresh client on the real Qt transports. Tests that
// need a scripted link replace Transports themselves before they open it.
void TstLink::init()
{
    Client = THvsModbus{};
    Client.Transports = QtTransports();
}

// Also runs after a failed check, which leaves the test function early. The hooks are set outside
// Client and their lambdas refer to local variables of the test, so they must not be left in place
// for the next one.
void TstLink::cleanup()
{
    CloseLink(Client);
    SetSerialPortResolver({});
    SetEventPump({});
    SetHostLookupStarter({});
}

// Each row gives the value before, the text, and the value expected after. Text that is not
// understood leaves the value as it was, which is why those rows have the same number twice.
void TstLink::textSetters_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("before");
    QTest::addColumn<qint64>("after");
    // clang-format off
    QTest::newRow("word 70000") << "word" << "70000" << qint64(50) << qint64(4464);
    QTest::newRow("word 25") << "word" << "25" << qint64(50) << qint64(25);
    QTest::newRow("word empty") << "word" << "" << qint64(50) << qint64(50);
    QTest::newRow("word letters") << "word" << "abc" << qint64(50) << qint64(50);
    // A leading $ marks a hexadecimal number: $20 is 2 * 16 = 32.
    QTest::newRow("word $20") << "word" << "$20" << qint64(50) << qint64(32);
    // Numbers are cut to 16 bits and not refused: -1 becomes 65535, and 70000 in the row above the
    // first becomes 70000 - 65536 = 4464.
    QTest::newRow("word -1") << "word" << "-1" << qint64(50) << qint64(65535);
    QTest::newRow("baud 19200") << "baud" << "19200" << qint64(9600) << qint64(19200);
    // The baud rate is wider than a word; cut to 16 bits this value would come out as 16960.
    QTest::newRow("baud 1000000") << "baud" << "1000000" << qint64(9600) << qint64(1000000);
    QTest::newRow("baud text") << "baud" << "fast" << qint64(9600) << qint64(9600);
    // The parity codes are None 0, Even 1, Mark 2, Odd 3 and Space 4. The EVEN row shows that
    // upper and lower case are treated alike.
    QTest::newRow("parity Space") << "parity" << "Space" << qint64(0) << qint64(4);
    QTest::newRow("parity None") << "parity" << "None" << qint64(3) << qint64(0);
    QTest::newRow("parity Odd") << "parity" << "Odd" << qint64(0) << qint64(3);
    QTest::newRow("parity EVEN") << "parity" << "EVEN" << qint64(0) << qint64(1);
    QTest::newRow("parity Mark") << "parity" << "Mark" << qint64(0) << qint64(2);
    QTest::newRow("parity unknown") << "parity" << "xyz" << qint64(2) << qint64(2);
    // The stop bit codes are 0 for one, 1 for one and a half and 2 for two, so the code is not the
    // number of bits.
    QTest::newRow("stop 1.5") << "stop" << "1.5" << qint64(0) << qint64(1);
    QTest::newRow("stop 1 Stop Bit") << "stop" << "1 Stop Bit" << qint64(2) << qint64(0);
    QTest::newRow("stop 2 Stop Bits") << "stop" << "2 Stop Bits" << qint64(0) << qint64(2);
    QTest::newRow("stop unknown") << "stop" << "none" << qint64(2) << qint64(2);
    QTest::newRow("tcp port 1502") << "tcp" << "1502" << qint64(502) << qint64(1502);
    // Wraps like the other 16-bit settings: 65537 - 65536 = 1.
    QTest::newRow("tcp port 65537") << "tcp" << "65537" << qint64(502) << qint64(1);
    QTest::newRow("tcp port blank") << "tcp" << " " << qint64(502) << qint64(502);
    QTest::newRow("timeout 250") << "timeout" << "250" << qint64(100) << qint64(250);
    QTest::newRow("timeout 70000") << "timeout" << "70000" << qint64(100) << qint64(4464);
    // clang-format on
}

// Loads the field with the value before, runs the named setter on it and reads the field back into
// one wide type, so that a single comparison serves fields of different widths. A setter name not
// listed here falls through to the response time-out.
void TstLink::textSetters()
{
    QFETCH(QString, setter);
    QFETCH(QString, text);
    QFETCH(qint64, before);
    QFETCH(qint64, after);
    THvsModbus_Settings s;
    const std::string t = text.toStdString();
    qint64 value = 0;
    if (setter == "word") {
        s.TransmitDelay = uint16_t(before);
        SetWordText(s.TransmitDelay, t);
        value = s.TransmitDelay;
    } else if (setter == "baud") {
        s.BaudRate = uint32_t(before);
        SetBaudRateText(s, t);
        value = s.BaudRate;
    } else if (setter == "parity") {
        s.Parity = uint8_t(before);
        SetParityText(s, t);
        value = s.Parity;
    } else if (setter == "stop") {
        s.StopBits = uint8_t(before);
        SetStopBitsText(s, t);
        value = s.StopBits;
    } else if (setter == "tcp") {
        s.TcpPort = uint16_t(before);
        SetTcpPortText(s, t);
        value = s.TcpPort;
    } else {
        s.ResponseTimeout = uint16_t(before);
        SetResponseTimeoutText(s, t);
        value = s.ResponseTimeout;
    }
    QCOMPARE(value, after);
}

void TstLink::missingDeviceNode()
{
    SetSerialPortResolver([](int) { return QStringLiteral("/dev/wirecheck-no-such-tty"); });
    // A value other than 0, so that the check below proves that even a failed open starts the
    // transaction count again.
    Client.TransactionId = 7;
    THvsModbus_Settings s;
    s.ComPort = 3;
    QVERIFY(!OpenLink(Client, s));
    QVERIFY(!Client.Connected);
    QVERIFY(!Client.SerialPort);
    // The new settings are taken over although the port could not be opened.
    QCOMPARE(Client.Settings.ComPort, uint8_t(3));
    QCOMPARE(Client.TransactionId, uint16_t(0));
    QVERIFY2(QString::fromStdString(Client.LastOpenError).contains("Com3 (/dev/wirecheck-no-such-tty)"),
             Client.LastOpenError.c_str());
    QVERIFY2(QString::fromStdString(Client.LastOpenError).contains("does not exist"), Client.LastOpenError.c_str());
}

// An empty name from the resolver means that no device belongs to the port number. This gives a
// different message from a name whose device node is missing.
void TstLink::unknownPortNumber()
{
    SetSerialPortResolver([](int) { return QString(); });
    THvsModbus_Settings s;
    QVERIFY(!OpenLink(Client, s));
    QVERIFY2(QString::fromStdString(Client.LastOpenError).contains("no serial port"), Client.LastOpenError.c_str());
}

void TstLink::serialLineSettings_data()
{
    // A pseudo-terminal keeps the speed and the stop bits; it holds 8 bits and no parity whatever
    // is asked, so 7 bits and parity must merely not stop it from opening.
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("twoStopBits");
    // Holds a termios speed constant such as B9600, which is a code and not the rate itself; it is
    // compared with what cfgetospeed returns.
    QTest::addColumn<uint>("speed");
    QTest::newRow("RTU 9600 8N1") << int(mdRtu) << 0 << 0 << 9600 << false << uint(B9600);
    QTest::newRow("RTU 19200 8E1") << int(mdRtu) << 1 << 0 << 19200 << false << uint(B19200);
    QTest::newRow("RTU 38400 8O2") << int(mdRtu) << 3 << 2 << 38400 << true << uint(B38400);
    QTest::newRow("ASCII 9600 7M1") << int(mdAscii) << 2 << 0 << 9600 << false << uint(B9600);
    QTest::newRow("ASCII 115200 7S2") << int(mdAscii) << 4 << 2 << 115200 << true << uint(B115200);
}

void TstLink::serialLineSettings()
{
    QFETCH(int, medium);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, baud);
    QFETCH(bool, twoStopBits);
    QFETCH(uint, speed);
    TPty pty;
    QVERIFY(!pty.Node.isEmpty());
    // Answers for port 2 only, so the open succeeds only if ComPort from the settings reaches the
    // resolver unchanged.
    SetSerialPortResolver([&](int n) { return n == 2 ? pty.Node : QString(); });
    THvsModbus_Settings s;
    s.Medium = uint8_t(medium);
    s.ComPort = 2;
    s.Parity = uint8_t(parity);
    s.StopBits = uint8_t(stopBits);
    s.BaudRate = uint32_t(baud);
    QVERIFY2(OpenLink(Client, s), Client.LastOpenError.c_str());
    QVERIFY(Client.Connected);
    QVERIFY(Client.SerialPort);
    const termios t = pty.Attributes();
    QCOMPARE(uint(cfgetospeed(&t)), speed);
    QCOMPARE((t.c_cflag & CSTOPB) != 0, twoStopBits);
    // Hardware flow control must be off, or the driver would hold back output until the other side
    // raised CTS.
    QCOMPARE(uint(t.c_cflag & CRTSCTS), 0u);
    QVERIFY(CloseLink(Client));
    QVERIFY(!Client.SerialPort);
}

// Code 1 asks for one and a half stop bits. The termios flag CSTOPB can only choose between one
// and two, so the port has to refuse the setting and not quietly use another.
void TstLink::serialOneAndAHalfStopBits()
{
    TPty pty;
    SetSerialPortResolver([&](int) { return pty.Node; });
    THvsModbus_Settings s;
    s.StopBits = 1;
    QVERIFY(!OpenLink(Client, s));
    QVERIFY(!Client.SerialPort);
    QVERIFY2(QString::fromStdString(Client.LastOpenError).contains("1.5 stop bits"), Client.LastOpenError.c_str());
}

// Only mode 2 makes the port switch the direction of the line; mode 1 is treated like 0.
void TstLink::serialDirectionControl_data()
{
    QTest::addColumn<int>("rtsMode");
    QTest::addColumn<bool>("controlled");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << false;
    QTest::newRow("2") << 2 << true;
}

void TstLink::serialDirectionControl()
{
    QFETCH(int, rtsMode);
    QFETCH(bool, controlled);
    TPty pty;
    SetSerialPortResolver([&](int) { return pty.Node; });
    THvsModbus_Settings s;
    s.RtsMode = uint8_t(rtsMode);
    QVERIFY2(OpenLink(Client, s), Client.LastOpenError.c_str());
    // The test needs a method that only the Qt port has. The cast gives null if the client holds
    // some other kind of port, and the check after it catches that.
    auto* port = dynamic_cast<THvsQtSerialPort*>(Client.SerialPort.get());
    QVERIFY(port);
    // A pseudo-terminal has no RS-485 mode, so the port raises RTS itself.
    QCOMPARE(port->DirectionControl(),
             controlled ? THvsQtSerialPort::TDirectionControl::Rts : THvsQtSerialPort::TDirectionControl::None);
    // The write still goes through.
    QVERIFY(port->Write("\x01\x02"));
    // What is written to the slave side comes out at the master, so reading two bytes here shows
    // that the whole write got through while direction control was in use.
    char buf[8] = {};
    QCOMPARE(::read(pty.Master, buf, sizeof buf), ssize_t(2));
}

// Opening a link that is already open closes it first and then opens it anew. The transaction
// number set to 9 in between has to be 0 again afterwards.
void TstLink::openTwiceReopens()
{
    TPty pty;
    SetSerialPortResolver([&](int) { return pty.Node; });
    THvsModbus_Settings s;
    QVERIFY(OpenLink(Client, s));
    THvsSerialPort* first = Client.SerialPort.get();
    Client.TransactionId = 9;
    QVERIFY(OpenLink(Client, s));
    QVERIFY(Client.SerialPort);
    QCOMPARE(Client.TransactionId, uint16_t(0));
    // The reopened port works: a byte from the peer is queued.
    QCOMPARE(::write(pty.Master, "\x55", 1), ssize_t(1));
    Client.SerialPort->WaitForBytes(1, 5000);
    QCOMPARE(Client.SerialPort->QueuedBytes(), std::size_t(1));
    Q_UNUSED(first);
}

void TstLink::tcpNobodyListening()
{
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.TcpPort = UnusedLoopbackPort();
    // Far longer than a refusal on the loopback takes. The time-out message contains the word
    // "within", so its absence below shows that the refusal itself ended the attempt.
    s.ConnectTimeout = 10000;
    Client.TransactionId = 5;
    QVERIFY(!OpenLink(Client, s));
    QVERIFY(!Client.Connected);
    QVERIFY(!Client.TcpClient);
    QCOMPARE(Client.TransactionId, uint16_t(0));
    QVERIFY(!Client.LastOpenError.empty());
    QVERIFY2(!QString::fromStdString(Client.LastOpenError).contains("within"), Client.LastOpenError.c_str());
}

// The host is left at its default, so the test relies on that default leading to the loopback
// listener. The 300 ms set here have to turn up in the error text.
void TstLink::tcpConnectTimeout()
{
    TFullBacklog backlog;
    QVERIFY(backlog.Port != 0);
    THvsModbus_Settings s;
    s.Medium = mdRtuOverTcp;
    s.TcpPort = backlog.Port;
    s.ConnectTimeout = 300;
    QVERIFY(!OpenLink(Client, s));
    QVERIFY(!Client.TcpClient);
    QVERIFY2(QString::fromStdString(Client.LastOpenError).contains("no connection within 300 ms"),
             Client.LastOpenError.c_str());
}

void TstLink::tcpHostTrimmed()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.Host = " \t127.0.0.1 \r\n";
    s.TcpPort = server.serverPort();
    // A numeric address needs no lookup.
    bool lookedUp = false;
    // Fails the test through lookedUp if the engine asks for a lookup at all; the spaces around
    // the address must not make it look like a name.
    SetHostLookupStarter([&](const QString&) -> std::unique_ptr<THvsHostLookup> {
        lookedUp = true;
        return nullptr;
    });
    QVERIFY2(OpenLink(Client, s), Client.LastOpenError.c_str());
    QVERIFY(!lookedUp);
    // The system completes the handshake before the server accepts, so OpenLink can succeed first
    // and the server has to be given the chance to pick up the connection.
    QVERIFY(server.waitForNewConnection(10000));
    QVERIFY(Client.TcpClient->HasIOHandler());
    // Trimming applies only to the address used for the connection; the stored setting keeps the
    // text as it was given.
    QCOMPARE(Client.Settings.Host, s.Host);
    QVERIFY(CloseLink(Client));
    QVERIFY(!Client.TcpClient);
}

// Uses the regular lookup, as no starter is set. The server listens on the IPv4 loopback address
// only, so the name has to lead there.
void TstLink::tcpLocalhostByName()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.Host = "localhost";
    s.TcpPort = server.serverPort();
    s.ConnectTimeout = 10000;
    QVERIFY2(OpenLink(Client, s), Client.LastOpenError.c_str());
    QVERIFY(server.waitForNewConnection(10000));
    QVERIFY(Client.TcpClient->HasIOHandler());
}

void TstLink::tcpHostLookup_data()
{
    QTest::addColumn<bool>("finishes");
    // Serves twice: it decides whether the lookup returns an address, and it is the result
    // expected from OpenLink.
    QTest::addColumn<bool>("gives");
    QTest::addColumn<QString>("error");
    QTest::newRow("name server silent") << false << false
                                        << "Host name lookup of plc.example did not finish within 300 ms.";
    QTest::newRow("unknown name") << true << false
                                  << "Host name lookup of plc.example failed: Name or service not known.";
    QTest::newRow("found") << true << true << QString();
}

void TstLink::tcpHostLookup()
{
    QFETCH(bool, finishes);
    QFETCH(bool, gives);
    QFETCH(QString, error);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Counts the lookups that still exist. It has to be back at 0 after OpenLink in every row,
    // also when the lookup was given up unfinished.
    int alive = 0;
    QString asked;
    SetHostLookupStarter([&](const QString& host) {
        asked = host;
        QList<QHostAddress> found;
        if (gives)
            found << QHostAddress(QHostAddress::LocalHost);
        return std::make_unique<TScriptedLookup>(finishes, found, alive);
    });
    int pumps = 0;
    SetEventPump([&] { ++pumps; });
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.Host = "plc.example";
    s.TcpPort = server.serverPort();
    // Also limits the lookup, and the row with the silent name server expects this number in its
    // message.
    s.ConnectTimeout = 300;
    QCOMPARE(OpenLink(Client, s), gives);
    QCOMPARE(asked, QStringLiteral("plc.example"));
    QCOMPARE(QString::fromStdString(Client.LastOpenError), error);
    QCOMPARE(alive, 0);
    // The window kept running while the name server did not answer.
    if (!finishes)
        QVERIFY(pumps > 0);
}

void TstLink::tcpStalledWritePumpsEvents()
{
    TStalledPeer peer;
    QVERIFY(peer.Port != 0);
    THvsQtTcpClient tcp;
    QVERIFY2(tcp.Connect("127.0.0.1", peer.Port, 10000), tcp.LastError().c_str());
    QVERIFY(peer.Stall(tcp.Descriptor()));
    // The window's events run during the wait; one of them ends the link (Stop, closing).
    int pumps = 0;
    // The third call closes the connection from inside the Write that is waiting. Write has to
    // notice this on its return from the pump and give up; a count of exactly 3 shows that it did
    // not go on waiting.
    SetEventPump([&] {
        if (++pumps == 3)
            tcp.Disconnect();
    });
    QVERIFY(!tcp.Write(std::string(12, '\x01')));
    QCOMPARE(pumps, 3);
    QVERIFY2(QString::fromStdString(tcp.LastError()).contains("closed"), tcp.LastError().c_str());
    QVERIFY(!tcp.HasIOHandler());
}

// The same stall as in the test before, but closed through the link while a whole exchange is
// running. CloseLink is then called from within a write of the very transport it closes.
void TstLink::tcpLinkClosedDuringStalledWrite()
{
    TStalledPeer peer;
    QVERIFY(peer.Port != 0);
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.TcpPort = peer.Port;
    s.TransmitDelay = 0;
    s.ConnectTimeout = 10000;
    QVERIFY2(OpenLink(Client, s), Client.LastOpenError.c_str());
    auto* tcp = dynamic_cast<THvsQtTcpClient*>(Client.TcpClient.get());
    QVERIFY(tcp);
    QVERIFY(peer.Stall(tcp->Descriptor()));
    int pumps = 0;
    SetEventPump([&] {
        if (++pumps == 3)
            CloseLink(Client);
    });
    THvsModbus_Options o;
    // Retries are allowed on purpose: the exchange must still end after the first attempt, because
    // a retry would open the link again that the user has just closed.
    o.Retries = 3;
    std::array<uint16_t, 10> values{};
    QVERIFY(!ReadHoldingRegisters(Client, 1, 0, &o, values));
    QCOMPARE(Client.LastResult, meSendFailed);
    // Closed, not reconnected; the parked transport is gone.
    QVERIFY(!Client.Connected);
    QVERIFY(!Client.TcpClient);
    QVERIFY(Client.ClosedTcpClients.empty());
}

void TstLink::tcpFloodTakenInBoundedPieces()
{
    // 256 * 2^20 bytes, or 256 MiB, far more than the sockets will queue, so the flood does not
    // run dry while the test is reading.
    TFlooder flood(std::size_t(256) << 20);
    QVERIFY(flood.Port != 0);
    THvsQtTcpClient tcp;
    QVERIFY2(tcp.Connect("127.0.0.1", flood.Port, 10000), tcp.LastError().c_str());
    // Let the flood fill what the system will queue.
    QTRY_VERIFY_WITH_TIMEOUT(flood.Sent > (std::size_t(256) << 10), 20000);
    QTest::qWait(200);
    // One call must stop at 64 KiB although much more is waiting: more than 256 KiB had been sent
    // before it.
    tcp.CheckForDataOnSource(100);
    QVERIFY(!tcp.InputBufferIsEmpty());
    QVERIFY2(tcp.InputBufferSize() <= 64 * 1024, qPrintable(QString::number(tcp.InputBufferSize())));
    // A full buffer stays as it is until it has been read.
    tcp.CheckForDataOnSource(100);
    QVERIFY(tcp.InputBufferSize() <= 64 * 1024);
    QVERIFY(tcp.InputBufferAsString().size() <= 64 * 1024);
    // Empties only the client's buffer. The flood goes on and the connection has to survive this.
    tcp.DiscardInput();
    QVERIFY(tcp.InputBufferIsEmpty());
    QVERIFY(tcp.HasIOHandler());
}

void TstLink::tcpFloodEndsExchange_data()
{
    QTest::addColumn<int>("medium");
    QTest::newRow("TCP") << int(mdTcp);
    QTest::newRow("RTU over TCP") << int(mdRtuOverTcp);
}

// The endless 0xFF bytes are no valid answer, yet the exchange has to end with an error of its own
// and must not read for as long as data keeps coming.
void TstLink::tcpFloodEndsExchange()
{
    QFETCH(int, medium);
    TFlooder flood(std::size_t(256) << 20);
    QVERIFY(flood.Port != 0);
    THvsModbus_Settings s;
    s.Medium = uint8_t(medium);
    s.TcpPort = flood.Port;
    s.TransmitDelay = 0;
    s.RetryDelay = 0;
    s.ResponseTimeout = 200;
    s.ConnectTimeout = 10000;
    std::vector<std::size_t> in;
    Client.OnDataIn = [&in](const std::string& frame) { in.push_back(frame.size()); };
    QVERIFY2(OpenLink(Client, s), Client.LastOpenError.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(flood.Sent > (std::size_t(256) << 10), 20000);
    THvsModbus_Options o;
    o.Retries = 3;
    std::array<uint16_t, 10> values{};
    QVERIFY(!ReadHoldingRegisters(Client, 1, 0, &o, values));
    // Neither success nor silence: bytes did arrive, so the result has to name what was wrong with
    // them.
    QVERIFY(Client.LastResult != meNone && Client.LastResult != meNoResponse);
    // Every attempt saw one answer's worth of the flood, no more.
    QVERIFY(!in.empty());
    // Ten registers make 20 data bytes. TCP adds a 7-byte header, the function code and the byte
    // count, 29 in all; RTU adds the address, the function code, the byte count and a 2-byte CRC,
    // 25 in all.
    for (std::size_t n : in)
        QCOMPARE(n, std::size_t(medium == mdTcp ? 29 : 25));
}

void TstLink::invalidMedium_data()
{
    QTest::addColumn<int>("medium");
    QTest::newRow("3") << 3;
    QTest::newRow("5") << 5;
    QTest::newRow("255") << 255;
}

// An unknown medium creates no transport but still resets the transaction number. Closing
// afterwards succeeds, since having nothing to close is not an error.
void TstLink::invalidMedium()
{
    QFETCH(int, medium);
    THvsModbus_Settings s;
    s.Medium = uint8_t(medium);
    Client.TransactionId = 3;
    QVERIFY(!OpenLink(Client, s));
    QCOMPARE(Client.TransactionId, uint16_t(0));
    QVERIFY(!Client.SerialPort && !Client.TcpClient);
    QVERIFY(CloseLink(Client));
}

// Each row gives the settings first and then what the port must be handed. The byte size follows
// from the medium, 8 bits for RTU and 7 for ASCII, and RS-485 mode from RTS mode 2 alone.
void TstLink::portConfigurationMapping_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("rtsMode");
    QTest::addColumn<int>("portParity");
    QTest::addColumn<int>("portStopBits");
    QTest::addColumn<bool>("rs485");
    QTest::addColumn<int>("byteSize");
    QTest::newRow("none, one") << int(mdRtu) << 0 << 0 << 0 << int(ppNone) << int(psOne) << false << 8;
    QTest::newRow("even, one and a half")
        << int(mdRtu) << 1 << 1 << 1 << int(ppEven) << int(psOneAndHalf) << false << 8;
    QTest::newRow("mark, two") << int(mdAscii) << 2 << 2 << 2 << int(ppMark) << int(psTwo) << true << 7;
    // Codes outside the known range fall back to a default: stop bits 9 become one stop bit, RTS
    // mode 3 gives no RS-485, and parity 7 in the last row becomes none.
    QTest::newRow("odd, other stop bits") << int(mdRtu) << 3 << 9 << 3 << int(ppOdd) << int(psOne) << false << 8;
    QTest::newRow("space") << int(mdAscii) << 4 << 0 << 2 << int(ppSpace) << int(psOne) << true << 7;
    QTest::newRow("other parity") << int(mdRtu) << 7 << 0 << 0 << int(ppNone) << int(psOne) << false << 8;
}

// Uses scripted transports, which record the configuration they are given. That way settings a
// pseudo-terminal cannot show, such as mark parity or one and a half stop bits, can be checked
// too.
void TstLink::portConfigurationMapping()
{
    QFETCH(int, medium);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, rtsMode);
    QFETCH(int, portParity);
    QFETCH(int, portStopBits);
    QFETCH(bool, rs485);
    QFETCH(int, byteSize);
    THvsManualClock clock;
    auto script = std::make_shared<TScript>(clock);
    Client.Transports = ScriptedTransports(script);
    THvsModbus_Settings s;
    s.Medium = uint8_t(medium);
    s.Parity = uint8_t(parity);
    s.StopBits = uint8_t(stopBits);
    s.RtsMode = uint8_t(rtsMode);
    s.ComPort = 4;
    s.BaudRate = 57600;
    QVERIFY(OpenLink(Client, s));
    const THvsSerialConfig& c = script->SerialConfig;
    QCOMPARE(int(c.Parity), portParity);
    QCOMPARE(int(c.StopBits), portStopBits);
    QCOMPARE(c.RS485Mode, rs485);
    QCOMPARE(int(c.ByteSize), byteSize);
    QCOMPARE(c.BaudRate, 57600u);
    QCOMPARE(int(c.ComPortNo), 4);
    QCOMPARE(c.BufferInSize, 128u);
    QCOMPARE(c.BufferOutSize, 128u);
    QCOMPARE(c.TimeoutWriteMs, 0u);
    // Opening clears each direction once, so that bytes left over from before cannot be taken for
    // an answer.
    QCOMPARE(script->PurgesIn, 1);
    QCOMPARE(script->PurgesOut, 1);
    QVERIFY(CloseLink(Client));
    QCOMPARE(script->Closes, 1);
    QCOMPARE(script->Alive, 0);
}

// The port opens but cannot be cleared, which makes the whole open fail. Alive at 0 shows that the
// half-opened port is destroyed and not left behind in the client.
void TstLink::purgeFailureDestroysPort()
{
    THvsManualClock clock;
    auto script = std::make_shared<TScript>(clock);
    script->PurgeFails = true;
    Client.Transports = ScriptedTransports(script);
    QVERIFY(!OpenLink(Client, THvsModbus_Settings{}));
    QVERIFY(!Client.Connected);
    QCOMPARE(script->Alive, 0);
}

// The scripted connect fails and records what it was given: the time-out unchanged and the host
// without the spaces and the tab around it.
void TstLink::connectTimeoutHandedToClient()
{
    THvsManualClock clock;
    auto script = std::make_shared<TScript>(clock);
    script->ConnectHangs = true;
    Client.Transports = ScriptedTransports(script);
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.Host = "  10.1.2.3\t";
    s.ConnectTimeout = 1234;
    QVERIFY(!OpenLink(Client, s));
    QCOMPARE(script->ConnectTimeout, uint16_t(1234));
    QCOMPARE(script->Host, std::string("10.1.2.3"));
    QCOMPARE(script->Alive, 0);
}

// Opening with other settings first closes the old link. When that step fails, OpenLink stops
// before it takes over the new settings or resets the transaction number, yet the old transport is
// destroyed all the same.
void TstLink::failedDisconnectKeepsSettings()
{
    THvsManualClock clock;
    auto script = std::make_shared<TScript>(clock);
    Client.Transports = ScriptedTransports(script);
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.TcpPort = 1502;
    QVERIFY(OpenLink(Client, s));
    Client.TransactionId = 6;
    script->DisconnectFails = true;
    THvsModbus_Settings other = s;
    other.TcpPort = 2502;
    QVERIFY(!OpenLink(Client, other));
    // The closing step failed: nothing else changed, but the link is closed.
    QCOMPARE(Client.Settings.TcpPort, uint16_t(1502));
    QCOMPARE(Client.TransactionId, uint16_t(6));
    QVERIFY(!Client.Connected);
    QCOMPARE(script->Alive, 0);
    // Succeeds although the script still makes disconnects fail: the link is already closed, so
    // there is nothing left to disconnect.
    QVERIFY(OpenLink(Client, other));
    QCOMPARE(script->Port, uint16_t(2502));
    QCOMPARE(Client.TransactionId, uint16_t(0));
}

// Supplies main with a QCoreApplication, so the tests have an event loop but need no display. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TstLink)
#include "tst_link.moc"
