// The monitor windows of one console: New Monitor, the Window menu, and workspaces (the windows
// with their definitions, aliases, row types, chart selections and places in one JSON file,
// described in WORKSPACE.md).
#pragma once

#include "MonitorWindow.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDialog;
class QMenu;
class QWidget;
class TReg;
class TLinkService;

// Section and values in the console's store.
inline const QString MonitorsSection = QStringLiteral("MONITORS");
inline const QString LastWorkspaceValue = QStringLiteral("LastWorkspace");
inline const QString ReopenWorkspaceValue = QStringLiteral("ReopenWorkspace");
inline const QString LimitEventsInLogValue = QStringLiteral("LimitEventsInLog");

class TMonitorManager : public QObject {
    Q_OBJECT

public:
    // store may be null (nothing is remembered); windows are parented to owner and poll on links.
    TMonitorManager(QWidget* owner, TReg* store, TLinkService& links);
    TLinkService& LinkService() const { return Links; }
    ~TMonitorManager() override;

    // File > "New Monitor...": the definition dialog (opened, not run), then the window. The
    // window when the dialog was answered at once (a test), else null.
    TMonitorWindow* NewMonitorClick();
    TMonitorWindow* OpenMonitor(const TPollDefinition& definition);
    QList<TMonitorWindow*> Windows() const;
    void CloseAll();

    // The workspace file; false with why (the windows stay as they were on a read failure).
    bool SaveWorkspace(const QString& fileName, QString& why);
    bool OpenWorkspace(const QString& fileName, QString& why);
    QJsonObject WorkspaceJson() const;
    bool ApplyWorkspace(const QJsonObject& json, QString& why);
    void SaveWorkspaceClick();
    void OpenWorkspaceClick();
    // The save dialog (at the last workspace's name), then saved when the save went through.
    void SaveWorkspaceThen(std::function<void()> saved);

    // Whether an open monitor has changes a workspace does not hold (a new one, an edited one,
    // a changed alias, type, pause or chart).
    bool Unsaved() const;
    // Asks whether to save them (Yes saves, No goes on without, Cancel stays), then proceed.
    // Opened, not run; answered in place by a test's answerer.
    void AskToSave(const QString& text, const QString& caption, std::function<void()> proceed);

    // At start: opens the last workspace when the setting says so and the file is there.
    // A file that cannot be read is reported in the log line given back, never as a dialog.
    QString ReopenLastWorkspace();
    bool ReopenAtStart() const;
    void SetReopenAtStart(bool on);
    QString LastWorkspace() const;

    // File > "Import Device Profile...": a CSV register map, its preview (opened, not run), then
    // one window per device and table. ImportProfile opens the preview for bytes already read;
    // the dialog when it is still open, else null (a test answered it in place).
    void ImportProfileClick();
    QDialog* ImportProfile(const QByteArray& bytes, const QString& name);
    // File > "Export Device Profile...": the open profile monitors' rows as one canonical CSV.
    void ExportProfileClick();
    QByteArray ExportedProfile() const;

    // "Limit Events in the Console Log" (off by default): profile monitors' limit crossings go to
    // the console's log as well as to their own lists, through LimitLogLine.
    bool LimitEventsInLog() const;
    void SetLimitEventsInLog(bool on);

    // Fills a Window menu: the reopen setting, Close All, Links, then one entry per window.
    void FillWindowMenu(QMenu* menu);
    // Window > Tile Monitors and Cascade Monitors: the monitor windows side by side on the
    // console's screen, or stepped one over the other.
    void TileWindows();
    void CascadeWindows();
    // Window > Links...: the open links, their monitors, queues, lateness and last errors.
    void ShowLinksWindow();

signals:
    void WindowsChanged();
    // A limit crossing for the console's log (only while the setting is on): "Monitor <title>:
    // <what happened>". The console holds it while an exchange of its own is under way.
    void LimitLogLine(const QString& line);

private:
    void Remember(const QString& fileName);
    // missing: the file is not there (the start then says nothing).
    bool OpenWorkspaceFile(const QString& fileName, QString& why, bool& missing);
    void ForwardLimitEvents(TMonitorWindow* window);
    // Profile monitors of one device share what it taught one of them about its largest request.
    void ShareDeviceMaximum(TMonitorWindow* window, TPollDefinition& definition);
    void ForwardDeviceMaximum(TMonitorWindow* window);

    QWidget* Owner;
    TReg* Store;
    TLinkService& Links;
    QPointer<QWidget> LinksView;
    QList<QPointer<TMonitorWindow>> Open;
    bool Asking = false;
    void OpenWorkspaceDialog();
};

constexpr int WorkspaceFormatVersion = 1;
// A workspace file larger than this, or holding more monitors, is refused whole.
constexpr qint64 MaxWorkspaceBytes = 16 << 20;
constexpr int MaxWorkspaceMonitors = 500;

// The file's bytes as a workspace's JSON object; false with why.
bool ParseWorkspaceBytes(const QByteArray& bytes, QJsonObject& json, QString& why);
// The file as a workspace's JSON object, read without blocking and refused from its open
// descriptor when it is no regular file or is larger than MaxWorkspaceBytes; false with why,
// missing set when there is no such file.
bool ReadWorkspaceFile(const QString& fileName, QJsonObject& json, QString& why, bool& missing);
// Every monitor definition of a workspace, read before any window opens; false with why (which
// monitor, and what is wrong with it).
bool ReadWorkspaceDefinitions(const QJsonObject& json, QList<TPollDefinition>& definitions, QString& why);
