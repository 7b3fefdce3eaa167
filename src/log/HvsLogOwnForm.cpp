#include "HvsLogOwnForm.h"

#include <array>
#include <future>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>
#include <string_view>

namespace LogOwnForm {

namespace {

enum TClass : unsigned char { Plain, Backslash, Brace, LineEnd, Bad };

constexpr std::array<unsigned char, 256> MakeClasses()
{
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[std::size_t(c)] = c >= 0x20 && c < 0x7f ? Plain : Bad;
    t['\\'] = Backslash;
    t['{'] = Brace;
    t['}'] = Brace;
    t['\r'] = LineEnd;
    t['\n'] = LineEnd;
    return t;
}
constexpr std::array<unsigned char, 256> Classes = MakeClasses();

inline unsigned char ClassOf(char c) { return Classes[static_cast<unsigned char>(c)]; }

// The end of a run of plain text from p: 16 bytes at a time where the processor allows, as
// the history's lines are long runs of text between a few control words.
inline const char* PlainRunEnd(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7f), backslash = _mm_set1_epi8('\\'),
                  open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: bytes of 0x80 and above are below 0x20 too.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, backslash),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close))));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (p < end && ClassOf(*p) == Plain)
        ++p;
    return p;
}
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return (c >= '0' && c <= '9') || c == '-'; }

}   // namespace

// The words of our writer's body: those that change nothing in the text are paragraph and run
// formats. Looked up by length first: this runs for every word of a long history.
TTextFromBody::TWord TTextFromBody::Classify(std::string_view w)
{
    using namespace std::string_view_literals;
    switch (w.size()) {
    case 1: return w[0] == 's' || w[0] == 'f' || w[0] == 'b' || w[0] == 'i' ? TWord::Format : TWord::Unknown;
    case 2:
        return w == "ql"sv || w == "cs"sv || w == "fs"sv || w == "cf"sv || w == "qc"sv || w == "qr"sv || w == "qj"sv ||
                       w == "ul"sv
                   ? TWord::Format
                   : TWord::Unknown;
    case 3: return w == "par"sv ? TWord::Par : w == "tab"sv ? TWord::Tab : TWord::Unknown;
    case 4: return w == "pard"sv ? TWord::Pard : TWord::Unknown;
    case 5: return w == "plain"sv ? TWord::Format : TWord::Unknown;
    case 6: return w == "strike"sv ? TWord::Format : TWord::Unknown;
    case 7: return w == "chcbpat"sv ? TWord::Format : TWord::Unknown;
    case 9: return w == "highlight"sv ? TWord::Format : TWord::Unknown;
    default: return TWord::Unknown;
    }
}

namespace {}   // namespace

bool TBodyCheck::Add(const char* data, qsizetype size)
{
    const char* p = data;
    const char* const end = data + size;
    if (Pending && p < end) {
        Pending = false;
        if (static_cast<unsigned char>(*p) < 0x20)
            Ok = false;
        ++p;
    }
    while (Ok && p < end) {
        // The common case first: a run of plain text.
        p = PlainRunEnd(p, end);
        if (p == end)
            break;
        const char c = *p++;
        switch (ClassOf(c)) {
        case Backslash:
            if (p == end) {
                Pending = true;
            } else {
                // "\" before a line end is a \par of other writers, never one of ours.
                if (static_cast<unsigned char>(*p) < 0x20)
                    Ok = false;
                ++p;
            }
            break;
        case Brace:
            Depth += c == '{' ? 1 : -1;
            Ok = Depth >= 0;
            break;
        case LineEnd: break;
        default: Ok = false;
        }
    }
    return Ok;
}

bool TTextFromBody::Apply(TWord word, QByteArray& out)
{
    switch (word) {
    case TWord::Format: return true;
    case TWord::Par:
        if (!InParagraph || !HasContent)
            return false;   // an empty line: the save drops it, the slow way knows how
        EndLine(out);
        InParagraph = false;
        return true;
    case TWord::Pard:
        if (InParagraph)
            return false;   // our writer ends every paragraph but the last with \par
        InParagraph = true;
        HasContent = false;
        Line.clear();
        return true;
    case TWord::Tab:
        if (!InParagraph)
            return false;
        Line += '\t';
        HasContent = true;
        return true;
    case TWord::Unknown: break;
    }
    return false;
}

void TTextFromBody::EndLine(QByteArray& out)
{
    // As LogText's writer wraps: at the last blank within the width, else at the width.
    const qsizetype width = LineWidth;
    const qsizetype size = qsizetype(Line.size());
    const char* const line = Line.data();
    qsizetype start = 0;
    if (width > 0)
        while (size - start > width) {
            qsizetype cut = -1;
            for (qsizetype i = start + width; i > start; --i)
                if (line[i] == ' ' || line[i] == '\t') {
                    cut = i;
                    break;
                }
            if (cut < 0) {
                out.append(line + start, width);
                start += width;
            } else {
                out.append(line + start, cut - start);
                start = cut + 1;
            }
            out += '\n';
        }
    out.append(line + start, size - start);
    out += '\n';
    Line.clear();
}

bool TTextFromBody::Add(const char* data, qsizetype size, QByteArray& out)
{
    const char* p = data;
    const char* const end = data + size;
    while (Ok && p < end) {
        switch (State) {
        case TState::Text: {
            if (SkipSpace) {
                SkipSpace = false;
                if (*p == ' ') {
                    ++p;
                    continue;
                }
            }
            const char* const run = p;
            p = PlainRunEnd(p, end);
            if (p > run) {
                if (!InParagraph) {
                    Ok = false;
                    break;
                }
                Line.append(run, std::size_t(p - run));
                HasContent = true;
            }
            if (p == end)
                break;
            const char c = *p++;
            if (c == '\\')
                State = TState::Backslash;
            else if (ClassOf(c) != LineEnd)
                Ok = false;   // a brace (a group or a table of another writer), 8-bit or control bytes
            break;
        }
        case TState::Backslash:
            if (IsLetter(*p)) {
                Pending.clear();
                State = TState::Letters;
            } else if (*p == '\\' || *p == '{' || *p == '}') {
                if (!InParagraph) {
                    Ok = false;
                    break;
                }
                Line += *p++;
                HasContent = true;
                State = TState::Text;
            } else {
                Ok = false;   // \' \* \~ \- and the rest: the slow way
            }
            break;
        case TState::Letters: {
            const char* const start = p;
            while (p < end && IsLetter(*p))
                ++p;
            if (p == end) {
                Pending.append(start, std::size_t(p - start));   // the word runs on into the next block
                break;
            }
            std::string_view word(start, std::size_t(p - start));
            if (!Pending.empty()) {
                Pending.append(start, std::size_t(p - start));
                word = Pending;
            }
            PendingWord = Classify(word);
            Pending.clear();
            if (IsDigit(*p)) {
                State = TState::Digits;
                break;
            }
            Ok = Apply(PendingWord, out);
            State = TState::Text;
            SkipSpace = true;   // a blank right after the word only ends it
            break;
        }
        case TState::Digits:
            while (p < end && IsDigit(*p))
                ++p;
            if (p == end)
                break;
            Ok = Apply(PendingWord, out);
            State = TState::Text;
            SkipSpace = true;
            break;
        }
    }
    return Ok;
}

bool TTextFromBody::Finish(QByteArray& out)
{
    if (Ok && State == TState::Letters)
        Ok = Apply(Classify(Pending), out);
    else if (Ok && State == TState::Digits)
        Ok = Apply(PendingWord, out);
    else if (State == TState::Backslash)
        Ok = false;
    State = TState::Text;
    if (Ok && InParagraph) {
        Ok = HasContent;
        if (Ok)
            EndLine(out);
        InParagraph = false;
    }
    return Ok;
}

namespace {

const QByteArray ParagraphEnd = QByteArrayLiteral("\\par\r\n");   // in our form only at a paragraph's end
constexpr int TextTurners = 4;

// Text of a part of a body that begins at a paragraph; a part that is not the body's end must
// end right after a paragraph's \par.
bool TextOfPart(QByteArrayView part, int width, bool final, QByteArray& out)
{
    TTextFromBody text(width);
    return text.Add(part.data(), part.size(), out) && (final ? text.Finish(out) : text.AtParagraphEnd());
}

// The text of a block of whole paragraphs, its parts turned on threads of their own: the disk,
// not the turning, is then what a long text save waits for.
bool TextOfBlock(const QByteArray& block, int width, bool final, QByteArray& out)
{
    qsizetype cuts[TextTurners + 1] = {0};
    for (int k = 1; k < TextTurners; ++k) {
        const qsizetype at = block.indexOf(ParagraphEnd, std::max(cuts[k - 1], block.size() * k / TextTurners));
        cuts[k] = at < 0 ? block.size() : at + ParagraphEnd.size();
    }
    cuts[TextTurners] = block.size();
    QByteArray parts[TextTurners];
    std::future<bool> turned[TextTurners];
    for (int k = 0; k < TextTurners; ++k) {
        const QByteArrayView part(block.constData() + cuts[k], cuts[k + 1] - cuts[k]);
        const bool last = final && cuts[k + 1] == block.size();   // the part with the body's end, or after it
        turned[k] = std::async(std::launch::async,
                               [part, width, last, &text = parts[k]] { return TextOfPart(part, width, last, text); });
    }
    bool ok = true;
    for (int k = 0; k < TextTurners; ++k)
        ok = turned[k].get() && ok;
    for (const QByteArray& part : parts)
        out += part;
    return ok;
}

}   // namespace

TCopy CopyBody(QFile& file, qint64 from, qint64 to, LogFiles::TReplaceFile& out, int textWidth,
               const std::function<bool(qint64)>& progressed, QByteArray& last)
{
    constexpr qint64 BlockBytes = qint64(4) << 20;
    constexpr qsizetype LongestParagraph = qsizetype(64) << 20;
    const bool asText = textWidth >= 0;
    TBodyCheck check;
    // Two blocks in turn: one is written while the other is read and turned.
    struct TSlot {
        QByteArray In, Out;
    } turns[2];
    int cur = 0;
    QByteArray carry;   // text: the paragraph a block's end cut, for the next block
    std::future<bool> writing;
    auto written = [&] { return !writing.valid() || writing.get(); };
    const qint64 mark = out.Written();
    auto end = [&](TCopy result) {
        const bool wrote = written();
        if (result == TCopy::NotSuited && (!wrote || !out.TruncateTo(mark)))
            return TCopy::WriteFailed;
        return wrote || result != TCopy::Done ? result : TCopy::WriteFailed;
    };
    last.clear();
    if (!file.seek(from))
        return end(TCopy::NotSuited);
    for (qint64 left = to - from; left > 0;) {
        TSlot& slot = turns[cur];
        const qint64 want = std::min(left, BlockBytes);
        slot.In.resize(carry.size() + want);
        std::memcpy(slot.In.data(), carry.constData(), std::size_t(carry.size()));
        const qint64 got = file.read(slot.In.data() + carry.size(), want);
        if (got <= 0)
            return end(TCopy::NotSuited);
        slot.In.resize(carry.size() + got);
        left -= got;
        slot.Out.resize(0);
        bool suits;
        if (asText) {
            // Whole paragraphs only, so that each part can be turned on its own.
            carry.clear();
            if (left > 0) {
                const qsizetype cut = slot.In.lastIndexOf(ParagraphEnd);
                const qsizetype keep = cut < 0 ? 0 : cut + ParagraphEnd.size();
                carry = slot.In.mid(keep);
                slot.In.truncate(keep);
            }
            suits = carry.size() <= LongestParagraph && TextOfBlock(slot.In, textWidth, left == 0, slot.Out);
        } else {
            suits = check.Add(slot.In.constData(), got) && (left > 0 || check.Finish());
            last = slot.In.right(8);
        }
        if (!suits)
            return end(TCopy::NotSuited);
        if (!written())
            return end(TCopy::WriteFailed);
        const QByteArray& data = asText ? slot.Out : slot.In;
        writing = std::async(std::launch::async, [&out, &data] { return out.Write(data); });
        if (!progressed(got))
            return end(TCopy::Stopped);
        cur ^= 1;
    }
    return end(TCopy::Done);
}

}   // namespace LogOwnForm
