#include "HvsSerialTransport.h"

#include "HvsShared.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Waits are cut into slices so the pump keeps the window alive.
constexpr int WaitSliceMs = 5;

THvsSerialPortResolver& Resolver()
{
    static THvsSerialPortResolver resolver;
    return resolver;
}

THvsSerialPortResolver& ThreadResolver()
{
    thread_local THvsSerialPortResolver resolver;
    return resolver;
}

QSerialPort::Parity ToQtParity(uint8_t parity)
{
    switch (parity) {
    case ppOdd: return QSerialPort::OddParity;
    case ppEven: return QSerialPort::EvenParity;
    case ppMark: return QSerialPort::MarkParity;
    case ppSpace: return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
    }
}

bool IsPseudoTerminal(const QSerialPort& port)
{
    struct stat st {};
    if (::fstat(int(port.handle()), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // Unix98 pseudo-terminal slaves: majors 136..143.
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

QString GroupOf(const QString& node)
{
    struct stat st {};
    if (::stat(QFile::encodeName(node).constData(), &st) != 0)
        return {};
    if (const group* g = ::getgrgid(st.st_gid))
        return QString::fromLocal8Bit(g->gr_name);
    return {};
}

}   // namespace

void SetSerialPortResolver(THvsSerialPortResolver resolver) { Resolver() = std::move(resolver); }

void SetThreadSerialPortResolver(THvsSerialPortResolver resolver) { ThreadResolver() = std::move(resolver); }

QString DefaultSerialPortNode(int portNo)
{
    auto ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        return a.systemLocation() < b.systemLocation();
    });
    if (portNo < 1 || portNo > ports.size())
        return {};
    return ports[portNo - 1].systemLocation();
}

QString ResolveSerialPort(int portNo)
{
    if (const auto& own = ThreadResolver())
        return own(portNo);
    if (const auto& resolver = Resolver())
        return resolver(portNo);
    return DefaultSerialPortNode(portNo);
}

THvsQtSerialPort::THvsQtSerialPort() = default;

THvsQtSerialPort::~THvsQtSerialPort() { Close(); }

void THvsQtSerialPort::Fail(const QString& what)
{
    const QString node = Node;
    QString text = QStringLiteral("Com%1").arg(Config.ComPortNo);
    if (!node.isEmpty())
        text += QStringLiteral(" (%1)").arg(node);
    text += QStringLiteral(": ") + what;
    Error = text;
}

bool THvsQtSerialPort::Open(const THvsSerialConfig& config)
{
    Close();
    Config = config;
    Error.clear();
    const QString node = ResolveSerialPort(config.ComPortNo);
    Node = node;
    if (node.isEmpty()) {
        Port.setPortName({});
        Fail(QStringLiteral("no serial port is known by this number"));
        return false;
    }
    Port.setPortName(node);
    if (!Port.open(QIODevice::ReadWrite)) {
        switch (Port.error()) {
        case QSerialPort::PermissionError: {
            const QString group = GroupOf(node);
            QString hint = QStringLiteral("permission denied; the port is in use by another program, or this user "
                                          "may not open it");
            if (!group.isEmpty())
                hint += QStringLiteral(" (add the user to the group \"%1\" and log in again)").arg(group);
            Fail(hint + QStringLiteral("."));
            break;
        }
        case QSerialPort::DeviceNotFoundError: Fail(QStringLiteral("the device does not exist.")); break;
        default: Fail(Port.errorString());
        }
        return false;
    }
    if (!Configure(config)) {
        Port.close();
        return false;
    }
    return true;
}

bool THvsQtSerialPort::Configure(const THvsSerialConfig& config)
{
    // The queue sizes are a hint to the driver, as on the first platform; the port's own buffer
    // stays unbounded so a response longer than the hint is still taken whole.
    Port.setReadBufferSize(0);
    if (!Port.setBaudRate(qint32(config.BaudRate))) {
        Fail(QStringLiteral("bit rate %1 is not supported: %2").arg(config.BaudRate).arg(Port.errorString()));
        return false;
    }
    // A pseudo-terminal carries bytes, not bits: it refuses 7 data bits and parity, which mean
    // nothing to it, so they must not keep it from opening.
    const bool pty = IsPseudoTerminal(Port);
    const auto bits = config.ByteSize == 7 ? QSerialPort::Data7 : QSerialPort::Data8;
    if (!Port.setDataBits(bits) && !pty) {
        Fail(QStringLiteral("%1 data bits are not supported: %2").arg(int(bits)).arg(Port.errorString()));
        return false;
    }
    if (!Port.setParity(ToQtParity(config.Parity)) && !pty) {
        Fail(QStringLiteral("the parity is not supported: %1").arg(Port.errorString()));
        return false;
    }
    Port.clearError();
    // The system's line settings know one or two stop bits only.
    if (config.StopBits == psOneAndHalf) {
        Fail(QStringLiteral("1.5 stop bits are not supported by this system."));
        return false;
    }
    if (!Port.setStopBits(config.StopBits == psTwo ? QSerialPort::TwoStop : QSerialPort::OneStop)) {
        Fail(QStringLiteral("the stop bits are not supported: %1").arg(Port.errorString()));
        return false;
    }
    if (!Port.setFlowControl(QSerialPort::NoFlowControl)) {
        Fail(QStringLiteral("cannot switch off the handshake: %1").arg(Port.errorString()));
        return false;
    }
    Direction = TDirectionControl::None;
    if (config.RS485Mode)
        EnableRs485();
    return true;
}

void THvsQtSerialPort::EnableRs485()
{
    const int fd = int(Port.handle());
    serial_rs485 rs{};
    if (::ioctl(fd, TIOCGRS485, &rs) == 0) {
        const uint32_t saved = rs.flags;
        rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        rs.flags &= ~uint32_t(SER_RS485_RTS_AFTER_SEND);
        if (::ioctl(fd, TIOCSRS485, &rs) == 0) {
            KernelRs485Saved = true;
            SavedRs485Flags = saved;
            Direction = TDirectionControl::Kernel;
            return;
        }
    }
    // The driver has no RS-485 mode: the port raises RTS itself around every write. A line
    // without modem controls (a pseudo-terminal) refuses that quietly.
    Direction = TDirectionControl::Rts;
    Port.setRequestToSend(false);
    Port.clearError();
}

void THvsQtSerialPort::RestoreRs485()
{
    if (!KernelRs485Saved || !Port.isOpen())
        return;
    serial_rs485 rs{};
    if (::ioctl(int(Port.handle()), TIOCGRS485, &rs) == 0) {
        rs.flags = SavedRs485Flags;
        ::ioctl(int(Port.handle()), TIOCSRS485, &rs);
    }
    KernelRs485Saved = false;
}

void THvsQtSerialPort::Close()
{
    if (!Port.isOpen())
        return;
    RestoreRs485();
    Port.close();
    Direction = TDirectionControl::None;
}

bool THvsQtSerialPort::PurgeInput()
{
    if (!Port.isOpen())
        return false;
    return Port.clear(QSerialPort::Input);
}

bool THvsQtSerialPort::PurgeOutput()
{
    if (!Port.isOpen())
        return false;
    return Port.clear(QSerialPort::Output);
}

bool THvsQtSerialPort::Vanished()
{
    if (!Port.isOpen())
        return false;
    if (Port.error() != QSerialPort::ResourceError) {
        // A line whose other end has gone reports a hang-up (the port is opened without modem
        // control, so a dropped carrier does not).
        pollfd p{int(Port.handle()), 0, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLNVAL)))
            return false;
    }
    Fail(QStringLiteral("The serial device disappeared (unplugged?)"));
    KernelRs485Saved = false;
    Port.close();
    Direction = TDirectionControl::None;
    return true;
}

bool THvsQtSerialPort::Write(const std::string& bytes)
{
    if (!Port.isOpen())
        return false;
    if (bytes.empty())
        return !Vanished();
    // An error Qt noted earlier (a time-out, a stale resource error) must not be taken for this write's.
    if (Port.error() != QSerialPort::NoError)
        Port.clearError();
    const bool rts = Direction == TDirectionControl::Rts;
    if (rts)
        Port.setRequestToSend(true);
    // Straight to the descriptor (Qt's write buffer is empty between exchanges): one call where
    // Qt's buffer and its wait for the line take three.
    const int fd = int(Port.handle());
    // The bytes leave at the bit rate; allow that time and a second on top.
    const qint64 lineMs = Config.BaudRate ? qint64(bytes.size()) * 11 * 1000 / Config.BaudRate : 0;
    QDeadlineTimer deadline(Config.TimeoutWriteMs ? qint64(Config.TimeoutWriteMs) : lineMs + 1000);
    bool ok = Port.bytesToWrite() == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const qint64 left = deadline.remainingTime();
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0) {
            ok = false;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, int(std::min<qint64>(left, 50))) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            ok = false;
            break;
        }
    }
    if (!ok && Vanished())
        return false;
    if (rts) {
        // RTS may drop only when the last stop bit has left the wire.
        ::tcdrain(fd);
        Port.setRequestToSend(false);
        Port.clearError();
    }
    return ok;
}

int THvsQtSerialPort::LookAtLine(int timeoutMs)
{
    // One poll of the descriptor: data is moved into the port's buffer, and a line that has hung
    // up shows in the same call. Qt's own waits would build an error text for every empty look.
    pollfd p{int(Port.handle()), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return 0;
    if (p.revents & POLLIN)
        Port.waitForReadyRead(0);
    return p.revents;
}

void THvsQtSerialPort::Poll()
{
    if (!Port.isOpen())
        return;
    const int seen = LookAtLine(0);
    // What came before the device went is still read.
    if ((seen & (POLLHUP | POLLERR | POLLNVAL)) && Port.bytesAvailable() == 0)
        Vanished();
}

void THvsQtSerialPort::WaitForBytes(std::size_t count, uint32_t timeoutMs)
{
    if (!Port.isOpen())
        return;
    QDeadlineTimer deadline{qint64(timeoutMs)};
    while (std::size_t(Port.bytesAvailable()) < count) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        const int seen = LookAtLine(int(std::min<qint64>(left, WaitSliceMs)));
        if ((seen & (POLLHUP | POLLERR | POLLNVAL)) && Vanished())
            return;
        ProcessEvents();
        if (!Port.isOpen())
            return;
    }
}

std::size_t THvsQtSerialPort::QueuedBytes()
{
    Poll();
    return Port.isOpen() ? std::size_t(Port.bytesAvailable()) : 0;
}

std::string THvsQtSerialPort::Read(std::size_t count)
{
    if (!Port.isOpen() || count == 0)
        return {};
    std::string out(count, '\0');
    const qint64 n = Port.read(out.data(), qint64(count));
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
}
