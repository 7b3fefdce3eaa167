// Start-up: the application and its title, the windows created once in their order, the handler
// of uncaught exceptions, the event loop.
#include "Commerr.h"
#include "Help.h"
#include "HvsAutoUpdate.h"
#include "HvsSignals.h"
#include "Serial.h"

#include <exception>

int main(int argc, char* argv[])
{
    TWirecheckApplication app(argc, argv);
    // The per-user data folder (~/.local/share/HALVARD/WRCHK) follows these names.
    QCoreApplication::setOrganizationName(QStringLiteral("HALVARD"));
    QCoreApplication::setApplicationName(QStringLiteral("WRCHK"));
    QCoreApplication::setApplicationVersion(ProgramVersion);
    QGuiApplication::setDesktopFileName(QStringLiteral("example.halvard.Wirecheck"));

    try {
        auto* SerialSetup = new TSerialSetup;
        ERRFORM = new TERRFORM(SerialSetup);
        auto* AboutBox = new TAboutBox(SerialSetup);
        auto* UpdateAvailableDialog = new TUpdateAvailableDialog(SerialSetup);
        SerialSetup->AboutBox = AboutBox;
        SerialSetup->UpdateAvailableDialog = UpdateAvailableDialog;

        CloseOnTerminationSignals([SerialSetup] { SerialSetup->close(); });
        SerialSetup->show();
        const int result = app.exec();
        delete SerialSetup;
        return result;
    } catch (const std::exception& e) {
        ReportFatalException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportFatalException(QStringLiteral("Unknown exception."));
    }
}
