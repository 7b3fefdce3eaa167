// Live listening on a serial port: not part of this build yet.
#include "CliListen.h"

int RunLiveListen(const TListenOptions&, QTextStream&, QTextStream& err)
{
    err << "wirecheck-cli: listening on a serial port is not available in this build; use --read-pcap FILE\n";
    return 64;
}
