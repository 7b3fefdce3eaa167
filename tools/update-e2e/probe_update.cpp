// Loaded with LD_PRELOAD into the installed console by scripts/update-e2e. It plays the operator of
// the automatic update the way a person would, pressing the visible buttons of the update wizard,
// and writes what it saw, one line each, to the file named by WIRECHECK_PROBE_REPORT.
//
// The first process (the old build) closes the first-time notice, waits for the start-up check to
// flag "Update Available", opens Help > Check for update and goes through every page to
// "Restart Now". The restarted process (it inherits the preload and finds "restart-allowed" in the
// report) writes down its executable's SHA-256 and the version it shows in the About box, makes a
// manual check, which must find nothing newer, and closes the window the ordinary way so the log
// is saved. Without the variable the probe does nothing.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

namespace {

QString ReportPath() { return QString::fromLocal8Bit(qgetenv("WIRECHECK_PROBE_REPORT")); }

bool second = false;

void Report(const QString& line)
{
    QFile file(ReportPath());
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(QStringLiteral("%1 %2\n").arg(second ? u"new" : u"old", line).toUtf8());
}

QString Sha256Of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex());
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

QPushButton* Button(QWidget* page, const QString& text)
{
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// From its own event: a click may run a modal loop or the whole update, which must not run inside
// this tick (the tick's timer would not fire again until it returned).
void Click(QAbstractButton* b)
{
    if (b)
        QTimer::singleShot(0, b, [b] { b->click(); });
}

void Trigger(QMainWindow* main, const char* name)
{
    if (auto* a = main->findChild<QAction*>(QString::fromLatin1(name)))
        QTimer::singleShot(0, a, [a] { a->trigger(); });
    else
        Report(QStringLiteral("no-action=") + QString::fromLatin1(name));
}

constexpr int TickMs = 100;
constexpr int GiveUpTicks = 1800;
int ticks = 0;
int lastPage = -1;
int pageTicks = 0;
int progressMax = 0;
bool manualCheckOpened = false;
bool restartAllowed = false;
// The restarted process.
int windowTicks = 0;
bool identityReported = false;
bool aboutOpened = false;
bool aboutRead = false;
bool noUpdateSeen = false;
bool done = false;

void HandleMessage(QMessageBox* box, QMainWindow* main)
{
    Report(QStringLiteral("message=") + box->text().replace(u'\n', u' '));
    if (second && box->text().startsWith(QStringLiteral("No update available")))
        noUpdateSeen = true;
    QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
    if (!second && main && !restartAllowed) {
        // The old build was told something went wrong: nothing more will come, end the run.
        Report(QStringLiteral("failed"));
        QTimer::singleShot(500, main, [main] { main->close(); });
    }
}

void HandleWizard(QDialog* dialog)
{
    auto* stack = dialog->findChild<QStackedWidget*>();
    if (!stack)
        return;
    const int page = stack->currentIndex();
    QWidget* w = stack->currentWidget();
    if (page != lastPage) {
        lastPage = page;
        pageTicks = 0;
        Report(QStringLiteral("page=%1").arg(page));
    }
    ++pageTicks;
    if (second) {
        // Every ten ticks, as a click that lands while the start-up check still runs does nothing.
        if (page == 1 && !noUpdateSeen && pageTicks % 10 == 1)
            Click(Button(w, QStringLiteral("&Check Now")));
        else if (page == 1 && noUpdateSeen && pageTicks % 10 == 1)
            Click(Button(w, QStringLiteral("&Cancel")));
        else if (page != 1 && pageTicks == 1) {
            Report(QStringLiteral("unexpected-page"));
            dialog->close();
        }
        return;
    }
    switch (page) {
    case 0:
        if (pageTicks == 1)
            Click(Button(w, QStringLiteral("&Close")));
        break;
    case 1:
        if (pageTicks % 10 == 1)
            Click(Button(w, QStringLiteral("&Check Now")));
        break;
    case 2:
        if (pageTicks == 1)
            Click(Button(w, QStringLiteral("&Update Now")));
        break;
    case 3:
        if (pageTicks == 1) {
            if (auto* memo = w->findChild<QPlainTextEdit*>())
                Report(QStringLiteral("whatsnew=") + memo->toPlainText().section(u'\n', 0, 0));
            Click(Button(w, QStringLiteral("&Next")));
        }
        break;
    case 4:
        if (pageTicks == 1) {
            if (auto* memo = w->findChild<QPlainTextEdit*>())
                Report(QStringLiteral("licence=") + memo->toPlainText().section(u'\n', 0, 0));
            for (QCheckBox* c : w->findChildren<QCheckBox*>())
                if (c->text() == QStringLiteral("I accept the terms of the license agreement")) {
                    Report(QStringLiteral("licence-next-enabled-before-accept=%1")
                               .arg(Button(w, QStringLiteral("&Next"))->isEnabled()));
                    Click(c);
                }
        } else if (pageTicks == 3) {
            Click(Button(w, QStringLiteral("&Next")));
        }
        break;
    case 5:
        if (pageTicks == 1) {
            QStringList names;
            if (auto* list = w->findChild<QListWidget*>())
                for (int i = 0; i < list->count(); ++i)
                    names << list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked
                                                          ? QStringLiteral("[x]")
                                                          : QStringLiteral("[ ]"));
            Report(QStringLiteral("files=") + names.join(u' '));
            Click(Button(w, QStringLiteral("&Next")));
        }
        break;
    case 6:
        if (auto* bar = w->findChild<QProgressBar*>())
            progressMax = qMax(progressMax, bar->value());
        break;
    case 7:
        if (pageTicks == 1) {
            Report(QStringLiteral("progress-seen=%1").arg(progressMax));
            // What the program folder holds while the wizard still asks for the restart.
            Report(QStringLiteral("page7-installed-sha256=") +
                   Sha256Of(QCoreApplication::applicationDirPath() + QStringLiteral("/wirecheck")));
            restartAllowed = true;
            Report(QStringLiteral("restart-allowed"));
            Click(Button(w, QStringLiteral("&Restart Now")));
        }
        break;
    default:
        if (pageTicks == 1) {
            Report(QStringLiteral("unexpected-page"));
            dialog->close();
        }
        break;
    }
}

void TickRestarted(QMainWindow* main)
{
    if (done)
        return;
    ++windowTicks;
    if (!identityReported) {
        identityReported = true;
        Report(QStringLiteral("pid=%1").arg(::getpid()));
        Report(QStringLiteral("exe=") + QCoreApplication::applicationFilePath());
        Report(QStringLiteral("exe-sha256=") + Sha256Of(QStringLiteral("/proc/self/exe")));
        Report(QStringLiteral("application-version=") + QCoreApplication::applicationVersion());
    }
    if (auto* about = VisibleTopLevel<QDialog>(QStringLiteral("AboutBox"))) {
        if (!aboutRead) {
            aboutRead = true;
            auto* version = about->findChild<QLabel*>(QStringLiteral("Version"));
            Report(QStringLiteral("about=") + (version ? version->text() : QStringLiteral("?")));
            Click(about->findChild<QPushButton*>(QStringLiteral("CloseButton")));
        }
        return;
    }
    // Time for the quiet start-up check to end before the operator acts.
    if (windowTicks < 30)
        return;
    if (!aboutOpened) {
        aboutOpened = true;
        Trigger(main, "btnAboutUs");
        return;
    }
    if (!aboutRead)
        return;
    if (!manualCheckOpened) {
        manualCheckOpened = true;
        Trigger(main, "CheckforUpdate");
        return;
    }
    if (noUpdateSeen) {
        done = true;
        Report(QStringLiteral("done"));
        QTimer::singleShot(0, main, [main] { main->close(); });
    }
}

void Tick()
{
    if (++ticks > GiveUpTicks) {
        Report(QStringLiteral("gave-up"));
        std::_Exit(3);
    }
    auto* main = VisibleTopLevel<QMainWindow>(QStringLiteral("SerialSetup"));
    if (auto* box = VisibleTopLevel<QMessageBox>()) {
        HandleMessage(box, main);
        return;
    }
    if (auto* dialog = VisibleTopLevel<QDialog>(QStringLiteral("UpdateAvailableDialog"))) {
        HandleWizard(dialog);
        return;
    }
    lastPage = -1;
    if (!main)
        return;
    if (second) {
        TickRestarted(main);
        return;
    }
    if (manualCheckOpened)
        return;
    // The start-up check has ended and found the update.
    auto* panel = main->findChild<QLabel*>(QStringLiteral("STATUSPANEL4"));
    if (panel && panel->isVisible()) {
        Report(QStringLiteral("status-panel=") + panel->text());
        manualCheckOpened = true;
        Trigger(main, "CheckforUpdate");
    }
}

void StartProbe()
{
    if (ReportPath().isEmpty())
        return;
    QFile previous(ReportPath());
    if (previous.open(QIODevice::ReadOnly))
        second = previous.readAll().contains("restart-allowed");
    Report(
        QStringLiteral("start pid=%1 exe-sha256=%2").arg(::getpid()).arg(Sha256Of(QStringLiteral("/proc/self/exe"))));
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, &Tick);
    timer->start(TickMs);
}

}   // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
