// Files of the log in the private data folder, opened so that nothing planted there can send a
// write outside it: no symbolic link is followed, temporary files are always new, and a file
// that replaces another is renamed over it only when it is complete.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace LogFiles {

enum class TKind { Missing, File, Link, Folder, Other };

// What stands at path, the path itself looked at (a link is not followed).
TKind Kind(const QString& path);
// "a symbolic link", "a folder", ... for messages.
QString KindText(TKind kind);

// Opens a plain file with open(2) and O_NOFOLLOW (mode 0600 when it is created); a link in its
// place is not followed and the open fails. why gets the system's reason.
bool Open(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* why = nullptr);

// A file written in full beside its target and renamed over it at Commit; the target stays as it
// was until then, whatever fails or whenever the program is killed. The temporary file is made
// new (O_EXCL: no link is followed). A target that is a link: with followTargetLink (a file the
// operator chose) the link's target is replaced, as a save dialog means it; without it (our own
// files) the link itself is replaced by the new file and nothing outside is touched.
class TReplaceFile {
public:
    TReplaceFile() = default;
    TReplaceFile(const TReplaceFile&) = delete;
    TReplaceFile& operator=(const TReplaceFile&) = delete;
    ~TReplaceFile();

    bool Open(const QString& target, bool followTargetLink);
    bool Write(const QByteArray& data);
    bool Write(const char* data, qint64 size);
    bool Commit();
    void Cancel();   // removes the temporary file; the target is untouched
    // Cuts what was written back to its first bytes (a part that turned out not to suit).
    bool TruncateTo(qint64 bytes);
    QString ErrorText() const { return Error; }
    qint64 Written() const { return Bytes; }

private:
    int Fd = -1;
    QString Target;
    QString Temp;
    QString Error;
    qint64 Bytes = 0;
    qint64 Flushed = 0;   // handed to the disk's writeback so far
    static constexpr qint64 FlushBytes = qint64(8) << 20;
};

// Reads a whole plain file without following a link; false with why when it cannot.
bool ReadAll(const QString& path, QByteArray& data, QString* why = nullptr);

}   // namespace LogFiles
