// wirecheck-device: a simulated Modbus device for testing Modbus masters (see --help).
#include <csignal>
#include <cstdio>

#include "DeviceOptions.h"
#include "DeviceServer.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

}   // namespace

int main(int argc, char** argv)
{
    wirecheck::DeviceOptions options;
    bool help = false;
    std::string error;
    if (!wirecheck::ParseDeviceOptions(argc, argv, options, help, error)) {
        std::fprintf(stderr, "wirecheck-device: %s\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(wirecheck::DeviceHelpText(), stdout);
        return 0;
    }

    // No SA_RESTART: the signal must interrupt the poll so the tally is printed at once.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    wirecheck::DeviceServer server(options);
    if (!server.Start(error)) {
        std::fprintf(stderr, "wirecheck-device: %s\n", error.c_str());
        return 1;
    }
    server.Run(stopRequested);
    std::printf("%s\n", server.Tally().Json().c_str());
    std::fflush(stdout);
    return 0;
}
