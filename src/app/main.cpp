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

        CloseOnTerminationSignals([SerialSetup] {
            // A question open at that moment is answered as its close box would (the error
            // dialog: Abort), so nothing waits for an operator who is not there.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != SerialSetup && w->isVisible() && w->isModal())
                    w->close();
            SerialSetup->CloseWithoutAsking = true;
            SerialSetup->close();
        });
        SerialSetup->show();
        // Showing runs the first show's work (settings, the log and its start line); the update
        // check and its first-start notice follow from the event loop. A window closed while
        // first shown (its close box, a termination signal) has already saved.
        const int result = SerialSetup->isVisible() ? app.exec() : 0;
        delete SerialSetup;
        return result;
    } catch (const std::exception& e) {
        ReportFatalException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportFatalException(QStringLiteral("Unknown exception."));
    }
}
