// The kept log at start and close: which history this copy keeps (its own when another running
// copy holds the profile's), the newest part of it restored into the view, what could not be
// used said in the log, and the run's lines written at close.
#include "Serial.h"

#include "HvsDialogs.h"
#include "HvsShell.h"
#include "HvsSignals.h"

#include <QCheckBox>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

namespace {

const QString LogBaseName = QStringLiteral("HVWRCHK-MB");
constexpr int MaxCopies = 9;
// The disk budget of the kept log in MiB (SETUP value); the default is the kept log's own.
const QString LogBudgetValue = QStringLiteral("LOG_BUDGET_MB");

}   // namespace

void TSerialSetup::OpenKeptLog()
{
    const QString overflow = DataFolder.isEmpty() ? QString() : DataFolder + QLatin1Char('/') + OverflowFileName;
    Log.KeepStaleOverflow = true;
    Log.Init(CommunicationLog, LogMaxLines, overflow);
    std::vector<THvsKeptLog::TNote> notes;
    if (DataFolder.isEmpty())
        notes.push_back(
            {QStringLiteral("There is no data folder for the log (%1 %2): lines moved out of the view are dropped, "
                            "and the log is not kept after this run.")
                 .arg(QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)),
                      DataFolderWhy.isEmpty() ? QStringLiteral("cannot be made or is not a private folder")
                                              : DataFolderWhy),
             true});
    for (const QString& note : Regist.TakeNotes())
        notes.push_back({note, false});
    QString base = LogBaseName;
    if (!DataFolder.isEmpty() && !Log.HoldsLock()) {
        // Someone else holds this profile's log (or its lock cannot be had): this copy keeps its
        // own history beside it, so that neither copy's lines are lost.
        const QString why = Log.OverflowProblem;
        for (int n = 1; n <= MaxCopies && !Log.HoldsLock(); ++n) {
            base = LogBaseName + QStringLiteral("-copy%1").arg(n);
            Log.Init(CommunicationLog, LogMaxLines, DataFolder + QLatin1Char('/') + base + QStringLiteral(".rvf"));
        }
        if (!Log.HoldsLock())
            notes.push_back(
                {QStringLiteral("The log cannot be kept: %1 copies of the console hold this profile's log files.")
                     .arg(MaxCopies + 1),
                 true});
        else if (why.startsWith(QStringLiteral("another running copy")))
            notes.push_back(
                {QStringLiteral("Another copy of the console holds this profile's log (%1); this copy keeps "
                                "its own in %2.")
                     .arg(LogFileName, base + QStringLiteral(".rtf")),
                 false});
        else
            notes.push_back(
                {QStringLiteral("The log of this profile (%1) cannot be locked: %2; this copy keeps its own "
                                "in %3.")
                     .arg(LogFileName, why, base + QStringLiteral(".rtf")),
                 true});
    }
    if (Log.HoldsLock()) {
        Regist.Path = RegistryPath;
        const qint64 budgetMiB = Regist.ReadIntegerInRange(SetupSection, LogBudgetValue,
                                                           qint32(THvsKeptLog::DefaultBudgetBytes >> 20),
                                                           qint32(THvsKeptLog::MinBudgetBytes >> 20), 1 << 30);
        Kept.Open(DataFolder, base, budgetMiB << 20, CommunicationLog->Style());
        Log.AttachKept(&Kept);
        Log.OnKeptNotes = [this] { LogKeptNotes(Kept.TakeNotes()); };
        if (!Log.StaleLockRemoved.isEmpty())
            notes.push_back(
                {QStringLiteral("The lock file %1 that a run cut short left in the data folder was removed.")
                     .arg(Log.StaleLockRemoved),
                 false});
        if (const int stale = Log.KeepStale())
            notes.push_back(
                {QStringLiteral("%1 items that the last run, which ended without closing, had moved out of the view "
                                "were kept from its overflow file.")
                     .arg(stale),
                 false});
        for (const QString& link : Log.StaleNotFollowed)
            notes.push_back({link + QLatin1Char('.'), true});
        Kept.TakeInEmergency(CommunicationLog->Style());
        if (!Log.OverflowProblem.isEmpty())
            notes.push_back({QStringLiteral("The overflow file is off (%1); lines moved out of the view are kept in "
                                            "memory and go into the kept log.")
                                 .arg(Log.OverflowProblem),
                             true});
    }
    for (auto& n : Kept.TakeNotes())
        notes.push_back(n);

    if (!Kept.IsOpen() || !Kept.HasHistory() || cbClearLogOnStart->isChecked())
        ClearLogClick();
    else if (!Log.RestoreKept())
        notes.push_back({QStringLiteral("The kept log did not read whole; what could be read is shown."), true});
    for (auto& n : Kept.TakeNotes())
        notes.push_back(n);
    LogKeptNotes(notes);
}

void TSerialSetup::LogKeptNotes(const std::vector<THvsKeptLog::TNote>& notes)
{
    for (const auto& n : notes)
        LogStampedLine(n.Error ? QStringLiteral("Error > ") + n.Text : n.Text, n.Error ? lsCourierRed : lsCourierBlack);
}

void TSerialSetup::KeepLogAtClose()
{
    if (!Kept.IsOpen())
        return;
    if (Log.Keep())
        return;
    QStringList why;
    for (const auto& n : Kept.TakeNotes())
        why << n.Text;
    QString text = QStringLiteral("The log could not be kept in %1. %2")
                       .arg(QDir::toNativeSeparators(Kept.Folder), why.join(u' '));
    // The disk is full, most likely: what is only in memory goes to the room taken at start.
    THvsEmergencyLog::TContent saved;
    QString problem;
    if (Log.KeepInEmergency(saved, &problem)) {
        text += QStringLiteral(" This run's %1 line(s) not yet kept were written to the emergency file %2; the "
                               "next start keeps them.")
                    .arg(saved.Saved)
                    .arg(QDir::toNativeSeparators(Kept.Emergency.Path()));
        if (saved.Lost > 0)
            text += QStringLiteral(" %1 line(s) did not fit and are lost.").arg(saved.Lost);
    } else {
        text += QStringLiteral(" Its lines could not be written to the emergency file either (%1).").arg(problem);
    }
    // A close on a signal (a logout, a shutdown) has nobody to answer a question.
    if (ClosingOnSignal()) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    Dialogs::MessageBox(this, text, Dialogs::Kind::Warning, Dialogs::Buttons::Ok, ProgramTitle);
}

void TSerialSetup::OpenLogFolderClick()
{
    if (!DataFolder.isEmpty())
        Shell::OpenUrl(QUrl::fromLocalFile(DataFolder).toString());
}
