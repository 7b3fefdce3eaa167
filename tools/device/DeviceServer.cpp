/*
 * Plays a Modbus device on a serial line or over TCP, answering from an in-memory register map and
 * spoiling chosen answers. Start fills the map and opens the link, and must succeed before Run.
 * Run polls; ReadLink gathers raw bytes per link, TakeFrames cuts them into frames, and Handle
 * draws the faults, checks the request, builds the answer and sends it. One thread does all this,
 * so a pause for a late or split answer holds up the other connections too. The request tally is
 * more than a report: it also drives the every-n faults and the request limit.
 */
#include "DeviceServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DeviceContents.h"

namespace wirecheck {

namespace {

constexpr char ExtraByte = static_cast<char>(0xA5);

// Two digits per byte with a space between bytes, so 01 A5 prints as "01 A5". The loop variable is
// unsigned because a negative char would index outside the digit table.
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Puts a backslash before quotes and backslashes and drops control characters. The unsigned cast
// keeps bytes from 0x80 up, which would compare as negative where char is signed and be lost from
// UTF-8 text.
std::string JsonEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out;
}

}   // namespace

// Function 23 also reads, but counts as a write here. The answer decides whether a broadcast is
// applied and whether the write tally goes up.
bool IsWrite(int function)
{
    return function == 5 || function == 6 || function == 15 || function == 16 || function == 22 || function == 23;
}

// Built once on first use and not changed afterwards, so pointers from DeviceObject stay valid.
// Ids must stay in ascending order: DeviceIdAnswer stops at the first object that does not fit and
// names it as the place to resume.
const std::vector<DeviceIdObject>& DeviceObjects()
{
    // Basic 0..2, regular 3..6, and extended objects long enough that the extended category
    // takes more than one answer, so "more follows" is exercised.
    static const std::vector<DeviceIdObject> objects = [] {
        std::vector<DeviceIdObject> o = {
            {0x00, "Halvard"},
            {0x01, "WRCHK-DEV"},
            {0x02, "2.0"},
            {0x03, "https://www.example/wirecheck"},
            {0x04, "Wirecheck simulated device"},
            {0x05, "wirecheck-device"},
            {0x06, "libmodbus"},
        };
        for (int i = 0; i < 8; ++i) {
            std::string value = "extended object " + std::to_string(0x80 + i) + ": ";
            // Pads to a fixed 40 characters: "extended object 128: " has 21 and gains 19 dots.
            // With its id and length bytes, each such object takes 42 bytes of an answer.
            value.resize(40, '.');
            o.push_back({0x80 + i, value});
        }
        return o;
    }();
    return objects;
}

const DeviceIdObject* DeviceObject(int id)
{
    for (const DeviceIdObject& o : DeviceObjects())
        if (o.Id == id)
            return &o;
    return nullptr;
}

// Builds the PDU without link framing. Code 4 returns a single object, and other codes stream a
// category from objectId on. For code 4 the object must exist, because the pointer is used
// unchecked; IllegalRequest refuses unknown ids before this is reached.
Bytes DeviceIdAnswer(int code, int objectId)
{
    // The last object of each category: basic 2, regular 7Fh, extended FFh.
    const int last = code == 1 ? 0x02 : code == 2 ? 0x7F : 0xFF;
    Bytes head;
    head += static_cast<char>(43);
    head += static_cast<char>(0x0E);
    head += static_cast<char>(code);
    head += static_cast<char>(0x83);   // every category, stream and individual access
    // Objects are collected apart from the head because the "more follows" fields and the count
    // come before them on the wire but are known only after the loop.
    Bytes objects;
    int count = 0;
    int next = 0;
    bool more = false;
    if (code == 4) {
        const DeviceIdObject* o = DeviceObject(objectId);
        objects += static_cast<char>(o->Id);
        objects += static_cast<char>(o->Value.size());
        objects += o->Value;
        count = 1;
    } else {
        // An id the category does not hold starts the category from its first object.
        if (objectId > last || DeviceObject(objectId) == nullptr)
            objectId = 0;
        for (const DeviceIdObject& o : DeviceObjects()) {
            if (o.Id < objectId || o.Id > last)
                continue;
            // A PDU holds 253 bytes: the head, three bytes of "more follows", then objects.
            if (head.size() + 3 + objects.size() + 2 + o.Value.size() > 253) {
                more = true;
                next = o.Id;
                break;
            }
            objects += static_cast<char>(o.Id);
            objects += static_cast<char>(o.Value.size());
            objects += o.Value;
            ++count;
        }
    }
    head += static_cast<char>(more ? 0xFF : 0x00);
    head += static_cast<char>(next);
    head += static_cast<char>(count);
    return head + objects;
}

// The first member is written by hand because the field helper puts a comma before each name.
// Exception codes become quoted keys in ascending order, as the map keeps them: five of code 2 and
// one of code 3 give {"2":5,"3":1}.
std::string DeviceTally::Json() const
{
    std::string exceptions;
    for (const auto& [code, count] : Exceptions) {
        if (!exceptions.empty())
            exceptions += ',';
        exceptions += "\"" + std::to_string(code) + "\":" + std::to_string(count);
    }
    auto field = [](const char* name, long long v) { return std::string(",\"") + name + "\":" + std::to_string(v); };
    return "{\"requests\":" + std::to_string(Requests) + field("valid", Valid) + field("dropped", Dropped) +
           field("bad_crc", BadCrc) + ",\"exceptions\":{" + exceptions + "}" + field("late", Late) +
           field("split", Split) + field("extra", Extra) + field("closed", Closed) + field("echo", Echo) +
           field("writes", Writes) + field("other_unit", OtherUnit) + field("broadcast", Broadcast) +
           field("rx_errors", RxErrors) + field("connections", Connections) + "}";
}

DeviceServer::DeviceServer(const DeviceOptions& options) : options_(options), random_(options.Seed) {}

// Also cleans up after a Start that failed halfway, so each handle is tested first. The serial
// descriptor belongs to lineCtx_ and is skipped in the link loop, as closing it there as well
// would close it twice.
DeviceServer::~DeviceServer()
{
    for (Link& link : links_)
        if (!link.IsTty && link.Fd >= 0)
            close(link.Fd);
    if (listenFd_ >= 0)
        close(listenFd_);
    for (int fd : replyPair_)
        if (fd >= 0)
            close(fd);
    if (lineCtx_) {
        modbus_close(lineCtx_);
        modbus_free(lineCtx_);
    }
    // Freed without modbus_close, because its socket is replyPair_[0], which the loop above has
    // already closed.
    if (replyCtx_)
        modbus_free(replyCtx_);
    if (map_)
        modbus_mapping_free(map_);
}

// On failure sets the message and returns false, leaving whatever was opened to the destructor.
bool DeviceServer::Start(std::string& error)
{
    map_ = modbus_mapping_new(DeviceRegisterCount, DeviceRegisterCount, DeviceRegisterCount, DeviceRegisterCount);
    if (!map_) {
        error = "cannot allocate the register map";
        return false;
    }
    for (int r = 0; r < DeviceRegisterCount; ++r) {
        map_->tab_registers[r] = DeviceStartValue(r);
        map_->tab_input_registers[r] = DeviceInputRegister(r);
        map_->tab_bits[r] = DeviceCoilStart(r) ? 1 : 0;
        map_->tab_input_bits[r] = DeviceDiscreteInput(r) ? 1 : 0;
    }

    // libmodbus builds each answer into a socket pair, so the device can delay, split or spoil it.
    replyCtx_ = Rtu() ? modbus_new_rtu("/dev/null", 9600, 'N', 8, 1) : modbus_new_tcp("127.0.0.1", 502);
    if (!replyCtx_ || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replyPair_) != 0) {
        error = "cannot set up the answer builder";
        return false;
    }
    // The reading end must not block: LibmodbusReply reads until nothing is left, and a blocking
    // read would hang there.
    fcntl(replyPair_[1], F_SETFL, fcntl(replyPair_[1], F_GETFL) | O_NONBLOCK);
    modbus_set_slave(replyCtx_, options_.Unit);
    modbus_set_socket(replyCtx_, replyPair_[0]);

    if (options_.Mode == DeviceMode::Rtu) {
        lineCtx_ = modbus_new_rtu(options_.Tty.c_str(), options_.Baud, options_.Parity, 8, options_.StopBits);
        if (!lineCtx_ || modbus_connect(lineCtx_) != 0) {
            error = "cannot open " + options_.Tty + ": " + modbus_strerror(errno);
            return false;
        }
        Link line;
        line.Fd = modbus_get_socket(lineCtx_);
        line.IsTty = true;
        // ReadLink reads until the descriptor has no more, so a blocking serial line would stall
        // the whole loop.
        fcntl(line.Fd, F_SETFL, fcntl(line.Fd, F_GETFL) | O_NONBLOCK);
        links_.push_back(line);
        std::printf("{\"ready\":true,\"tty\":\"%s\"}\n", JsonEscape(options_.Tty).c_str());
    } else {
        const std::string port = std::to_string(options_.Port);
        lineCtx_ = modbus_new_tcp_pi(options_.Host.c_str(), port.c_str());
        listenFd_ = lineCtx_ ? modbus_tcp_pi_listen(lineCtx_, 16) : -1;
        if (listenFd_ < 0) {
            error = "cannot listen on " + options_.Host + ":" + port + ": " + modbus_strerror(errno);
            return false;
        }
        fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
        // Asks the socket for its real port, since with port 0 the system picks one and the ready
        // line is how a caller learns it.
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        const int chosen = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                                         : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        std::printf("{\"ready\":true,\"port\":%d}\n", chosen);
    }
    // Standard output is fully buffered when it goes to a pipe, so without the flush a program
    // waiting for the ready line would keep waiting.
    std::fflush(stdout);
    return true;
}

// Relies on Handle having counted the current request already. An every-n rate takes precedence
// over a probability and, like a zero probability, uses up no random number.
bool DeviceServer::Fires(const FaultRate& rate)
{
    if (rate.Every > 0)
        return tally_.Requests % rate.Every == 0;
    if (rate.Probability <= 0.0)
        return false;
    // Drawn even at probability 1, so adding a sure fault does not shift the others' sequence.
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < rate.Probability;
}

// Counts requests accepted by Handle, so frames with a bad CRC or for another unit do not use up
// the limit.
bool DeviceServer::LimitReached() const { return options_.MaxRequests > 0 && tally_.Requests >= options_.MaxRequests; }

// Silence in milliseconds that ends a frame. On a serial line it is at least 3.5 character times,
// rounded up: 8N1 at 9600 baud gives 35 * 10 * 100 / 9600 + 1 = 4 ms, so a setting of 20 stands,
// while 8E1 at 1200 baud gives 33 ms and overrides it.
int DeviceServer::GapMs() const
{
    if (options_.Mode != DeviceMode::Rtu)
        return options_.GapMs;
    const int bitsPerChar = 1 + 8 + (options_.Parity == 'N' ? 0 : 1) + options_.StopBits;
    const int charsMs = (35 * bitsPerChar * 100) / options_.Baud + 1;   // 3.5 characters
    return std::max(options_.GapMs, charsMs);
}

void DeviceServer::Trace(const char* what, const Bytes& bytes) const
{
    if (options_.Verbose)
        std::fprintf(stderr, "%s %s\n", what, Hex(bytes).c_str());
}

void DeviceServer::Run(const volatile std::sig_atomic_t& stop)
{
    // Set before any frame is taken, because TakeFrames and Sleep read the flag through this
    // pointer.
    stop_ = &stop;
    if (options_.Seconds > 0)
        deadline_ = Clock::now() + std::chrono::microseconds(static_cast<long long>(options_.Seconds * 1e6));
    while (!stop && !LimitReached() && Clock::now() < deadline_) {
        std::vector<pollfd> fds;
        if (listenFd_ >= 0)
            fds.push_back({listenFd_, POLLIN, 0});
        // The cap means the stop flag is looked at about once a second even on an idle link.
        int timeoutMs = 1000;
        const auto now = Clock::now();
        // The conversion to milliseconds rounds down, so one is added; otherwise poll would return
        // just before the deadline and the loop would spin until it passed.
        if (deadline_ != Clock::time_point::max())
            timeoutMs =
                std::min<long long>(timeoutMs,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count() + 1);
        for (const Link& link : links_) {
            fds.push_back({link.Fd, POLLIN, 0});
            // Pending bytes may be a frame that only silence will end, so the wait is cut to the
            // rest of the gap. With a gap of 20 ms and 5 ms already waited, poll gets at most 16.
            if (!link.In.empty()) {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - link.LastByte).count();
                timeoutMs = std::min<long long>(timeoutMs, std::max<long long>(0, GapMs() - waited) + 1);
            }
        }
        const int ready = poll(fds.data(), fds.size(), std::max(timeoutMs, 0));
        if (ready < 0 && errno != EINTR)
            break;
        std::size_t at = 0;
        if (listenFd_ >= 0) {
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    const int one = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    ++tally_.Connections;
                    Link link;
                    link.Fd = fd;
                    links_.push_back(link);
                }
            }
            at = 1;
        }
        // A connection accepted in this pass sits at the end of links_ but has no entry in fds.
        // Counting the polled entries leaves it for the next pass and keeps both indexes in step.
        const std::size_t polled = fds.size() - at;
        for (std::size_t i = 0; i < polled && !stop; ++i) {
            Link& link = links_[i];
            if (ready > 0 && (fds[at + i].revents & (POLLIN | POLLHUP | POLLERR)))
                ReadLink(link);
            // Called even when nothing was read, since the silence that ends an RTU frame shows up
            // as a poll timeout.
            TakeFrames(link, Clock::now());
        }
        // Closed links are removed only here, after the serving loop, so that its indexes and
        // references stay valid.
        for (auto it = links_.begin(); it != links_.end();) {
            if (it->Closed && it->IsTty)
                return;   // the serial line went away: nothing left to serve
            if (it->Closed) {
                close(it->Fd);
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Drains the descriptor into link.In and stamps the time of the last chunk, from which the silence
// is measured. An interrupted read simply returns, as poll will report the remaining bytes again.
void DeviceServer::ReadLink(Link& link)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(link.Fd, buffer, sizeof buffer);
        if (n > 0) {
            link.In.append(buffer, static_cast<std::size_t>(n));
            link.LastByte = Clock::now();
            continue;
        }
        // A raw serial line reads 0 bytes when nothing is pending; a socket then has ended.
        if (n == 0 && link.IsTty)
            return;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        link.Closed = true;   // end of stream, or a hung-up pseudo-terminal (EIO)
        return;
    }
}

void DeviceServer::TakeFrames(Link& link, Clock::time_point now)
{
    while (!link.In.empty() && !LimitReached() && !*stop_) {
        if (!Rtu()) {
            // The length field at bytes 4 and 5 counts the unit byte and the PDU, so a frame is 6
            // + length bytes: a register read has length 6 and takes 12. The minimum of 2
            // guarantees Handle a function code.
            if (link.In.size() < 7)
                return;
            const int length = Be16(link.In, 4);
            if (Be16(link.In, 2) != 0 || length < 2 || length > 254) {
                // Not Modbus TCP: there is no way to find the next frame, so the connection ends.
                ++tally_.RxErrors;
                Trace("bad MBAP", link.In);
                link.In.clear();
                link.Closed = true;
                return;
            }
            if (link.In.size() < static_cast<std::size_t>(6 + length))
                return;
            const Bytes frame = link.In.substr(0, 6 + length);
            // The frame is a copy, so its bytes can leave the buffer before it is handled, and a
            // following pipelined request is then at the front.
            link.In.erase(0, frame.size());
            Handle(link, frame);
            continue;
        }
        // RTU: a frame whose function code gives its length is cut there, so frames that follow
        // each other closely stay apart; anything else ends at a silence on the line.
        const int need = RtuRequestLength(link.In);
        // A known length is trusted only if the CRC agrees. Otherwise the bytes stay until the
        // line falls silent, then go to Handle in one piece, which counts a receive error and
        // gives the next frame a fresh start.
        if (need > 0 && link.In.size() >= static_cast<std::size_t>(need) && CrcMatches(link.In.substr(0, need))) {
            const Bytes frame = link.In.substr(0, need);
            link.In.erase(0, need);
            Handle(link, frame);
            continue;
        }
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - link.LastByte).count() < GapMs())
            return;
        const Bytes frame = link.In;
        link.In.clear();
        Handle(link, frame);
    }
}

// Returns 0 for a request that may be carried out, else the exception code to answer. Size checks
// come before the fields they protect, and the count is judged before the address, so a read of 0
// registers at a bad address answers 3, not 2. The PDU must hold at least the function code.
int DeviceServer::IllegalRequest(const Bytes& pdu) const
{
    const int function = static_cast<unsigned char>(pdu[0]);
    const std::size_t dataSize = pdu.size() - 1;
    auto range = [&](int start, int count, int most) -> int {
        if (count < 1 || count > most)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (start + count > DeviceRegisterCount)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        return 0;
    };
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
        if (dataSize != 4)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (const int e = range(Be16(pdu, 1), Be16(pdu, 3),
                                function <= 2 ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS))
            return e;
        if (options_.MaxRead > 0 && Be16(pdu, 3) > options_.MaxRead)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        // Two ranges overlap when each starts no later than the other ends. With a hole at 100 to
        // 109, a read of 2 from 98 ends at 99 and passes, while a read of 3 touches 100 and is
        // refused. This applies to coils and inputs as well as registers.
        for (const DeviceOptions::Range& r : options_.Unmapped)
            if (Be16(pdu, 1) <= r.Last && Be16(pdu, 1) + Be16(pdu, 3) - 1 >= r.First)
                return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        return 0;
    case 5:
        if (dataSize != 4)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (Be16(pdu, 3) != 0xFF00 && Be16(pdu, 3) != 0x0000)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        // The address is not checked here, nor for functions 6 and 22; modbus_reply compares it
        // with the map and builds the exception itself.
        return 0;
    case 6: return dataSize == 4 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case 15:
    case 16: {
        if (dataSize < 5)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        const int count = Be16(pdu, 3);
        const std::size_t byteCount = static_cast<unsigned char>(pdu[5]);
        // Coils are packed eight to a byte, rounded up: 10 coils need (10 + 7) / 8 = 2 bytes,
        // where 10 registers need 20. The byte count must match both this and the data that really
        // arrived.
        const std::size_t wanted = function == 15 ? static_cast<std::size_t>((count + 7) / 8) : 2u * count;
        if (byteCount != wanted || dataSize != 5 + byteCount)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        return range(Be16(pdu, 1), count, function == 15 ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS);
    }
    case 8:
        if (dataSize < 2)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        // Only "return query data" is offered.
        return Be16(pdu, 1) == 0 ? 0 : MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    case 17: return dataSize == 0 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case 22: return dataSize == 6 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case 23: {
        // Nine bytes hold the read address and count, the write address and count, and the byte
        // count; the values follow. Either block out of range refuses the whole request, so
        // nothing is written.
        if (dataSize < 9)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        const int writeCount = Be16(pdu, 7);
        const std::size_t byteCount = static_cast<unsigned char>(pdu[9]);
        if (byteCount != 2u * writeCount || dataSize != 9 + byteCount)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (const int e = range(Be16(pdu, 1), Be16(pdu, 3), MODBUS_MAX_WR_READ_REGISTERS))
            return e;
        return range(Be16(pdu, 5), writeCount, MODBUS_MAX_WR_WRITE_REGISTERS);
    }
    case 43: {
        if (dataSize < 1 || static_cast<unsigned char>(pdu[1]) != 0x0E)
            return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
        if (dataSize != 3)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        const int code = static_cast<unsigned char>(pdu[2]);
        if (code < 1 || code > 4)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        // DeviceIdAnswer depends on this check for individual access.
        if (code == 4 && DeviceObject(static_cast<unsigned char>(pdu[3])) == nullptr)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        return 0;
    }
    default: return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
}

Bytes DeviceServer::OwnReply(const Bytes& frame, const Bytes& pdu) const
{
    const int function = static_cast<unsigned char>(pdu[0]);
    Bytes answer;
    if (function == 8) {
        answer = pdu;   // return query data: the request comes back as it was
    } else if (function == 17) {
        const std::string text = DeviceServerIdText;
        answer += static_cast<char>(17);
        // The byte count covers the unit, the 0xFF byte and the text, hence the 2.
        answer += static_cast<char>(text.size() + 2);
        answer += static_cast<char>(options_.Unit);
        answer += static_cast<char>(0xFF);
        answer += text;
    } else if (function == 43) {
        answer = DeviceIdAnswer(static_cast<unsigned char>(pdu[2]), static_cast<unsigned char>(pdu[3]));
    } else {
        return {};
    }
    return FrameAnswer(frame, Rtu(), answer);
}

// Runs modbus_reply, which applies writes to the map and puts its answer into the socket pair,
// then reads the other end until empty so nothing is left over for the next request. An empty
// result means no answer was built.
Bytes DeviceServer::LibmodbusReply(const Bytes& frame)
{
    modbus_reply(replyCtx_, reinterpret_cast<const std::uint8_t*>(frame.data()), static_cast<int>(frame.size()), map_);
    Bytes answer;
    char buffer[512];
    ssize_t n;
    while ((n = read(replyPair_[1], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    return answer;
}

void DeviceServer::ChangeRegisters(int function, int start, int count)
{
    // A walk of its own, so a seed's fault sequence stays the same with or without --changing.
    std::uint16_t* table = function == 3 ? map_->tab_registers : map_->tab_input_registers;
    for (int r = start; r < start + count && r < DeviceRegisterCount; ++r) {
        // Bits 16 and 17 give a step of 1 to 4 and bit 20 its direction. From walk_ = 1 the next
        // value is 1103527590, which means down by 3. The cast wraps at 16 bits, so a register at
        // 2 would become 65535.
        walk_ = walk_ * 1103515245u + 12345u;
        const int step = 1 + int((walk_ >> 16) & 3);
        table[r] = static_cast<std::uint16_t>(table[r] + ((walk_ >> 20) & 1 ? step : -step));
    }
}

void DeviceServer::Handle(Link& link, const Bytes& frame)
{
    Trace("<-", frame);
    // Offset of the function code; the unit id is the byte before it in both framings.
    const std::size_t header = Rtu() ? 1 : 7;
    if (Rtu() && !CrcMatches(frame)) {
        ++tally_.RxErrors;
        return;
    }
    const int unit = static_cast<unsigned char>(frame[header - 1]);
    const bool broadcast = Rtu() && unit == 0;
    if (unit != options_.Unit && !broadcast) {
        ++tally_.OtherUnit;
        return;
    }
    // Must come before the draws below, as Fires reads this count. Frames rejected above do not
    // advance it, so line noise does not shift the every-n faults.
    ++tally_.Requests;

    // Every fault is drawn for every request, in a fixed order, so a seed gives one sequence.
    const bool drop = Fires(options_.Drop);
    int injected = -1;
    // Fires stands first in the condition so that its draw happens even after an exception has
    // been chosen. When several fire, the first in the list wins.
    for (const ParamFault& e : options_.Exceptions)
        if (Fires(e.Rate) && injected < 0)
            injected = e.Param;
    // The draw again comes before the mode test, here and for close and echo, so a seed's sequence
    // does not depend on the link type.
    const bool badCrc = Fires(options_.BadCrc) && Rtu();
    const bool late = Fires(options_.Late.Rate);
    const bool split = Fires(options_.Split.Rate);
    const bool extra = Fires(options_.Extra.Rate);
    const bool closeEarly = Fires(options_.Close.Rate) && options_.Mode != DeviceMode::Rtu;
    const bool echo = Fires(options_.Echo) && Rtu();

    if (echo) {
        ++tally_.Echo;
        Send(link, frame);
    }
    // Leaves before the request is carried out, so a dropped write does not change the map. The
    // late, bad CRC, close and split faults act after the write has been applied, so a client that
    // retries writes a second time.
    if (drop) {
        ++tally_.Dropped;
        return;
    }
    const Bytes pdu = frame.substr(header, frame.size() - header - (Rtu() ? 2 : 0));
    const int function = static_cast<unsigned char>(pdu[0]);
    const int exception = injected >= 0 ? injected : IllegalRequest(pdu);
    if (broadcast) {
        ++tally_.Broadcast;
        if (exception == 0 && IsWrite(function)) {
            LibmodbusReply(frame);   // applies the write; libmodbus answers no broadcast
            ++tally_.Writes;
        }
        return;
    }
    Bytes answer;
    // The second test lets an injected code of 0 through as an exception too. A write answered
    // with an exception is not applied.
    if (exception != 0 || injected >= 0) {
        answer = Rtu() ? RtuException(frame, exception) : TcpException(frame, exception);
        ++tally_.Exceptions[exception];
    } else {
        if (options_.Changing && (function == 3 || function == 4))
            ChangeRegisters(function, Be16(pdu, 1), Be16(pdu, 3));
        answer = OwnReply(frame, pdu);
        if (answer.empty())
            answer = LibmodbusReply(frame);
        if (answer.empty()) {
            ++tally_.Dropped;
            return;
        }
        if (IsWrite(function))
            ++tally_.Writes;
        if (!badCrc)
            ++tally_.Valid;
    }
    // Flips bits in the last CRC byte; the mask is not zero, so the byte is sure to change. This
    // must precede the extra bytes, or the damage would land on one of them and leave the CRC
    // intact.
    if (badCrc) {
        answer.back() = static_cast<char>(answer.back() ^ 0x5A);
        ++tally_.BadCrc;
    }
    if (extra) {
        answer.append(static_cast<std::size_t>(options_.Extra.Param), ExtraByte);
        ++tally_.Extra;
    }
    if (late) {
        ++tally_.Late;
        if (!Sleep(options_.Late.Param))
            return;
    }
    // Takes precedence over a split. With a parameter of 3, a 9-byte answer is cut to its first 3
    // bytes; a parameter of 0 sends nothing before the close.
    if (closeEarly) {
        ++tally_.Closed;
        Send(link, answer.substr(0, std::min(answer.size(), static_cast<std::size_t>(options_.Close.Param))));
        link.Closed = true;
        return;
    }
    // Two bytes are the least that give two non-empty parts; an answer of 7 goes out as 3 and 4.
    if (split && answer.size() >= 2) {
        ++tally_.Split;
        const std::size_t half = answer.size() / 2;
        Send(link, answer.substr(0, half));
        if (!Sleep(options_.Split.Param))
            return;
        Send(link, answer.substr(half));
    } else {
        Send(link, answer);
    }
}

// Loops because a non-blocking descriptor may take only part of the bytes, waiting in 50 ms steps
// for room and giving up after 5 seconds. MSG_NOSIGNAL keeps a peer that has gone from ending the
// process with SIGPIPE. A failure closes a socket link but only abandons the answer on a serial
// line.
void DeviceServer::Send(Link& link, const Bytes& bytes)
{
    Trace("->", bytes);
    std::size_t done = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size() && !link.Closed) {
        const ssize_t n = link.IsTty ? write(link.Fd, bytes.data() + done, bytes.size() - done)
                                     : send(link.Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && Clock::now() < giveUp) {
            pollfd p{link.Fd, POLLOUT, 0};
            poll(&p, 1, 50);
        } else {
            if (!link.IsTty)
                link.Closed = true;
            return;
        }
    }
}

// Returns true once the full time has passed, and false if the stop flag or the deadline came
// first, in which case Handle sends nothing more. It waits in slices of at most 20 ms so that the
// flag is noticed quickly.
bool DeviceServer::Sleep(int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!*stop_) {
        const auto now = Clock::now();
        if (now >= until)
            return true;
        if (now >= deadline_)
            return false;
        const auto slice =
            std::min<long long>(20, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1);
        poll(nullptr, 0, static_cast<int>(slice));
    }
    return false;
}

}   // namespace wirecheck
