// Soak: a long looped read against a device injecting drops, bad CRCs, exceptions and split
// answers; the counters must equal the device's tally and the saved log hold every exchange.
//     bench_console_soak [--exchanges N] [--seed S]
// `make soak` asks for 100,000 exchanges; without --exchanges (as `make bench` runs it) the short
// soak of 2,000 runs.
#include "ConsoleLoop.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    int exchanges = 2000;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--exchanges") == 0)
            exchanges = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
    }
    consoleloop::PrepareScratch();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const consoleloop::SoakResult r = consoleloop::RunSoak(exchanges, seed);
    for (const QString& line : r.Lines)
        std::printf("%s\n", qPrintable(line));
    std::printf("soak %s\n", r.Passed ? "passed" : "FAILED");
    return r.Passed ? 0 : 1;
}
