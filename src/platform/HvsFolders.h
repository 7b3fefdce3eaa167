// The folders the console keeps its files in, and replacing a file without ever leaving it truncated.
#pragma once

#include <QByteArray>
#include <QString>

namespace Folders {

// Private per-user folder (QStandardPaths::AppLocalDataLocation) for the log, its overflow file and
// the protection key. Created with mode 0700; an existing folder with wider rights is narrowed.
// Gives "" when it cannot be made.
QString DataFolder();

// The user's documents folder (where the save dialog starts).
QString DocumentsFolder();

// The folder of the running program (help pages, updated program files).
QString ProgramFolder();

// Writes data to a temporary file next to path and renames it over path; the old file stays
// whole when anything fails. True on success.
bool ReplaceFileAtomically(const QString& path, const QByteArray& data);

}   // namespace Folders
