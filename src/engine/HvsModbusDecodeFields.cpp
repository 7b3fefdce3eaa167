// The field decoder: every byte of a frame named (see HvsModbusDecode.h).
#include "HvsModbusDecode.h"
#include "HvsShared.h"

#include <cctype>
#include <cstdio>

namespace {

// Turns the raw bytes of one Modbus frame into named fields, a one-line summary and a verdict on
// its layout, and turns typed hex text into such bytes. DecodeModbusFrame strips header and
// checksum with Unwrap, settles the direction, then lets one TFieldReader walk the PDU through
// RequestFields or AnswerFields. They all write into the same TDecodedFrame, where the first
// problem noted is the one kept, so the order of the checks decides which message is seen.
// GuessMedium and ParseFrameText help when the medium is not given or the frame comes as text;
// DecodedFrameLines lays out the result for display.
std::string Hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

// The mask limits the text to six characters and the terminator, which fits the buffer of 8.
std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

// Decimal first, hex behind it: 10 becomes "10 (0x0A)" as a byte and "10 (0x000A)" as a word.
std::string Number(unsigned value, bool word)
{
    return std::to_string(value) + " (" + (word ? Hex4(value) : Hex2(value)) + ")";
}

// Writes the lowest bit first, the reverse of usual binary notation, because Modbus packs the
// first coil of a byte into its lowest bit. 0x05 gives "10100000": the first and third coils are
// on.
std::string Bits(uint8_t value)
{
    std::string text;
    for (int bit = 0; bit < 8; ++bit)
        text += (value >> bit) & 1 ? '1' : '0';
    return text;
}

// Numbers without an entry keep their value in the text, so 9 gives "Sub-function 9".
std::string SubFunctionName(unsigned sub)
{
    switch (sub) {
    case 0: return "Return Query Data";
    case 1: return "Restart Communications Option";
    case 2: return "Return Diagnostic Register";
    case 3: return "Change ASCII Input Delimiter";
    case 4: return "Force Listen Only Mode";
    case 10: return "Clear Counters and Diagnostic Register";
    case 11: return "Return Bus Message Count";
    case 12: return "Return Bus Communication Error Count";
    case 13: return "Return Bus Exception Error Count";
    case 14: return "Return Server Message Count";
    case 15: return "Return Server No Response Count";
    case 16: return "Return Server NAK Count";
    case 17: return "Return Server Busy Count";
    case 18: return "Return Bus Character Overrun Count";
    case 20: return "Clear Overrun Counter and Flag";
    default: return "Sub-function " + std::to_string(sub);
    }
}

// Ids above 6 have no name here and are shown in hex, such as "Object 0x80".
std::string ObjectName(unsigned id)
{
    switch (id) {
    case 0: return "VendorName";
    case 1: return "ProductCode";
    case 2: return "MajorMinorRevision";
    case 3: return "VendorUrl";
    case 4: return "ProductName";
    case 5: return "ModelName";
    case 6: return "UserApplicationName";
    default: return "Object " + Hex2(id);
    }
}

// Reads the fields of a PDU one after another; a read past the end names the shortfall once.
class TFieldReader {
public:
    // Position and End are offsets into the whole of Frame.Binary, not into the PDU, so the offset
    // stored with a field points straight at its bytes in the frame. The range given must lie
    // inside Binary, because reads are checked against End alone.
    TFieldReader(TDecodedFrame& frame, std::size_t pduOffset, std::size_t pduSize)
        : Frame(frame), Position(pduOffset), End(pduOffset + pduSize)
    {}

    // The comparison comes before the subtraction because both values are unsigned and a Position
    // beyond End would wrap to a huge count.
    std::size_t Left() const { return Position < End ? End - Position : 0; }

    // On a short frame value keeps what the caller put there, which is why callers start their
    // variables at 0. A non-empty shown replaces the usual number text.
    bool Byte(const std::string& name, unsigned& value, std::string shown = {})
    {
        if (!Need(1, name))
            return false;
        value = uint8_t(Frame.Binary[Position]);
        Add(name, shown.empty() ? Number(value, false) : shown, 1);
        return true;
    }
    bool Byte(const std::string& name)
    {
        unsigned ignored = 0;
        return Byte(name, ignored);
    }
    bool Word(const std::string& name, unsigned& value)
    {
        if (!Need(2, name))
            return false;
        // The high byte comes first on the wire, as Modbus sends its data words.
        value = MakeWord(uint8_t(Frame.Binary[Position]), uint8_t(Frame.Binary[Position + 1]));
        Add(name, Number(value, true), 2);
        return true;
    }
    bool Word(const std::string& name)
    {
        unsigned ignored = 0;
        return Word(name, ignored);
    }
    // A word shown with its own text.
    bool Named(const std::string& name, unsigned size, const std::string& shown)
    {
        if (!Need(size, name))
            return false;
        Add(name, shown, size);
        return true;
    }
    // Looks at the next word without consuming it, so a caller can choose the text before
    // recording the field with Named. Too few bytes give 0, the same as a real zero; the Named
    // call that follows is what reports the shortfall.
    unsigned PeekWord() const
    {
        return Left() >= 2 ? MakeWord(uint8_t(Frame.Binary[Position]), uint8_t(Frame.Binary[Position + 1])) : 0;
    }
    unsigned PeekByte() const { return Left() >= 1 ? uint8_t(Frame.Binary[Position]) : 0; }
    bool Bytes(const std::string& name, std::size_t count, bool text = false)
    {
        // Nothing to read counts as success and adds no field, so a request without data does not
        // get an empty "Data" line.
        if (count == 0)
            return true;
        if (!Need(count, name))
            return false;
        const std::string value = Frame.Binary.substr(Position, count);
        std::string shown = SniffHex(value);
        if (text) {
            std::string printable;
            // Unprintable bytes become dots in the quoted text; the hex behind it still shows
            // their values. The cast matters because isprint is undefined for negative char
            // values.
            for (char c : value)
                printable += std::isprint(uint8_t(c)) ? c : '.';
            shown = "\"" + printable + "\" (" + shown + ")";
        }
        Add(name, shown, count);
        return true;
    }
    // Labels each byte with the offsets of the bits it holds, counted from the starting address
    // and not as absolute addresses. Ten coils take two bytes, shown as 0-7 and 8-15, with the
    // unused high bits of the second one shown too.
    void BitBytes(const std::string& what, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (!Need(1, what))
                return;
            const uint8_t value = uint8_t(Frame.Binary[Position]);
            Add(what + " " + std::to_string(8 * i) + "-" + std::to_string(8 * i + 7),
                Hex2(value) + " (" + Bits(value) + ", first bit left)", 1);
        }
    }
    // The count often comes from the frame itself and may claim far more than is there; stopping
    // at the first failed word ends the loop early.
    void Registers(const std::string& what, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (!Word(what + " " + std::to_string(i)))
                return;
    }
    // What is left over after the layout.
    void Rest()
    {
        if (Left() == 0)
            return;
        // Taken before Bytes runs, since that moves Position to End and Left would then be 0.
        const std::size_t extra = Left();
        Bytes("Extra bytes", extra);
        Problem(std::to_string(extra) + " byte" + (extra == 1 ? "" : "s") + " more than the layout holds");
    }
    // Keeps the first problem and drops later ones, as those are often just consequences of it.
    void Problem(const std::string& text)
    {
        if (Frame.Problem.empty())
            Frame.Problem = text;
    }

private:
    // Every read goes through this check. On a shortfall Position jumps to End, so later reads of
    // one byte or more fail as well and Rest finds no extra bytes. That is why the layout
    // functions can ignore the results and simply run on to their summary.
    bool Need(std::size_t count, const std::string& name)
    {
        if (Left() >= count)
            return true;
        Problem("too short: " + name + " missing");
        Position = End;
        return false;
    }
    void Add(const std::string& name, const std::string& value, std::size_t size)
    {
        // The field must be stored before Position moves on, because it records where its bytes
        // start.
        Frame.Fields.push_back({name, value, Position, size});
        Position += size;
    }

    // Held by reference, so the frame must outlive the reader. Fields and Problem are written
    // straight into it.
    TDecodedFrame& Frame;
    std::size_t Position;
    std::size_t End;
};

// Reads the data behind the function code, which the caller has already consumed, and appends the
// key values to summary. Function 3 with address 0 and quantity 10 adds ": 10 registers from 0".
// AnswerFields also calls this for answers that share the request's layout.
void RequestFields(TFieldReader& in, uint8_t function, std::string& summary)
{
    unsigned address = 0, quantity = 0, count = 0;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
        const std::string what = function == 1 ? "coil" : function == 2 ? "input" : "register";
        in.Word("Starting address", address);
        in.Word("Quantity of " + what + "s", quantity);
        summary += ": " + std::to_string(quantity) + " " + what + (quantity == 1 ? "" : "s") + " from " +
                   std::to_string(address);
        break;
    }
    case 5: {
        in.Word("Output address", address);
        // Peeked first because the state text has to be ready before Named consumes the two bytes.
        const unsigned value = in.PeekWord();
        const std::string state = value == 0xFF00 ? "ON" : value == 0 ? "OFF" : "not a coil value";
        in.Named("Output value", 2, Hex4(value) + " " + state);
        if (value != 0xFF00 && value != 0)
            in.Problem("a coil value is 0xFF00 or 0x0000");
        summary += ": coil " + std::to_string(address) + " " + state;
        break;
    }
    case 6: {
        unsigned value = 0;
        in.Word("Register address", address);
        in.Word("Register value", value);
        summary += ": register " + std::to_string(address) + " = " + std::to_string(value);
        break;
    }
    case 8: {
        // The sub-function picks the text for both the field and the summary; whatever follows it
        // is shown as plain data.
        const unsigned sub = in.PeekWord();
        in.Named("Sub-function", 2, Number(sub, true) + " " + SubFunctionName(sub));
        in.Bytes("Data", in.Left());
        summary += ": " + SubFunctionName(sub);
        break;
    }
    case 15:
    case 16: {
        const bool coils = function == 15;
        in.Word("Starting address", address);
        in.Word(coils ? "Quantity of outputs" : "Quantity of registers", quantity);
        in.Byte("Byte count", count);
        // The byte count sets how much is read, not the quantity, so the fields follow what the
        // frame says it carries.
        if (coils)
            in.BitBytes("Outputs", count);
        else
            in.Registers("Register", count / 2);
        summary += ": " + std::to_string(quantity) + (coils ? " coils" : " registers") + " from " +
                   std::to_string(address);
        // Coils are packed eight to a byte and rounded up, so 10 coils need (10 + 7) / 8 = 2
        // bytes; 10 registers need 20. If the data ran short above, that message stays instead of
        // this one.
        if (count != (coils ? (quantity + 7) / 8 : 2 * quantity))
            in.Problem("byte count does not match the quantity");
        break;
    }
    case 20:
    case 21: {
        in.Byte("Byte count", count);
        // A group header is 7 bytes: type 1, file 2, record 2, length 2. Every pass consumes at
        // least these, so the loop ends, and a tail shorter than a header is left for Rest to
        // report.
        for (int group = 1; in.Left() >= 7; ++group) {
            const std::string n = " " + std::to_string(group);
            unsigned length = 0;
            in.Byte("Reference type" + n);
            in.Word("File number" + n);
            in.Word("Record number" + n);
            in.Word("Record length" + n, length);
            // In a request, only function 21 carries the record's words behind the header;
            // function 20 just names what to read.
            if (function == 21)
                in.Registers("Record" + n + " word", length);
        }
        break;
    }
    case 22:
        in.Word("Reference address", address);
        in.Word("And mask");
        in.Word("Or mask");
        summary += ": register " + std::to_string(address);
        break;
    case 23: {
        unsigned writeAddress = 0, writeQuantity = 0;
        in.Word("Read starting address", address);
        in.Word("Quantity to read", quantity);
        in.Word("Write starting address", writeAddress);
        in.Word("Quantity to write", writeQuantity);
        in.Byte("Write byte count", count);
        // The byte count covers two bytes per register, so 6 bytes are read as 3 registers.
        in.Registers("Write register", count / 2);
        summary += ": read " + std::to_string(quantity) + " from " + std::to_string(address) + ", write " +
                   std::to_string(writeQuantity) + " from " + std::to_string(writeAddress);
        break;
    }
    case 24:
        in.Word("FIFO pointer address", address);
        summary += ": FIFO at " + std::to_string(address);
        break;
    case 43: {
        unsigned mei = 0;
        in.Byte("MEI type", mei);
        // MEI type 14 is Read Device Identification, the only type laid out here; data of other
        // types is shown undivided.
        if (mei == 14) {
            in.Byte("Read device ID code");
            in.Byte("Object ID");
            summary += ": Read Device Identification";
        } else {
            in.Bytes("MEI data", in.Left());
        }
        break;
    }
    // Functions without request data end up here too and add no field, because Bytes ignores a
    // count of 0.
    default: in.Bytes("Data", in.Left()); break;
    }
}

// Answers carry other fields than requests for many functions, so reading one with the wrong
// layout usually leaves bytes over or runs short. DecodeModbusFrame uses that to tell the two
// apart.
void AnswerFields(TFieldReader& in, uint8_t function, std::string& summary)
{
    unsigned count = 0, value = 0;
    switch (function) {
    case 1:
    case 2:
        in.Byte("Byte count", count);
        in.BitBytes(function == 1 ? "Coils" : "Inputs", count);
        summary += ": " + std::to_string(count) + " bytes of bits";
        break;
    case 3:
    case 4:
    case 23:
        in.Byte("Byte count", count);
        in.Registers("Register", count / 2);
        // An odd count leaves half a register. With a count of 5, two registers are read and the
        // fifth byte becomes an extra byte, but this message is noted first and so is the one
        // kept.
        if (count % 2)
            in.Problem("odd byte count for registers");
        summary += ": " + std::to_string(count / 2) + (count == 2 ? " register" : " registers");
        break;
    case 5:
    case 6:
    case 8:
    case 21:
    // These answers have the same layout as their request, so the request reader does the work and
    // writes the same kind of summary.
    case 22: RequestFields(in, function, summary); break;
    case 7: in.Byte("Output data", value); break;
    case 11:
        in.Word("Status", value);
        in.Word("Event count");
        break;
    case 12:
        in.Byte("Byte count", count);
        in.Word("Status");
        in.Word("Event count");
        in.Word("Message count");
        // Takes what is left and not what the byte count claims, so no event byte is hidden by a
        // wrong count.
        in.Bytes("Events", in.Left());
        break;
    case 15:
    case 16:
        in.Word("Starting address", value);
        in.Word("Quantity", count);
        summary += ": " + std::to_string(count) + " written from " + std::to_string(value);
        break;
    case 17:
        in.Byte("Byte count", count);
        in.Bytes("Server ID and run indicator", count, true);
        break;
    case 20:
        in.Byte("Response data length", count);
        // Two bytes, the length and the reference type, are the least a group can have.
        for (int group = 1; in.Left() >= 2; ++group) {
            const std::string n = " " + std::to_string(group);
            unsigned length = 0;
            in.Byte("File response length" + n, length);
            in.Byte("Reference type" + n);
            // The length includes the reference type byte: 5 means one type byte and (5 - 1) / 2 =
            // 2 words. The test for 0 is needed because the unsigned subtraction would wrap.
            in.Registers("Record" + n + " word", length > 0 ? (length - 1) / 2 : 0);
        }
        break;
    case 24:
        // Unlike in the other answers here, this byte count is a full word.
        in.Word("Byte count", count);
        in.Word("FIFO count", value);
        in.Registers("FIFO value", value);
        break;
    case 43: {
        unsigned mei = 0, objects = 0;
        in.Byte("MEI type", mei);
        if (mei != 14) {
            in.Bytes("MEI data", in.Left());
            break;
        }
        in.Byte("Read device ID code");
        in.Byte("Conformity level");
        const unsigned more = in.PeekByte();
        // Only 0xFF and 0 get a word behind them; other values show the bare hex.
        in.Named("More follows", 1, Hex2(more) + (more == 0xFF ? " yes" : more == 0 ? " no" : ""));
        in.Byte("Next object ID");
        in.Byte("Number of objects", objects);
        // Also stops when the bytes run out, so an object count larger than the frame does not
        // cause empty passes. The id is peeked because its name labels both this field and the
        // value after the length.
        for (unsigned i = 0; i < objects && in.Left() > 0; ++i) {
            const unsigned id = in.PeekByte();
            unsigned length = 0;
            in.Named("Object ID", 1, Hex2(id) + " " + ObjectName(id));
            in.Byte("Object length", length);
            in.Bytes(ObjectName(id), length, true);
        }
        summary += ": " + std::to_string(objects) + " objects";
        break;
    }
    default: in.Bytes("Data", in.Left()); break;
    }
}

// The frame's bytes, header and checksum for its medium; false when the text form is broken.
bool Unwrap(TDecodedFrame& out, const std::string& wire, std::size_t& pduOffset, std::size_t& pduSize)
{
    // Size of the checksum in binary form: one byte for the LRC, two for the CRC, none on TCP.
    std::size_t checksumSize = 0;
    if (out.Medium == mdAscii) {
        if (!wire.empty() && wire.front() == ':') {
            std::string text = wire;
            // The line end is optional in the input but DecodeAscii demands it, so it is added
            // when absent.
            if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
                text += "\r\n";
            // The colon and the line end are the 3 characters that are not digits. The text has at
            // least those here, so the subtraction cannot wrap.
            if ((text.size() - 3) % 2 != 0) {
                out.Problem = "an odd number of hex digits";
                return false;
            }
            // Checked before decoding because DecodeAscii does not report a bad digit. Its result
            // can be ignored below: start and end are already known to be right.
            for (std::size_t i = 1; i + 2 < text.size(); ++i)
                if (!std::isxdigit(uint8_t(text[i]))) {
                    out.Problem = "a character that is no hex digit in the ASCII frame";
                    return false;
                }
            DecodeAscii(text, out.Binary);
        } else {
            // Without a leading colon the bytes are taken as an ASCII frame already in binary
            // form, still ending in its LRC.
            out.Binary = wire;
        }
        checksumSize = 1;
    } else {
        out.Binary = wire;
        checksumSize = out.Medium == mdTcp ? 0 : 2;
    }
    const std::size_t headerSize = out.Medium == mdTcp ? 7 : 1;
    // Header, function code and checksum are the minimum: 8 bytes for TCP, 4 for RTU, 3 for ASCII.
    // All indexing below and the subtraction for pduSize rely on this.
    if (out.Binary.size() < headerSize + 1 + checksumSize) {
        out.Problem = "too short for a " + MediumName(out.Medium) + " frame";
        return false;
    }
    pduOffset = headerSize;
    pduSize = out.Binary.size() - headerSize - checksumSize;
    // The unit is the last header byte in both forms: byte 6 of an MBAP header, or the single
    // address byte.
    out.Unit = uint8_t(out.Binary[headerSize - 1]);
    out.Function = uint8_t(out.Binary[headerSize]);
    if (out.Medium == mdAscii) {
        out.HasChecksum = true;
        out.ChecksumOk = uint8_t(out.Binary.back()) == Lrc(out.Binary, 1, -1);
    } else if (out.Medium != mdTcp) {
        out.HasChecksum = true;
        const uint16_t crc = Crc16(out.Binary, 1, -2);
        const std::size_t n = out.Binary.size();
        // The CRC travels low byte first.
        out.ChecksumOk = uint8_t(out.Binary[n - 2]) == (crc & 0xFF) && uint8_t(out.Binary[n - 1]) == (crc >> 8);
    }
    return true;
}

// Runs before the PDU is read, so header fields come first in the list and a header problem takes
// precedence over one in the data.
void HeaderFields(TDecodedFrame& out, std::size_t pduSize)
{
    if (out.Medium == mdTcp) {
        TFieldReader in(out, 0, 7);
        unsigned protocol = 0, length = 0;
        in.Word("Transaction ID");
        in.Word("Protocol ID", protocol);
        in.Word("Length", length);
        in.Byte("Unit", length);
        // Read again from the bytes because the Unit field above has overwritten length.
        const unsigned counted = MakeWord(uint8_t(out.Binary[4]), uint8_t(out.Binary[5]));
        if (protocol != 0)
            in.Problem("protocol ID is not 0");
        else if (counted != pduSize + 1)
            in.Problem("MBAP length " + std::to_string(counted) + " but " + std::to_string(pduSize + 1) +
                       " bytes follow it");
    } else {
        TFieldReader in(out, 0, 1);
        in.Named("Unit", 1, std::to_string(out.Unit) + (out.Unit == 0 ? " (broadcast)" : ""));
    }
}

// Adds the checksum as the last field and, when it is wrong, the bytes that would be right, in
// wire order so they can be compared directly.
void ChecksumField(TDecodedFrame& out)
{
    if (!out.HasChecksum)
        return;
    const bool lrc = out.Medium == mdAscii;
    const std::size_t size = lrc ? 1 : 2;
    const std::size_t at = out.Binary.size() - size;
    std::string expected;
    if (lrc) {
        expected = Hex2(Lrc(out.Binary, 1, -1));
    } else {
        const uint16_t crc = Crc16(out.Binary, 1, -2);
        expected = Hex2(crc & 0xFF) + " " + Hex2(crc >> 8);
    }
    std::string shown = SniffHex(out.Binary.substr(at, size));
    shown += out.ChecksumOk ? " (correct)" : " (wrong: " + expected + " expected)";
    out.Fields.push_back({lrc ? "LRC" : "CRC", shown, at, size});
}

// True only when the size could be worked out and equals the actual one.
bool Fits(const TPduSize& size, std::size_t pduSize) { return size.Fit == pfLength && size.Size == pduSize; }

}   // namespace

// A frame that cannot be unwrapped comes back with only its Problem and the bytes obtained so far,
// without fields or summary. The direction given is trusted as it is; it is worked out here only
// for sdUnknown and sdNoise.
TDecodedFrame DecodeModbusFrame(const std::string& wire, uint8_t medium, TSniffDirection direction)
{
    TDecodedFrame out;
    // RTU over TCP has the same bytes as plain RTU, so it is unwrapped as such; the real medium is
    // put back afterwards.
    out.Medium = medium == mdRtuOverTcp ? uint8_t(mdRtu) : medium;
    std::size_t pduOffset = 0, pduSize = 0;
    if (!Unwrap(out, wire, pduOffset, pduSize))
        return out;
    out.Medium = medium;
    const std::string_view pdu = std::string_view(out.Binary).substr(pduOffset, pduSize);
    const TPduSize asRequest = RequestPduSize(pdu);
    const TPduSize asAnswer = AnswerPduSize(pdu);
    const bool requestFits = Fits(asRequest, pduSize), answerFits = Fits(asAnswer, pduSize);
    if (direction == sdUnknown || direction == sdNoise) {
        // Only answers set the high bit of the function code, to mark an exception.
        if (out.Function & 0x80)
            direction = sdAnswer;
        else if (requestFits && !answerFits)
            direction = sdRequest;
        else if (answerFits && !requestFits)
            direction = sdAnswer;
        else if (requestFits && answerFits) {
            // Same length both ways (5, 6, 8, 20, ...): the layout whose fields account for
            // every byte tells; when both do, it stays open.
            TDecodedFrame request = DecodeModbusFrame(wire, medium, sdRequest);
            TDecodedFrame answer = DecodeModbusFrame(wire, medium, sdAnswer);
            if (!request.Problem.empty() && answer.Problem.empty())
                return answer;
            // Both layouts read without a problem, as with a write of one register whose answer
            // repeats the request, so the bytes cannot decide.
            if (request.Problem.empty() && answer.Problem.empty()) {
                request.Direction = sdUnknown;
                const std::size_t at = request.Summary.find(" request");
                // 8 is the length of " request", so just that word is replaced.
                if (at != std::string::npos)
                    request.Summary.replace(at, 8, " request or answer");
            }
            return request;
        } else
            direction = sdUnknown;
    }
    out.Direction = direction;
    HeaderFields(out, pduSize);

    // Without the exception bit, 0x83 becomes 3 and gets the name of the function that failed.
    const uint8_t function = out.Function & 0x7F;
    TFieldReader in(out, pduOffset, pduSize);
    const bool exception = (out.Function & 0x80) != 0;
    std::string functionText = Hex2(out.Function) + " " + FunctionName(function);
    if (exception)
        functionText += " (exception)";
    in.Named("Function", 1, functionText);
    std::string summary = FunctionName(function);
    if (exception) {
        // An exception carries one code byte; anything after it is reported by Rest.
        const unsigned code = in.PeekByte();
        in.Named("Exception code", 1, std::to_string(code) + " " + ExceptionName(uint8_t(code)));
        summary += " exception " + std::to_string(code) + " " + ExceptionName(uint8_t(code));
    } else if (direction == sdAnswer) {
        summary += " answer";
        AnswerFields(in, function, summary);
    } else {
        summary += direction == sdRequest ? " request" : " request or answer";
        // An open direction is read with the request layout, while the summary says that it may be
        // either.
        RequestFields(in, function, summary);
    }
    in.Rest();
    // For an unknown function there is no layout to compare with, so the length is not judged. For
    // a known one, this general message appears only when no more specific problem was found.
    if (!KnownFunctionCode(function))
        summary += " (layout unknown)";
    else if (!requestFits && !answerFits && out.Problem.empty())
        out.Problem = "the length fits neither a request nor an answer";
    // Complete speaks of the layout alone. A wrong checksum shows in ChecksumOk and its field but
    // does not clear it.
    out.Complete = out.Problem.empty();
    ChecksumField(out);
    out.Summary = summary;
    return out;
}

// Judges by content alone: a colon means ASCII, a fitting MBAP header means TCP, and the rest is
// taken as RTU. RTU over TCP is not told apart from RTU.
uint8_t GuessMedium(const std::string& wire)
{
    if (!wire.empty() && wire.front() == ':')
        return mdAscii;
    // The MBAP length counts the bytes after the first 6, so a 12-byte frame must say 6. The size
    // test comes first because it protects the indexing and the subtraction.
    if (wire.size() >= 8 && wire[2] == 0 && wire[3] == 0 &&
        MakeWord(uint8_t(wire[4]), uint8_t(wire[5])) == wire.size() - 6) {
        // An RTU frame that happens to look like an MBAP header still has its CRC.
        const uint16_t crc = Crc16(wire, 1, -2);
        const bool crcFits = uint8_t(wire[wire.size() - 2]) == (crc & 0xFF) && uint8_t(wire.back()) == (crc >> 8);
        if (!crcFits)
            return mdTcp;
    }
    return mdRtu;
}

// Accepts an ASCII frame, or hex digits with common separators, 0x prefixes and h suffixes. On
// false, wire is empty and error holds the reason.
bool ParseFrameText(std::string_view text, std::string& wire, std::string& error)
{
    wire.clear();
    error.clear();
    const std::string trimmed = TrimText(text);
    if (trimmed.empty()) {
        error = "no frame given";
        return false;
    }
    if (trimmed.front() == ':') {
        // Trimming removed any line end, so it is put back; the digits are left for
        // DecodeModbusFrame to check.
        wire = trimmed + "\r\n";
        return true;
    }
    std::string digits;
    std::size_t tokenDigits = 0;
    // Runs of two or more digits are kept as written, so "0103" is two bytes. "123 4" becomes
    // "12304", which is refused below for its odd length.
    const auto endToken = [&] {
        // A byte written with one digit ("1 3 0 0 0 A") is that digit's value.
        if (tokenDigits == 1)
            digits.insert(digits.size() - 1, 1, '0');
        tokenDigits = 0;
    };
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        // The prefix counts only at the start of a token: both its characters are skipped, so the
        // 0 does not become a digit.
        if (c == '0' && tokenDigits == 0 && i + 1 < trimmed.size() &&
            (trimmed[i + 1] == 'x' || trimmed[i + 1] == 'X')) {
            ++i;
            continue;
        }
        if (std::isxdigit(uint8_t(c))) {
            digits += c;
            ++tokenDigits;
        } else if (std::string_view(" ,:;-\t\r\nhH$").find(c) != std::string_view::npos) {
            endToken();
        } else {
            error = std::string("'") + c + "' is no hex digit";
            return false;
        }
    }
    // The last token has no separator behind it, so it is closed here; otherwise a final single
    // digit would miss its leading zero.
    endToken();
    if (digits.size() % 2 != 0) {
        error = "an odd number of hex digits";
        return false;
    }
    // Only hex digits got into the string and their number is even, so stoi always has a valid
    // pair and cannot throw.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        wire.push_back(char(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// Puts the verdicts before the fields. An empty summary means that decoding stopped while
// unwrapping.
std::vector<std::string> DecodedFrameLines(const TDecodedFrame& frame)
{
    std::vector<std::string> lines;
    lines.push_back(MediumName(frame.Medium) + " " + (frame.Summary.empty() ? "frame, not decoded" : frame.Summary));
    // A frame that failed to unwrap has no checksum verdict, so it gets no checksum line unless
    // its medium is TCP, which has none anyway.
    if (frame.HasChecksum)
        lines.push_back(std::string("Checksum: ") + (frame.ChecksumOk ? "correct" : "wrong"));
    else if (frame.Medium == mdTcp)
        lines.push_back("Checksum: none on TCP");
    if (!frame.Problem.empty())
        lines.push_back("Problem: " + frame.Problem);
    for (const TDecodeField& field : frame.Fields)
        lines.push_back(field.Name + ": " + field.Value);
    return lines;
}
