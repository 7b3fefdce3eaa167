// The log kept from one run of the console to the next, in the private data folder. It never
// lives whole in memory, and neither start nor close reads or rewrites the whole history:
//
//   <Base>.rtf                            the current file: the newest part of the history
//   <Base>-<yyyyMMdd-hhmmss>-<n>.rtf      archives, written once each, oldest first by n
//   <Base>-damaged-<yyyyMMdd-hhmmss>.rtf  a current file that did not read whole, moved aside
//   <Base>.emergency                      room taken at start for a close that finds the disk
//                                         full (HvsEmergencyLog.h)
//
// Every file is a complete RTF document (pandoc and LibreOffice open each), in the form our RTF
// writer gives, and the files in the order above hold every line since the last Clear Log. At
// close the current file is written again with the run's lines after its own; once it passes
// RollBytes it becomes an archive and a new current file begins. When archives and the current
// file together pass the disk budget, the oldest archives are removed, with a line that says so.
// Nothing here follows a symbolic link.
#pragma once

#include "HvsEmergencyLog.h"
#include "HvsLogDocument.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class THvsKeptLog {
public:
    struct TNote {
        QString Text;
        bool Error = false;   // an "Error > " line, else a plain note
    };
    // A piece of the history in order, with the bytes of the file it came from, for saving;
    // false from the callback stops the walk.
    using TPieceSink = std::function<bool(TLogItemList& piece, qint64 bytes)>;

    static constexpr qint64 DefaultBudgetBytes = qint64(4) << 30;
    static constexpr qint64 MinBudgetBytes = qint64(16) << 20;   // the least the console accepts
    qint64 RollBytes = qint64(32) << 20;

    // Looks at the history under folder/base: the current file is checked (a damaged one is
    // moved aside), archives are listed, the budget is applied. Reads no more than the checks
    // need. The sheet gives the RTF form the current file must have to be written on.
    void Open(const QString& folder, const QString& base, qint64 budgetBytes, const TLogStyleSheet& sheet);
    bool IsOpen() const { return !Folder.isEmpty(); }
    bool HasHistory() const;
    QString CurrentFile() const;
    QString Folder, Base;

    // The newest items of the history, at most maxItems, starting at a paragraph.
    bool ReadTail(int maxItems, TLogItemList& items, TLogStyleSheet& sheet);
    // A file of the history in our own form (its header is OwnHeader(), its body the bytes from
    // bodyFrom to bodyTo) offered to a save whole: Copied, NotSuited (nothing of it was written;
    // it is read into items for the piece sink instead), or Failed (the save stops).
    enum class TOwnResult { Copied, NotSuited, Failed };
    using TOwnSink = std::function<TOwnResult(QFile& file, qint64 bodyFrom, qint64 bodyTo)>;
    const QByteArray& OwnHeader() const { return OurHeader; }

    // Every piece of the history on disk, oldest first; pieces are a few thousand items. With
    // own, files of our own form go to it first.
    bool ReadAll(const TPieceSink& sink, TLogStyleSheet& sheet, const TOwnSink& own = {});
    // Bytes of the history on disk (for progress).
    qint64 DiskBytes() const;

    // Removes every file of this history (archives and the current file); damaged files stay.
    void Clear();
    // Writes the lines after the current file's own: pieces come from source, in order, until
    // it gives false. With asArchive the current file and the new lines become archives and no
    // current file is left (a roll); else the current file is replaced by itself plus the new
    // lines. The old files stay whole when anything fails; false then, with a note.
    bool Append(const std::function<bool(TLogItemList&)>& source, const TLogStyleSheet& sheet, bool asArchive);
    // The current file's size (0 without one).
    qint64 CurrentBytes() const;

    // The lines a close that found the disk full left in the emergency file go into the history
    // as an archive (after what the overflow file of that run kept), with a line that says how
    // many were saved and lost and when; then the file's room is taken again for this run. The
    // file stays as it is when its lines cannot be kept yet.
    void TakeInEmergency(TLogStyleSheet& sheet);
    THvsEmergencyLog Emergency;

    std::vector<TNote> TakeNotes();
    void Note(const QString& text, bool error) { Notes.push_back({text, error}); }

private:
    struct TSegment {
        QString Path;
        qint64 Size = 0;
        qint64 Seq = 0;
        bool Ours = false;   // in the form our writer gives with the sheet's header
    };
    std::vector<TSegment> Archives;   // oldest first
    bool HaveCurrent = false;
    bool CurrentOurs = false;
    bool CurrentBlocked = false;   // something else stands at the current file's name
    qint64 CurrentSize = 0;
    qint64 BudgetBytes = DefaultBudgetBytes;
    QByteArray OurHeader;
    std::vector<TNote> Notes;

    QString ArchiveName(qint64 seq) const;
    qint64 NextSeq() const;
    void ScanArchives();
    void CheckCurrent();
    void MoveAside(const QString& why);
    bool ArchiveCurrent();
    void ApplyBudget();
    bool ReadSegment(const QString& path, const TPieceSink& sink, TLogStyleSheet& sheet);
    std::vector<TSegment> Segments() const;
};
