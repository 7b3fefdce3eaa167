/*
 * Runs one monitor's window: it owns the poll, shows its values, counters, errors, traffic and
 * chart, and passes the operator's actions back to it. The poll's signals drive the display:
 * Polled leads to Refresh, which updates the table and then the traffic and state lines. Addresses
 * gives the register address behind a table row and must be rebuilt with the model whenever the
 * definition changes. Dialogs answer through callbacks that may come after the window is gone, so
 * those hold a QPointer. ToJson and ApplyJson carry the window to and from a workspace.
 */
#include "MonitorWindow.h"

#include "HvsDialogs.h"
#include "MonitorChart.h"
#include "MonitorDialogs.h"
#include "MonitorTrafficView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>

#include <QTimer>
#include <QVBoxLayout>
#include <limits>

#include <cmath>
#include <utility>

namespace {

// Bool is left out because this list fills the type menu, which is offered on register objects,
// not on coils or discrete inputs.
const QList<TValueType> RowTypeChoices{TValueType::U16, TValueType::S16, TValueType::Hex16, TValueType::Bin16,
                                       TValueType::U32, TValueType::S32, TValueType::F32,   TValueType::U64,
                                       TValueType::S64, TValueType::F64, TValueType::Ascii};

// Short times get a second decimal: 3.456 shows as 3.46, and 12.34 as 12.3.
QString Ms(double ms) { return QString::number(ms, 'f', ms < 10 ? 2 : 1); }

}   // namespace

TMonitorWindow::TMonitorWindow(const TPollDefinition& definition, TLinkService& links, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("MonitorWindow"));
    // An accepted close deletes the window, so a callback that can come later must not hold a bare
    // pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    // Made before the widgets are wired, since the connections and BuildTable below already use
    // it.
    Poll = new TMonitor(definition, links, this);
    setWindowTitle(definition.Title());

    StatusLabel = new QLabel;
    StatusLabel->setObjectName(QStringLiteral("MonitorStatus"));
    StatusLabel->setWordWrap(true);
    auto* countersLine = new TFixedLine;
    CountersLabel = countersLine->Label();
    CountersLabel->setObjectName(QStringLiteral("MonitorCounters"));
    WriteLabel = new QLabel;
    WriteLabel->setObjectName(QStringLiteral("MonitorWriteResult"));
    PauseButton = new QPushButton(QStringLiteral("&Pause"));
    ResetButton = new QPushButton(QStringLiteral("R&eset"));
    ResetButton->setToolTip(QStringLiteral("Counters, response times, minimum, maximum and changes start again"));
    ChartButton = new QPushButton(QStringLiteral("&Chart"));
    ChartButton->setToolTip(QStringLiteral("A live trend of the selected rows"));
    RecordButton = new QPushButton(QStringLiteral("Record to CS&V..."));
    EditButton = new QPushButton(QStringLiteral("E&dit..."));
    EditButton->setObjectName(QStringLiteral("MonitorEditButton"));
    EditButton->setToolTip(QStringLiteral("Change this monitor's link, block, type or scan rate"));
    TrafficButton = new QPushButton(QStringLiteral("&Traffic"));
    TrafficButton->setObjectName(QStringLiteral("MonitorTrafficButton"));
    TrafficButton->setCheckable(true);
    TrafficButton->setToolTip(
        QStringLiteral("The frames of the last %1 polls and writes").arg(TMonitorTraffic::DefaultSize));
    auto* lastErrorLine = new TFixedLine;
    LastErrorLabel = lastErrorLine->Label();
    LastErrorLabel->setObjectName(QStringLiteral("MonitorLastError"));
    LastErrorLabel->setStyleSheet(QStringLiteral("color: #B00000;"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(PauseButton);
    bar->addWidget(ResetButton);
    bar->addWidget(ChartButton);
    bar->addWidget(RecordButton);
    bar->addWidget(TrafficButton);
    bar->addWidget(EditButton);
    ExportButton = new QPushButton(QStringLiteral("E&xport CSV..."));
    ExportButton->setObjectName(QStringLiteral("MonitorExportButton"));
    ExportButton->setToolTip(QStringLiteral("The table as it shows now, to a CSV file"));
    bar->addWidget(ExportButton);
    connect(ExportButton, &QPushButton::clicked, this, &TMonitorWindow::ExportCsvClick);
    bar->addStretch();

    Model = new TMonitorTableModel(this);
    Table = new TMonitorTableView(this);
    Table->setObjectName(QStringLiteral("MonitorTable"));
    Table->setModel(Model);
    Table->verticalHeader()->setVisible(false);
    Table->verticalHeader()->setDefaultSectionSize(20);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    Table->setContextMenuPolicy(Qt::CustomContextMenu);
    Table->horizontalHeader()->setStretchLastSection(true);
    // The raw words sit beside the value when shown; hidden at first.
    Table->horizontalHeader()->moveSection(mcRaw, mcValue + 1);
    // Moving a section changes its place on screen, not its logical index, so mcRaw still names
    // the raw column here.
    Table->setColumnHidden(mcRaw, true);

    Split = new QSplitter(Qt::Vertical);
    Split->addWidget(Table);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StatusLabel);
    layout->addLayout(bar);
    layout->addWidget(countersLine);
    layout->addWidget(lastErrorLine);
    layout->addWidget(Split, 1);
    layout->addWidget(WriteLabel);

    // The event list and the plan line exist just for a monitor that starts with a profile;
    // without one EventList and PlanLabel are not created.
    if (!definition.Profile.isEmpty()) {
        EventList = new QListWidget;
        EventList->setObjectName(QStringLiteral("MonitorLimitEvents"));
        // One line each: without this every new line lays out all the others again.
        EventList->setUniformItemSizes(true);
        // A line that fits is painted as the table's cells are, without the style's layouts.
        EventList->setItemDelegate(new TMonitorCellDelegate(EventList));
        EventList->setToolTip(QStringLiteral("Values that left or came back inside their limits"));
        Split->addWidget(EventList);
        Split->setStretchFactor(0, 4);
        Split->setStretchFactor(1, 1);
        PlanLabel = new QLabel;
        PlanLabel->setObjectName(QStringLiteral("MonitorPlan"));
        // Inserting at the index of WriteLabel puts the plan line right above the write result.
        layout->insertWidget(layout->indexOf(WriteLabel), PlanLabel);
        // A poll's lines go in together: the list scrolls and repaints once a poll.
        connect(Poll, &TMonitor::LimitEvent, this, [this](const QString& line) { HeldEvents << line; });
        connect(Poll, &TMonitor::Polled, this, [this] {
            if (!HeldEvents.isEmpty()) {
                // Takes the held lines and leaves the list empty for the next poll in one step.
                EventList->addItems(std::exchange(HeldEvents, {}));
                // Drops the oldest lines from the top: with 1005 lines, five go. takeItem hands
                // the item over to the caller, so it has to be deleted here.
                while (EventList->count() > 1000)
                    delete EventList->takeItem(0);
                EventList->scrollToBottom();
            }
            const QString text = QStringLiteral("Requests per scan: %1 (last poll %2; largest request %3)")
                                     .arg(Poll->PlannedRequests)
                                     .arg(Poll->LastRequests)
                                     .arg(Poll->DeviceMaximum);
            if (PlanLabel->text() != text)
                PlanLabel->setText(text);
        });
    }
    // Fills Addresses, which Refresh and the row handlers depend on, before the first Refresh
    // below.
    BuildTable();
    connect(Poll, &TMonitor::Polled, this, &TMonitorWindow::Refresh);
    connect(Poll, &TMonitor::StateChanged, this, &TMonitorWindow::RefreshState);
    connect(Poll, &TMonitor::WriteFinished, this, [this](bool ok, const QString& text) {
        WriteLabel->setText(text);
        WriteLabel->setStyleSheet(ok ? QString() : QStringLiteral("color: #B00000;"));
    });
    connect(PauseButton, &QPushButton::clicked, this, &TMonitorWindow::PauseClick);
    connect(ResetButton, &QPushButton::clicked, this, &TMonitorWindow::ResetClick);
    connect(ChartButton, &QPushButton::clicked, this, [this] {
        QList<uint16_t> rows = SelectedAddresses();
        // With nothing selected the first row is charted, so the button still shows a trend.
        if (rows.isEmpty() && !Addresses.isEmpty())
            rows << Addresses.first();
        ShowChart(rows);
    });
    connect(RecordButton, &QPushButton::clicked, this, &TMonitorWindow::RecordClick);
    connect(EditButton, &QPushButton::clicked, this, &TMonitorWindow::EditDefinitionClick);
    connect(TrafficButton, &QPushButton::toggled, this, &TMonitorWindow::ShowTraffic);
    // A finished write can change the last error and the traffic without a poll, so both are
    // refreshed here as well.
    connect(Poll, &TMonitor::WriteFinished, this, &TMonitorWindow::RefreshTraffic);
    connect(Model, &TMonitorTableModel::AliasEdited, this, &TMonitorWindow::AliasEdited);
    connect(Table, &QTableView::customContextMenuRequested, this, &TMonitorWindow::ContextMenu);
    // The alias column is left out because an alias is edited in its cell and comes back through
    // AliasEdited.
    connect(Table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.column() != mcAlias)
            EditValue(index.row());
    });
    BuildShortcuts();
    resize(640, 420);
    Refresh();
    RefreshState();
    // Started last, when the signals are connected and the labels filled, so the first result
    // finds its handlers in place.
    Poll->Start();
}

TMonitorWindow::~TMonitorWindow() = default;

void TMonitorWindow::CloseWithoutAsking()
{
    // Makes closeEvent skip its question; the rest of the close runs as usual.
    CloseNow = true;
    close();
}

void TMonitorWindow::closeEvent(QCloseEvent* event)
{
    // Asks just when there is a way to save and something to save. Otherwise the close goes
    // straight to stopping the poll.
    if (!CloseNow && SaveWorkspace && Changed()) {
        // Refused at first, because the answer may come long after this call has returned.
        event->ignore();
        // A second attempt to close while the question is open is refused without opening another
        // one.
        if (Asking)
            return;
        Asking = true;
        // Answered in place (a test) the close goes on here; answered later, it closes again.
        auto inside = std::make_shared<bool>(true);
        // The flag is shared because this callback may outlive the call. While inside is true, it
        // sets CloseNow and lets the code below finish this close. Once inside is false, the event
        // is gone and a new close has to be started.
        auto proceed = [self = QPointer<TMonitorWindow>(this), inside] {
            if (!self)
                return;
            if (*inside)
                self->CloseNow = true;
            else
                self->CloseWithoutAsking();
        };
        QPointer<TMonitorWindow> self(this);
        Dialogs::OpenMessageBox(
            this,
            QStringLiteral("The monitor \"%1\" has changes that are not saved in a workspace.\n\nSave the workspace "
                           "before it closes?")
                .arg(windowTitle()),
            Dialogs::Kind::Confirmation, Dialogs::Buttons::YesNoCancel, QStringLiteral("Close Monitor"),
            [self, proceed](int result) {
                if (!self)
                    return;
                // Released on Cancel too, or the next attempt to close would be ignored without a
                // question.
                self->Asking = false;
                if (result == Dialogs::mrCancel)
                    return;
                // On Yes the close waits until SaveWorkspace calls proceed; on No it goes on at
                // once.
                if (result == Dialogs::mrYes)
                    self->SaveWorkspace(proceed);
                else
                    proceed();
            });
        *inside = false;
        // CloseNow is still false when the question is open, was cancelled, or the save has not
        // yet called proceed. The window then stays, with the event ignored.
        if (!CloseNow)
            return;
        event->setAccepted(true);
    }
    // The recording and the poll are stopped before Closed is emitted, so its receivers find a
    // monitor that is already at rest.
    Poll->StopRecording();
    Poll->Stop();
    emit Closed(this);
    event->accept();
}

void TMonitorWindow::EditDefinitionClick()
{
    auto* dialog = new TMonitorDefinitionDialog(this);
    dialog->setWindowTitle(QStringLiteral("Edit Monitor"));
    dialog->SetDefinition(Poll->Definition());
    QPointer<TMonitorWindow> self(this);
    Dialogs::Open(dialog, [self, dialog](int result) {
        TPollDefinition d;
        QString why;
        // The window is tested first, as it may have closed while the dialog was open. A cancelled
        // or unreadable definition leaves the running monitor as it is.
        if (!self || result != Dialogs::mrOk || !dialog->Read(d, why))
            return;
        self->ApplyDefinition(d);
    });
}

void TMonitorWindow::ApplyDefinition(const TPollDefinition& definition)
{
    // Comes first because BuildTable reads the definition back from the poll.
    Poll->Redefine(definition);
    setWindowTitle(definition.Title());
    BuildTable();
    if (ChartPanel) {
        // The chart keeps the rows the new block still has: with 10, 11 and 12 charted and a new
        // block from 11 to 20, rows 11 and 12 stay.
        QList<uint16_t> rows;
        for (uint16_t a : ChartPanel->Rows())
            if (Addresses.contains(a))
                rows << a;
        ChartPanel->SetRows(rows);
    }
    // The last write result spoke of the former definition.
    WriteLabel->clear();
    Refresh();
}

void TMonitorWindow::KeepOnScreen()
{
    // Saved on a screen that is not here now (another monitor, another resolution): moved onto
    // the nearest one, and made to fit it, so its title bar can be reached.
    const QRect at = frameGeometry();
    QScreen* nearest = nullptr;
    int best = std::numeric_limits<int>::max();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const QRect seen = area.intersected(at);
        // Its title bar in sight, a hand's breadth of it: it stays where it was put.
        if (seen.width() >= 100 && seen.top() <= at.top() + 20 && seen.height() >= 20)
            return;
        // The distance runs from centre to centre as the sum of both offsets: 300 across and 400
        // down make 700. The screen with the smallest sum is taken.
        const int distance = (area.center() - at.center()).manhattanLength();
        if (distance < best) {
            best = distance;
            nearest = screen;
        }
    }
    if (!nearest)
        return;
    const QRect area = nearest->availableGeometry();
    // Shrunk before the position is worked out, since the limits below use the frame's size after
    // the resize.
    resize(std::min(width(), area.width()), std::min(height(), area.height()));
    // On a screen from 0 to 1919, a frame 640 wide that was saved at 2500 moves to 1279. The inner
    // max keeps the upper limit from falling below the lower one when the frame is wider than the
    // screen, which std::clamp does not allow.
    const int x = std::clamp(at.left(), area.left(), std::max(area.left(), area.right() - frameGeometry().width()));
    const int y = std::clamp(at.top(), area.top(), std::max(area.top(), area.bottom() - frameGeometry().height()));
    move(x, y);
}

void TMonitorWindow::ChartInOwnWindow(bool own)
{
    // Asked for before there is a chart, it makes one from the selection, or from the first row.
    // That chart starts in the splitter, so the test below lets a request for its own window go
    // on.
    if (!ChartPanel) {
        QList<uint16_t> rows = SelectedAddresses();
        if (rows.isEmpty() && !Addresses.isEmpty())
            rows << Addresses.first();
        ShowChart(rows);
    }
    if (own == ChartHasOwnWindow())
        return;
    if (own) {
        // A child window: it goes when the monitor goes.
        ChartPanel->setParent(this, Qt::Window);
        ChartPanel->setWindowTitle(windowTitle() + QStringLiteral(" - Chart"));
        ChartPanel->resize(std::max(width(), 640), 400);
    } else {
        // Adding it to the splitter makes the splitter its parent, so it stops being a window.
        Split->addWidget(ChartPanel);
    }
    // Changing a widget's parent hides it, so it has to be shown again.
    ChartPanel->show();
}

bool TMonitorWindow::ChartHasOwnWindow() const { return ChartPanel && ChartPanel->isWindow(); }

QJsonObject TMonitorWindow::ContentJson() const
{
    QJsonObject json = ToJson();
    // Without the geometry, moving or resizing the window leaves this content the same.
    json.remove(QStringLiteral("geometry"));
    return json;
}

void TMonitorWindow::BuildTable()
{
    // Both come from the same definition, so an index in Addresses is also a row of the model.
    // Changing one without the other would send edits to the wrong register.
    Addresses = Poll->Definition().RowAddresses();
    Model->SetRows(Poll->Definition());
    Table->setColumnWidth(mcAlias, 120);
    Table->setColumnWidth(mcValue, 110);
    SizeTypeColumn();
}

void TMonitorWindow::SizeTypeColumn()
{
    // Wide enough for any type a row may take, and for a covered row's mark.
    const QFontMetrics metrics(Table->font());
    // Starts from what the header needs, so its title is not cut when the texts are shorter.
    int width = Table->horizontalHeader()->sectionSizeHint(mcType);
    QStringList texts{QString::fromStdString(TypeTitle(TValueType::Bool)),
                      TMonitorTableModel::CoveredText(QStringLiteral("400000"))};
    for (TValueType t : RowTypeChoices)
        texts << QString::fromStdString(TypeTitle(t));
    for (int r = 0; r < Model->rowCount(); ++r)
        texts << Model->Text(r, mcType);
    // The widest text wins, with a margin on both sides: 120 pixels of text and a margin of 3 give
    // 120 + 6 + 8 = 134.
    for (const QString& t : texts)
        width = std::max(width, metrics.horizontalAdvance(t) +
                                    2 * Table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8);
    Table->setColumnWidth(mcType, width);
}

// Gives -1 for an address the table does not have; SetRowType ignores such a row.
int TMonitorWindow::RowOf(uint16_t address) const { return int(Addresses.indexOf(address)); }

// A row outside the table gives 0, which can be a real address as well, so the result does not
// tell the two apart.
uint16_t TMonitorWindow::AddressOf(int row) const { return row >= 0 && row < Addresses.size() ? Addresses[row] : 0; }

void TMonitorWindow::Refresh()
{
    // Stale values stay readable but turn grey, so they are not taken for fresh ones.
    Model->Show(*Poll, Poll->Stale() ? QColor(0x90, 0x90, 0x90) : palette().color(QPalette::Text));
    const TResponseStats& t = Poll->ResponseTimes;
    // While no response has been counted, a dash stands in place of the three times.
    CountersLabel->setText(QStringLiteral("Valid: %1   Errors: %2   Time-outs: %3   Response min / mean / max: %4")
                               .arg(Poll->ValidCount)
                               .arg(Poll->ErrorCount)
                               .arg(Poll->TimeOutCount)
                               .arg(t.Count ? Ms(t.MinMs) + QStringLiteral(" / ") + Ms(t.MeanMs()) +
                                                  QStringLiteral(" / ") + Ms(t.MaxMs) + QStringLiteral(" ms")
                                            : QStringLiteral("-")));
    RefreshTraffic();
    RefreshState();
}

void TMonitorWindow::RefreshTraffic()
{
    const QString line = Poll->LastError().Line();
    // Set just when it differs, so polls without a new error do not make the label lay out its
    // text again.
    if (LastErrorLabel->text() != line)
        LastErrorLabel->setText(line);
    if (TrafficPanel)
        TrafficPanel->Schedule();
}

void TMonitorWindow::ShowTraffic(bool on)
{
    // Called from code, this sets the button, whose toggled signal enters this method once more.
    // The button then agrees with on, so it goes no deeper, and the outer call repeats the same
    // show or hide without effect.
    if (TrafficButton->isChecked() != on)
        TrafficButton->setChecked(on);
    if (!on) {
        if (TrafficPanel)
            TrafficPanel->hide();
        return;
    }
    if (!TrafficPanel) {
        // Made at first use and hidden afterwards, not deleted. It keeps a reference to the
        // traffic in Poll, so it must not outlive Poll.
        TrafficPanel = new TMonitorTrafficView(Poll->Traffic());
        Split->addWidget(TrafficPanel);
    }
    TrafficPanel->show();
}

void TMonitorWindow::RefreshState()
{
    const TMonitorState state = Poll->State();
    StatusLabel->setText(Poll->StatusText());
    // Stopped, or polling with stale values, is shown in red; polling with fresh values has no
    // style of its own; the other states, such as paused, are amber.
    const bool bad = state == TMonitorState::Stopped || (state == TMonitorState::Polling && Poll->Stale());
    const QString style = bad                               ? QStringLiteral("color: #B00000; font-weight: bold;")
                          : state == TMonitorState::Polling ? QString()
                                                            : QStringLiteral("color: #8A5A00; font-weight: bold;");
    // A style sheet set again polishes the label again, at every poll.
    if (StatusLabel->styleSheet() != style)
        StatusLabel->setStyleSheet(style);
    // The caption names what PauseClick will do in this state, so the two must be changed
    // together.
    PauseButton->setText(state == TMonitorState::Stopped  ? QStringLiteral("&Start")
                         : state == TMonitorState::Paused ? QStringLiteral("&Resume")
                                                          : QStringLiteral("&Pause"));
    RecordButton->setText(Poll->Recording() ? QStringLiteral("Stop Recordin&g") : QStringLiteral("Record to CS&V..."));
}

void TMonitorWindow::PauseClick()
{
    switch (Poll->State()) {
    case TMonitorState::Stopped: Poll->Start(); break;
    case TMonitorState::Paused: Poll->SetPaused(false); break;
    // States other than stopped and paused are treated as running, so a click pauses them.
    default: Poll->SetPaused(true); break;
    }
    RefreshState();
}

void TMonitorWindow::ResetClick() { Poll->Reset(); }

void TMonitorWindow::AliasEdited(int row, const QString& text)
{
    Poll->SetAlias(AddressOf(row), text);
    // The chart shows the names too and has to be told of the new alias.
    if (ChartPanel)
        ChartPanel->UpdateNames();
}

QList<uint16_t> TMonitorWindow::SelectedAddresses() const
{
    QList<uint16_t> rows;
    for (const QModelIndex& i : Table->selectionModel()->selectedRows())
        rows << AddressOf(i.row());
    // The selection model lists rows in the order of selection, not of address, so they are sorted
    // for the chart and the type change.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TMonitorWindow::ContextMenu(const QPoint& at)
{
    // Below the last row rowAt gives -1, and no menu opens.
    const int row = Table->rowAt(at.y());
    if (row < 0)
        return;
    // A click on a row outside the selection selects that row alone. A click inside it keeps the
    // whole selection, so Type and Chart apply to several rows.
    if (!Table->selectionModel()->isRowSelected(row, QModelIndex()))
        Table->selectRow(row);
    // Opened with popup, not run: a console run and the polls go on while it is open.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("MonitorRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const TPollDefinition& d = Poll->Definition();
    if (IsRegisterObject(d.Object)) {
        QMenu* types = menu->addMenu(QStringLiteral("&Type"));
        // The check mark shows the type of the clicked row, even when the other selected rows have
        // different ones.
        const TValueType current = d.RowType(AddressOf(row));
        for (TValueType t : RowTypeChoices) {
            QAction* a = types->addAction(QString::fromStdString(TypeTitle(t)));
            a->setCheckable(true);
            a->setChecked(t == current);
            // The selection is read when the choice is made, not when the menu opens. The loop
            // runs over a copy of the addresses, so refreshing the table in SetRowType does not
            // disturb it.
            connect(a, &QAction::triggered, this, [this, t] {
                for (uint16_t address : SelectedAddresses())
                    SetRowType(RowOf(address), t);
            });
        }
    }
    if (IsWritable(d.Object))
        connect(menu->addAction(QStringLiteral("&Write...")), &QAction::triggered, this,
                [this, row] { EditValue(row); });
    QAction* raw = menu->addAction(QStringLiteral("&Raw Words"));
    raw->setCheckable(true);
    // Checked before the signal is connected, or opening the menu would itself fire the toggle.
    // The chart window entry below keeps the same order.
    raw->setChecked(Model->ShowsRaw());
    connect(raw, &QAction::toggled, this, &TMonitorWindow::ShowRawWords);
    connect(menu->addAction(QStringLiteral("&Print...")), &QAction::triggered, this, &TMonitorWindow::PrintClick);
    connect(menu->addAction(QStringLiteral("&Chart")), &QAction::triggered, this,
            [this] { ShowChart(SelectedAddresses()); });
    QAction* own = menu->addAction(QStringLiteral("Chart in Its &Own Window"));
    own->setCheckable(true);
    own->setChecked(ChartHasOwnWindow());
    connect(own, &QAction::toggled, this, &TMonitorWindow::ChartInOwnWindow);
    menu->popup(Table->viewport()->mapToGlobal(at));
}

void TMonitorWindow::SetRowType(int row, TValueType type)
{
    if (row < 0 || row >= Addresses.size())
        return;
    Poll->SetRowType(Addresses[row], type);
    Refresh();
    // Measured after Refresh, since it reads the texts the model shows now, and a new type can
    // change those of other rows.
    SizeTypeColumn();
}

void TMonitorWindow::EditValue(int row)
{
    const TPollDefinition& d = Poll->Definition();
    // A double-click gets here for any object, so inputs, which cannot be written, are turned away
    // at this point.
    if (row < 0 || row >= Addresses.size() || !IsWritable(d.Object))
        return;
    const uint16_t address = Addresses[row];
    const TValueType type = d.RowType(address);
    // The title is plural, and chopping its last letter gives the singular: "Coils" becomes
    // "Coil".
    const QString what = QStringLiteral("%1 %2 as %3:")
                             .arg(QString::fromStdString(ObjectTitle(d.Object)).chopped(1),
                                  QString::fromStdString(AddressText(address, d.Object, d.Base)),
                                  QString::fromStdString(TypeTitle(type)));
    const TProfileRow* profile = d.ProfileRow(address);
    auto* dialog = new TMonitorWriteDialog(what, Poll->RowText(address), this);
    if (profile) {
        // An engineering value: the raw value it sends is shown before it is sent.
        dialog->WhatLabel->setText(QStringLiteral("%1 %2 (%3):")
                                       .arg(profile->Name.isEmpty() ? QStringLiteral("Value") : profile->Name,
                                            QString::fromStdString(AddressText(address, d.Object, d.Base)),
                                            profile->Unit.isEmpty()
                                                ? ProfileTypeText(*profile)
                                                : ProfileTypeText(*profile) + u' ' + profile->Unit));
        // The preview runs as the text changes in the dialog and must not touch a poll that is
        // gone; it then shows nothing.
        QPointer<TMonitor> poll(Poll);
        dialog->SetPreview([poll, address](const QString& text) {
            TScaledWrite write;
            QString why;
            if (!poll)
                return QString();
            return poll->PrepareWrite(address, text, write, why) ? QStringLiteral("Sends raw %1").arg(write.RawText)
                                                                 : QStringLiteral("Refused: ") + why;
        });
    }
    QPointer<TMonitorWindow> self(this);
    Dialogs::Open(dialog, [self, dialog, address](int result) {
        if (!self || result != Dialogs::mrOk)
            return;
        const QString value = dialog->Value();
        QString why;
        // A refusal is known at once and shown both in the window and in a message. Otherwise the
        // label says the write is under way, and WriteFinished later puts the outcome in its
        // place.
        if (!self->Poll->Write(address, value, why)) {
            self->WriteLabel->setText(why);
            self->WriteLabel->setStyleSheet(QStringLiteral("color: #B00000;"));
            Dialogs::OpenMessageBox(self, why, Dialogs::Kind::Warning, Dialogs::Buttons::Ok,
                                    QStringLiteral("Write Value"));
            return;
        }
        self->WriteLabel->setText(QStringLiteral("Writing %1 ...").arg(value));
        // Clears the red an earlier failure may have left on the label.
        self->WriteLabel->setStyleSheet(QString());
    });
}

void TMonitorWindow::RecordClick()
{
    // The same button stops a running recording, without a question.
    if (Poll->Recording()) {
        Poll->StopRecording();
        RefreshState();
        return;
    }
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Record to CSV");
    request.Filter = QStringLiteral("CSV File|*.csv");
    request.DefaultExt = QStringLiteral("csv");
    QPointer<TMonitorWindow> self(this);
    Dialogs::OpenSaveFile(this, request, [self](const Dialogs::SaveAnswer& answer) {
        // Closed meanwhile, or a recording started another way.
        if (!self || !answer.Accepted || self->Poll->Recording())
            return;
        QString why;
        if (!self->Poll->StartRecording(answer.FileName, why))
            Dialogs::OpenMessageBox(self, QStringLiteral("The recording could not start: ") + why,
                                    Dialogs::Kind::Error);
        // Runs after a failed start too, so the button's caption matches what the poll is really
        // doing.
        self->RefreshState();
    });
}

void TMonitorWindow::ShowChart(const QList<uint16_t>& addresses)
{
    // The panel is made once and kept; later calls replace its rows and show it again. A low
    // window is raised to 700 at that first time alone, so a height the operator chooses
    // afterwards is left as it is.
    if (!ChartPanel) {
        ChartPanel = new TMonitorChart(Poll);
        Split->addWidget(ChartPanel);
        Split->setSizes({200, 260});
        if (height() < 600)
            resize(width(), 700);
    }
    ChartPanel->SetRows(addresses);
    ChartPanel->show();
}

QJsonObject TMonitorWindow::ToJson() const
{
    QJsonObject json{{"definition", Poll->Definition().ToJson()},
                     {"geometry", QJsonObject{{"x", x()}, {"y", y()}, {"width", width()}, {"height", height()}}},
                     {"paused", Poll->State() == TMonitorState::Paused}};
    // isVisibleTo asks whether the chart would show if this window did, so the chart is saved even
    // while the window itself is hidden. The cast is there because the call takes a non-const
    // widget.
    if (ChartPanel && ChartPanel->isVisibleTo(const_cast<TMonitorWindow*>(this))) {
        QJsonArray rows;
        for (uint16_t a : ChartPanel->Rows())
            rows.append(a);
        json["chart"] = QJsonObject{{"rows", rows}, {"spanSeconds", ChartPanel->Span()}};
        // Written just when true; ApplyJson reads a missing key as false and leaves the chart in
        // the splitter.
        if (ChartHasOwnWindow())
            json["chart"] = QJsonObject{{"rows", rows}, {"spanSeconds", ChartPanel->Span()}, {"ownWindow", true}};
    }
    return json;
}

void TMonitorWindow::ApplyJson(const QJsonObject& json)
{
    const QJsonObject g = json.value("geometry").toObject();
    // Both sizes must be present, or the window keeps the place and size it has. The limits stop a
    // damaged file from giving an unusable window: a width of 50 becomes 200, and 20000 becomes
    // 8000.
    if (g.contains("width") && g.contains("height")) {
        const int w = qBound(200, g.value("width").toInt(), 8000);
        const int h = qBound(150, g.value("height").toInt(), 8000);
        resize(w, h);
        move(qBound(-4000, g.value("x").toInt(), 8000), qBound(-4000, g.value("y").toInt(), 8000));
        KeepOnScreen();
    }
    // The constructor has already started the poll, so a saved pause is applied on top of it.
    if (json.value("paused").toBool())
        Poll->SetPaused(true);
    if (json.contains("chart")) {
        const QJsonObject c = json.value("chart").toObject();
        QList<uint16_t> rows;
        for (const QJsonValue& v : c.value("rows").toArray()) {
            // A value that is not a number becomes -1 and is dropped by the range test, since 0 is
            // a valid address. Addresses outside the present block are dropped too.
            const int a = v.toInt(-1);
            if (a >= 0 && a <= 65535 && Addresses.contains(uint16_t(a)))
                rows << uint16_t(a);
        }
        // Must come before the span is set, because it creates ChartPanel when there is none yet.
        ShowChart(rows);
        // A chart saved without a span gets 600 seconds.
        ChartPanel->SetSpan(c.value("spanSeconds").toInt(600));
        if (c.value("ownWindow").toBool())
            ChartInOwnWindow(true);
    }
    RefreshState();
}
