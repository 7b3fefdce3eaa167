#include "HvsQtTransports.h"

#include "HvsSerialTransport.h"
#include "HvsShared.h"
#include "HvsTcpTransport.h"
#include "HvsTlsTransport.h"

#include <QCoreApplication>
#include <QThread>

#include <sys/prctl.h>

Q_LOGGING_CATEGORY(lcWirecheckEngine, "wirecheck.engine", QtWarningMsg)

THvsTransportFactory QtTransports()
{
    // The engine's waits are built of 1 ms sleeps; the kernel's default 50 us timer slack per
    // sleep would add several per cent to every exchange.
    static const bool precise = [] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        return true;
    }();
    (void)precise;
    THvsTransportFactory factory;
    factory.CreateSerialPort = [] { return std::make_unique<THvsQtSerialPort>(); };
    factory.CreateTcpClient = [] { return std::make_unique<THvsQtTcpClient>(); };
    factory.CreateTlsClient = [](const THvsTlsConfig& config) { return std::make_unique<THvsTlsTcpClient>(config); };
    return factory;
}

void InstallQtEventPump()
{
    SetEventPump([] {
        // Only the window's thread has window events to run.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents();
    });
}

void InstallQtDebugOutput()
{
    SetDebugSink([](const std::string& line) { qCDebug(lcWirecheckEngine).noquote() << QString::fromStdString(line); });
}
