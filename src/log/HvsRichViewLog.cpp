#include "HvsRichViewLog.h"

#include "HvsFolders.h"
#include "HvsLogFiles.h"
#include "HvsLogNative.h"
#include "HvsLogOwnForm.h"
#include "HvsRtf.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>

#include <sys/stat.h>

#include <type_traits>

namespace {

constexpr int PieceItems = 20000;              // items per piece of a streamed save
constexpr qint64 ItemBytesGuess = 64;          // for progress and the roll of held items
constexpr std::size_t HeldRollItems = 50000;   // held in memory before they go to an archive
constexpr qint64 NotKeptSayEvery = 5000;       // lines dropped between two lines that say so

int WriterWidth(const LogText::TStreamWriter& w) { return w.Width(); }
int WriterWidth(const LogRtf::TStreamWriter&) { return 0; }

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

qint64 Paragraphs(const TLogItemList& items)
{
    qint64 n = 0;
    for (const TLogItem& item : items)
        n += item.ParaStart ? 1 : 0;
    return n;
}

}   // namespace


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
    // overflow. The lock is taken before the file is touched. Neither the lock nor the file is
    // followed when a link stands in its place.
    CloseOverflow();
    OverflowProblem.clear();
    StaleLockRemoved.clear();
    if (OverflowFileName.isEmpty())
        return;
    const QString name = QFileInfo(OverflowFileName).fileName();
    if (!OverflowLock) {
        const QString lockName = OverflowFileName + QStringLiteral(".lock");
        const auto privateLock = qScopeGuard([umaskBefore = ::umask(077)] { ::umask(umaskBefore); });   // made 0600
        const LogFiles::TKind kind = LogFiles::Kind(lockName);
        if (kind != LogFiles::TKind::Missing && kind != LogFiles::TKind::File) {
            OverflowProblem = QStringLiteral("its lock file %1 is %2, which is not followed")
                                  .arg(QFileInfo(lockName).fileName(), LogFiles::KindText(kind));
            return;
        }
        const bool leftBehind = kind == LogFiles::TKind::File;
        OverflowLock = std::make_unique<QLockFile>(lockName);
        OverflowLock->setStaleLockTime(0);   // a lock held by a live process is never stale
        if (OverflowLock->tryLock(0) && leftBehind)
            StaleLockRemoved = QFileInfo(lockName).fileName();
        if (!OverflowLock->isLocked()) {
            OverflowProblem =
                OverflowLock->error() == QLockFile::LockFailedError
                    ? QStringLiteral("another running copy of the console holds it")
                    : QStringLiteral("its lock file %1 cannot be made").arg(QFileInfo(lockName).fileName());
            OverflowLock.reset();
            return;
        }
    }
    // What a run that ended without closing left in the file is moved aside for the owner to
    // keep, instead of being truncated away.
    // A name already taken (a file an earlier start could not keep, or something planted) is
    // passed over; with every name taken the file is left as it is and this run goes without.
    if (KeepStaleOverflow && LogFiles::Kind(OverflowFileName) == LogFiles::TKind::File &&
        QFileInfo(OverflowFileName).size() > 0) {
        bool moved = false;
        for (int i = 0; i < StaleNames && !moved; ++i)
            if (LogFiles::Kind(StaleName(i)) == LogFiles::TKind::Missing)
                moved = QFile::rename(OverflowFileName, StaleName(i));
        if (!moved) {
            OverflowProblem = QStringLiteral("%1 holds the lines of a run that ended without closing, and the "
                                             "names to keep them under are taken; it is left as it is")
                                  .arg(name);
            return;
        }
    }
    auto file = std::make_unique<QFile>();
    QString why;
    // Unbuffered: a trim reaches the file at once, so a short write is seen and cut off there.
    if (!LogFiles::Open(*file, OverflowFileName, QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered,
                        &why)) {
        OverflowProblem = QStringLiteral("%1 cannot be used: %2").arg(name, why);
        return;
    }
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
    if (UnkeptSinceMs == 0)
        UnkeptSinceMs = NowMs();
    View->AddText(text, textStyle, firstParaStyle, furtherParaStyle);
    const int n = View->ItemCount();
    if (n > MaxLines && Kept) {
        TrimKept(MaxLines / 10);
    } else if (n > MaxLines) {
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
        auto file = std::make_unique<QFile>();
        if (LogFiles::Open(*file, OverflowFileName, QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
            OverflowStream = std::move(file);
    }
    View->Clear();
    View->Format();
    if (Kept)
        Kept->Clear();
    KeptItems = 0;
    ResetHeld();
    UnkeptSinceMs = LostFromMs = LostToMs = 0;
    NotKeptLines = NotKeptSaidAt = 0;
    RollRetryBytes = 0;
}

void THvsRichViewLog::ResetHeld()
{
    Held.clear();
    HeldBytes = 0;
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

void THvsRichViewLog::AttachKept(THvsKeptLog* kept)
{
    Kept = kept;
    KeptItems = 0;
    ResetHeld();
    LostFromMs = LostToMs = 0;
    NotKeptLines = NotKeptSaidAt = 0;
    RollRetryBytes = 0;
}

void THvsRichViewLog::TrimKept(int k)
{
    // Items already in the kept files are dropped; the others go to the overflow file, or are
    // held here when it cannot take them, and none is lost.
    const int skip = std::min(k, KeptItems);
    KeptItems -= skip;
    bool sayNow = false;
    if (k > skip) {
        bool written = false;
        const QByteArray fragment = LogNative::Write(View->CopyItems(skip, k), View->Style());
        // Once items are held, later ones are held behind them: the history stays in order.
        if (OverflowStream && Held.empty()) {
            const qint64 end = OverflowStream->size();
            written = OverflowStream->seek(end) && OverflowStream->write(fragment) == fragment.size();
            if (!written) {
                const QString why = OverflowStream->errorString();
                OverflowStream->resize(end);
                // Said once a run: the operator learns why the lines are held in memory now.
                if (!OverflowWriteFailSaid) {
                    OverflowWriteFailSaid = true;
                    Kept->Note(QStringLiteral("The overflow file %1 cannot be written (%2); lines moved out of the "
                                              "view are kept in memory and go into the kept log.")
                                   .arg(OverflowFileName, why),
                               true);
                    sayNow = true;
                }
            }
        }
        if (!written && HeldBytes + fragment.size() <= HeldLimitBytes) {
            TLogItemList trimmed = View->CopyItems(skip, k);
            for (auto& item : trimmed)
                Held.push_back(std::move(item));
            HeldBytes += fragment.size();
        } else if (!written) {
            // Memory for them is used up and the disk takes none: they are dropped, and counted.
            const qint64 lines = Paragraphs(View->CopyItems(skip, k));
            if (LostFromMs == 0)
                LostFromMs = NowMs();
            LostToMs = NowMs();
            NotKeptLines += lines;
            if (NotKeptSaidAt == 0 || NotKeptLines - NotKeptSaidAt >= NotKeptSayEvery) {
                Kept->Note(QStringLiteral("%1 line(s) moved out of the view were not kept: the disk takes none, and "
                                          "the %2 MiB held in memory for them are used up.")
                               .arg(NotKeptLines)
                               .arg(HeldLimitBytes >> 20),
                           true);
                NotKeptSaidAt = NotKeptLines;
                sayNow = true;
                // Held items no longer grow, so the roll's own retry would never come again:
                // try now whether the disk has room once more.
                RollRetryBytes = 0;
            }
        }
    }
    View->DeleteFirstItems(k);
    RollKept();
    // Only once the trim is done: the owner's line goes through AddLine again.
    if (sayNow && OnKeptNotes)
        OnKeptNotes();
}

qint64 THvsRichViewLog::UnkeptBytes() const
{
    const qint64 overflow = OverflowStream ? OverflowStream->size() : 0;
    const qint64 view = Active ? std::max(0, View->ItemCount() - KeptItems) : 0;
    return overflow + (qint64(Held.size()) + view) * ItemBytesGuess;
}

void THvsRichViewLog::RollKept()
{
    if (!Kept || !Kept->IsOpen())
        return;
    const qint64 unkept = (OverflowStream ? OverflowStream->size() : 0) + qint64(Held.size()) * ItemBytesGuess;
    const bool due = unkept + Kept->CurrentBytes() >= Kept->RollBytes || Held.size() >= HeldRollItems ||
                     HeldBytes >= HeldLimitBytes / 2;
    if (!due || unkept < RollRetryBytes)
        return;
    if (Kept->Append(UnkeptSource(false), View->Style(), true)) {
        if (OverflowStream) {
            OverflowStream->resize(0);
            OverflowStream->seek(0);
        }
        ResetHeld();
        RollRetryBytes = 0;
    } else {
        RollRetryBytes = unkept + std::max<qint64>(Kept->RollBytes, qint64(HeldRollItems) * ItemBytesGuess);
    }
    if (OnKeptNotes)
        OnKeptNotes();
}

std::function<bool(TLogItemList&)> THvsRichViewLog::UnkeptSource(bool withView)
{
    struct TState {
        int Phase = 0;
        std::unique_ptr<LogNative::TFragmentReader> Reader;
        std::size_t HeldAt = 0;
        int ViewAt = 0;
    };
    auto state = std::make_shared<TState>();
    if (OverflowStream && OverflowStream->seek(0))
        state->Reader = std::make_unique<LogNative::TFragmentReader>(*OverflowStream);
    state->ViewAt = KeptItems;
    return [this, state, withView](TLogItemList& piece) {
        if (state->Phase == 0) {
            while (state->Reader && int(piece.size()) < PieceItems)
                if (!state->Reader->Next(piece, View->Style())) {
                    state->Reader.reset();
                    OverflowStream->seek(OverflowStream->size());
                }
            if (state->Reader)
                return true;
            state->Phase = 1;
        }
        if (state->Phase == 1) {
            while (state->HeldAt < Held.size() && int(piece.size()) < PieceItems)
                piece.push_back(Held[state->HeldAt++]);
            if (state->HeldAt < Held.size())
                return true;
            state->Phase = 2;
        }
        if (withView) {
            const int count = View->ItemCount();
            const int to = std::min(count, state->ViewAt + PieceItems);
            for (int i = state->ViewAt; i < to; ++i) {
                piece.push_back(View->Items()[std::size_t(i)]);
                if (piece.back().Table)
                    piece.back().Table = piece.back().Table->Clone();
            }
            state->ViewAt = to;
            return to < count;
        }
        return false;
    };
}

QString THvsRichViewLog::StaleName(int i) const
{
    return OverflowFileName + (i == 0 ? QStringLiteral(".stale") : QStringLiteral(".stale.%1").arg(i));
}

int THvsRichViewLog::KeepStale()
{
    StaleNotFollowed.clear();
    if (!Active || !Kept || !Kept->IsOpen() || !HoldsLock())
        return 0;
    int total = 0;
    // Oldest first: the names are taken in this order.
    for (int i = 0; i < StaleNames; ++i) {
        const QString stale = StaleName(i);
        const LogFiles::TKind kind = LogFiles::Kind(stale);
        if (kind == LogFiles::TKind::Missing)
            continue;
        if (kind != LogFiles::TKind::File) {
            StaleNotFollowed << QStringLiteral("%1 is %2, which is not followed")
                                    .arg(QFileInfo(stale).fileName(), LogFiles::KindText(kind));
            continue;
        }
        QFile file;
        if (!LogFiles::Open(file, stale, QIODevice::ReadOnly))
            break;
        LogNative::TFragmentReader reader(file);
        int count = 0;
        const bool kept = Kept->Append(
            [&](TLogItemList& piece) {
                while (int(piece.size()) < PieceItems)
                    if (!reader.Next(piece, View->Style()))
                        return (count += int(piece.size())), false;
                count += int(piece.size());
                return true;
            },
            View->Style(), true);
        file.close();
        if (!kept)
            break;   // this one and the later ones are left for the next start, in order
        QFile::remove(stale);
        total += count;
    }
    return total;
}

bool THvsRichViewLog::RestoreKept()
{
    if (!Active || !Kept)
        return false;
    TLogItemList items;
    const bool ok = Kept->ReadTail(MaxLines, items, View->Style());
    View->Clear();
    View->Items() = std::move(items);
    View->Rebuild();
    KeptItems = View->ItemCount();
    View->ScrollTo(2 * std::int64_t(View->ItemCount()) * View->VScrollStep());
    return ok;
}

bool THvsRichViewLog::Keep()
{
    if (!Active || !Kept || !Kept->IsOpen())
        return false;
    if (!Kept->Append(UnkeptSource(true), View->Style(), false))
        return false;
    if (OverflowStream) {
        OverflowStream->resize(0);
        OverflowStream->seek(0);
    }
    ResetHeld();
    UnkeptSinceMs = 0;
    KeptItems = View->ItemCount();
    return true;
}

bool THvsRichViewLog::KeepInEmergency(THvsEmergencyLog::TContent& content, QString* why)
{
    content = {};
    if (!Active || !Kept)
        return false;
    // Held items first, then the view's own past what is on disk; the overflow file is on disk
    // already and the next start keeps it before these.
    std::vector<THvsEmergencyLog::TPiece> pieces;
    auto add = [&](const TLogItemList& items) {
        if (!items.empty())
            pieces.push_back({LogNative::Write(items, View->Style()), Paragraphs(items)});
    };
    for (std::size_t at = 0; at < Held.size(); at += PieceItems)
        add(TLogItemList(Held.begin() + std::ptrdiff_t(at),
                         Held.begin() + std::ptrdiff_t(std::min(Held.size(), at + PieceItems))));
    add(View->CopyItems(KeptItems, View->ItemCount()));
    content.Lost = NotKeptLines;
    content.LostFromMs = LostFromMs;
    content.LostToMs = LostToMs;
    content.SavedFromMs = UnkeptSinceMs;
    content.SavedToMs = NowMs();
    if (!Kept->Emergency.Write(pieces, content, why))
        return false;
    ResetHeld();
    UnkeptSinceMs = LostFromMs = LostToMs = 0;
    NotKeptLines = NotKeptSaidAt = 0;
    KeptItems = View->ItemCount();
    return true;
}

template <typename Writer>
bool THvsRichViewLog::SaveStreamed(const QString& fileName, Writer& writer, QByteArray header)
{
    // The whole history goes to the file piece by piece (disk, overflow, held, view), so the
    // merged document is never in memory; the view is not touched.
    Cancelled = false;
    SaveError.clear();
    LogFiles::TReplaceFile out;
    if (!out.Open(fileName, true)) {
        SaveError = out.ErrorText();
        return false;
    }
    const qint64 total = (Kept ? Kept->DiskBytes() : 0) + UnkeptBytes();
    qint64 done = 0;
    bool ok = out.Write(header);
    TEmptyLineFilter filter;
    QByteArray bytes;
    bool needBreak = false;   // copied RTF ended without the \par its last paragraph needs here
    auto progressed = [&](qint64 pieceBytes) {
        done += pieceBytes;
        if (Progress && !Progress(std::min(done, total), total)) {
            Cancelled = true;
            ok = false;
        }
        return ok;
    };
    auto emitPiece = [&](TLogItemList& piece, qint64 pieceBytes) {
        filter.Add(piece);
        bytes.clear();
        writer.Add(bytes, piece);
        if (needBreak && !bytes.isEmpty()) {
            bytes.prepend("\\par\r\n");
            needBreak = false;
        }
        if (!out.Write(bytes)) {
            ok = false;
            return false;
        }
        return progressed(pieceBytes);
    };
    // Files of the history in our own form go into the save without being read into items: as
    // they are into RTF with the same header, turned straight into text for a text save.
    auto own = [&](QFile& file, qint64 from, qint64 to) {
        using R = THvsKeptLog::TOwnResult;
        constexpr bool rtf = std::is_same_v<Writer, LogRtf::TStreamWriter>;
        if (rtf && Kept->OwnHeader() != header)
            return R::NotSuited;
        bytes.clear();
        writer.Break(bytes);
        if (!out.Write(bytes)) {
            ok = false;
            return R::Failed;
        }
        const qint64 mark = out.Written();
        const bool breakBefore = needBreak;
        if (rtf && needBreak) {
            if (!out.Write(QByteArrayLiteral("\\par\r\n"))) {
                ok = false;
                return R::Failed;
            }
            needBreak = false;
        }
        QByteArray last;
        switch (LogOwnForm::CopyBody(file, from, to, out, rtf ? -1 : WriterWidth(writer), progressed, last)) {
        case LogOwnForm::TCopy::Done: break;
        case LogOwnForm::TCopy::NotSuited:
            if (!out.TruncateTo(mark)) {
                ok = false;
                return R::Failed;
            }
            needBreak = breakBefore;
            return R::NotSuited;
        case LogOwnForm::TCopy::WriteFailed: ok = false; return R::Failed;
        case LogOwnForm::TCopy::Stopped: return R::Failed;
        }
        if (rtf)
            needBreak = !last.isEmpty() && !last.endsWith("\\par\r\n");
        filter.NoteEmitted();
        return R::Copied;
    };
    if (ok && Kept && Kept->HasHistory())
        Kept->ReadAll(emitPiece, View->Style(), CopyOwnFiles ? THvsKeptLog::TOwnSink(own) : THvsKeptLog::TOwnSink());
    if (ok) {
        auto source = UnkeptSource(true);
        for (bool more = true; ok && more;) {
            TLogItemList piece;
            const qint64 before = OverflowStream ? OverflowStream->pos() : 0;
            more = source(piece);
            const qint64 after = OverflowStream ? OverflowStream->pos() : 0;
            emitPiece(piece, after > before ? after - before : qint64(piece.size()) * ItemBytesGuess);
        }
        if (OverflowStream)
            OverflowStream->seek(OverflowStream->size());
    }
    if (ok) {
        TLogItemList rest;
        filter.Finish(rest);
        bytes.clear();
        writer.Add(bytes, rest);
        if (needBreak && !bytes.isEmpty())
            bytes.prepend("\\par\r\n");
        writer.Finish(bytes);
        ok = out.Write(bytes) && out.Commit();
    }
    if (!ok) {
        SaveError = Cancelled ? QStringLiteral("cancelled") : out.ErrorText();
        out.Cancel();
    }
    View->ScrollTo(2 * std::int64_t(View->ItemCount()) * View->VScrollStep());
    // A kept file that could not be read whole is said now: the saved file has what could be read.
    if (OnKeptNotes)
        OnKeptNotes();
    return ok;
}

bool THvsRichViewLog::SaveRTF(const QString& fileName, bool selectionOnly)
{
    if (!Active)
        return false;
    if (selectionOnly)
        return Folders::ReplaceFileAtomically(fileName, LogRtf::Write(View->SelectedItems(), View->Style()));
    if (!OverflowStream && !Kept)
        return Folders::ReplaceFileAtomically(fileName, LogRtf::Write(View->Items(), View->Style()));
    LogRtf::TStreamWriter writer(View->Style());
    const QByteArray header = writer.Header();
    return SaveStreamed(fileName, writer, header);
}

bool THvsRichViewLog::SaveText(const QString& fileName, int lineWidth)
{
    if (!Active)
        return false;
    if (!OverflowStream && !Kept)
        return Folders::ReplaceFileAtomically(fileName, LogText::Write(View->Items(), lineWidth));
    LogText::TStreamWriter writer(lineWidth);
    return SaveStreamed(fileName, writer, QByteArray());
}

void THvsRichViewLog::RemoveEmptyLines(TLogItemList& items) { RemoveEmptyItems(items); }
