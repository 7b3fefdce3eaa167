#include "HvsRichViewLog.h"

#include "HvsFolders.h"
#include "HvsLogNative.h"
#include "HvsRtf.h"

#include <QFileInfo>


THvsRichViewLog::~THvsRichViewLog() { Release(); }

void THvsRichViewLog::CloseOverflow()
{
    OverflowStream.reset();
    if (OverflowLock)
        OverflowLock->unlock();
    OverflowLock.reset();
}

void THvsRichViewLog::OpenOverflow()
{
    // The lock keeps a second running copy from truncating our file; that copy runs without
    // overflow. The lock is taken before the file is touched.
    CloseOverflow();
    if (OverflowFileName.isEmpty())
        return;
    if (!OverflowLock) {
        OverflowLock = std::make_unique<QLockFile>(OverflowFileName + QStringLiteral(".lock"));
        OverflowLock->setStaleLockTime(0);   // a lock held by a live process is never stale
        if (!OverflowLock->tryLock(0)) {
            OverflowLock.reset();
            return;
        }
    }
    auto file = std::make_unique<QFile>(OverflowFileName);
    // Unbuffered: a trim reaches the file at once, so a short write is seen and cut off there.
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
        return;
    OverflowStream = std::move(file);
}

bool THvsRichViewLog::Init(THvsLogView* view, std::uint16_t maxLines, const QString& overflowFileName)
{
    Release();
    if (!view || maxLines < 100)
        return false;
    Active = true;
    View = view;
    OverflowFileName = overflowFileName;
    MaxLines = maxLines;
    View->OnCopyCommand = [this] { Copy(); };
    OpenOverflow();
    // Earlier versions kept a snapshot of the view beside the overflow file while saving; one left
    // by a crash is of no use now. Only the copy holding the lock tidies up.
    const QString stale = OverflowFileName + QStringLiteral(".tmp");
    if (OverflowLock && QFileInfo(stale).isFile())
        QFile::remove(stale);
    return true;
}

bool THvsRichViewLog::Release()
{
    if (Active) {
        CloseOverflow();
        if (View)
            View->OnCopyCommand = nullptr;
        Active = false;
        View = nullptr;
    }
    return true;
}

void THvsRichViewLog::AddLine(const QString& text, int textStyle, int firstParaStyle, int furtherParaStyle)
{
    if (!Active)
        return;
    View->AddText(text, textStyle, firstParaStyle, furtherParaStyle);
    const int n = View->ItemCount();
    if (n > MaxLines) {
        const int k = MaxLines / 10;
        if (OverflowStream) {
            const QByteArray fragment = LogNative::Write(View->CopyItems(0, k), View->Style());
            const qint64 end = OverflowStream->size();
            // A short write (disk full, size limit) is cut off again, so the file stays whole
            // fragments and later trims do not land behind a broken one.
            if (!OverflowStream->seek(end) || OverflowStream->write(fragment) != fragment.size())
                OverflowStream->resize(end);
        }
        View->DeleteFirstItems(k);
    }
    View->Format();
    View->ScrollTo(2 * std::int64_t(n) * View->VScrollStep());
}

int THvsRichViewLog::LineCount() const { return Active ? View->ItemCount() : 0; }

void THvsRichViewLog::Clear()
{
    if (!Active)
        return;
    // Recreate under the lock we hold; without the lock (another copy owns the file) stay off it.
    if (OverflowLock) {
        OverflowStream.reset();
        auto file = std::make_unique<QFile>(OverflowFileName);
        if (file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
            OverflowStream = std::move(file);
    }
    View->Clear();
    View->Format();
}

void THvsRichViewLog::Copy()
{
    if (Active && View->SelectionExists())
        View->CopySelection();
}

bool THvsRichViewLog::LoadRTF(const QString& fileName)
{
    if (!Active)
        return false;
    Clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    if (file.error() != QFile::NoError)
        return false;
    TLogItemList items;
    const bool ok = LogRtf::Read(data, items, View->Style());
    View->Items() = std::move(items);
    View->Rebuild();
    return ok;
}

template <typename Writer>
bool THvsRichViewLog::SaveMerged(const QString& fileName, Writer write)
{
    // The merge goes into a copy, so the view is never emptied or replaced by a save, whatever
    // fails on the way. Tables are cloned: dropping empty lines edits cells in place.
    TLogItemList merged;
    if (OverflowStream->seek(0))
        LogNative::ReadAll(*OverflowStream, merged, View->Style());
    OverflowStream->seek(OverflowStream->size());
    for (const TLogItem& item : View->Items()) {
        merged.push_back(item);
        if (item.Table)
            merged.back().Table = item.Table->Clone();
    }
    RemoveEmptyLines(merged);

    const bool saved = Folders::ReplaceFileAtomically(fileName, write(merged));
    View->ScrollTo(2 * std::int64_t(View->ItemCount()) * View->VScrollStep());
    return saved;
}

bool THvsRichViewLog::SaveRTF(const QString& fileName, bool selectionOnly)
{
    if (!Active)
        return false;
    if (selectionOnly)
        return Folders::ReplaceFileAtomically(fileName, LogRtf::Write(View->SelectedItems(), View->Style()));
    if (!OverflowStream)
        return Folders::ReplaceFileAtomically(fileName, LogRtf::Write(View->Items(), View->Style()));
    const TLogStyleSheet& sheet = View->Style();
    return SaveMerged(fileName, [&sheet](const TLogItemList& items) { return LogRtf::Write(items, sheet); });
}

bool THvsRichViewLog::SaveText(const QString& fileName, int lineWidth)
{
    if (!Active)
        return false;
    if (!OverflowStream)
        return Folders::ReplaceFileAtomically(fileName, LogText::Write(View->Items(), lineWidth));
    return SaveMerged(fileName, [lineWidth](const TLogItemList& items) { return LogText::Write(items, lineWidth); });
}

void THvsRichViewLog::RemoveEmptyLines(TLogItemList& items) { RemoveEmptyItems(items); }
