// THvsRichViewLog: the communication log document. It appends trace lines to a log view, keeps
// the view within MaxLines items by moving the oldest tenth into the overflow file, and saves
// the whole log (the kept history and the overflow first) as RTF or plain text, or loads it from RTF.
//
// Use by the main window, which keeps its history in a kept log:
//     THvsRichViewLog Log;                       // members, held by value
//     THvsKeptLog Kept;
//     Log.KeepStaleOverflow = true;              // at start
//     Log.Init(CommunicationLog, 999, dataFolder + "/HVWRCHK-MB.rvf");
//     if (Log.HoldsLock()) {                     // else another running copy has it: try "-copy1"...
//         Kept.Open(dataFolder, "HVWRCHK-MB", budgetBytes, CommunicationLog->Style());
//         Log.AttachKept(&Kept);
//         Log.KeepStale();                       // a run cut short left its overflow
//     }
//     Log.RestoreKept();                         // the newest history into the view
//     Log.AddLine("14:03:07.125: Read Holding Register(s)", lsCourierBlack);   // paragraph styles 0, 0
//     Log.SaveRTF(fileName, false);              // Save Log: the history on disk comes first
//     if (!Log.Keep())                           // at close; a full disk goes to the emergency file
//         Log.KeepInEmergency(content);
//     Log.Release();
// Every operation but Init and Release does nothing (false, 0) while the record is inactive.
// No operation shows a message; failures give false or are swallowed.
#pragma once

#include "HvsKeptLog.h"
#include "HvsLogDocument.h"
#include "HvsLogView.h"

#include <QFile>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

struct THvsRichViewLog {
    bool Active = false;
    std::unique_ptr<QFile> OverflowStream;   // none when it could not be created or locked
    THvsLogView* View = nullptr;             // not owned
    QString OverflowFileName;
    std::uint16_t MaxLines = 0;

    THvsRichViewLog() = default;
    THvsRichViewLog(const THvsRichViewLog&) = delete;
    THvsRichViewLog& operator=(const THvsRichViewLog&) = delete;
    ~THvsRichViewLog();

    // False (and inactive) without a view or with a limit under 100; true otherwise, whether or
    // not the overflow file (created anew, locked against a second running copy) could be made.
    bool Init(THvsLogView* view, std::uint16_t maxLines, const QString& overflowFileName);
    // Closes the overflow file (it stays on disk) and deactivates; always true.
    bool Release();
    // Adds the text at the end of the view (CR/LF breaks start paragraphs, each TAB is an item),
    // trims MaxLines div 10 items into the overflow file once when over the limit, and scrolls
    // the newest line into view.
    void AddLine(const QString& text, int textStyle, int firstParaStyle = 0, int furtherParaStyle = 0);
    int LineCount() const;
    // Recreates the overflow file empty and empties the view.
    void Clear();
    // The selection to the clipboard: plain text, RTF and the native format.
    void Copy();
    // Clear, then read the RTF file; true when it was read without error.
    bool LoadRTF(const QString& fileName);
    // The whole log (overflow first, empty lines removed) or only the selection, as RTF.
    bool SaveRTF(const QString& fileName, bool selectionOnly);
    // The whole log as plain text, lines wrapped at lineWidth characters.
    bool SaveText(const QString& fileName, int lineWidth);
    static void RemoveEmptyLines(TLogItemList& items);

    // Set before Init by an owner that keeps a history: a non-empty overflow file found by the
    // copy that takes the lock (a run that ended without closing) is renamed to ".stale" first.
    bool KeepStaleOverflow = false;
    // Moves the items of such ".stale" files (".stale", then ".stale.1" ... when a name was
    // taken) into the kept log as archives and removes them; gives how many items it kept (0
    // when there was none). What stands under those names and is no plain file is not followed,
    // and named in StaleNotFollowed.
    int KeepStale();
    QStringList StaleNotFollowed;

    // Why the overflow file is not in use (empty while it is): for the one line that says so.
    QString OverflowProblem;
    // The name of a lock file that a run which ended without closing left, taken over by Init.
    QString StaleLockRemoved;
    // True when this record holds the overflow file's lock (no other running copy has it).
    bool HoldsLock() const { return OverflowLock != nullptr; }

    // The kept log, when the owner attaches one (the main window does). Then the history on
    // disk comes first in every save, the first KeptItems items of the view are already in it
    // (a trim drops them without writing them again), trimmed items that the overflow file
    // cannot take are held in memory, and once the unkept part passes the kept log's roll size
    // it is written out as an archive. Clear also clears the kept log.
    void AttachKept(THvsKeptLog* kept);
    THvsKeptLog* Kept = nullptr;
    int KeptItems = 0;
    TLogItemList Held;
    // Held items are bounded (their native bytes) so that they and the view fit the kept log's
    // emergency file; items trimmed past the bound are not kept, and the log says how many.
    qint64 HeldLimitBytes = THvsEmergencyLog::DefaultBytes - (qint64(1) << 20);
    qint64 HeldBytes = 0;
    qint64 NotKeptLines = 0;   // this run's lines dropped at the bound
    // Everything not yet on disk goes into the kept log's emergency file, as far as it fits (at
    // a close whose Keep failed). True when the file was written; content says what it holds.
    bool KeepInEmergency(THvsEmergencyLog::TContent& content, QString* why = nullptr);
    // The newest part of the kept history into the view (at most MaxLines items).
    bool RestoreKept();
    // Everything not yet on disk goes into the kept log's current file (at close). True when
    // it was written; the files on disk stay whole otherwise.
    bool Keep();

    // Called while a save runs with the bytes done and the bytes to do; false cancels the save,
    // which then leaves no file behind. The owner sets it around a save it shows progress for.
    std::function<bool(qint64 done, qint64 total)> Progress;
    // Kept files in our own form go into a save without being read into items (copied into RTF,
    // turned straight into text); false reads every one into items, the slower way that gives
    // the same bytes.
    bool CopyOwnFiles = true;
    bool Cancelled = false;   // the last save was cancelled through Progress
    // Called after the kept log wrote an archive during the run, so the owner can log its notes.
    std::function<void()> OnKeptNotes;
    QString SaveError;   // why the last save failed, when it did

private:
    std::unique_ptr<QLockFile> OverflowLock;
    qint64 RollRetryBytes = 0;
    qint64 UnkeptSinceMs = 0;   // when the first line not yet on disk came
    qint64 LostFromMs = 0, LostToMs = 0;
    qint64 NotKeptSaidAt = 0;
    void ResetHeld();
    bool OverflowWriteFailSaid = false;
    static constexpr int StaleNames = 10;
    QString StaleName(int i) const;
    void OpenOverflow();
    void CloseOverflow();
    void TrimKept(int k);
    void RollKept();
    qint64 UnkeptBytes() const;
    // The unkept part in order (overflow, held, view past KeptItems), piece by piece.
    std::function<bool(TLogItemList&)> UnkeptSource(bool withView);
    template <typename Writer>
    bool SaveStreamed(const QString& fileName, Writer& writer, QByteArray header);
};
