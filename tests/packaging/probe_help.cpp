// Loaded into the installed program with LD_PRELOAD by tst_package. Once the main window is up it
// asks for help the way the operator does (the F1 command), writes down which page the help viewer
// opened, and closes the window the ordinary way, so the program saves its log and ends by itself.
// Every line goes to the file named by WIRECHECK_PROBE_REPORT; without that variable it does nothing.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QTextBrowser>
#include <QTimer>

#include <cstdlib>

namespace {

void Report(const QString& line)
{
    QFile file(QString::fromLocal8Bit(qgetenv("WIRECHECK_PROBE_REPORT")));
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

template <typename T>
T* VisibleTopLevel(const QString& objectName = QString())
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* t = qobject_cast<T*>(w);
        if (t && t->isVisible() && (objectName.isEmpty() || t->objectName() == objectName))
            return t;
    }
    return nullptr;
}

enum class Phase { WaitForWindow, WaitForHelp, Closing };
Phase phase = Phase::WaitForWindow;
int ticks = 0;
constexpr int TickMs = 100;
constexpr int GiveUpTicks = 600;

void CloseMainWindow(QMainWindow* main)
{
    phase = Phase::Closing;
    Report(QStringLiteral("closing"));
    QTimer::singleShot(0, main, [main] { main->close(); });
}

void Tick()
{
    if (++ticks > GiveUpTicks) {
        Report(QStringLiteral("gave-up"));
        std::_Exit(3);
    }
    auto* main = VisibleTopLevel<QMainWindow>(QStringLiteral("SerialSetup"));
    if (!main)
        return;
    switch (phase) {
    case Phase::WaitForWindow: {
        auto* help = main->findChild<QAction*>(QStringLiteral("HelpLargeButton1"));
        Report(QStringLiteral("window=") + main->windowTitle());
        if (!help) {
            Report(QStringLiteral("no-help-command"));
            CloseMainWindow(main);
            return;
        }
        Report(QStringLiteral("help-shortcut=") + help->shortcut().toString());
        phase = Phase::WaitForHelp;
        // From its own event: the command may open a modal box, whose loop must not run inside this tick.
        QTimer::singleShot(0, help, [help] { help->trigger(); });
        return;
    }
    case Phase::WaitForHelp:
        if (auto* box = VisibleTopLevel<QMessageBox>()) {
            Report(QStringLiteral("message=") + box->text());
            box->done(QMessageBox::Ok);
            CloseMainWindow(main);
        } else if (auto* viewer = main->findChild<QTextBrowser*>(QStringLiteral("HelpRouter1"));
                   viewer && viewer->isVisible()) {
            Report(QStringLiteral("help=") + viewer->source().toLocalFile());
            Report(QStringLiteral("help-title=") + viewer->documentTitle());
            CloseMainWindow(main);
        }
        return;
    case Phase::Closing: return;
    }
}

void StartProbe()
{
    if (qEnvironmentVariableIsEmpty("WIRECHECK_PROBE_REPORT"))
        return;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, &Tick);
    timer->start(TickMs);
}

}   // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
