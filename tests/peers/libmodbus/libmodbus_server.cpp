// libmodbus's own server loop (modbus_receive and modbus_reply, nothing of the project's device),
// as an independent peer for the function codes libmodbus answers.
//
// Usage: libmodbus-server tcp PORT SECONDS | rtu TTY SECONDS
// Unit 1, with the contents of wirecheck-device (DeviceContents.h). PORT 0 lets the system choose.
// Prints {"ready":true,"port":P} or {"ready":true} once it serves; ends after SECONDS.
#include <modbus.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DeviceContents.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Serves one connection or the line until it ends or the time is up.
void Serve(modbus_t* ctx, modbus_mapping_t* map, int fd, bool tcp, Clock::time_point deadline)
{
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (Clock::now() < deadline) {
        if (!Readable(fd, 200))
            continue;
        const int rc = modbus_receive(ctx, query);
        if (rc > 0)
            modbus_reply(ctx, query, rc, map);
        else if (rc < 0 && tcp)
            return;   // the connection ended; a bad serial frame is only skipped
    }
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: libmodbus-server tcp PORT SECONDS | rtu TTY SECONDS\n");
        return 64;
    }
    const std::string mode = argv[1];
    const auto deadline = Clock::now() + std::chrono::milliseconds(long(std::atof(argv[3]) * 1000));
    modbus_mapping_t* map = modbus_mapping_new(wirecheck::DeviceRegisterCount, wirecheck::DeviceRegisterCount,
                                               wirecheck::DeviceRegisterCount, wirecheck::DeviceRegisterCount);
    if (!map)
        return 1;
    for (int r = 0; r < wirecheck::DeviceRegisterCount; ++r) {
        map->tab_registers[r] = wirecheck::DeviceStartValue(r);
        map->tab_input_registers[r] = wirecheck::DeviceInputRegister(r);
        map->tab_bits[r] = wirecheck::DeviceCoilStart(r) ? 1 : 0;
        map->tab_input_bits[r] = wirecheck::DeviceDiscreteInput(r) ? 1 : 0;
    }
    if (mode == "rtu") {
        modbus_t* ctx = modbus_new_rtu(argv[2], 9600, 'N', 8, 1);
        if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
            std::fprintf(stderr, "cannot open %s: %s\n", argv[2], modbus_strerror(errno));
            return 1;
        }
        std::printf("{\"ready\":true}\n");
        std::fflush(stdout);
        Serve(ctx, map, modbus_get_socket(ctx), false, deadline);
        modbus_close(ctx);
        modbus_free(ctx);
    } else if (mode == "tcp") {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", std::atoi(argv[2]));
        int listenFd = ctx ? modbus_tcp_listen(ctx, 1) : -1;
        if (listenFd < 0) {
            std::fprintf(stderr, "cannot listen: %s\n", modbus_strerror(errno));
            return 1;
        }
        modbus_set_slave(ctx, 1);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        std::printf("{\"ready\":true,\"port\":%d}\n", ntohs(address.sin_port));
        std::fflush(stdout);
        while (Clock::now() < deadline) {
            if (!Readable(listenFd, 200))
                continue;
            const int fd = modbus_tcp_accept(ctx, &listenFd);
            if (fd < 0)
                break;
            Serve(ctx, map, fd, true, deadline);
            close(fd);
        }
        close(listenFd);
        modbus_free(ctx);
    } else {
        return 64;
    }
    modbus_mapping_free(map);
    return 0;
}
