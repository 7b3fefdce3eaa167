#include "HvsQtTransports.h"

#include "HvsSerialTransport.h"
#include "HvsShared.h"
#include "HvsTcpTransport.h"

#include <QCoreApplication>

Q_LOGGING_CATEGORY(lcWirecheckEngine, "wirecheck.engine", QtWarningMsg)

THvsTransportFactory QtTransports()
{
    THvsTransportFactory factory;
    factory.CreateSerialPort = [] { return std::make_unique<THvsQtSerialPort>(); };
    factory.CreateTcpClient = [] { return std::make_unique<THvsQtTcpClient>(); };
    return factory;
}

void InstallQtEventPump()
{
    SetEventPump([] {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    });
}

void InstallQtDebugOutput()
{
    SetDebugSink([](const std::string& line) {
        qCDebug(lcWirecheckEngine).noquote() << QString::fromStdString(line);
    });
}
