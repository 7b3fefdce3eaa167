/*
 * Turns an item list into a self-contained binary fragment and back. Write gathers the styles the
 * items use, numbers them from 0 and puts them before the items; ReadFragment adds those styles to
 * the reader's sheet and maps the numbers to that sheet's indexes. A file may hold many fragments
 * in a row. Read takes them from memory, while TFragmentReader takes them from a device one at a
 * time; both skip to the next magic when a fragment is damaged.
 */
#include "HvsLogNative.h"

#include <QIODevice>

#include <cstring>
#include <map>

namespace {

constexpr char Magic[4] = {'W', 'C', 'L', 'F'};
constexpr std::uint16_t Version = 2;   // 1 had no checksum; still read

constexpr int MaxDepth = 16;                   // tables within tables
constexpr std::uint32_t MaxCells = 1u << 20;   // per table

// Appends numbers with the low byte first, whatever the machine's byte order; u16(0x0102) gives 02
// 01. Strings are a 32-bit count of UTF-8 bytes, not characters, followed by those bytes.
struct TOut {
    QByteArray& b;
    void u8(std::uint8_t v) { b.append(char(v)); }
    void u16(std::uint16_t v)
    {
        u8(v & 0xff);
        u8(v >> 8);
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void str(const QString& s)
    {
        const QByteArray utf8 = s.toUtf8();
        u32(std::uint32_t(utf8.size()));
        b.append(utf8);
    }
};

// A cursor over bytes it does not own. After the first read past the end, ok stays false and each
// read gives 0 or an empty string, so callers can read several fields and test ok once, before
// they rely on the values.
struct TIn {
    const char* p;
    const char* end;
    bool ok = true;
    bool need(std::size_t n)
    {
        if (ok && std::size_t(end - p) >= n)
            return true;
        ok = false;
        return false;
    }
    std::uint8_t u8() { return need(1) ? std::uint8_t(*p++) : 0; }
    std::uint16_t u16()
    {
        // The low byte is read in a statement of its own, because the operands of | have no fixed
        // order of evaluation.
        std::uint16_t lo = u8();
        return std::uint16_t(lo | (u8() << 8));
    }
    std::uint32_t u32()
    {
        std::uint32_t lo = u16();
        return lo | (std::uint32_t(u16()) << 16);
    }
    QString str()
    {
        const std::uint32_t n = u32();
        if (!need(n))
            return {};
        QString s = QString::fromUtf8(p, qsizetype(n));
        p += n;
        return s;
    }
};

// Styles that the items use, renumbered densely in the order first met.
struct TUsed {
    std::map<int, int> Text, Para;
    std::vector<int> TextOrder, ParaOrder;
    void text(int i)
    {
        // emplace changes nothing for an index already met, so the first meeting fixes the number.
        // Styles met as 10, 9, 10, 12 get 0, 1, 0, 2, and TextOrder holds 10, 9, 12.
        if (Text.emplace(i, int(TextOrder.size())).second)
            TextOrder.push_back(i);
    }
    void para(int i)
    {
        if (Para.emplace(i, int(ParaOrder.size())).second)
            ParaOrder.push_back(i);
    }
    void scan(const TLogItemList& items)
    {
        for (const TLogItem& item : items) {
            // ParaNo has meaning only at a paragraph start, so other items add no paragraph style.
            // WriteItems tests the same condition before it looks the number up.
            if (item.ParaStart)
                para(item.ParaNo);
            if (item.IsText())
                text(item.StyleNo);
            if (item.Table)
                for (const auto& row : item.Table->Rows)
                    for (const auto& cell : row)
                        if (cell)
                            scan(cell->Items);
        }
    }
};

// Alpha is dropped and an invalid colour becomes 0, the same as black; for the background, a flag
// bit in the style tells the two apart.
std::uint32_t Rgb(const QColor& c) { return c.isValid() ? (c.rgb() & 0xffffffu) : 0; }

// Must get the same items that TUsed::scan saw, since at() throws for a style that was not
// numbered. Tab and table items keep their negative codes, which cannot clash with style numbers.
void WriteItems(TOut& out, const TLogItemList& items, const TUsed& used)
{
    out.u32(std::uint32_t(items.size()));
    for (const TLogItem& item : items) {
        const int style = item.IsText() ? used.Text.at(item.StyleNo) : item.StyleNo;
        out.u32(std::uint32_t(style));
        out.u8(item.ParaStart ? 1 : 0);
        out.u16(std::uint16_t(item.ParaStart ? used.Para.at(item.ParaNo) : 0));
        if (item.IsText()) {
            out.str(item.Text);
        } else if (item.StyleNo == rvsTable) {
            const auto& rows = item.Table ? item.Table->Rows : decltype(item.Table->Rows){};
            const int cols = item.Table ? item.Table->ColumnCount() : 0;
            out.u32(std::uint32_t(rows.size()));
            out.u32(std::uint32_t(cols));
            for (const auto& row : rows)
                for (int c = 0; c < cols; ++c) {
                    // Rows may be shorter than the widest one; the places they lack are written as
                    // absent cells, so each row in the file has cols entries.
                    const bool present = std::size_t(c) < row.size() && row[std::size_t(c)];
                    out.u8(present ? 1 : 0);
                    if (present)
                        WriteItems(out, row[std::size_t(c)]->Items, used);
                }
        }
    }
}

// Reads what WriteItems wrote and calls itself for each table cell that is present. On false,
// items may hold the entries read so far, so the caller must drop them.
bool ReadItems(TIn& in, TLogItemList& items, const std::vector<int>& textMap, const std::vector<int>& paraMap,
               int depth)
{
    // Bounds the recursion, so nested tables in damaged data cannot use up the stack. The top list
    // has depth 0.
    if (depth > MaxDepth)
        return false;
    const std::uint32_t count = in.u32();
    // Every item takes at least 7 bytes, so a count beyond that is a lie; refuse before looping.
    if (!in.ok || count > std::size_t(in.end - in.p) / 7)
        return false;
    for (std::uint32_t i = 0; i < count && in.ok; ++i) {
        TLogItem item;
        const std::int32_t style = std::int32_t(in.u32());
        item.ParaStart = (in.u8() & 1) != 0;
        const std::uint16_t para = in.u16();
        if (!in.ok)
            return false;
        if (item.ParaStart) {
            if (para >= paraMap.size())
                return false;
            item.ParaNo = std::int16_t(paraMap[para]);
        }
        if (style >= 0) {
            if (std::size_t(style) >= textMap.size())
                return false;
            item.StyleNo = textMap[std::size_t(style)];
            item.Text = in.str();
        } else if (style == rvsTab) {
            item.StyleNo = rvsTab;
        } else if (style == rvsTable) {
            item.StyleNo = rvsTable;
            const std::uint32_t rows = in.u32(), cols = in.u32();
            // Dividing avoids overflow in the product. Each cell takes at least its presence byte,
            // so a table of more cells than bytes left is refused before memory is taken for it.
            if (!in.ok || (cols != 0 && rows > MaxCells / cols) ||
                std::size_t(rows) * cols > std::size_t(in.end - in.p))
                return false;
            item.Table = std::make_shared<TLogTable>();
            for (std::uint32_t r = 0; r < rows; ++r) {
                item.Table->Rows.emplace_back();
                for (std::uint32_t c = 0; c < cols; ++c) {
                    std::shared_ptr<TLogCell> cell;
                    if (in.u8() & 1) {
                        cell = std::make_shared<TLogCell>();
                        if (!ReadItems(in, cell->Items, textMap, paraMap, depth + 1))
                            return false;
                    }
                    item.Table->Rows.back().push_back(cell);
                }
            }
        } else {
            // Nothing tells how long an item of an unknown kind is, so the rest of the list could
            // not be found.
            return false;
        }
        if (!in.ok)
            return false;
        items.push_back(std::move(item));
    }
    return in.ok;
}

// Reads one fragment at in.p. It may fail after adding items or moving in.p, so callers pass an
// empty list and find their own way on from the start. Styles already added to the sheet stay
// there.
bool ReadFragment(TIn& in, TLogItemList& items, TLogStyleSheet& sheet)
{
    // 10 bytes are the magic, version and length; version 2 adds 2 for the checksum.
    if (!in.need(10) || std::memcmp(in.p, Magic, 4) != 0)
        return false;
    in.p += 4;
    const std::uint16_t version = in.u16();
    if (version != 1 && version != Version)
        return false;
    const std::uint32_t length = in.u32();
    // The checksum tells a fragment cut short, whose length runs into the next one, from a whole one.
    const std::uint16_t checksum = version >= 2 ? in.u16() : 0;
    if (!in.need(length))
        return false;
    if (version >= 2 && qChecksum(QByteArrayView(in.p, qsizetype(length))) != checksum)
        return false;
    // A cursor limited to this fragment keeps a wrong count inside from reading into the next one.
    TIn body{in.p, in.p + length};
    in.p += length;

    std::vector<int> textMap, paraMap;
    const std::uint32_t textCount = body.u32();
    // A text style takes at least 20 bytes (two string lengths of 4, 2 for size, 1 each for
    // attributes and flags, 4 for each colour), so a larger count cannot be true.
    if (!body.ok || textCount > length / 19)
        return false;
    for (std::uint32_t i = 0; i < textCount && body.ok; ++i) {
        TTextStyle s;
        s.StyleName = body.str();
        s.FontName = body.str();
        s.Size = body.u16() / 20.0;
        // Keeps the four TLogFontAttr bits.
        s.Attributes = body.u8() & 0x0f;
        const std::uint8_t flags = body.u8();
        s.Jump = flags & 1;
        s.WindowTextColor = flags & 2;
        s.Color = QColor::fromRgb(body.u32() & 0xffffffu);
        // Read even when there is no background, to keep the cursor in step.
        const QColor back = QColor::fromRgb(body.u32() & 0xffffffu);
        s.BackColor = (flags & 4) ? back : QColor();
        if (s.Size <= 0)
            s.Size = 10;
        // Position in textMap is the number in the file, the value is the index in this sheet. A
        // style the sheet already has maps to its existing index.
        if (body.ok)
            textMap.push_back(sheet.FindOrAddTextStyle(s));
    }
    const std::uint32_t paraCount = body.u32();
    if (!body.ok || paraCount > length / 5)
        return false;
    for (std::uint32_t i = 0; i < paraCount && body.ok; ++i) {
        TParaStyle s;
        s.StyleName = body.str();
        // 3 is Justify, the last alignment; larger values are held to it so the enum stays in
        // range.
        s.Alignment = TParaAlignment(std::min<std::uint8_t>(body.u8(), 3));
        if (body.ok)
            paraMap.push_back(sheet.FindOrAddParaStyle(s));
    }
    if (!body.ok)
        return false;
    TLogItemList fragment;
    // Bytes left over after the items mean that the counts and the length disagree, so this too is
    // a failure.
    const bool ok = ReadItems(body, fragment, textMap, paraMap, 0) && body.p == body.end;
    for (auto& item : fragment)
        items.push_back(std::move(item));
    return ok;
}

}   // namespace

namespace LogNative {

QByteArray Write(const TLogItemList& items, const TLogStyleSheet& sheet)
{
    TUsed used;
    // Must run before anything is written, as the styles come ahead of the items that refer to
    // them.
    used.scan(items);
    QByteArray body;
    TOut out{body};
    out.u32(std::uint32_t(used.TextOrder.size()));
    for (int i : used.TextOrder) {
        const TTextStyle& s = sheet.Text(i);
        out.str(s.StyleName);
        out.str(s.FontName);
        // Sizes are stored in twentieths of a point: 10 becomes 200 and 8.25 becomes 165. The
        // clamp keeps the value within 16 bits and above 0.
        out.u16(std::uint16_t(std::clamp(s.Size * 20.0, 1.0, 65535.0)));
        out.u8(s.Attributes);
        out.u8((s.Jump ? 1 : 0) | (s.WindowTextColor ? 2 : 0) | (s.BackColor.isValid() ? 4 : 0));
        out.u32(Rgb(s.Color));
        out.u32(Rgb(s.BackColor));
    }
    out.u32(std::uint32_t(used.ParaOrder.size()));
    for (int i : used.ParaOrder) {
        const TParaStyle& s = sheet.Para(i);
        out.str(s.StyleName);
        out.u8(std::uint8_t(s.Alignment));
    }
    WriteItems(out, items, used);

    QByteArray fragment;
    fragment.reserve(body.size() + 12);
    // The header is made last because it holds the body's length and checksum. It takes 4 + 2 + 4
    // + 2 = 12 bytes, as reserved above.
    TOut head{fragment};
    fragment.append(Magic, 4);
    head.u16(Version);
    head.u32(std::uint32_t(body.size()));
    head.u16(qChecksum(body));
    fragment.append(body);
    return fragment;
}

bool Read(const QByteArray& data, TLogItemList& items, TLogStyleSheet& sheet)
{
    // A damaged fragment costs only its own items: the read goes on at the next magic after
    // the fragment's start.
    bool allGood = true;
    const char* const begin = data.constData();
    TIn in{begin, begin + data.size()};
    while (in.p < in.end) {
        const char* const start = in.p;
        TLogItemList fragment;
        if (ReadFragment(in, fragment, sheet)) {
            for (auto& item : fragment)
                items.push_back(std::move(item));
            continue;
        }
        allGood = false;
        // The search starts one byte after the failed start, or it would find the same magic
        // again. A match inside a text does no harm by itself, as it must still pass ReadFragment.
        const qsizetype next = data.indexOf(QByteArray::fromRawData(Magic, 4), qsizetype(start - begin) + 1);
        if (next < 0)
            break;
        in = TIn{begin + next, in.end};
    }
    return allGood;
}

bool ReadAll(QIODevice& device, TLogItemList& items, TLogStyleSheet& sheet)
{
    return Read(device.readAll(), items, sheet);
}

TFragmentReader::TFragmentReader(QIODevice& device) : Device(device) {}

// Makes at least need bytes available from Pos, false when the device ends first. It may move or
// reallocate Buf and reset Pos, so pointers into Buf taken earlier must not be used afterwards.
bool TFragmentReader::Fill(qsizetype need)
{
    while (Buf.size() - Pos < need && !Eof) {
        if (Pos > 0) {
            Buf.remove(0, Pos);
            Pos = 0;
        }
        // Reading at least 1 MiB at a time spares a device call for each small request.
        const qsizetype chunk = std::max<qsizetype>(need - Buf.size(), 1 << 20);
        const QByteArray more = Device.read(chunk);
        if (more.isEmpty())
            Eof = true;
        Buf += more;
    }
    return Buf.size() - Pos >= need;
}

// Gives one good fragment per call, appended to items, and skips damaged stretches on the way.
// False means the end of the data; Damaged then tells whether something was passed over.
bool TFragmentReader::Next(TLogItemList& items, TLogStyleSheet& sheet)
{
    // A damaged length could claim up to 4 GiB; this bound is tested before Fill tries to buffer
    // that much.
    constexpr qsizetype MaxFragment = qsizetype(256) << 20;   // a trim writes far less
    for (;;) {
        if (!Fill(12)) {
            if (Fill(1)) {   // a few bytes left: the end of a fragment cut short
                Damaged = true;
                Pos = Buf.size();
            }
            if (!Fill(10))
                return false;
        }
        const char* p = Buf.constData() + Pos;
        bool whole = std::memcmp(p, Magic, 4) == 0;
        if (whole) {
            // The header is decoded by hand to learn how much to buffer; ReadFragment needs the
            // whole fragment in memory and decodes it again.
            const std::uint16_t version = std::uint16_t(std::uint8_t(p[4]) | (std::uint8_t(p[5]) << 8));
            const std::uint32_t length = std::uint32_t(std::uint8_t(p[6])) | (std::uint32_t(std::uint8_t(p[7])) << 8) |
                                         (std::uint32_t(std::uint8_t(p[8])) << 16) |
                                         (std::uint32_t(std::uint8_t(p[9])) << 24);
            const qsizetype head = version >= 2 ? 12 : 10;
            whole = (version == 1 || version == Version) && qsizetype(length) <= MaxFragment &&
                    Fill(head + qsizetype(length));
            if (whole) {
                // Taken from Buf afresh, as the Fill above may have moved the data and left p
                // stale.
                TIn in{Buf.constData() + Pos, Buf.constData() + Pos + head + qsizetype(length)};
                // A list of its own, so that items from a fragment that fails halfway never reach
                // the caller.
                TLogItemList fragment;
                if (ReadFragment(in, fragment, sheet)) {
                    Pos += head + qsizetype(length);
                    Consumed += head + qsizetype(length);
                    for (auto& item : fragment)
                        items.push_back(std::move(item));
                    return true;
                }
            }
        }
        // Not a whole fragment here: go on at the next magic.
        Damaged = true;
        // Steps past the first byte so that the search cannot stop at the same magic. Consumed
        // moves on with Pos here and, unlike Pos, is not set back when Fill drops used bytes.
        ++Pos;
        ++Consumed;
        for (;;) {
            const qsizetype next = Buf.indexOf(QByteArray::fromRawData(Magic, 4), Pos);
            if (next >= 0) {
                Consumed += next - Pos;
                Pos = next;
                break;
            }
            // The last 3 bytes may begin a magic that the next read completes, such as WCL with F
            // to follow. Of 100 bytes without a match, 97 are skipped and 3 kept.
            const qsizetype keep = std::min<qsizetype>(3, Buf.size() - Pos);
            Consumed += Buf.size() - keep - Pos;
            Pos = Buf.size() - keep;
            // Asks for one byte beyond those kept, so each round brings new data or ends the
            // search.
            if (!Fill(keep + 1))
                return false;
        }
    }
}

}   // namespace LogNative
