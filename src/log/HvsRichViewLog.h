// THvsRichViewLog: the communication log document. It appends trace lines to a log view, keeps
// the view within MaxLines items by moving the oldest tenth into the overflow file, and saves
// the whole log (overflow first) as RTF or plain text, or loads it from RTF.
//
// Typical use by the main window:
//     THvsRichViewLog Log;                       // a member, held by value
//     Log.Init(CommunicationLog, 999, Folders::DataFolder() + "/HVWRCHK-MB.rvf");
//     Log.AddLine("14:03:07.125: Read Holding Register(s)", 10);   // paragraph styles 0, 0
//     LineCounter->setText("Lines: " + QString::number(Log.LineCount()));
//     Log.SaveRTF(Folders::DataFolder() + "/HVWRCHK-MB.rtf", false);
//     Log.Release();
// Every operation but Init and Release does nothing (false, 0) while the record is inactive.
// No operation shows a message; failures give false or are swallowed.
#pragma once

#include "HvsLogDocument.h"
#include "HvsLogView.h"

#include <QFile>
#include <QLockFile>
#include <QString>

#include <cstdint>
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

private:
    std::unique_ptr<QLockFile> OverflowLock;
    void OpenOverflow();
    void CloseOverflow();
    template <typename Writer> bool SaveMerged(const QString& fileName, Writer write);
};
