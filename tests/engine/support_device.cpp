/*
 * Joins one client to one device process over a serial, TCP or RTU-over-TCP link. Start brings the
 * link's ends up in a fixed order, the device before the client, because the client needs the
 * terminal path or port number that the earlier steps produce. From then on the hooks set in the
 * constructor append errors and frames to the rig's lists until the link is closed.
 */
#include "support_device.h"

#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"

TDeviceRig::TDeviceRig()
{
    Client.Transports = QtTransports();
    // Generous: the suites share a loaded machine.
    Settings.TransmitDelay = 0;
    Settings.RetryDelay = 10;
    Settings.ResponseTimeout = 2000;
    Client.OnError = [this](THvsModbus_Error code, const std::string&, bool, THvsModbus_ErrorAction& action) {
        Errors.push_back(code);
        // Each error uses up one queued answer. With none left, action keeps the value the client
        // passed in.
        if (!Answers.empty()) {
            action = Answers.front();
            Answers.pop_front();
        }
    };
    Client.OnDataOut = [this](const std::string& f) { Out.push_back(f); };
    Client.OnDataIn = [this](const std::string& f) { In.push_back(f); };
}

TDeviceRig::~TDeviceRig()
{
    // This also runs after Stop, so CloseLink can be called twice on the same client.
    CloseLink(Client);
    SetSerialPortResolver({});
}

bool TDeviceRig::Start(int medium, const QStringList& deviceArguments)
{
    Settings.Medium = uint8_t(medium);
    QStringList args;
    if (medium == mdRtu || medium == mdAscii) {
        if (!Pair.start()) {
            Why = Pair.errorString();
            return false;
        }
        const QString console = Pair.pathB();
        // The lambda copies the path and answers for number 1 alone, which ComPort must match.
        SetSerialPortResolver([console](int n) { return n == 1 ? console : QString(); });
        Settings.ComPort = 1;
        args << "--rtu" << Pair.pathA();
    } else if (medium == mdTcp) {
        args << "--tcp"
             << "127.0.0.1:0";
    } else {
        args << "--rtu-tcp"
             << "127.0.0.1:0";
    }
    if (!Device.start(args + deviceArguments)) {
        Why = Device.errorString();
        return false;
    }
    // The device was given port 0, so the system picks a free port, known only after the start.
    if (medium == mdTcp || medium == mdRtuOverTcp)
        Settings.TcpPort = Device.port();
    if (!OpenLink(Client, Settings)) {
        Why = QString::fromStdString(Client.LastOpenError);
        return false;
    }
    return true;
}

QJsonObject TDeviceRig::Stop()
{
    CloseLink(Client);
    return Device.stop();
}

QString MediumName(int medium)
{
    switch (medium) {
    case mdAscii: return "ASCII";
    case mdRtu: return "RTU";
    case mdTcp: return "TCP";
    case mdRtuOverTcp: return "RTU over TCP";
    default: return QString::number(medium);
    }
}
