// The folders the console keeps its files in, and replacing a file without ever leaving it truncated.
#pragma once

#include <QByteArray>
#include <QString>

namespace Folders {

// Private per-user folder (QStandardPaths::AppLocalDataLocation) for the log, its overflow file and
// the protection key. Created with mode 0700; an existing folder with wider rights is narrowed.
// Gives "" when it cannot be made.
QString DataFolder();

// Why DataFolder() gave "": "is a symbolic link to /elsewhere", "is not a folder", "cannot be
// made (Permission denied)"; "" when the folder is there and private.
QString DataFolderProblem();

// Reads a file that should be small and regular without ever blocking on it: it is opened
// non-blocking (a FIFO or a device opens at once), the open descriptor is checked (never the path
// before the open, which another process could swap), and at most maxBytes + 1 bytes are read.
// False with why for a file that cannot be opened, is no regular file or holds more than
// maxBytes; missing is set when there is no such file.
bool ReadSmallRegularFile(const QString& path, qint64 maxBytes, QByteArray& data, QString& why,
                          bool* missing = nullptr);
// The same, but a larger file is no refusal: its first maxBytes are given.
bool ReadRegularFileStart(const QString& path, qint64 maxBytes, QByteArray& data, QString& why);

// The user's documents folder (where the save dialog starts).
QString DocumentsFolder();

// The folder of the running program (help pages, updated program files).
QString ProgramFolder();

// Writes data to a temporary file next to path and renames it over path; the old file stays
// whole when anything fails. True on success.
bool ReplaceFileAtomically(const QString& path, const QByteArray& data);

}   // namespace Folders
