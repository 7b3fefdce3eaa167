// RTF writer and reader of the log document, and the plain-text writer.
#pragma once

#include "HvsLogDocument.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace LogRtf {

class TRtfWriter;

// A complete RTF document of the items: font, colour and style tables, each run in its text
// style (font, size, bold, italic, underline, colours), paragraph alignment, \tab, tables.
// Pure 7-bit output: non-ASCII text is written as \u with a '?' fallback.
QByteArray Write(const TLogItemList& items, const TLogStyleSheet& sheet);

// The same document written in pieces, for a log too long to hold at once: Header(), then Add()
// for each piece in order (a paragraph may run on from one piece into the next), then Finish().
// The bytes are those Write gives for all the pieces joined. The sheet must outlive the writer.
class TStreamWriter {
public:
    explicit TStreamWriter(const TLogStyleSheet& sheet);
    ~TStreamWriter();
    QByteArray Header();
    void Add(QByteArray& out, const TLogItemList& items);
    // Ends an open paragraph with its \par, so that bytes of another document's body (with the
    // same header) can follow at a paragraph's start.
    void Break(QByteArray& out);
    void Finish(QByteArray& out);

private:
    std::unique_ptr<TRtfWriter> Writer;
};

// Reads an RTF document, appending its paragraphs to items; text styles and paragraph styles the
// sheet lacks are added to it. False for anything that is no well-formed RTF (not starting with
// "{\rtf", cut short, nested too deep, numbers out of range, binary junk): items then hold what
// was read up to there. Never throws; time is linear in the input.
bool Read(const QByteArray& data, TLogItemList& items, TLogStyleSheet& sheet);

}   // namespace LogRtf

namespace LogText {

// Plain text, one line per paragraph ("\n" line ends, UTF-8), tab items as TAB, table rows as
// lines of TAB-separated cells; a line longer than lineWidth characters breaks at its last blank
// within the width (or at the width when there is none). lineWidth <= 0: no wrapping.
QByteArray Write(const TLogItemList& items, int lineWidth);

// The same text written in pieces: Add() for each piece in order, then Finish().
class TStreamWriter {
public:
    explicit TStreamWriter(int lineWidth) : LineWidth(lineWidth) {}
    void Add(QByteArray& out, const TLogItemList& items);
    // Ends an open line, so that text made elsewhere can follow.
    void Break(QByteArray& out) { Finish(out); }
    void Finish(QByteArray& out);
    int Width() const { return LineWidth; }

private:
    int LineWidth;
    QString Line;
    bool Open = false;
};

}   // namespace LogText
