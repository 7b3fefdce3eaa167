// The scanner on the command line: `scan` (units, and line settings on serial links) and
// `scan-registers` (the answering addresses of one table).
#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

// True when the arguments ask for a scan command.
bool IsScanCommand(const QStringList& args);
// Runs it; gives the exit status (64 for usage errors).
int RunScanCommand(const QStringList& args, QTextStream& out, QTextStream& err);
QString ScanHelpText();
