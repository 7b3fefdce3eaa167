/*
 * Keeps a log's history on disk as one current RTF file plus numbered archives, and reads it back
 * or adds to it in bounded pieces. Open sets the state the rest depends on: the folder, the header
 * that marks a file as our own form, and the sorted archive list from which the next number comes.
 * Because that form has a fixed header and trailer, Append can copy an old body without parsing
 * it, and the readers can cut it at paragraph boundaries. Append then updates the remembered sizes
 * and archives, which the budget and the walks use. Troubles are gathered as notes until TakeNotes
 * fetches them.
 */
#include "HvsKeptLog.h"

#include "HvsLogFiles.h"
#include "HvsRtf.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qsizetype BlockBytes = qsizetype(4) << 20;     // read and parse at a time
constexpr qint64 ForeignLimitBytes = qint64(16) << 20;   // a file of another writer, read whole
// The brace that closes the group opened by the header, with its line end. Code that joins or
// extends bodies must leave these three bytes out, or the document would end early.
const QByteArray Trailer = QByteArrayLiteral("}\r\n");
// Where our writer begins a paragraph at the top level (cells begin theirs with \intbl).
const QByteArray Boundary = QByteArrayLiteral("\\par\r\n\\pard\\s");
// Four characters of "\par" plus CR and LF. A cut there leaves the finished paragraph in the piece
// before and lets the next piece begin at "\pard", which sets its paragraph up afresh.
constexpr qsizetype BoundaryCut = 6;   // past "\par\r\n"

// Local time to the second, so two calls can give the same text. The names built from it need
// something more to differ: a number in ArchiveName, a test for a taken name in MoveAside.
QString Stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

// The document our writer gives: our header, 7-bit text, braces that balance and close the
// document only at its very end.
bool LooksWhole(const QByteArray& data, const QByteArray& header)
{
    if (!data.startsWith(header) || !data.endsWith(Trailer))
        return false;
    // The header's own brace is still open where the scan begins, and the trailer that closes it
    // is left out of the scan. A body such as "{x}" takes the depth from 1 to 2 and back to 1.
    int depth = 1;
    const char* p = data.constData() + header.size();
    const char* const end = data.constData() + data.size() - Trailer.size();
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            // Steps over the escaped character, so "\{" and "\}" do not count as braces. A
            // backslash just before the trailer would escape the closing brace, so it fails the
            // check.
            ++p;
            if (p >= end || static_cast<unsigned char>(*p) < 0x20)
                return false;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // Depth 0 inside the body means the document closes there and the text after it would
            // lie outside.
            if (--depth < 1)
                return false;
        } else if ((c < 0x20 && c != '\r' && c != '\n') || c >= 0x7f) {
            return false;
        }
    }
    return depth == 1;
}

// A short read counts as a failure, though out may then hold the part that was read.
bool ReadRange(QFile& file, qint64 from, qint64 size, QByteArray& out)
{
    if (!file.seek(from))
        return false;
    out = file.read(size);
    return out.size() == size;
}

}   // namespace

QString THvsKeptLog::CurrentFile() const { return Folder + QLatin1Char('/') + Base + QStringLiteral(".rtf"); }

// The number is padded to six digits: 42 gives "000042". A longer number is written in full, and
// ScanArchives accepts digits of any length.
QString THvsKeptLog::ArchiveName(qint64 seq) const
{
    return Folder + QLatin1Char('/') + Base + QLatin1Char('-') + Stamp() + QLatin1Char('-') +
           QStringLiteral("%1").arg(seq, 6, 10, QLatin1Char('0')) + QStringLiteral(".rtf");
}

// Relies on Archives being sorted by Seq, so that the last one holds the highest number. The count
// starts at 1 again once no archives are listed.
qint64 THvsKeptLog::NextSeq() const { return Archives.empty() ? 1 : Archives.back().Seq + 1; }

bool THvsKeptLog::HasHistory() const { return HaveCurrent || !Archives.empty(); }

qint64 THvsKeptLog::CurrentBytes() const { return HaveCurrent ? CurrentSize : 0; }

// Adds up remembered sizes without looking at the disk. Files moved aside as damaged and the
// emergency file are not counted.
qint64 THvsKeptLog::DiskBytes() const
{
    qint64 total = CurrentBytes();
    for (const TSegment& s : Archives)
        total += s.Size;
    return total;
}

// The swap empties Notes, so each note is handed out once.
std::vector<THvsKeptLog::TNote> THvsKeptLog::TakeNotes()
{
    std::vector<TNote> notes;
    notes.swap(Notes);
    return notes;
}

void THvsKeptLog::Open(const QString& folder, const QString& base, qint64 budgetBytes, const TLogStyleSheet& sheet)
{
    Folder = folder;
    Base = base;
    BudgetBytes = budgetBytes;
    // Made from the caller's sheet: a file written under another style sheet has another header
    // and is then treated as foreign.
    OurHeader = LogRtf::TStreamWriter(sheet).Header();
    Archives.clear();
    HaveCurrent = CurrentOurs = CurrentBlocked = false;
    CurrentSize = 0;
    Emergency.Init(Folder, Base);
    if (Folder.isEmpty())
        return;
    // Temporary files of a save that was killed: never part of the history. Only this base's own
    // (its file and its dated archives), never those of a second copy writing beside it.
    const QDir dir(Folder);
    QStringList removed;
    for (const QString& name :
         dir.entryList({Base + QStringLiteral(".rtf.*.tmp"), Base + QStringLiteral("-[0-9]*.rtf.*.tmp")},
                       QDir::Files | QDir::System | QDir::Hidden))
        if (QFile::remove(dir.filePath(name)))
            removed << name;
    // Only files that really went are named; one that could not be removed stays without a note.
    if (!removed.isEmpty())
        Note(QStringLiteral("%1 temporary file(s) that a close cut short left in the data folder were removed: %2.")
                 .arg(removed.size())
                 .arg(removed.join(QStringLiteral(", "))),
             false);
    // The archives come first because CheckCurrent may turn the current file into one and needs
    // the next free number. The budget comes last, when the sizes of both are known.
    ScanArchives();
    CheckCurrent();
    ApplyBudget();
}

void THvsKeptLog::ScanArchives()
{
    const QDir dir(Folder);
    // Stricter than the wildcard below: it wants a date, a time and a number, so the "-damaged-"
    // files never enter the list and neither the budget nor Clear removes them.
    const QRegularExpression pattern(
        QStringLiteral("^%1-(\\d{8}-\\d{6})-(\\d+)\\.rtf$").arg(QRegularExpression::escape(Base)));
    // All kinds of entries are listed, not just files, so that a link or folder bearing an
    // archive's name is reported instead of being passed over in silence.
    for (const QString& name :
         dir.entryList({Base + QStringLiteral("-*.rtf")}, QDir::AllEntries | QDir::System | QDir::Hidden)) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        const QString path = dir.filePath(name);
        const LogFiles::TKind kind = LogFiles::Kind(path);
        if (kind != LogFiles::TKind::File) {
            Note(QStringLiteral("The log archive %1 is %2; it is not followed and not part of the kept log.")
                     .arg(name, LogFiles::KindText(kind)),
                 true);
            continue;
        }
        TSegment s;
        s.Path = path;
        s.Seq = m.captured(2).toLongLong();
        s.Size = QFileInfo(path).size();
        QFile f;
        // Only the header is compared, which keeps the start quick; damage further in shows when
        // the archive is read. An archive that cannot be opened stays in the list with Ours false.
        if (LogFiles::Open(f, path, QIODevice::ReadOnly))
            s.Ours = f.read(OurHeader.size()) == OurHeader;
        Archives.push_back(s);
    }
    // Sorted by number and not by name or date: a clock set back does not change the order, and
    // 1000000 comes after 999999.
    std::sort(Archives.begin(), Archives.end(), [](const TSegment& a, const TSegment& b) { return a.Seq < b.Seq; });
}

// Expects HaveCurrent to be still false, as it is in CheckCurrent when a file fails. After a
// successful move the name is free and the next Append starts a new file; after a failed one
// CurrentBlocked sends new lines to archives.
void THvsKeptLog::MoveAside(const QString& why)
{
    const QString name = Base + QStringLiteral(".rtf");
    QString aside = Base + QStringLiteral("-damaged-") + Stamp() + QStringLiteral(".rtf");
    // rename can silently replace an existing file, as it does on POSIX systems, so a free name is
    // looked for first. The first clash gets "-2", the next "-3".
    for (int n = 2; LogFiles::Kind(Folder + QLatin1Char('/') + aside) != LogFiles::TKind::Missing; ++n)
        aside = Base + QStringLiteral("-damaged-") + Stamp() + QStringLiteral("-%1.rtf").arg(n);
    const QString asidePath = Folder + QLatin1Char('/') + aside;
    if (std::rename(QFile::encodeName(CurrentFile()).constData(), QFile::encodeName(asidePath).constData()) != 0) {
        Note(QStringLiteral(
                 "The kept log %1 did not read whole (%2) and could not be moved aside; it is left as it is and "
                 "this run's lines are kept in an archive beside it.")
                 .arg(name, why),
             true);
        CurrentBlocked = true;
        return;
    }
    Note(QStringLiteral(
             "The kept log %1 did not read whole (%2); it was moved aside as %3 and the log starts anew beside it.")
             .arg(name, why, aside),
         true);
}

// Renames the current file, so its content is not copied. Having no current file counts as
// success; on failure the state is left unchanged and the file remains the current one.
bool THvsKeptLog::ArchiveCurrent()
{
    if (!HaveCurrent)
        return true;
    const QString target = ArchiveName(NextSeq());
    if (LogFiles::Kind(target) != LogFiles::TKind::Missing ||
        std::rename(QFile::encodeName(CurrentFile()).constData(), QFile::encodeName(target).constData()) != 0) {
        Note(QStringLiteral("The kept log %1 could not become an archive.").arg(Base + QStringLiteral(".rtf")), true);
        return false;
    }
    // NextSeq still gives the number used in target, because nothing has been added to Archives in
    // between.
    Archives.push_back({target, CurrentSize, NextSeq(), CurrentOurs});
    HaveCurrent = false;
    CurrentSize = 0;
    return true;
}

// Ends in one of four ways: no current file, one accepted for writing on, one turned into an
// archive or moved aside, or a blocked name. HaveCurrent is set only after the checks have passed.
void THvsKeptLog::CheckCurrent()
{
    const QString path = CurrentFile();
    const QString name = Base + QStringLiteral(".rtf");
    const LogFiles::TKind kind = LogFiles::Kind(path);
    if (kind == LogFiles::TKind::Missing)
        return;
    if (kind != LogFiles::TKind::File) {
        Note(QStringLiteral(
                 "The kept log %1 is %2; it is not followed, and this run's lines are kept in an archive beside it.")
                 .arg(name, LogFiles::KindText(kind)),
             true);
        // HaveCurrent stays false, so the readers and Clear leave whatever stands at this name
        // alone, and Append writes archives instead.
        CurrentBlocked = true;
        return;
    }
    QFile file;
    QString why;
    if (!LogFiles::Open(file, path, QIODevice::ReadOnly, &why)) {
        Note(QStringLiteral(
                 "The kept log %1 cannot be read (%2); it is left as it is, and this run's lines are kept in "
                 "an archive beside it.")
                 .arg(name, why),
             true);
        CurrentBlocked = true;
        return;
    }
    const qint64 size = file.size();
    const QByteArray head = file.read(OurHeader.size());
    if (head == OurHeader) {
        bool whole = false;
        // A file may well be longer than RollBytes, since Append looks at the size only after
        // writing. With the default of 32 MiB, files up to 64 MiB are checked in full.
        if (size <= 2 * RollBytes) {
            QByteArray all;
            whole = ReadRange(file, 0, size, all) && LooksWhole(all, OurHeader);
        } else {
            // Too long to look at whole here (a log from a version that kept one file): its end
            // must be whole and read.
            QByteArray tail;
            // The last 1 MiB, but never from inside the header. A file of 100 MiB is read from 99
            // MiB on.
            const qint64 from = std::max<qint64>(OurHeader.size(), size - (qint64(1) << 20));
            whole = ReadRange(file, from, size - from, tail) && tail.endsWith(Trailer);
            const qsizetype cut = tail.indexOf(Boundary);
            TLogItemList items;
            TLogStyleSheet sheet;
            // A tail taken from the middle mostly begins inside a paragraph, so parsing starts at
            // the first boundary under a header put before it. Without a boundary there is no
            // known place to start, and the check fails unless the tail is the whole body.
            whole = whole && (cut >= 0 || from == OurHeader.size()) &&
                    LogRtf::Read(OurHeader + tail.mid(cut >= 0 ? cut + BoundaryCut : 0), items, sheet);
        }
        // Closed before MoveAside or ArchiveCurrent renames it, because Windows refuses to rename
        // a file held open this way.
        file.close();
        if (!whole) {
            MoveAside(QStringLiteral("it is damaged or cut short"));
            return;
        }
        HaveCurrent = CurrentOurs = true;
        CurrentSize = size;
        if (CurrentSize > RollBytes)
            ArchiveCurrent();
        return;
    }
    // Another writer's RTF (the operator's, an older version's with other styles): kept as an
    // archive when it reads, else moved aside.
    QByteArray all;
    // The size is tested first, so a huge foreign file is never loaded into memory.
    bool readable = size <= ForeignLimitBytes && ReadRange(file, 0, size, all);
    file.close();
    if (readable) {
        // The items are thrown away; the parse only shows whether the file reads.
        TLogItemList items;
        TLogStyleSheet sheet;
        readable = LogRtf::Read(all, items, sheet);
    }
    if (!readable) {
        MoveAside(size > ForeignLimitBytes ? QStringLiteral("it is not in the form this console writes")
                                           : QStringLiteral("it is no readable RTF"));
        return;
    }
    // Must be set before ArchiveCurrent, which otherwise takes it that there is nothing to do.
    // CurrentOurs goes into the archive entry and makes later reads parse the file whole.
    HaveCurrent = true;
    CurrentOurs = false;
    CurrentSize = size;
    ArchiveCurrent();
}

// Drops archives from the oldest end until the total fits. The current file is never removed, so
// the total can stay above the budget when no archives are left.
void THvsKeptLog::ApplyBudget()
{
    while (DiskBytes() > BudgetBytes && !Archives.empty()) {
        // A copy, because the erase below destroys the element while its path is still needed.
        const TSegment oldest = Archives.front();
        Archives.erase(Archives.begin());
        QFile::remove(oldest.Path);
        // The shift turns bytes into MiB: the default budget of 4 GiB shows as 4096.
        Note(QStringLiteral("The kept log reached its disk budget of %1 MiB: its oldest archive %2 was removed.")
                 .arg(BudgetBytes >> 20)
                 .arg(QFileInfo(oldest.Path).fileName()),
             false);
    }
}

// Looks at each name's kind again just before removing, so only what is a plain file now goes.
// CurrentBlocked keeps its value, and so Append goes on writing archives when the name is taken.
void THvsKeptLog::Clear()
{
    for (const TSegment& s : Archives)
        if (LogFiles::Kind(s.Path) == LogFiles::TKind::File)
            QFile::remove(s.Path);
    Archives.clear();
    if (HaveCurrent && LogFiles::Kind(CurrentFile()) == LogFiles::TKind::File)
        QFile::remove(CurrentFile());
    HaveCurrent = CurrentOurs = false;
    CurrentSize = 0;
}

// A copy in order of age, with the current file last under a number above every archive's. ReadAll
// walks it forwards and ReadTail backwards.
std::vector<THvsKeptLog::TSegment> THvsKeptLog::Segments() const
{
    std::vector<TSegment> all = Archives;
    if (HaveCurrent)
        all.push_back({CurrentFile(), CurrentSize, NextSeq(), CurrentOurs});
    return all;
}

// Gives false for an unreadable file, for damage and when the sink stops the walk; ReadAll tells
// the last case apart with a flag of its own.
bool THvsKeptLog::ReadSegment(const QString& path, const TPieceSink& sink, TLogStyleSheet& sheet)
{
    QFile file;
    QString why;
    if (!LogFiles::Open(file, path, QIODevice::ReadOnly, &why)) {
        Note(QStringLiteral("The kept log file %1 cannot be read (%2).").arg(QFileInfo(path).fileName(), why), true);
        return false;
    }
    const QByteArray head = file.read(OurHeader.size());
    // A foreign file has no boundaries to rely on, so it is parsed in one go. The bytes read for
    // the comparison are put back in front.
    if (head != OurHeader) {
        QByteArray all = head + file.readAll();
        TLogItemList items;
        const bool ok = LogRtf::Read(all, items, sheet);
        // Releases the raw bytes before the sink works on the items, so both are not held at once.
        all.clear();
        if (!sink(items, file.size()))
            return false;
        return ok;
    }
    // Our own form: pieces cut where a paragraph begins, each read under the file's header.
    bool ok = true;
    QByteArray pending;
    for (;;) {
        const QByteArray more = file.read(BlockBytes);
        const bool atEnd = more.isEmpty();
        pending += more;
        // Everything up to the last boundary is parsed now and the rest waits in pending. A
        // boundary at 4000000 gives a cut of 4000006. At the end of the file all that is left
        // goes, with the trailer.
        qsizetype cut = atEnd ? pending.size() : pending.lastIndexOf(Boundary);
        if (!atEnd && cut < 0)
            continue;   // one very long paragraph: read on
        if (!atEnd)
            cut += BoundaryCut;
        QByteArray doc = OurHeader;
        doc += QByteArrayView(pending.constData(), cut);
        // Closes the header's group for a piece from the middle; the last piece brings the file's
        // own closing brace.
        if (!atEnd)
            doc += '}';
        pending.remove(0, cut);
        TLogItemList items;
        // A bad piece does not end the walk: what was read of it goes to the sink and the result
        // becomes false at the end.
        if (!LogRtf::Read(doc, items, sheet))
            ok = false;
        // The count covers body bytes only, so the pieces of a file add up to its size less the
        // header.
        if (!sink(items, cut))
            return false;
        if (atEnd)
            break;
    }
    if (!ok)
        Note(QStringLiteral("The kept log file %1 is damaged; what could be read of it was used.")
                 .arg(QFileInfo(path).fileName()),
             true);
    return ok;
}

bool THvsKeptLog::ReadAll(const TPieceSink& sink, TLogStyleSheet& sheet, const TOwnSink& own)
{
    bool ok = true;
    bool stopped = false;
    for (const TSegment& s : Segments()) {
        if (own && s.Ours) {
            QFile file;
            QByteArray end;
            // The size is tested before the trailer is read, as a shorter file would give an
            // offset that lies inside the header or below zero.
            const bool whole = LogFiles::Open(file, s.Path, QIODevice::ReadOnly) &&
                               file.read(OurHeader.size()) == OurHeader &&
                               file.size() >= OurHeader.size() + Trailer.size() &&
                               ReadRange(file, file.size() - Trailer.size(), Trailer.size(), end) && end == Trailer;
            if (whole) {
                // The range leaves out header and trailer, so several bodies can follow one
                // another in one document. With a header of 1000 bytes, a file of 5000 gives 1000
                // to 4997.
                const TOwnResult r = own(file, OurHeader.size(), file.size() - Trailer.size());
                if (r == TOwnResult::Failed)
                    return false;
                if (r == TOwnResult::Copied)
                    continue;
            }
        }
        // Reached by foreign files, by those without a whole frame and by those the own sink finds
        // unsuited. Damage here only turns the result false and the next file follows, while a
        // stop by the sink ends the walk at once.
        const bool read = ReadSegment(
            s.Path,
            [&](TLogItemList& piece, qint64 bytes) {
                if (!sink(piece, bytes)) {
                    stopped = true;
                    return false;
                }
                return true;
            },
            sheet);
        if (stopped)
            return false;
        ok = ok && read;
    }
    return ok;
}

bool THvsKeptLog::ReadTail(int maxItems, TLogItemList& items, TLogStyleSheet& sheet)
{
    items.clear();
    bool ok = true;
    std::vector<TSegment> all = Segments();
    int visited = 0;
    // Goes from the newest file back. Files that fail count as visited too, so at most four are
    // opened however long the history is, and fewer than maxItems items may come back.
    for (auto s = all.rbegin(); s != all.rend() && int(items.size()) < maxItems && visited < 4; ++s, ++visited) {
        TLogItemList part;
        QFile file;
        if (!LogFiles::Open(file, s->Path, QIODevice::ReadOnly)) {
            ok = false;
            continue;
        }
        const qint64 size = file.size();
        if (!s->Ours || file.read(OurHeader.size()) != OurHeader) {
            if (size > ForeignLimitBytes) {
                ok = false;
                continue;
            }
            file.seek(0);
            ok = LogRtf::Read(file.readAll(), part, sheet) && ok;
        } else {
            const qint64 body = OurHeader.size();
            // Starts with the last 256 KiB and grows fourfold, to 1 MiB, 4 MiB and so on, until
            // enough items are found or the window covers the whole body, which ends the loop.
            for (qint64 window = qint64(256) << 10;; window *= 4) {
                const qint64 from = std::max(body, size - window);
                QByteArray tail;
                if (!ReadRange(file, from, size - from, tail)) {
                    ok = false;
                    break;
                }
                qsizetype start = 0;
                if (from > body) {
                    start = tail.indexOf(Boundary);
                    // No paragraph begins in this window, so a larger one is tried; the loop's
                    // step still multiplies it.
                    if (start < 0)
                        continue;
                    start += BoundaryCut;
                }
                // The larger window holds the smaller one's text again, so items from the try
                // before must go.
                part.clear();
                const bool read = LogRtf::Read(OurHeader + tail.mid(start), part, sheet);
                if (from == body || int(part.size()) >= maxItems - int(items.size())) {
                    ok = ok && read;
                    break;
                }
            }
        }
        // Taken from the back and pushed to the front, which keeps the order: a, b put before c
        // gives a, b, c.
        for (auto it = part.rbegin(); it != part.rend(); ++it)
            items.push_front(std::move(*it));
    }
    while (int(items.size()) > maxItems)
        items.pop_front();
    // The view begins with a whole paragraph.
    while (!items.empty() && !items.front().ParaStart)
        items.pop_front();
    return ok;
}

// The sheet must give the same header as the one passed to Open, because the old body is copied
// unparsed under the header written here and refers to its styles by number.
bool THvsKeptLog::Append(const std::function<bool(TLogItemList&)>& source, const TLogStyleSheet& sheet, bool asArchive)
{
    if (!IsOpen())
        return false;
    // The newest file is written at close, when a removal could no longer be said in the log:
    // the budget then waits for the next start, which says what it removes.
    const bool applyBudget = asArchive;
    asArchive = asArchive || CurrentBlocked;
    // The current file takes its number first, so that the new lines get a higher one and stay
    // last in the order.
    if (asArchive && !ArchiveCurrent())
        return false;
    const QString target = asArchive ? ArchiveName(NextSeq()) : CurrentFile();
    LogFiles::TReplaceFile out;
    const QString name = QFileInfo(target).fileName();
    auto failed = [&] {
        Note(QStringLiteral("The kept log %1 could not be written (%2); the files before stay as they were.")
                 .arg(name, out.ErrorText()),
             true);
        return false;
    };
    if (!out.Open(target, false))
        return failed();
    LogRtf::TStreamWriter writer(sheet);
    if (!out.Write(writer.Header()))
        return failed();
    bool needBreak = false;   // the old body's last paragraph has no \par of its own
    if (!asArchive && HaveCurrent && CurrentOurs) {
        QFile old;
        QString why;
        if (!LogFiles::Open(old, CurrentFile(), QIODevice::ReadOnly, &why)) {
            Note(QStringLiteral("The kept log %1 cannot be read (%2).").arg(name, why), true);
            return false;
        }
        qint64 left = old.size() - OurHeader.size() - Trailer.size();
        if (!old.seek(OurHeader.size()) || left < 0)
            return failed();
        QByteArray last;
        while (left > 0) {
            const QByteArray block = old.read(std::min<qint64>(left, BlockBytes));
            // Nothing read while bytes are still due means the file is shorter than its size said.
            // Without this check the loop would not end.
            if (block.isEmpty())
                return failed();
            if (!out.Write(block))
                return failed();
            left -= block.size();
            last = block.right(8);
        }
        // An empty body needs no break, since the new lines then begin the document.
        needBreak = !last.isEmpty() && !last.endsWith("\\par\r\n");
    }
    TEmptyLineFilter filter;
    TLogItemList piece;
    QByteArray bytes;
    for (;;) {
        piece.clear();
        const bool more = source(piece);
        filter.Add(piece);
        // The piece that comes with false still counts; TakeInEmergency hands over all its lines
        // that way. Only now can the filter know whether the whole run held nothing but empty
        // lines.
        if (!more) {
            TLogItemList rest;
            filter.Finish(rest);
            for (auto& item : rest)
                piece.push_back(std::move(item));
        }
        bytes.clear();
        // Waits for the first piece with items left after filtering, so a run without lines adds
        // no empty paragraph to the old body.
        if (!piece.empty() && needBreak) {
            bytes += "\\par\r\n";
            needBreak = false;
        }
        writer.Add(bytes, piece);
        if (!more)
            writer.Finish(bytes);
        if (!out.Write(bytes))
            return failed();
        if (!more)
            break;
    }
    const qint64 size = out.Written();
    if (!out.Commit())
        return failed();
    if (asArchive) {
        // The same number as in target, as Archives has not changed since that name was made.
        Archives.push_back({target, size, NextSeq(), true});
    } else {
        HaveCurrent = CurrentOurs = true;
        CurrentSize = size;
        // A failed roll does not change the result: the lines are already kept, and the file
        // simply stays current.
        if (CurrentSize > RollBytes)
            ArchiveCurrent();
    }
    if (applyBudget)
        ApplyBudget();
    return true;
}

// The saved lines must be in the history before Reserve takes the file for this run. Hence the
// early return when Append fails.
void THvsKeptLog::TakeInEmergency(TLogStyleSheet& sheet)
{
    if (!IsOpen())
        return;
    const QString name = QFileInfo(Emergency.Path()).fileName();
    THvsEmergencyLog::TContent c;
    if (Emergency.Pending(c)) {
        TLogItemList items;
        const bool read = Emergency.ReadPending(
            [&](TLogItemList& piece) {
                items = std::move(piece);
                return true;
            },
            sheet);
        // Written as an archive, which first turns the current file into one, so the saved lines
        // come after everything already kept.
        const bool kept = Append(
            [&](TLogItemList& piece) {
                piece = std::move(items);
                return false;
            },
            sheet, true);
        if (!kept) {
            Note(QStringLiteral("The %1 line(s) that the last run's close saved in the emergency file %2 cannot be "
                                "kept yet; the file is left as it is for the next start.")
                     .arg(c.Saved)
                     .arg(name),
                 true);
            return;
        }
        auto when = [](qint64 ms) {
            return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : QStringLiteral("?");
        };
        QString text = QStringLiteral("The last run's close found the disk full: %1 line(s) held in memory from %2 "
                                      "to %3 were saved in the emergency file %4 and are kept now.")
                           .arg(c.Saved)
                           .arg(when(c.SavedFromMs), when(c.SavedToMs), name);
        if (c.Lost > 0)
            text += QStringLiteral(" %1 line(s) from %2 to %3 could not be kept.")
                        .arg(c.Lost)
                        .arg(when(c.LostFromMs), when(c.LostToMs));
        if (!read)
            text += QStringLiteral(" Part of the file was damaged; what could be read was kept.");
        // Marked as an error only when lines were lost or the file was damaged; a full rescue is a
        // plain note.
        Note(text, c.Lost > 0 || !read);
    }
    QString why;
    if (!Emergency.Reserve(&why))
        Note(QStringLiteral("The emergency file %1 cannot take its room (%2): should the disk fill up, the lines "
                            "held in memory at close may be lost.")
                 .arg(name, why),
             true);
}
