// The monitor manager's profile doors: import a register map into monitors, export theirs.
#include "HvsDialogs.h"
#include "MonitorWorkspace.h"
#include "ProfileImport.h"

#include "LinkService.h"
#include "uReg.h"

#include <QFile>
#include <QFileInfo>

// The file dialog answers later, possibly after this manager is gone, so the callback holds a
// guarded pointer and gives up when it is null or no file was named.
void TMonitorManager::ImportProfileClick()
{
    Dialogs::OpenRequest request;
    request.Title = QStringLiteral("Import Device Profile");
    request.Filter = QStringLiteral("CSV files|*.csv;*.txt|All files|*");
    QPointer<TMonitorManager> self(this);
    Dialogs::OpenOpenFile(Owner, request, [self](const QString& fileName) {
        if (!self || fileName.isEmpty())
            return;
        QFile file(fileName);
        const QFileInfo info(fileName);
        QString why;
        // The order matters: opening comes last, so a path that is no regular file, such as a FIFO
        // that could block, is turned away before it is opened. At most one reason is set.
        if (!info.isFile())
            why = QStringLiteral("%1 is no regular file.").arg(fileName);
        else if (info.size() > MaxProfileBytes)
            why = QStringLiteral("%1 is larger than a register map can be (%2 MB).")
                      .arg(fileName)
                      .arg(MaxProfileBytes / (1024 * 1024));
        else if (!file.open(QIODevice::ReadOnly))
            why = QStringLiteral("%1 cannot be read: %2").arg(fileName, file.errorString());
        if (!why.isEmpty()) {
            Dialogs::OpenMessageBox(self->Owner, why, Dialogs::Kind::Warning, Dialogs::Buttons::Ok,
                                    QStringLiteral("Import Device Profile"));
            return;
        }
        // The read is capped as well because the file can grow after its size was checked. The
        // base name drops only the last suffix, so "meter.v2.csv" names its monitors "meter.v2".
        self->ImportProfile(file.read(MaxProfileBytes), info.completeBaseName());
    });
}

QDialog* TMonitorManager::ImportProfile(const QByteArray& bytes, const QString& name)
{
    // The monitors start from the last one's link, as a new monitor does.
    TPollDefinition base;
    const QList<TMonitorWindow*> windows = Windows();
    if (!windows.isEmpty()) {
        const TPollDefinition& last = windows.last()->Monitor()->Definition();
        base.Link = last.Link;
        base.ScanMs = last.ScanMs;
        base.Base = last.Base;
        base.Limits = last.Limits;
    }
    // The guarded pointer turns null if the dialog is deleted while Open is still running, so the
    // return value cannot dangle. The callback uses raw directly and therefore needs the dialog
    // alive when the result arrives.
    QPointer<TProfileImportDialog> dialog = new TProfileImportDialog(bytes, name, base, Store, Owner);
    QPointer<TMonitorManager> self(this);
    TProfileImportDialog* raw = dialog;
    Dialogs::Open(raw, [self, raw](int result) {
        if (!self || result != Dialogs::mrOk)
            return;
        // The mapping is stored before any window opens. The definitions are built once from the
        // dialog's fields, then each becomes a monitor.
        raw->KeepMapping();
        for (const TPollDefinition& d : raw->Definitions())
            self->OpenMonitor(d);
    });
    return dialog.data();
}

// Rows are joined in window order, and a monitor without a profile adds none. An empty result
// tells ExportProfileClick that there is nothing to save.
QByteArray TMonitorManager::ExportedProfile() const
{
    QList<TProfileRow> rows;
    for (TMonitorWindow* w : Windows())
        rows << w->Monitor()->Definition().Profile;
    return rows.isEmpty() ? QByteArray() : ExportProfile(rows);
}

void TMonitorManager::ExportProfileClick()
{
    // The CSV is built before the dialog opens and captured by value, so the file holds the rows
    // as they were at the click, even if monitors change or close meanwhile.
    const QByteArray csv = ExportedProfile();
    if (csv.isEmpty()) {
        Dialogs::OpenMessageBox(Owner, QStringLiteral("No open monitor has a device profile."),
                                Dialogs::Kind::Information, Dialogs::Buttons::Ok,
                                QStringLiteral("Export Device Profile"));
        return;
    }
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Export Device Profile");
    request.Filter = QStringLiteral("CSV File|*.csv");
    request.DefaultExt = QStringLiteral("csv");
    QPointer<TMonitorManager> self(this);
    Dialogs::OpenSaveFile(Owner, request, [self, csv](const Dialogs::SaveAnswer& answer) {
        if (!self || !answer.Accepted)
            return;
        QFile file(answer.FileName);
        // Success needs all three steps: a short write fails the size comparison, and flush brings
        // out errors that buffering would otherwise hold back past this test.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(csv) != csv.size() || !file.flush())
            Dialogs::OpenMessageBox(self->Owner,
                                    QStringLiteral("%1 cannot be written: %2").arg(answer.FileName, file.errorString()),
                                    Dialogs::Kind::Warning, Dialogs::Buttons::Ok,
                                    QStringLiteral("Export Device Profile"));
    });
}

bool TMonitorManager::LimitEventsInLog() const
{
    return Store ? Store->ReadBool(MonitorsSection, LimitEventsInLogValue, false) : false;
}

void TMonitorManager::SetLimitEventsInLog(bool on)
{
    if (Store)
        Store->WriteBool(MonitorsSection, LimitEventsInLogValue, on);
}

// The setting is read at each event instead of at connection, so switching it takes effect at once
// for windows already open. The title is also the one current at that moment.
void TMonitorManager::ForwardLimitEvents(TMonitorWindow* window)
{
    QPointer<TMonitorWindow> from(window);
    connect(window->Monitor(), &TMonitor::LimitEvent, this, [this, from](const QString& line) {
        if (!from || !LimitEventsInLog())
            return;
        // The console stamps its own lines: the event's stamp is left to the monitor's list.
        emit LimitLogLine(QStringLiteral("Monitor %1: %2").arg(from->windowTitle(), line.section(u' ', 1)));
    });
}

namespace {

// Registers and bits have separate request limits, so only the kind of object has to match, not
// the exact table. The link is compared by the link service's key for its engine settings.
bool SameDevice(const TPollDefinition& a, const TPollDefinition& b)
{
    return a.Device == b.Device && IsRegisterObject(a.Object) == IsRegisterObject(b.Object) &&
           TLinkService::KeyOf(a.Link.EngineSettings()) == TLinkService::KeyOf(b.Link.EngineSettings());
}

}   // namespace

// Changes the definition in place and only ever downwards. With a limit of 125 and two matching
// monitors that learnt 100 and 60, the result is 60.
void TMonitorManager::ShareDeviceMaximum(TMonitorWindow* window, TPollDefinition& definition)
{
    if (definition.Profile.isEmpty())
        return;
    // A device's largest request learnt by one of its monitors holds for a new one from its first poll.
    for (TMonitorWindow* w : Windows()) {
        const TMonitor* m = w->Monitor();
        // A maximum of 0 or less is skipped as not learnt; letting it through would pull the limit
        // down to that value.
        if (w == window || m->Definition().Profile.isEmpty() || m->DeviceMaximum <= 0 ||
            !SameDevice(m->Definition(), definition))
            continue;
        int& limit = IsRegisterObject(definition.Object) ? definition.Limits.MaxRegisters : definition.Limits.MaxBits;
        limit = std::min(limit, m->DeviceMaximum);
    }
}

// Covers monitors already open, where ShareDeviceMaximum covers a definition being prepared. The
// window list is read when the signal comes, so windows opened after this connection are reached
// too.
void TMonitorManager::ForwardDeviceMaximum(TMonitorWindow* window)
{
    QPointer<TMonitorWindow> from(window);
    connect(window->Monitor(), &TMonitor::DeviceMaximumLowered, this, [this, from](int maximum) {
        if (!from)
            return;
        for (TMonitorWindow* w : Windows())
            if (w != from && SameDevice(w->Monitor()->Definition(), from->Monitor()->Definition()))
                w->Monitor()->LowerDeviceMaximum(maximum);
    });
}
