// A monitor's window: the status line, the counters and response times, Pause/Resume and Reset,
// the table of rows (address, alias, value, type, min, max, changes, last change), writes by
// double-click, recording to CSV and the chart.
#pragma once

#include "MonitorPoll.h"
#include "MonitorTableModel.h"
#include "MonitorTableView.h"

#include <QJsonObject>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QPushButton;
class QSplitter;
class TMonitorChart;
class TMonitorTrafficView;

class QListWidget;

class TMonitorWindow : public QWidget {
    Q_OBJECT

public:
    TMonitorWindow(const TPollDefinition& definition, TLinkService& links, QWidget* parent = nullptr);
    ~TMonitorWindow() override;

    TMonitor* Monitor() const { return Poll; }
    TMonitorChart* Chart() const { return ChartPanel; }

    // The row of an address, -1 when the table has none.
    int RowOf(uint16_t address) const;
    uint16_t AddressOf(int row) const;

    // Opens the chart with these rows (replacing the chart's rows).
    void ShowChart(const QList<uint16_t>& addresses);
    // The write dialog for a row (coils and holding registers only).
    void EditValue(int row);
    void SetRowType(int row, TValueType type);
    void RecordClick();
    void PauseClick();
    void ResetClick();

    // The definition dialog with this monitor's definition (opened, not run); its answer takes
    // the place of the definition.
    void EditDefinitionClick();
    void ApplyDefinition(const TPollDefinition& definition);
    QPushButton* EditButton = nullptr;

    // What a workspace keeps of the monitor (its definition, pause state and chart), without its
    // place on the screen: a moved window has no unsaved changes.
    QJsonObject ContentJson() const;
    // Marks what is now saved in (or opened from) a workspace.
    void MarkSaved() { SavedContent = ContentJson(); }
    bool Changed() const { return ContentJson() != SavedContent; }
    // Set by the monitors' manager: closing a changed window asks to save the workspace first,
    // and Yes saves through this (then calls saved, when the save went through).
    std::function<void(std::function<void()> saved)> SaveWorkspace;
    // Closes without the question (Close All, a workspace opened over it, the console's exit).
    void CloseWithoutAsking();

    // Definition, window place, pause state and chart selection, for the workspace file.
    QJsonObject ToJson() const;
    // What a workspace entry holds beyond the definition (place, pause, chart); a place on no
    // screen there is now is moved onto one.
    void ApplyJson(const QJsonObject& json);

    QLabel* StatusLabel = nullptr;
    QLabel* CountersLabel = nullptr;
    QLabel* WriteLabel = nullptr;
    QPushButton* PauseButton = nullptr;
    QPushButton* ResetButton = nullptr;
    QPushButton* ChartButton = nullptr;
    QPushButton* RecordButton = nullptr;
    TMonitorTableView* Table = nullptr;
    TMonitorTableModel* Model = nullptr;
    // The last error, its time and count: it stays through good polls.
    QLabel* LastErrorLabel = nullptr;
    QPushButton* TrafficButton = nullptr;

    // The traffic panel below the table (made when first shown).
    void ShowTraffic(bool on);
    TMonitorTrafficView* TrafficView() const { return TrafficPanel; }
    // A profile's monitor only: its limit events, and its requests per scan.
    QListWidget* EventList = nullptr;
    QLabel* PlanLabel = nullptr;

    // Keys and clipboard (MonitorWindowKeys.cpp). The window's own shortcuts: Ctrl+C copies the
    // selected rows, Ctrl+N, Ctrl+O and Ctrl+S ask for a new monitor and to open or save the
    // workspace, F5 and Pause pause and resume.
    QList<QAction*> ShortcutActions() const { return Shortcuts; }
    // The rows as text, one line each with its cells between tabs, after a line of titles.
    QString RowsAsTsv(const QList<int>& rows) const;
    void CopySelection();
    // The whole table as CSV (titles first), and File's Export the Table as CSV.
    QString TableCsv() const;
    bool ExportCsv(const QString& fileName, QString& why) const;
    void ExportCsvClick();
    QPushButton* ExportButton = nullptr;
    // The table as the window shows it (the columns in sight), with the monitor's name and the
    // time: printed (the print dialog opened, not run; Ctrl+P) or written to a PDF file.
    QString TableHtml() const;
    bool PrintToPdf(const QString& fileName, QString& why) const;
    void PrintClick();
    // The chart in a window of its own (closed with the monitor), or back below the table.
    void ChartInOwnWindow(bool own);
    bool ChartHasOwnWindow() const;
    // The raw words column beside the values (off at first), and the columns in sight in the
    // order shown.
    void ShowRawWords(bool on);
    QList<int> ShownColumns() const;

signals:
    void Closed(TMonitorWindow* window);
    void NewMonitorAsked();
    void OpenWorkspaceAsked();
    void SaveWorkspaceAsked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildTable();
    void Refresh();
    void RefreshState();
    void AliasEdited(int row, const QString& text);
    void ContextMenu(const QPoint& at);
    QList<uint16_t> SelectedAddresses() const;

    TMonitor* Poll = nullptr;
    QSplitter* Split = nullptr;
    TMonitorChart* ChartPanel = nullptr;
    TMonitorTrafficView* TrafficPanel = nullptr;
    QJsonObject SavedContent;
    bool Asking = false;
    bool CloseNow = false;
    QList<uint16_t> Addresses;
    void RefreshTraffic();
    void BuildShortcuts();
    void SizeTypeColumn();
    void KeepOnScreen();
    QList<QAction*> Shortcuts;
    QStringList HeldEvents;
};
