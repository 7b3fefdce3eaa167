// Wiring of the engine to Qt: the transports, the event pump and the debug output channel.
#pragma once

#include "HvsModbusTransport.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWirecheckEngine)

// Creates THvsQtSerialPort, THvsQtTcpClient and, for Modbus/TCP Security, THvsTlsTcpClient.
THvsTransportFactory QtTransports();

// Routes every wait of the engine and of the transports to QCoreApplication::processEvents,
// so the window keeps working during an exchange. Headless tools leave it out.
void InstallQtEventPump();

// Routes the engine's diagnostic lines to the logging category "wirecheck.engine" (debug level,
// off unless enabled, e.g. QT_LOGGING_RULES="wirecheck.engine.debug=true").
void InstallQtDebugOutput();
