// A client on a real link to wirecheck-device: Modbus TCP, RTU on a socat pseudo-terminal pair,
// or RTU over TCP, with every hook call recorded.
#pragma once

#include "HvsModbus.h"

#include "Peers.h"

#include <QStringList>

#include <deque>
#include <memory>
#include <string>
#include <vector>

struct TDeviceRig {
    TDeviceRig();
    ~TDeviceRig();
    TDeviceRig(const TDeviceRig&) = delete;
    TDeviceRig& operator=(const TDeviceRig&) = delete;

    // Starts the device on the medium's link with the extra device arguments and opens the
    // client on it; false with Why when a step fails.
    bool Start(int medium, const QStringList& deviceArguments);
    // Ends the device and gives its tally.
    QJsonObject Stop();

    WirecheckPeers::SocatPair Pair;
    WirecheckPeers::DeviceProcess Device;
    THvsModbus Client;
    THvsModbus_Settings Settings;
    QString Why;

    std::vector<int> Errors;
    std::deque<THvsModbus_ErrorAction> Answers;   // eaAbort once they run out
    std::vector<std::string> Out, In;
};

QString MediumName(int medium);
