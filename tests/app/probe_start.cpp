// Loaded into the program with LD_PRELOAD by tst_startup: it watches the start as an operator
// would see it and writes one line per change to the file named by WIRECHECK_PROBE_REPORT:
//   window                      the main window is on screen
//   shown <name> page=<n> <text> another window came up (the update dialog's page, a message's text)
//   update-available            the status bar's "Update Available" panel appeared
// With WIRECHECK_PROBE_CLOSE_MS set it closes the main window that long after it came up, the way
// the operator's close box does (an open question first, as a termination signal answers it), so
// the program ends by itself; with WIRECHECK_PROBE_CLOSE_WHEN set, once that file exists. Without
// WIRECHECK_PROBE_REPORT it does nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>

namespace {

void Report(const QString& line)
{
    QFile file(QString::fromLocal8Bit(qgetenv("WIRECHECK_PROBE_REPORT")));
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

QMainWindow* MainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMainWindow*>(w); m && m->objectName() == QStringLiteral("SerialSetup"))
            return m;
    return nullptr;
}

QSet<QWidget*> seen;
bool windowUp = false;
bool updateShown = false;
bool closing = false;
QElapsedTimer sinceWindow;

void Tick()
{
    QMainWindow* main = MainWindow();
    if (main && main->isVisible() && !windowUp) {
        windowUp = true;
        sinceWindow.start();
        Report(QStringLiteral("window"));
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == main || !w->isVisible() || !w->isWindow() || seen.contains(w))
            continue;
        seen.insert(w);
        QString line = QStringLiteral("shown ") + (w->objectName().isEmpty()
                                                       ? QString::fromLatin1(w->metaObject()->className())
                                                       : w->objectName());
        if (auto* pages = w->findChild<QStackedWidget*>())
            line += QStringLiteral(" page=") + QString::number(pages->currentIndex());
        if (auto* box = qobject_cast<QMessageBox*>(w))
            line += u' ' + box->text();
        Report(line);
    }
    if (main && !updateShown) {
        if (auto* panel = main->findChild<QLabel*>(QStringLiteral("STATUSPANEL4")); panel && panel->isVisible()) {
            updateShown = true;
            Report(QStringLiteral("update-available"));
        }
    }
    bool ok = false;
    const int closeMs = qEnvironmentVariableIntValue("WIRECHECK_PROBE_CLOSE_MS", &ok);
    const QString closeWhen = qEnvironmentVariable("WIRECHECK_PROBE_CLOSE_WHEN");
    const bool due = (ok && sinceWindow.elapsed() >= closeMs) || (!closeWhen.isEmpty() && QFile::exists(closeWhen));
    if (windowUp && !closing && due) {
        closing = true;
        Report(QStringLiteral("closing"));
        QTimer::singleShot(0, main, [main] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != main && w->isVisible() && w->isModal())
                    w->close();
            main->close();
        });
    }
}

void StartProbe()
{
    if (qEnvironmentVariableIsEmpty("WIRECHECK_PROBE_REPORT"))
        return;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, &Tick);
    timer->start(50);
}

}   // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
