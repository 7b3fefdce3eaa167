// Classic pcap export of the listener's frames (see HvsCaptureFiles.h).
#include "HvsCaptureFiles.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Writes frames to a temporary file beside the target and gives it the final name only once all
// data is on disk. Open sets up the libpcap handle and the file, Write adds one record per
// accepted frame, and Close flushes, syncs and renames; WritePcapFile runs the three for a whole
// list. A set Dumper means a file is open, and Write and Close refuse without it. A writer
// destroyed before Close removes its temporary file, so an abandoned export leaves the target as
// it was. The last functions choose and build the text lines for exchanges.
THvsPcapWriter::~THvsPcapWriter()
{
    if (Dumper) {
        pcap_dump_close(static_cast<pcap_dumper_t*>(Dumper));
        std::remove(TemporaryPath.c_str());
    }
    if (Dead)
        pcap_close(static_cast<pcap_t*>(Dead));
}

bool THvsPcapWriter::Open(const std::string& path, uint8_t medium, const TSniffClockAnchor& anchor, std::string& error)
{
    if (Dumper) {
        error = "a capture file is already open";
        return false;
    }
    // Whatever is not ASCII becomes RTU, so the link type is one of just two values.
    Medium = medium == mdAscii ? uint8_t(mdAscii) : uint8_t(mdRtu);
    Anchor = anchor;
    Path = path;
    Count = 0;
    Failed = false;
    Dead = pcap_open_dead_with_tstamp_precision(Medium == mdAscii ? PcapLinkAscii : PcapLinkRtu, 65535,
                                                PCAP_TSTAMP_PRECISION_MICRO);
    if (!Dead) {
        error = "libpcap could not make a capture handle";
        return false;
    }
    // Written beside its final name and renamed at the end, so no reader ever sees half a file.
    std::string name = path + ".XXXXXX";
    // mkstemp puts the real name into this string in place, and the later calls rely on that.
    // Sharing the target's directory keeps the final rename within one file system.
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // An exported capture is an ordinary document of the user's, not a private file.
    const mode_t mask = umask(0);
    umask(mask);
    // mkstemp creates the file for its owner alone; with a mask of 022 this opens it up to 0644.
    fchmod(fd, 0666 & ~mask);
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        std::remove(name.c_str());
        return false;
    }
    Dumper = pcap_dump_fopen(static_cast<pcap_t*>(Dead), file);
    if (!Dumper) {
        error = "cannot write " + path + ": " + pcap_geterr(static_cast<pcap_t*>(Dead));
        std::fclose(file);
        std::remove(name.c_str());
        return false;
    }
    TemporaryPath = name;
    return true;
}

bool THvsPcapWriter::Write(const TSniffFrame& frame)
{
    if (!Dumper || frame.Direction == sdNoise || frame.Wire.empty())
        return false;
    // RTU frames carried over TCP count as RTU here and are accepted; Modbus TCP frames, which
    // would be mapped the same way, are turned away by the next test.
    const uint8_t medium = frame.Medium == mdAscii ? uint8_t(mdAscii) : uint8_t(mdRtu);
    if (medium != Medium || frame.Medium == mdTcp)
        return false;
    // A frame without a time gets the anchor's own moment.
    const int64_t wall = Anchor.Wall(frame.FirstMicros == SniffNoTime ? Anchor.MonotonicMicros : frame.FirstMicros);
    pcap_pkthdr header{};
    header.ts.tv_sec = time_t(wall / 1000000);
    header.ts.tv_usec = suseconds_t(wall % 1000000);
    // Division rounds toward zero, so times before 1970 leave a negative rest: -1 gives 0 s and -1
    // us, corrected to -1 s and 999999 us.
    if (header.ts.tv_usec < 0) {
        header.ts.tv_usec += 1000000;
        --header.ts.tv_sec;
    }
    header.caplen = header.len = bpf_u_int32(frame.Wire.size());
    pcap_dump(static_cast<u_char*>(Dumper), &header, reinterpret_cast<const u_char*>(frame.Wire.data()));
    ++Count;
    return true;
}

bool THvsPcapWriter::Close(std::string& error)
{
    if (!Dumper) {
        error = "no capture file is open";
        return false;
    }
    auto* dumper = static_cast<pcap_dumper_t*>(Dumper);
    // pcap_dump returns no status, so a full disk shows up through the flush, the stream's error
    // flag and the sync. All three need the stream and so come before the dumper is closed.
    bool ok = pcap_dump_flush(dumper) == 0;
    FILE* file = pcap_dump_file(dumper);
    ok = ok && std::ferror(file) == 0 && ::fsync(fileno(file)) == 0;
    pcap_dump_close(dumper);
    Dumper = nullptr;
    pcap_close(static_cast<pcap_t*>(Dead));
    Dead = nullptr;
    // After a failed write the rename is not tried, and a file already under the final name stays
    // untouched.
    if (!ok || std::rename(TemporaryPath.c_str(), Path.c_str()) != 0) {
        error = "cannot write " + Path + ": " + std::strerror(errno);
        std::remove(TemporaryPath.c_str());
        return false;
    }
    return true;
}

bool WritePcapFile(const std::string& path, const std::vector<TSniffFrame>& frames, const TSniffClockAnchor& anchor,
                   std::string& error)
{
    // Also the choice for an empty list or one of noise alone, which gives a valid file with no
    // records. In a mixed list the first real frame decides, and frames of the other medium are
    // left out.
    uint8_t medium = mdRtu;
    for (const TSniffFrame& frame : frames)
        if (frame.Direction != sdNoise) {
            medium = frame.Medium;
            break;
        }
    THvsPcapWriter writer;
    if (!writer.Open(path, medium, anchor, error))
        return false;
    for (const TSniffFrame& frame : frames)
        writer.Write(frame);
    return writer.Close(error);
}

bool ParseExchangeFormat(const std::string& text, TExchangeFormat& format)
{
    // The match is exact and case-sensitive; on false the caller's format keeps its value.
    if (text == "trace")
        format = efTrace;
    else if (text == "json")
        format = efJson;
    else if (text == "csv")
        format = efCsv;
    else
        return false;
    return true;
}

std::string ExchangeHeader(TExchangeFormat format) { return format == efCsv ? SniffCsvHeader() + "\n" : std::string(); }

std::string ExchangeLine(TExchangeFormat format, const TSniffExchange& exchange, const TSniffClockAnchor& anchor)
{
    switch (format) {
    case efJson: return SniffExchangeJson(exchange, anchor) + "\n";
    case efCsv: return SniffExchangeCsv(exchange, anchor) + "\n";
    case efTrace: break;
    }
    return SniffExchangeTrace(exchange, anchor) + "\n";
}
