// wirecheck-cli's live listener: `--serial DEV [line options] listen [--seconds N] [--format
// trace|json|csv] [--pcap FILE]` listens, read-only, to the traffic another master drives and
// prints one line per exchange.
#pragma once

#include <QString>
#include <QStringList>

// When args ask for a live listen (the command word "listen" with --serial and no --read-pcap),
// runs it and gives its exit status (0 at the end, 4 when the port could not be opened or went
// away, 64 for usage errors); -1 when args are for another command.
int MaybeRunLiveListen(const QStringList& args);

// The options' help lines, for the command line's help text.
QString LiveListenHelp();
