// Reading pcap and pcapng files of Modbus traffic (see HvsCaptureFiles.h): link layers peeled,
// IPv4 and IPv6, each TCP connection reassembled by sequence number per direction, then framed
// and paired by the listener's own framer and pairer.
#include "HvsCaptureFiles.h"

#include <pcap/pcap.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>

namespace {

// Turns the packets of a capture file into Modbus frames and exchanges. ReadCaptureFile chooses by
// link type: the listener's own records go to ReadSerialRecords, the other known types through one
// TReader, whose Packet strips the link layer, parses TCP, finds the connection and, unless it is
// TLS, calls Deliver. Deliver puts the bytes of each direction in order and feeds that direction's
// framer; Drain moves finished frames to the single pairer that all connections share, and
// TakeExchanges passes on what it has decided. Finish must follow the last packet, or segments
// still held would be lost.
constexpr int LinkNull = 0, LinkEthernet = 1, LinkRaw = 101, LinkRawAlt = 12, LinkLoop = 108, LinkSll = 113,
              LinkIpv4 = 228, LinkIpv6 = 229, LinkSll2 = 276;
// Segments held for a hole in the sequence before the hole is given up as lost.
constexpr std::size_t HeldSegmentLimit = 64;

uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p)
{
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would run into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// Sequence numbers wrap: a before b when the difference, taken as signed, is negative.
int32_t SeqDiff(uint32_t a, uint32_t b) { return int32_t(a - b); }

struct TEndpoint {
    // An IPv4 address is kept in its mapped form ::ffff:a.b.c.d, so both families share one map
    // key and EndpointText can still tell them apart.
    std::array<uint8_t, 16> Address{};
    uint16_t Port = 0;
    bool operator<(const TEndpoint& o) const { return Address != o.Address ? Address < o.Address : Port < o.Port; }
};

struct TSegment {
    TEndpoint Source, Destination;
    uint32_t Sequence = 0;
    bool Syn = false, Fin = false, Rst = false;
    // Points into the packet buffer, which libpcap may reuse for the next record. Bytes that must
    // wait for a hole to fill are therefore copied into THeld.
    const uint8_t* Payload = nullptr;
    std::size_t PayloadSize = 0;
};

// The IP packet inside a link-layer frame; false when there is none.
bool PeelLink(int link, const uint8_t* p, std::size_t n, const uint8_t*& ip, std::size_t& ipSize)
{
    // Zero means the link header gave no protocol that is checked here; ParseTcp then tells IPv4
    // from IPv6 by the version nibble of the packet itself.
    uint16_t type = 0;
    std::size_t head = 0;
    switch (link) {
    case LinkEthernet:
        if (n < 14)
            return false;
        type = Be16(p + 12);
        head = 14;
        // VLAN tags can be stacked, and each adds 4 bytes. With one tag the type at byte 12 is
        // 0x8100, the real type is read at byte 16 and the IP packet starts at byte 18. A frame
        // cut off inside a tag keeps the tag's type and is refused below.
        while ((type == 0x8100 || type == 0x88A8) && n >= head + 4) {
            type = Be16(p + head + 2);
            head += 4;
        }
        break;
    case LinkSll:
        if (n < 16)
            return false;
        type = Be16(p + 14);
        head = 16;
        break;
    case LinkSll2:
        if (n < 20)
            return false;
        type = Be16(p);
        head = 20;
        break;
    case LinkNull:
    case LinkLoop: head = 4; break;
    case LinkRaw:
    case LinkRawAlt:
    case LinkIpv4:
    case LinkIpv6: break;
    default: return false;
    }
    if (type != 0 && type != 0x0800 && type != 0x86DD)
        return false;
    if (n <= head)
        return false;
    ip = p + head;
    ipSize = n - head;
    return true;
}

// Must list the same link types as PeelLink. It is asked once per file, so an unknown type ends in
// an error instead of a successful read in which every packet was ignored.
bool PeelLinkKnown(int link)
{
    switch (link) {
    case LinkNull:
    case LinkEthernet:
    case LinkRaw:
    case LinkRawAlt:
    case LinkLoop:
    case LinkSll:
    case LinkIpv4:
    case LinkIpv6:
    case LinkSll2: return true;
    default: return false;
    }
}

// Expects a fresh segment: for IPv4 just the last 6 of the 16 address bytes are written and the
// rest must already be zero. On false the segment may be partly filled and is not to be used.
bool ParseTcp(const uint8_t* ip, std::size_t n, TSegment& segment)
{
    if (n < 1)
        return false;
    const int version = ip[0] >> 4;
    const uint8_t* tcp = nullptr;
    std::size_t tcpSize = 0;
    if (version == 4) {
        if (n < 20)
            return false;
        const std::size_t header = (ip[0] & 15) * 4u;
        // The packet's own length counts, not the captured one, because short Ethernet frames are
        // padded: of 46 bytes with a total of 40, the last 6 are padding and would otherwise enter
        // the stream as data. In the fragment test below, 0x3FFF covers the more-fragments bit and
        // the offset but leaves out don't-fragment, which is allowed.
        const std::size_t total = Be16(ip + 2);
        // A fragment carries no whole segment; Modbus never needs them.
        if (header < 20 || total < header || total > n || ip[9] != 6 || (Be16(ip + 6) & 0x3FFF) != 0)
            return false;
        std::memcpy(segment.Source.Address.data() + 12, ip + 12, 4);
        std::memcpy(segment.Destination.Address.data() + 12, ip + 16, 4);
        segment.Source.Address[10] = segment.Source.Address[11] = 0xFF;
        segment.Destination.Address[10] = segment.Destination.Address[11] = 0xFF;
        tcp = ip + header;
        tcpSize = total - header;
    } else if (version == 6) {
        if (n < 40)
            return false;
        const std::size_t total = 40 + Be16(ip + 4);
        if (total > n)
            return false;
        std::memcpy(segment.Source.Address.data(), ip + 8, 16);
        std::memcpy(segment.Destination.Address.data(), ip + 24, 16);
        uint8_t next = ip[6];
        std::size_t at = 40;
        // Extension headers before TCP; a fragment is skipped like an IPv4 one.
        while (next == 0 || next == 43 || next == 60) {
            // An extension header is at least 8 bytes, so this makes its next-header and length
            // bytes readable. The length counts further units of 8: a value of 0 moves on by 8
            // bytes, 2 by 24.
            if (total < at + 8)
                return false;
            next = ip[at];
            at += (ip[at + 1] + 1u) * 8;
        }
        // The last extension header's length may point past the packet; without this test the
        // subtraction below would wrap to a huge size.
        if (next != 6 || at > total)
            return false;
        tcp = ip + at;
        tcpSize = total - at;
    } else {
        return false;
    }
    if (tcpSize < 20)
        return false;
    // The header length is in 32-bit words: 5 means 20 bytes and no options, 8 means 32 bytes with
    // 12 of options.
    const std::size_t offset = (tcp[12] >> 4) * 4u;
    if (offset < 20 || offset > tcpSize)
        return false;
    segment.Source.Port = Be16(tcp);
    segment.Destination.Port = Be16(tcp + 2);
    segment.Sequence = Be32(tcp + 4);
    segment.Fin = tcp[13] & 0x01;
    segment.Syn = tcp[13] & 0x02;
    segment.Rst = tcp[13] & 0x04;
    segment.Payload = tcp + offset;
    segment.PayloadSize = tcpSize - offset;
    return true;
}

std::string EndpointText(const TEndpoint& e)
{
    const auto& a = e.Address;
    const bool v4 = std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; }) && a[10] == 0xFF &&
                    a[11] == 0xFF;
    char address[INET6_ADDRSTRLEN] = {};
    inet_ntop(v4 ? AF_INET : AF_INET6, v4 ? a.data() + 12 : a.data(), address, sizeof address);
    return (v4 ? std::string(address) : "[" + std::string(address) + "]") + ":" + std::to_string(e.Port);
}

// One direction of a connection: bytes given to its framer in sequence order.
struct THalf {
    // False until a SYN or the first payload has fixed where this direction's numbering begins;
    // Next means nothing before that.
    bool Started = false;
    // Sequence number of the next byte the framer is to get; everything before it has been fed or
    // given up.
    uint32_t Next = 0;
    struct THeld {
        std::string Bytes;
        int64_t Wall = 0;
    };
    std::map<uint32_t, THeld> Held;   // by sequence number, ahead of Next
    std::unique_ptr<THvsSniffFramer> Framer;
};

struct TConnection {
    uint32_t Stream = 0;
    TEndpoint Client, Server;
    uint8_t Medium = mdTcp;
    bool Tls = false;
    // This flag and MidStream hold their notes to one per connection, however many segments would
    // call for them.
    bool TlsNamed = false;
    bool MidStream = false;
    THalf ToServer, ToClient;
};

class TReader {
public:
    TReader(const TCaptureReadOptions& options, TCaptureReadResult& result,
            const std::function<void(const TSniffExchange&)>& onExchange)
        : Options(options), Result(result), OnExchange(onExchange), Pairer(PairerConfig(options))
    {}

    void Packet(int64_t wall, const uint8_t* data, std::size_t size, int link)
    {
        ++Result.Packets;
        // Requests the capture's clock has left unanswered too long: no answer, so the
        // exchanges behind them go out instead of waiting for the end of the file.
        if (wall - LastExpiry >= 100000) {
            LastExpiry = wall;
            Pairer.Idle(wall);
            TakeExchanges();
        }
        const uint8_t* ip = nullptr;
        std::size_t ipSize = 0;
        TSegment segment;
        if (!PeelLink(link, data, size, ip, ipSize) || !ParseTcp(ip, ipSize, segment)) {
            ++Result.Ignored;
            return;
        }
        // A segment belongs to the traffic when either end uses one of the configured ports, so
        // answers are found as well as requests.
        const uint16_t server = ServerPort(segment);
        if (server == 0) {
            ++Result.Ignored;
            return;
        }
        // With a server port of 502, a segment from 50000 to 502 goes to the server and one from
        // 502 to 50000 to the client. Swapping the ends for the second gives both the same
        // connection key.
        const bool toServer = segment.Destination.Port == server;
        const TEndpoint client = toServer ? segment.Source : segment.Destination;
        const TEndpoint serverEnd = toServer ? segment.Destination : segment.Source;
        TConnection& c = Connection(client, serverEnd, server);
        if (c.Tls) {
            // Segments without payload, such as the opening handshake, are passed over, so the
            // frame that names the connection holds actual bytes.
            if (segment.PayloadSize > 0 && !c.TlsNamed)
                NameTls(c, segment, wall);
            return;
        }
        // Delivery comes before the FIN test because the closing segment may itself carry the last
        // data.
        Deliver(c, toServer ? c.ToServer : c.ToClient, segment, wall);
        if (segment.Fin || segment.Rst) {
            THalf& half = toServer ? c.ToServer : c.ToClient;
            if (half.Framer)
                half.Framer->Finish();
            Drain(half);
        }
    }

    void Finish()
    {
        // Each direction is emptied completely before the pairer finishes: skipping holes and
        // finishing the framers can still produce frames, and the pairer needs them to settle its
        // last exchanges.
        for (auto& [key, c] : Connections)
            for (THalf* half : {&c.ToServer, &c.ToClient}) {
                if (!half->Held.empty())
                    Result.Notes.push_back(EndpointText(c.Client) + " - " + EndpointText(c.Server) +
                                           ": bytes missing from the capture; the frames around them are noise");
                while (!half->Held.empty())
                    SkipHole(*half);
                if (half->Framer)
                    half->Framer->Finish();
                Drain(*half);
            }
        Pairer.Finish();
        TakeExchanges();
    }

private:
    static TSniffConfig PairerConfig(const TCaptureReadOptions& options)
    {
        TSniffConfig config;
        config.Medium = mdTcp;
        config.AnswerTimeoutMicros = options.AnswerTimeoutMicros;
        return config;
    }

    uint16_t ServerPort(const TSegment& s) const
    {
        // The order is a priority: if both ports of a segment are configured, the first match in
        // this list is taken as the server's. Zero switches a port off and is also the result for
        // no match.
        for (uint16_t port : {Options.TcpPort, Options.RtuOverTcpPort, Options.TlsPort})
            if (port != 0 && (s.Destination.Port == port || s.Source.Port == port))
                return port;
        return 0;
    }

    TConnection& Connection(const TEndpoint& client, const TEndpoint& server, uint16_t port)
    {
        const auto key = std::make_pair(client, server);
        auto found = Connections.find(key);
        if (found != Connections.end())
            return found->second;
        // Nothing is ever erased from this map, and a std::map does not move its elements when
        // others are added, so the pointer kept in ByStream stays valid for the reader's life.
        // Stream numbers start at 1.
        TConnection& c = Connections[key];
        c.Stream = uint32_t(++Result.Connections);
        ByStream[c.Stream] = &c;
        c.Client = client;
        c.Server = server;
        c.Tls = port == Options.TlsPort;
        c.Medium = port == Options.RtuOverTcpPort ? uint8_t(mdRtuOverTcp) : uint8_t(mdTcp);
        // Each direction has its own framer, because the two byte streams are independent. The
        // port has already settled which side asks, so the direction is fixed here rather than
        // worked out from the bytes.
        for (auto [half, direction] : {std::pair{&c.ToServer, sdRequest}, std::pair{&c.ToClient, sdAnswer}}) {
            TSniffConfig config;
            config.Medium = c.Medium;
            config.Direction = direction;
            config.AnswerTimeoutMicros = Options.AnswerTimeoutMicros;
            half->Framer = std::make_unique<THvsSniffFramer>(config);
            half->Framer->SetStream(c.Stream);
        }
        return c;
    }

    void NameTls(TConnection& c, const TSegment& segment, int64_t wall)
    {
        c.TlsNamed = true;
        TSniffFrame frame;
        frame.Stream = c.Stream;
        frame.Medium = mdTcp;
        frame.Direction = sdNoise;
        frame.ChecksumOk = false;
        frame.Flags = sfTls;
        // A sample of at most 16 bytes is kept. The frame is marked as noise, so the pcap writer
        // passes over it.
        frame.Wire.assign(reinterpret_cast<const char*>(segment.Payload),
                          std::min<std::size_t>(segment.PayloadSize, 16));
        frame.Binary = frame.Wire;
        frame.FirstMicros = frame.LastMicros = wall;
        Result.Notes.push_back(EndpointText(c.Client) + " - " + EndpointText(c.Server) +
                               ": Modbus/TCP Security (TLS), not decoded");
        Add(frame);
    }

    void Deliver(TConnection& c, THalf& half, const TSegment& s, int64_t wall)
    {
        uint32_t sequence = s.Sequence;
        // A SYN uses up one sequence number: with 999 in the SYN, the first data byte is 1000.
        // Data carried by the SYN itself starts there too, hence the same step for the local
        // number.
        if (s.Syn) {
            half.Started = true;
            half.Next = sequence + 1;
            sequence += 1;
        }
        // Bare acknowledgements end here, before they could start a direction or count as a
        // retransmission.
        if (s.PayloadSize == 0)
            return;
        if (!half.Started) {
            // The capture began after this connection opened.
            half.Started = true;
            half.Next = sequence;
            if (!c.MidStream) {
                c.MidStream = true;
                Result.Notes.push_back(EndpointText(c.Client) + " - " + EndpointText(c.Server) +
                                       ": the capture began in the middle of this connection");
            }
        }
        std::string_view data(reinterpret_cast<const char*>(s.Payload), s.PayloadSize);
        // With Next at 1000, a segment at 990 is 10 behind: 10 bytes or fewer are dropped whole,
        // while 30 bytes lose their first 10 and the other 20 go on as if sent at 1000. The signed
        // difference keeps this right when the numbers wrap.
        const int32_t behind = SeqDiff(half.Next, sequence);
        if (behind > 0) {
            // All or part of it was seen before: a retransmission.
            ++Result.Retransmissions;
            if (std::size_t(behind) >= data.size())
                return;
            data.remove_prefix(std::size_t(behind));
            sequence = half.Next;
        }
        if (sequence != half.Next) {
            // A new entry starts empty and is filled at once, as data has at least one byte here.
            // If the same number arrives again, the longer copy stays, so a short resend cannot
            // cut what is already held.
            auto& held = half.Held[sequence];
            if (held.Bytes.size() < data.size())
                held = {std::string(data), wall};
            // The 65th held segment gives up the hole, which bounds the memory a lost packet can
            // cost.
            if (half.Held.size() > HeldSegmentLimit)
                SkipHole(half);
        } else {
            Feed(half, data, wall);
        }
        // Segments that were ahead of a hole now filled.
        while (!half.Held.empty()) {
            auto first = half.Held.begin();
            const int32_t ahead = SeqDiff(first->first, half.Next);
            if (ahead > 0)
                break;
            THalf::THeld held = std::move(first->second);
            half.Held.erase(first);
            // A held segment may overlap what has arrived since. With Next at 1020 and 30 bytes
            // held at 1010, the first 10 are skipped, 20 are fed and Next becomes 1040; one that
            // ends at or before Next is dropped.
            if (std::size_t(-ahead) >= held.Bytes.size()) {
                ++Result.Retransmissions;
                continue;
            }
            Feed(half, std::string_view(held.Bytes).substr(std::size_t(-ahead)), held.Wall);
        }
        Drain(half);
    }

    void Feed(THalf& half, std::string_view data, int64_t wall)
    {
        half.Framer->Feed(data, wall);
        // Unsigned addition wraps as TCP numbering does: 0xFFFFFFF0 plus 32 bytes gives 0x10.
        half.Next += uint32_t(data.size());
    }

    // A hole that will not be filled: what is held before it goes out, the stream restarts at
    // the first segment after it.
    void SkipHole(THalf& half)
    {
        // Held must not be empty; both callers see to that. The framer hears of the gap before it
        // gets the bytes from beyond it, or it would take them as a continuation of those before.
        auto first = half.Held.begin();
        half.Framer->Discontinuity();
        half.Next = first->first;
        THalf::THeld held = std::move(first->second);
        half.Held.erase(first);
        Feed(half, held.Bytes, held.Wall);
    }

    void Drain(THalf& half)
    {
        if (!half.Framer)
            return;
        for (TSniffFrame& frame : half.Framer->TakeFrames()) {
            // The answer's framer hears of each request: what it held is complete, and goes to
            // the pairer before the request; its next answer is read against this request.
            TConnection* c = frame.Direction == sdRequest ? ConnectionOf(frame.Stream) : nullptr;
            if (c && &half == &c->ToServer && c->ToClient.Framer) {
                c->ToClient.Framer->HeardRequest(frame);
                for (TSniffFrame& held : c->ToClient.Framer->TakeFrames())
                    Add(held);
            }
            Add(frame);
        }
        TakeExchanges();
    }

    TConnection* ConnectionOf(uint32_t stream)
    {
        const auto found = ByStream.find(stream);
        return found == ByStream.end() ? nullptr : found->second;
    }

    void Add(TSniffFrame& frame)
    {
        // The pairer comes first because the frame is moved away afterwards. With a callback set,
        // frames are not kept, so a long capture does not pile up in memory.
        Pairer.Add(frame);
        if (!OnExchange)
            Result.Frames.push_back(std::move(frame));
    }

    void TakeExchanges()
    {
        for (TSniffExchange& e : Pairer.TakeExchanges()) {
            // Counted before the exchange is handed on or moved from, so the statistics are
            // complete in both modes.
            Result.Stats.Add(e);
            if (OnExchange)
                OnExchange(e);
            else
                Result.Exchanges.push_back(std::move(e));
        }
    }

    // The options, the result and the callback are held by reference and must outlive the reader;
    // within ReadCaptureFile they are its own arguments.
    const TCaptureReadOptions& Options;
    TCaptureReadResult& Result;
    const std::function<void(const TSniffExchange&)>& OnExchange;
    THvsSniffPairer Pairer;
    std::map<std::pair<TEndpoint, TEndpoint>, TConnection> Connections;
    std::map<uint32_t, TConnection*> ByStream;
    // Far enough back that the first packet triggers an expiry, yet only half the minimum, so that
    // subtracting it from a capture time does not overflow.
    int64_t LastExpiry = INT64_MIN / 2;
};

// A file of the listener's own records: each record one frame as heard on the line.
void ReadSerialRecords(pcap_t* handle, int link, const TCaptureReadOptions& options, TCaptureReadResult& result,
                       const std::function<void(const TSniffExchange&)>& onExchange)
{
    TSniffConfig config;
    config.Medium = link == PcapLinkAscii ? uint8_t(mdAscii) : uint8_t(mdRtu);
    config.BaudRate = options.BaudRate;
    config.BitsPerCharacter = options.BitsPerCharacter;
    config.AnswerTimeoutMicros = options.AnswerTimeoutMicros;
    THvsSniffer sniffer(config);
    const TSniffMicros c = SniffCharacterMicros(config);
    // Frames are taken even when a callback is set and they are then dropped; otherwise they would
    // gather in the sniffer. Running this after each record lets exchanges out as they are
    // decided.
    const auto take = [&] {
        for (TSniffFrame& f : sniffer.TakeFrames())
            if (!onExchange)
                result.Frames.push_back(std::move(f));
        for (TSniffExchange& e : sniffer.TakeExchanges()) {
            result.Stats.Add(e);
            if (onExchange)
                onExchange(e);
            else
                result.Exchanges.push_back(std::move(e));
        }
    };
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(handle, &header, &data) == 1) {
        ++result.Packets;
        // Seconds and microseconds are joined into one count; a record of 8 bytes is then fed with
        // this time plus 8 character times.
        const int64_t first = int64_t(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        // The record's time is its first character; the framer wants the last one's end.
        sniffer.Feed(std::string_view(reinterpret_cast<const char*>(data), header->caplen),
                     first + TSniffMicros(header->caplen) * c);
        take();
    }
    sniffer.Finish();
    take();
}

}   // namespace

bool ReadCaptureFile(const std::string& path, const TCaptureReadOptions& options, TCaptureReadResult& result,
                     const std::function<void(const TSniffExchange&)>& onExchange)
{
    // Clears what an earlier read left, so a result object can be used again and its counters
    // start at zero.
    result = TCaptureReadResult{};
    char error[PCAP_ERRBUF_SIZE] = {};
    // Microseconds are asked for whatever the file holds; libpcap scales nanosecond files down, so
    // tv_usec can be used as it is.
    pcap_t* handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error);
    if (!handle) {
        result.Error = std::string("cannot read ") + path + ": " + error;
        return false;
    }
    const int link = pcap_datalink(handle);
    if (link == PcapLinkRtu || link == PcapLinkAscii) {
        ReadSerialRecords(handle, link, options, result, onExchange);
        pcap_close(handle);
        return true;
    }
    if (!PeelLinkKnown(link)) {
        result.Error = path + ": link type " + std::to_string(link) + " (" +
                       (pcap_datalink_val_to_name(link) ? pcap_datalink_val_to_name(link) : "unknown") +
                       ") carries no traffic this reader knows";
        pcap_close(handle);
        return false;
    }
    TReader reader(options, result, onExchange);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int status = 0;
    // Both the end of the file and a damaged record leave this loop. The captured length is passed
    // on, not the original one, since only those bytes are present.
    while ((status = pcap_next_ex(handle, &header, &data)) == 1)
        reader.Packet(int64_t(header->ts.tv_sec) * 1000000 + header->ts.tv_usec, data, header->caplen, link);
    // Damage is a note and not a failure: the packets before it are still finished and returned.
    // The text belongs to the handle and is copied before the handle is closed.
    if (status == PCAP_ERROR)
        result.Notes.push_back(std::string("the file ends in a damaged record: ") + pcap_geterr(handle));
    reader.Finish();
    pcap_close(handle);
    return true;
}
