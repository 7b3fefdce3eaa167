// The kept log's emergency file <Base>.emergency in the private data folder: its room is taken at
// start (fallocate), so that a close that finds the disk full can still write the lines it holds
// in memory there, over blocks the file already owns. The next start takes those lines into the
// kept log and frees the file for its own run.
//
//   header    Header bytes of text: "WCEMERGENCY 1 <bodyBytes> <saved> <lost> <savedFrom> <savedTo>
//             <lostFrom> <lostTo>" (times in ms since the epoch, 0 when unknown), padded with
//             spaces; "WCEMERGENCY 0" while it holds nothing
//   body      native fragments (HvsLogNative.h), oldest first
//
// The header is written after the body is on disk, so a close killed half-way leaves the file
// holding nothing rather than something torn.
#pragma once

#include "HvsLogDocument.h"

#include <QString>

#include <functional>

class THvsEmergencyLog {
public:
    static constexpr qint64 DefaultBytes = qint64(8) << 20;
    static constexpr qint64 Header = 256;

    // What a close wrote, for the next start's line.
    struct TContent {
        qint64 BodyBytes = 0;
        qint64 Saved = 0;   // lines
        qint64 Lost = 0;    // lines that did not fit in memory or in the file
        qint64 SavedFromMs = 0, SavedToMs = 0, LostFromMs = 0, LostToMs = 0;
    };

    // The file of folder/base; Reserve or Pending then use it.
    void Init(const QString& folder, const QString& base, qint64 bytes = DefaultBytes);
    QString Path() const { return FilePath; }
    qint64 Capacity() const { return Bytes - Header; }   // body bytes it can take
    // What a close left in the file (false: nothing, or no such file). Nothing follows a link.
    bool Pending(TContent& content) const;
    // Reads the pending lines in pieces into sink (false from sink stops); false when the file
    // could not be read whole.
    bool ReadPending(const std::function<bool(TLogItemList&)>& sink, TLogStyleSheet& sheet) const;
    // Makes the file hold nothing and takes its whole room; false with why (disk full, no
    // fallocate on this file system, a link or a folder in its place).
    bool Reserve(QString* why = nullptr);
    bool Reserved() const { return IsReserved; }
    // A native fragment and the lines it holds.
    struct TPiece {
        QByteArray Fragment;
        qint64 Lines = 0;
    };
    // Writes the pieces in order over the reserved room, then the header; the first piece that
    // does not fit ends the write, and its lines and those of the rest count as lost. content
    // gives the times and the lines lost before; Saved and Lost come back filled in. False when
    // the file cannot be written at all.
    bool Write(const std::vector<TPiece>& pieces, TContent& content, QString* why = nullptr);

private:
    QString FilePath;
    qint64 Bytes = DefaultBytes;
    bool IsReserved = false;
};
