// The body of an RTF document in the form our writer gives (HvsRtfWriter.cpp), read without
// building items: a save of a long kept history copies it or turns it into text at the speed of
// the disk. Each reader takes the body in blocks of any size and says false at the first thing
// it does not know; the caller then reads that file the slow way (LogRtf::Read), which gives
// the same result where both apply.
#pragma once

#include "HvsLogFiles.h"

#include <QByteArray>
#include <QFile>

#include <functional>

#include <string>
#include <string_view>

namespace LogOwnForm {

// Checks that a body can be copied as it is into another document with the same header: 7-bit
// text, control words and escapes, braces that balance and never close the document.
class TBodyCheck {
public:
    bool Add(const char* data, qsizetype size);
    bool Finish() const { return Ok && Depth == 0 && !Pending; }

private:
    int Depth = 0;          // braces opened in the body
    bool Pending = false;   // a backslash was the block's last byte
    bool Ok = true;
};

// Turns a body into the plain text LogText::TStreamWriter gives for the same paragraphs: one
// line per paragraph, TAB for \tab, lines wrapped at lineWidth characters (none when <= 0).
// Refuses what it cannot turn exactly: tables, \u and \' characters, destinations, braces,
// empty paragraphs (the save drops those), anything not 7-bit.
class TTextFromBody {
public:
    explicit TTextFromBody(int lineWidth) : LineWidth(lineWidth) {}
    bool Add(const char* data, qsizetype size, QByteArray& out);
    // The last paragraph (which has no \par of its own).
    bool Finish(QByteArray& out);
    // All read so far was whole paragraphs, each ended with its \par.
    bool AtParagraphEnd() const { return Ok && State == TState::Text && !InParagraph; }

private:
    enum class TWord { Format, Par, Pard, Tab, Unknown };
    static TWord Classify(std::string_view word);
    bool Apply(TWord word, QByteArray& out);
    void EndLine(QByteArray& out);
    int LineWidth;
    std::string Line;
    bool InParagraph = false;
    bool HasContent = false;
    bool Ok = true;
    // A control word or symbol that runs on from one block into the next.
    enum class TState { Text, Backslash, Letters, Digits } State = TState::Text;
    std::string Pending;   // letters of a word cut by the block's end
    TWord PendingWord = TWord::Unknown;
    bool SkipSpace = false;
};

// The body [from, to) of a file of our form into out: checked and copied as it is
// (textWidth < 0), or turned into text wrapped at textWidth (0: no wrapping). The file is read
// and turned on this thread while the block before is written on another. NotSuited: nothing
// of it is left in out (the caller reads it the slow way). progressed gets the body bytes done
// after each block; false from it stops the copy (Stopped). last gets the body's last bytes.
enum class TCopy { Done, NotSuited, WriteFailed, Stopped };
TCopy CopyBody(QFile& file, qint64 from, qint64 to, LogFiles::TReplaceFile& out, int textWidth,
               const std::function<bool(qint64)>& progressed, QByteArray& last);

}   // namespace LogOwnForm
