/*
 * Opens a serial device for reading only, sets up its line with termios and reads it in
 * time-stamped batches. Open puts the driver at receive, applies the settings and takes the two
 * clock anchors; Read then waits on the device and on an eventfd, so Interrupt can end the wait
 * from another thread. The methods share the descriptor Fd, which is -1 while the port is closed;
 * Close, Gone and a failed Configure all lead back to that.
 */
#include "HvsListenPort.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int64_t ClockUs(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    // Nanoseconds are cut to whole microseconds: 2 s and 1999 ns give 2000001.
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool SpeedOf(uint32_t baud, speed_t& speed)
{
    // A termios speed is a constant, not the rate itself, so the rate must match an entry exactly;
    // 9601 gives false and leaves speed untouched.
    static const struct {
        uint32_t Baud;
        speed_t Speed;
    } rates[] = {{300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},       {2400, B2400},
                 {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
                 {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}};
    for (const auto& r : rates)
        if (r.Baud == baud) {
            speed = r.Speed;
            return true;
        }
    return false;
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}   // namespace

int64_t ListenMonotonicUs() { return ClockUs(CLOCK_MONOTONIC); }

// Non-blocking, so the loop in Open that empties it ends instead of waiting. Without an eventfd,
// Read waits on the device alone.
THvsListenPort::THvsListenPort() { WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

THvsListenPort::~THvsListenPort()
{
    Close();
    if (WakeFd >= 0)
        ::close(WakeFd);
}

bool THvsListenPort::Open(const THvsListenConfig& config)
{
    // Closing first gives the earlier device its RS-485 flags back while Fd still refers to it.
    Close();
    Settings = config;
    Error.clear();
    // An interrupt meant for an earlier capture does not end this one.
    uint64_t stale = 0;
    // One read resets an eventfd's counter to zero, so the next one fails and ends the loop.
    while (WakeFd >= 0 && ::read(WakeFd, &stale, sizeof stale) > 0) {
    }
    Hold.clear();
    // Read-only: no write can reach the line, whatever happens above this class.
    Fd = ::open(config.Node.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        Error = errno == EACCES   ? "no permission to open " + config.Node + " (is the user in the dialout group?)"
                : errno == ENOENT ? config.Node + " does not exist"
                                  : ErrnoText(("cannot open " + config.Node).c_str());
        return false;
    }
    // The driver raised RTS and DTR as the port opened; put them back at once.
    HoldAtReceive();
    // Configure leaves its reason in Error, and Close does not clear it. Close also undoes an
    // RS-485 mode that HoldAtReceive has just set.
    if (!Configure()) {
        Close();
        return false;
    }
    // What waited in the driver from before the open belongs to no exchange we can time.
    ::tcflush(Fd, TCIFLUSH);
    // Read back to back, so that WallUs + (ArrivalUs - MonoUs) dates a batch: with MonoUs 5000000,
    // a batch stamped 5250000 came 0.25 s after WallUs.
    MonoUs = ClockUs(CLOCK_MONOTONIC);
    WallUs = ClockUs(CLOCK_REALTIME);
    return true;
}

bool MakeListenTermios(const THvsListenConfig& config, termios& t, std::string& error)
{
    speed_t speed{};
    if (!SpeedOf(config.BaudRate, speed)) {
        error = "the bit rate " + std::to_string(config.BaudRate) + " is not supported";
        return false;
    }
    ::cfmakeraw(&t);
    // The old size, parity and stop bits must go before the new ones are or-ed in, or the two
    // would mix. Without HUPCL, closing the port does not lower the modem lines.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= (config.ByteSize == 7 ? CS7 : CS8) | CREAD | CLOCAL;
    switch (config.Parity) {
    case ppOdd: t.c_cflag |= PARENB | PARODD; break;
    case ppEven: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: with PARODD it is 1 (mark), without it 0 (space).
    case ppMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case ppSpace: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (config.StopBits != psOne)
        t.c_cflag |= CSTOPB;
    // A character with a parity or framing error is kept (as the driver read it) so framing by
    // the protocol sees the bytes and the checksum tells the damage.
    t.c_iflag &= ~tcflag_t(INPCK | PARMRK | IGNPAR | IXON | IXOFF | IXANY);
    // The read itself does not wait for a count or a time; all waiting is done by poll in Read.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    return true;
}

bool THvsListenPort::Configure()
{
    termios t{};
    if (::tcgetattr(Fd, &t) != 0) {
        Error = ErrnoText((Settings.Node + " is no serial port").c_str());
        return false;
    }
    if (!MakeListenTermios(Settings, t, Error))
        return false;
    if (::tcsetattr(Fd, TCSANOW, &t) != 0) {
        Error = ErrnoText("cannot set the line's settings");
        return false;
    }
    return true;
}

void THvsListenPort::HoldAtReceive()
{
    if (Settings.Hold == THvsListenHold::KernelRs485) {
        serial_rs485 rs{};
        // The present settings are read first, so the delays stay as they are and only flags
        // change.
        if (::ioctl(Fd, TIOCGRS485, &rs) == 0) {
            const uint32_t saved = rs.flags;
            // Enabled only while sending, which a read-only port never does.
            rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
            rs.flags &= ~uint32_t(SER_RS485_RTS_AFTER_SEND);
            if (::ioctl(Fd, TIOCSRS485, &rs) == 0) {
                // Noted only once the mode is really set, so RestoreRs485 leaves other drivers
                // alone.
                Rs485Saved = true;
                SavedRs485Flags = saved;
                Hold = "the kernel's RS-485 mode";
                return;
            }
        }
        // Left open at its end: the code goes on to the modem lines, and their result is appended
        // to this text.
        Hold = "this driver has no RS-485 mode; ";
    }
    int set = 0;
    int clear = 0;
    (Settings.RtsAsserted ? set : clear) |= TIOCM_RTS;
    (Settings.DtrAsserted ? set : clear) |= TIOCM_DTR;
    // TIOCMBIS and TIOCMBIC touch just the lines in their mask, and an empty mask skips its call.
    // With both lines deasserted, set is 0 and clear holds RTS and DTR.
    const bool ok = (set == 0 || ::ioctl(Fd, TIOCMBIS, &set) == 0) &&
                    (clear == 0 || ::ioctl(Fd, TIOCMBIC, &clear) == 0);
    if (!ok) {
        // A pseudo-terminal or a bare UART has no modem lines to set.
        Hold += "the port has no modem lines to set";
        return;
    }
    Hold += std::string("RTS ") + (Settings.RtsAsserted ? "asserted" : "deasserted") + ", DTR " +
            (Settings.DtrAsserted ? "asserted" : "deasserted");
}

void THvsListenPort::RestoreRs485()
{
    if (!Rs485Saved || Fd < 0)
        return;
    serial_rs485 rs{};
    if (::ioctl(Fd, TIOCGRS485, &rs) == 0) {
        rs.flags = SavedRs485Flags;
        ::ioctl(Fd, TIOCSRS485, &rs);
    }
    Rs485Saved = false;
}

void THvsListenPort::Close()
{
    if (Fd < 0)
        return;
    // Must come before the close, since the ioctl needs the open descriptor.
    RestoreRs485();
    ::close(Fd);
    Fd = -1;
}

void THvsListenPort::Interrupt()
{
    if (WakeFd >= 0) {
        const uint64_t one = 1;
        // The counter adds up, so several interrupts before a Read become one wake-up. The result
        // can be ignored: a write refused because the counter is full finds it readable already.
        [[maybe_unused]] const ssize_t n = ::write(WakeFd, &one, sizeof one);
    }
}

THvsListenRead THvsListenPort::Gone(const std::string& why)
{
    Error = why;
    Rs485Saved = false;   // the device is gone; nothing to restore
    ::close(Fd);
    Fd = -1;
    return THvsListenRead::Gone;
}

THvsListenRead THvsListenPort::Read(int timeoutMs, THvsListenBatch& batch)
{
    batch.Bytes.clear();
    if (Fd < 0)
        return THvsListenRead::Gone;
    pollfd p[2] = {{Fd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
    const int n = ::poll(p, WakeFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0)
        return errno == EINTR ? THvsListenRead::Quiet : Gone(ErrnoText("the port cannot be waited on"));
    // Tested before the device, so a busy line cannot hold off a stop. Bytes that came at the same
    // time are left unread.
    if (WakeFd >= 0 && (p[1].revents & POLLIN)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(WakeFd, &count, sizeof count);
        return THvsListenRead::Interrupted;
    }
    if (n == 0)
        return THvsListenRead::Quiet;
    if (p[0].revents & POLLNVAL)
        return Gone("the serial device disappeared (unplugged?)");
    char buffer[4096];
    const ssize_t got = ::read(Fd, buffer, sizeof buffer);
    // Taken right after the read, so all bytes of a batch, up to 4096, share the time at which
    // they were fetched, not that of the first byte.
    const int64_t now = ClockUs(CLOCK_MONOTONIC);
    if (got > 0) {
        batch.ArrivalUs = now;
        batch.Bytes.assign(buffer, std::size_t(got));
        return THvsListenRead::Bytes;
    }
    // A hang-up does not end the port while bytes are left: they are returned as Bytes above, and
    // Gone follows once a read brings none.
    if (got < 0 && (errno == EAGAIN || errno == EINTR) && !(p[0].revents & (POLLHUP | POLLERR)))
        return THvsListenRead::Quiet;
    // End of file, EIO or a hang-up with nothing left to read: the line is gone.
    return Gone(p[0].revents & POLLHUP || got == 0 ? "the serial device hung up or disappeared (unplugged?)"
                                                   : ErrnoText("the serial device cannot be read"));
}
