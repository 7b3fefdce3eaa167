/*
 * Lets the operator choose a link, a range of units and a probe, runs the scan as a link job and
 * lists what answers. The fields are the only store of the choices: Setup reads them into a plain
 * request, which StartClick posts together with callbacks into the window. Findings then arrive
 * through AddFinding, which keeps Rows and the table in step, row for row, and ShowOutcome ends
 * the run. Opening a monitor and exporting both work from Rows, and UpdateFields decides which
 * fields may be edited.
 */
#include "ScanWindow.h"

#include "HvsDialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Bounds the port list Com1 to Com20. The port number is the list index plus 1, so the list must
// start at 1 and have no gaps.
constexpr int PortCount = 20;
// Feeds both the link's list and the sweep's check boxes, so a rate added here appears in both.
const uint32_t BaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Medium combo entries and parity combo entries, with the engine's codes.
const std::pair<const char*, uint8_t> Media[] = {{"Modbus RTU", mdRtu},
                                                 {"Modbus ASCII", mdAscii},
                                                 {"Modbus TCP", mdTcp},
                                                 {"RTU over TCP", mdRtuOverTcp}};
// The codes do not follow the display order (Odd is 3, Mark is 2). They are therefore stored as
// item data, and a list index must not be used as a parity code.
const std::pair<const char*, uint8_t> Parities[] = {{"None", 0}, {"Even", 1}, {"Odd", 3}, {"Mark", 2}, {"Space", 4}};

// A bit rate of 0 marks a finding without line settings of its own, shown as "-". OpenMonitorClick
// reads the 0 the same way.
QString SettingsText(const THvsScanFinding& f)
{
    if (f.BaudRate == 0)
        return QStringLiteral("-");
    return QString::fromStdString(LineSettingText({f.BaudRate, f.Parity, f.StopBits}));
}

// findData gives -1 for a value not in the list; passing that on would leave the box with no
// selection, so the first entry is taken instead.
int IndexOfData(QComboBox* box, int value)
{
    const int i = box->findData(value);
    return i < 0 ? 0 : i;
}

}   // namespace

TScanWindow::TScanWindow(TLinkService& links, const THvsModbus_Settings& initial, QWidget* parent)
    : QWidget(parent, Qt::Window), Links(links), Initial(initial)
{
    setObjectName(QStringLiteral("ScanWindow"));
    setWindowTitle(QStringLiteral("Scan Bus"));
    auto* linkBox = new QGroupBox(QStringLiteral("Link"), this);
    BuildLinkGroup(linkBox);
    auto* scanBox = new QGroupBox(QStringLiteral("Units and probe"), this);
    BuildScanGroup(scanBox);
    BuildSweepGroup();

    Table = new QTableWidget(this);
    Table->setObjectName(QStringLiteral("ScanFindings"));
    Table->setColumnCount(scColumnCount);
    Table->setHorizontalHeaderLabels({QStringLiteral("Unit"), QStringLiteral("Found"), QStringLiteral("Settings"),
                                      QStringLiteral("Identity"), QStringLiteral("Response (ms)")});
    Table->verticalHeader()->setVisible(false);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->horizontalHeader()->setStretchLastSection(true);
    // MonitorButton is made further down; the lambda reads the member only when a selection
    // changes, and the table has no rows until then. Without a hook there is nothing to open, so
    // the button stays off.
    connect(Table, &QTableWidget::itemSelectionChanged, this,
            [this] { MonitorButton->setEnabled(Table->currentRow() >= 0 && bool(OpenMonitorHook)); });

    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("ScanProgress"));
    // The range is 0 to 1 because Qt shows a bar with both ends at 0 as a moving busy indicator.
    Progress->setRange(0, 1);
    Progress->setValue(0);
    TimeLeft = new QLabel(this);
    TimeLeft->setObjectName(QStringLiteral("ScanTimeLeft"));
    Result = new QLabel(this);
    Result->setObjectName(QStringLiteral("ScanResult"));
    Result->setWordWrap(true);
    Result->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    StartButton = button("ScanStart", QStringLiteral("&Start"));
    StopButton = button("ScanStop", QStringLiteral("S&top"));
    MonitorButton = button("ScanOpenMonitor", QStringLiteral("Open &Monitor"));
    ExportButton = button("ScanExport", QStringLiteral("&Export CSV..."));
    auto* closeButton = button("ScanClose", QStringLiteral("&Close"));
    connect(StartButton, &QPushButton::clicked, this, &TScanWindow::StartClick);
    connect(StopButton, &QPushButton::clicked, this, &TScanWindow::StopClick);
    connect(MonitorButton, &QPushButton::clicked, this, &TScanWindow::OpenMonitorClick);
    connect(ExportButton, &QPushButton::clicked, this, &TScanWindow::ExportClick);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* top = new QHBoxLayout;
    top->addWidget(linkBox);
    top->addWidget(scanBox);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {StartButton, StopButton, MonitorButton, ExportButton})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* status = new QHBoxLayout;
    status->addWidget(Progress, 1);
    status->addWidget(TimeLeft);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Sweep);
    layout->addWidget(Table, 1);
    layout->addLayout(status);
    layout->addWidget(Result);
    layout->addLayout(buttons);
    resize(880, 640);
    // Must come after all widgets exist: SetLink runs UpdateFields, which touches the link, probe
    // and sweep fields, and SetRunning needs the buttons and the table.
    SetLink(initial);
    SetRunning(false);
}

// The worker is not waited for. It has its own copy of the setup and shares the outcome, so the
// scan itself needs nothing from the window while it winds down.
TScanWindow::~TScanWindow()
{
    // The job reads its stop flag between probes; what it posts after this is dropped.
    if (Job.Valid())
        Job.Stop();
}

// Each list except Port carries the engine's code as item data, which SetLink searches and
// LinkFromFields reads back. A new entry needs its code, or it would be read as 0.
void TScanWindow::BuildLinkGroup(QGroupBox* box)
{
    auto* form = new QFormLayout(box);
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    Medium = new QComboBox(box);
    named(Medium, "ScanMedium");
    for (const auto& [text, code] : Media)
        Medium->addItem(QString::fromLatin1(text), int(code));
    Port = new QComboBox(box);
    named(Port, "ScanPort");
    for (int n = 1; n <= PortCount; ++n)
        Port->addItem(QStringLiteral("Com%1").arg(n));
    Baud = new QComboBox(box);
    named(Baud, "ScanBaud");
    for (uint32_t b : BaudRates)
        Baud->addItem(QString::number(b), int(b));
    ParityBox = new QComboBox(box);
    named(ParityBox, "ScanParity");
    for (const auto& [text, code] : Parities)
        ParityBox->addItem(QString::fromLatin1(text), int(code));
    // Stop is the box for stop bits; ending a scan belongs to StopButton. The item data are codes,
    // not counts: 0 stands for one stop bit, 2 for two.
    Stop = new QComboBox(box);
    named(Stop, "ScanStopBits");
    Stop->addItem(QStringLiteral("1"), 0);
    Stop->addItem(QStringLiteral("2"), 2);
    Host = new QLineEdit(box);
    named(Host, "ScanHost");
    TcpPort = new QSpinBox(box);
    named(TcpPort, "ScanTcpPort");
    TcpPort->setRange(1, 65535);
    Tls = new QCheckBox(QStringLiteral("Modbus/TCP Security (TLS)"), box);
    named(Tls, "ScanTls");
    // Fills the member pointer passed by reference, so the field exists only after this call. The
    // click handler captures edit by copy, which copies the pointer itself and stays valid after
    // this function has returned.
    auto file = [&](QLineEdit*& edit, const char* name, const QString& title) {
        edit = new QLineEdit(box);
        named(edit, name);
        auto* browse = new QPushButton(QStringLiteral("..."), box);
        browse->setFixedWidth(28);
        connect(browse, &QPushButton::clicked, this, [this, edit, title] {
            Dialogs::OpenOpenFile(this,
                                  {title, QStringLiteral("PEM files|*.pem;*.crt;*.key|All files|*"), edit->text()},
                                  [edit](const QString& chosen) {
                                      // An empty choice keeps the path already in the field.
                                      if (!chosen.isEmpty())
                                          edit->setText(chosen);
                                  });
        });
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(browse);
        return row;
    };
    form->addRow(QStringLiteral("Protocol"), Medium);
    form->addRow(QStringLiteral("Port"), Port);
    form->addRow(QStringLiteral("Baud rate"), Baud);
    form->addRow(QStringLiteral("Parity"), ParityBox);
    form->addRow(QStringLiteral("Stop bits"), Stop);
    form->addRow(QStringLiteral("IP address"), Host);
    form->addRow(QStringLiteral("TCP port"), TcpPort);
    form->addRow(Tls);
    form->addRow(QStringLiteral("CA certificate"), file(CaFile, "ScanCaFile", QStringLiteral("CA certificate")));
    form->addRow(QStringLiteral("Client certificate"),
                 file(CertFile, "ScanCertFile", QStringLiteral("Client certificate")));
    form->addRow(QStringLiteral("Private key"), file(KeyFile, "ScanKeyFile", QStringLiteral("Private key")));
    Passphrase = new QLineEdit(box);
    named(Passphrase, "ScanPassphrase");
    Passphrase->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Key passphrase"), Passphrase);
    ServerName = new QLineEdit(box);
    named(ServerName, "ScanServerName");
    ServerName->setPlaceholderText(QStringLiteral("the IP address"));
    form->addRow(QStringLiteral("Server name"), ServerName);
    // Connected only after the lists are filled: the first item added to an empty list becomes
    // current and sends the signal, and UpdateFields would then reach for widgets that the other
    // build methods have not made yet.
    for (QComboBox* c : {Medium, Baud, ParityBox, Stop})
        connect(c, &QComboBox::currentIndexChanged, this, &TScanWindow::UpdateFields);
    connect(Tls, &QCheckBox::toggled, this, &TScanWindow::UpdateFields);
}

void TScanWindow::BuildScanGroup(QGroupBox* box)
{
    auto* form = new QFormLayout(box);
    auto spin = [box](const char* name, int low, int high, int value) {
        auto* s = new QSpinBox(box);
        s->setObjectName(QString::fromLatin1(name));
        // The range has to be set before the value. A new spin box ends at 99, so the last unit's
        // 247 would be cut to 99.
        s->setRange(low, high);
        s->setValue(value);
        return s;
    };
    FirstUnit = spin("ScanFirstUnit", 1, 255, 1);
    LastUnit = spin("ScanLastUnit", 1, 255, 247);
    auto* range = new QHBoxLayout;
    range->addWidget(FirstUnit);
    range->addWidget(new QLabel(QStringLiteral("to"), box));
    range->addWidget(LastUnit);
    form->addRow(QStringLiteral("Units"), range);
    Probe = new QComboBox(box);
    Probe->setObjectName(QStringLiteral("ScanProbe"));
    Probe->addItem(QStringLiteral("Read one holding register (3)"), int(spReadHolding));
    Probe->addItem(QStringLiteral("Report server id (17)"), int(spServerId));
    Probe->addItem(QStringLiteral("Device identification (43/14)"), int(spDeviceId));
    form->addRow(QStringLiteral("Probe"), Probe);
    Address = spin("ScanAddress", 0, 65535, 0);
    form->addRow(QStringLiteral("Register address"), Address);
    Turnaround = spin("ScanTurnaround", 0, 10000, 20);
    Turnaround->setSuffix(QStringLiteral(" ms"));
    Turnaround->setToolTip(QStringLiteral("How long a device may think before it answers; raise it for slow "
                                          "devices, gateways and radio links"));
    form->addRow(QStringLiteral("Turnaround allowance"), Turnaround);
    // 0 is not a zero wait but "work it out from the line": the box shows its special text at the
    // minimum, and UpdateTimeout puts the computed default in its place.
    Timeout = spin("ScanTimeout", 0, 65535, 0);
    Timeout->setSuffix(QStringLiteral(" ms"));
    Timeout->setSpecialValueText(QStringLiteral("from the line"));
    form->addRow(QStringLiteral("Time-out"), Timeout);
    TimeoutText = new QLabel(box);
    TimeoutText->setObjectName(QStringLiteral("ScanTimeoutText"));
    form->addRow(QString(), TimeoutText);
    Identify = new QCheckBox(QStringLiteral("Ask every device what it is (43/14, else 17)"), box);
    Identify->setObjectName(QStringLiteral("ScanIdentify"));
    Identify->setChecked(true);
    form->addRow(Identify);
    connect(Probe, &QComboBox::currentIndexChanged, this, &TScanWindow::UpdateFields);
    // Probe goes through UpdateFields, since it also decides whether the address is open; these
    // two change nothing but the time-out text.
    for (QSpinBox* s : {Turnaround, Timeout})
        connect(s, &QSpinBox::valueChanged, this, &TScanWindow::UpdateTimeout);
}

void TScanWindow::BuildSweepGroup()
{
    Sweep = new QGroupBox(QStringLiteral("Sweep the line settings (serial lines)"), this);
    Sweep->setObjectName(QStringLiteral("ScanSweep"));
    // Qt disables the contents of a checkable group while it is unticked, so the boxes inside need
    // no handling of their own. Their ticks survive that, which is why Setup looks at the group
    // before it reads them.
    Sweep->setCheckable(true);
    Sweep->setChecked(false);
    auto* grid = new QGridLayout(Sweep);
    auto check = [this](const QString& text, const QString& name, bool on) {
        auto* c = new QCheckBox(text, Sweep);
        c->setObjectName(name);
        c->setChecked(on);
        return c;
    };
    int column = 0;
    grid->addWidget(new QLabel(QStringLiteral("Baud rates"), Sweep), 0, column++);
    for (uint32_t b : BaudRates) {
        // Each box is kept with its engine value, so Setup collects the ticked values without
        // parsing captions. At first 8 rates, 3 parities and one stop bit count are ticked, 24
        // combinations.
        SweepBauds.emplace_back(b, check(QString::number(b), QStringLiteral("ScanSweepBaud%1").arg(b), true));
        grid->addWidget(SweepBauds.back().second, 0, column++);
    }
    column = 0;
    grid->addWidget(new QLabel(QStringLiteral("Parity"), Sweep), 1, column++);
    for (const auto& [text, code] : Parities) {
        if (code == 2 || code == 4)
            continue;   // mark and space are not swept
        SweepParities.emplace_back(code,
                                   check(QString::fromLatin1(text),
                                         QStringLiteral("ScanSweepParity%1").arg(QString::fromLatin1(text)), true));
        grid->addWidget(SweepParities.back().second, 1, column++);
    }
    // Incrementing before use leaves one grid column empty as a gap: the parities end in column 3,
    // this label stands in 5 and its boxes in 6 and 7.
    grid->addWidget(new QLabel(QStringLiteral("Stop bits"), Sweep), 1, ++column);
    SweepStops.emplace_back(0, check(QStringLiteral("1"), QStringLiteral("ScanSweepStop1"), true));
    SweepStops.emplace_back(2, check(QStringLiteral("2"), QStringLiteral("ScanSweepStop2"), false));
    grid->addWidget(SweepStops[0].second, 1, ++column);
    grid->addWidget(SweepStops[1].second, 1, ++column);
    SweepAll = check(QStringLiteral("Every setting (not only the first bit rate that answers)"),
                     QStringLiteral("ScanSweepAll"), false);
    grid->addWidget(SweepAll, 2, 0, 1, 6);
}

// Keeps the whole settings in Initial as well, because LinkFromFields starts from them; settings
// that have no field here pass through unchanged.
void TScanWindow::SetLink(const THvsModbus_Settings& s)
{
    Initial = s;
    // TLS counts only together with Modbus TCP, so a TLS link selects that entry whatever its
    // medium says.
    const int medium = s.Tls ? mdTcp : s.Medium;
    Medium->setCurrentIndex(IndexOfData(Medium, medium));
    // Port numbers outside the list go to the nearest end: 0 gives index -1 and so Com1, 25 gives
    // index 24 and so Com20.
    Port->setCurrentIndex(qBound(0, int(s.ComPort) - 1, PortCount - 1));
    const int baud = Baud->findData(int(s.BaudRate));
    if (baud >= 0) {
        Baud->setCurrentIndex(baud);
    } else {
        // A rate the list lacks, such as 14400, gets an entry of its own instead of being replaced
        // by another rate. The entry stays in the list afterwards.
        Baud->addItem(QString::number(s.BaudRate), int(s.BaudRate));
        Baud->setCurrentIndex(Baud->count() - 1);
    }
    ParityBox->setCurrentIndex(IndexOfData(ParityBox, s.Parity));
    Stop->setCurrentIndex(s.StopBits == 2 ? 1 : 0);
    Host->setText(QString::fromStdString(s.Host));
    TcpPort->setValue(s.TcpPort);
    Tls->setChecked(s.Tls);
    CaFile->setText(QString::fromStdString(s.TlsCaFile));
    CertFile->setText(QString::fromStdString(s.TlsCertFile));
    KeyFile->setText(QString::fromStdString(s.TlsKeyFile));
    Passphrase->setText(QString::fromStdString(s.TlsKeyPassphrase));
    ServerName->setText(QString::fromStdString(s.TlsServerName));
    // The setters above send signals only when a value really changes, so the enabled states and
    // the time-out text are brought up to date here in any case.
    UpdateFields();
}

THvsModbus_Settings TScanWindow::LinkFromFields() const
{
    THvsModbus_Settings s = Initial;
    s.Medium = uint8_t(Medium->currentData().toInt());
    s.ComPort = uint8_t(Port->currentIndex() + 1);
    s.BaudRate = uint32_t(Baud->currentData().toUInt());
    s.Parity = uint8_t(ParityBox->currentData().toInt());
    s.StopBits = uint8_t(Stop->currentData().toInt());
    s.Host = Host->text().trimmed().toStdString();
    s.TcpPort = uint16_t(TcpPort->value());
    // The TLS box keeps its tick when another protocol is chosen, so the medium has to be tested
    // too. UpdateFields opens the certificate fields by the same rule.
    s.Tls = Tls->isChecked() && s.Medium == mdTcp;
    s.TlsCaFile = CaFile->text().trimmed().toStdString();
    s.TlsCertFile = CertFile->text().trimmed().toStdString();
    s.TlsKeyFile = KeyFile->text().trimmed().toStdString();
    // Not trimmed like the paths and names: blanks at either end may belong to the passphrase.
    s.TlsKeyPassphrase = Passphrase->text().toStdString();
    s.TlsServerName = ServerName->text().trimmed().toStdString();
    // A probe makes one attempt, and waits no transmit delay unless the scan sets one.
    s.TransmitDelay = 0;
    return s;
}

// Only reads the fields and changes nothing, which it must keep to: UpdateTimeout calls it at each
// change of a field, not just StartClick at the start.
TScanSetup TScanWindow::Setup() const
{
    TScanSetup setup;
    setup.Link = LinkFromFields();
    // The two ends may be entered in either order: 20 to 5 is scanned as 5 to 20. StartClick
    // relies on this for a unit count of at least 1.
    setup.Units.FirstUnit = uint8_t(std::min(FirstUnit->value(), LastUnit->value()));
    setup.Units.LastUnit = uint8_t(std::max(FirstUnit->value(), LastUnit->value()));
    setup.Units.Probe = THvsScanProbe(Probe->currentData().toInt());
    setup.Units.ProbeAddress = uint16_t(Address->value());
    setup.Units.TurnaroundMs = uint16_t(Turnaround->value());
    setup.Units.TimeoutMs = uint16_t(Timeout->value());
    setup.Units.Identify = Identify->isChecked();
    // The group may still be ticked after a change to a TCP protocol; the tick then has no effect
    // and the units are scanned as usual.
    setup.Sweep = Sweep->isChecked() && IsSerialMedium(setup.Link.Medium);
    if (setup.Sweep) {
        // Emptied first, so that the lists hold the ticked values and nothing the request may
        // start with. A list can stay empty here; StartClick refuses that before posting.
        setup.Line.BaudRates.clear();
        setup.Line.Parities.clear();
        setup.Line.StopBits.clear();
        for (const auto& [b, c] : SweepBauds)
            if (c->isChecked())
                setup.Line.BaudRates.push_back(b);
        for (const auto& [p, c] : SweepParities)
            if (c->isChecked())
                setup.Line.Parities.push_back(p);
        for (const auto& [st, c] : SweepStops)
            if (c->isChecked())
                setup.Line.StopBits.push_back(st);
        // The sweep takes its own copy of the unit request, so this must follow the lines that
        // fill setup.Units.
        setup.Line.Units = setup.Units;
        setup.Line.SweepAll = SweepAll->isChecked();
    }
    return setup;
}

// Runs after each change of protocol, line setting, TLS tick or probe, and at both ends of a run.
// A field is open only when it matters for the chosen link and no scan is running.
void TScanWindow::UpdateFields()
{
    const int medium = Medium->currentData().toInt();
    const bool serial = IsSerialMedium(uint8_t(medium));
    // The list type is written out because the members point to different widget classes, from
    // which the compiler could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{Port, Baud, ParityBox, Stop})
        w->setEnabled(serial && !Running());
    for (QWidget* w : std::initializer_list<QWidget*>{Host, TcpPort})
        w->setEnabled(!serial && !Running());
    Tls->setEnabled(medium == mdTcp && !Running());
    const bool tls = Tls->isChecked() && medium == mdTcp;
    for (QWidget* w : std::initializer_list<QWidget*>{CaFile, CertFile, KeyFile, Passphrase, ServerName})
        w->setEnabled(tls && !Running());
    Sweep->setEnabled(serial && !Running());
    Address->setEnabled(Probe->currentData().toInt() == spReadHolding);
    UpdateTimeout();
}

void TScanWindow::UpdateTimeout()
{
    const TScanSetup s = Setup();
    // An entered time-out wins; 0 takes the default for this link, probe and allowance. The link
    // settings are an input too, which is why UpdateFields ends with this method.
    const uint16_t ms = s.Units.TimeoutMs ? s.Units.TimeoutMs
                                          : ScanDefaultTimeoutMs(s.Link, s.Units.Probe, s.Units.TurnaroundMs);
    TimeoutText->setText(QStringLiteral("%1 ms a probe%2")
                             .arg(ms)
                             .arg(s.Units.TimeoutMs ? QString()
                                                    : QStringLiteral(" (the probe and its answer on the wire, 16 ms "
                                                                     "for USB adapters, the allowance, 2 ms)")));
}

void TScanWindow::SetRunning(bool running)
{
    Done = !running;
    StartButton->setEnabled(!running);
    StopButton->setEnabled(running);
    ExportButton->setEnabled(!running && !Rows.empty());
    MonitorButton->setEnabled(!running && Table->currentRow() >= 0 && bool(OpenMonitorHook));
    for (QWidget* w :
         std::initializer_list<QWidget*>{Medium, FirstUnit, LastUnit, Probe, Turnaround, Timeout, Identify})
        w->setEnabled(!running);
    // Comes last because the link and sweep fields depend on protocol and TLS as well as on the
    // run. Switching them on with the widgets above would, for example, open the serial fields for
    // a TCP link.
    UpdateFields();
}

void TScanWindow::StartClick()
{
    if (Running())
        return;
    const TScanSetup setup = Setup();
    // One empty list leaves no combination to try, so the operator is told before the earlier
    // findings are cleared.
    if (setup.Sweep && (setup.Line.BaudRates.empty() || setup.Line.Parities.empty() || setup.Line.StopBits.empty())) {
        Dialogs::OpenMessageBox(this,
                                QStringLiteral("Choose at least one baud rate, one parity and one stop bit count "
                                               "to sweep."),
                                Dialogs::Kind::Warning);
        return;
    }
    // Rows and the table are emptied together, since the table's row number is used as the index
    // into Rows.
    Rows.clear();
    Table->setRowCount(0);
    Result->clear();
    Progress->setRange(0, 1);
    Progress->setValue(0);
    // Both ends count: 1 to 247 are 247 units, and equal ends give 1.
    const int units = setup.Units.LastUnit - setup.Units.FirstUnit + 1;
    TimeLeft->setText(
        QStringLiteral("about %1 left")
            .arg(DurationText(setup.Sweep ? LineSweepEstimateMs(setup.Link, setup.Line)
                                          : uint64_t(units) * (ScanDefaultTimeoutMs(setup.Link, setup.Units.Probe,
                                                                                    setup.Units.TurnaroundMs) +
                                                               2))));
    TScanCallbacks cb;
    cb.Finding = [this](const THvsScanFinding& f) { AddFinding(f); };
    cb.Progress = [this](const TScanProgressText& p) { ShowProgress(p); };
    cb.Trial = [this](const THvsLineTrial& t) { ShowTrial(t); };
    cb.Finished = [this](const TScanOutcome& o) { ShowOutcome(o); };
    Done = false;
    // Passing this as the receiver is what makes the bare this in the callbacks valid: they are
    // called only while the window exists.
    Job = PostScan(Links, this, setup, std::move(cb));
    SetRunning(true);
}

// Only asks for the stop. The window stays in its running state until ShowOutcome arrives, and the
// button goes off at once so that the request is made one time.
void TScanWindow::StopClick()
{
    if (Job.Valid())
        Job.Stop();
    StopButton->setEnabled(false);
}

void TScanWindow::AddFinding(const THvsScanFinding& f)
{
    // A unit first thought silent may turn out late: its row is the same.
    int row = -1;
    // Unit and line settings together identify a row, because a sweep may meet the same unit at
    // several settings. Rows grows only when nothing matches, so there is one match at most.
    for (std::size_t i = 0; i < Rows.size(); ++i)
        if (Rows[i].Unit == f.Unit && Rows[i].BaudRate == f.BaudRate && Rows[i].Parity == f.Parity &&
            Rows[i].StopBits == f.StopBits)
            row = int(i);
    if (row < 0) {
        row = int(Rows.size());
        Rows.push_back(f);
        Table->insertRow(row);
    } else {
        Rows[std::size_t(row)] = f;
    }
    // The cells stand in the order of the header labels, and their number must equal
    // scColumnCount, the bound of the loop below. A silent unit shows no response time, and an
    // identity appears only for a kind that counts as found.
    const QStringList cells{QString::number(f.Unit), QString::fromStdString(ScanKindText(f)), SettingsText(f),
                            ScanFound(f.Kind) ? QString::fromStdString(ScanIdentityText(f.Identity)) : QString(),
                            f.Kind == skSilent ? QString() : QString::number(f.ResponseMs)};
    // The table owns its items and deletes the old one when a cell is set again, so updating a row
    // leaks nothing.
    for (int c = 0; c < scColumnCount; ++c)
        Table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

void TScanWindow::ShowProgress(const TScanProgressText& p)
{
    // A total of 0 is raised to 1 to keep the bar out of its busy mode. Done is capped because the
    // bar ignores a value outside its range: 30 of 24 shows as 24.
    Progress->setRange(0, std::max(p.Total, 1));
    Progress->setValue(std::min(p.Done, std::max(p.Total, 1)));
    QString text = QStringLiteral("about %1 left").arg(DurationText(p.LeftMs));
    // Filled only by a sweep, where the text becomes "trying" with the setting, then for instance
    // "about 12 s left".
    if (!p.Current.isEmpty())
        text = QStringLiteral("trying %1, ").arg(p.Current) + text;
    TimeLeft->setText(text);
}

void TScanWindow::ShowTrial(const THvsLineTrial& t)
{
    // Only devices from a clean trial reach the table while the sweep runs; findings at settings
    // with another verdict are not listed.
    if (t.Verdict != lvClean)
        return;
    for (const THvsScanFinding& f : t.Findings)
        if (f.Kind != skSilent)
            AddFinding(f);
}

QString TScanWindow::ResultText() const { return Result->text(); }

void TScanWindow::ShowOutcome(const TScanOutcome& o)
{
    QString text;
    if (!o.Opened) {
        text = QStringLiteral("The link could not be opened: %1").arg(o.OpenError);
    } else if (o.Sweep) {
        text = QString::fromStdString(o.Line.Text);
        // The confirmed setting's devices, identified at the end.
        for (const THvsLineTrial& t : o.Line.Trials)
            if (t.Setting == o.Line.Setting && t.Verdict == lvClean)
                for (const THvsScanFinding& f : t.Findings)
                    if (f.Kind != skSilent)
                        AddFinding(f);
    } else {
        // The parts join into one sentence, for example "40 probes in 5 s: 2 found; the link went
        // away (stopped)."
        text = QStringLiteral("%1 probes in %2: %3 found").arg(o.Probed).arg(DurationText(o.ElapsedMs)).arg(o.Found);
        if (o.EveryUnit)
            text += QStringLiteral("; one server answers every unit id");
        if (o.LinkLost)
            text += QStringLiteral("; the link went away");
        if (o.Stopped)
            text += QStringLiteral(" (stopped)");
        text += u'.';
    }
    Result->setText(text);
    Progress->setValue(Progress->maximum());
    TimeLeft->setText(o.Stopped ? QStringLiteral("stopped") : QStringLiteral("done"));
    // Before the signal, so that a receiver of ScanFinished finds the window idle, with Start open
    // and Export matching the rows.
    SetRunning(false);
    emit ScanFinished();
}

void TScanWindow::OpenMonitorClick()
{
    const int row = Table->currentRow();
    // Checks the row again although the button is normally off without a selection, because it is
    // used as an index into Rows.
    if (row < 0 || row >= int(Rows.size()) || !OpenMonitorHook)
        return;
    const THvsScanFinding& f = Rows[std::size_t(row)];
    THvsModbus_Settings link = LinkFromFields();
    if (link.Tls) {
        Dialogs::OpenMessageBox(this,
                                QStringLiteral("Monitor windows reach their devices over plain Modbus TCP and serial "
                                               "lines only; unit %1 answered inside Modbus/TCP Security (TLS).")
                                    .arg(f.Unit),
                                Dialogs::Kind::Information);
        return;
    }
    // After a sweep a device may have answered at other settings than the link fields show: with
    // 9600 in the field and a finding at 19200, the monitor gets 19200 with the finding's parity
    // and stop bits.
    if (f.BaudRate) {
        link.BaudRate = f.BaudRate;
        link.Parity = f.Parity;
        link.StopBits = f.StopBits;
    }
    OpenMonitorHook(link, f.Unit, uint16_t(Address->value()));
}

void TScanWindow::ExportClick()
{
    if (Rows.empty())
        return;
    const bool serial = IsSerialMedium(LinkFromFields().Medium);
    // Made before the dialog opens and captured by copy, so the file holds the findings as they
    // were at the click, even if the answer comes later.
    const std::string csv = ScanFindingsCsv(Rows, serial);
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Export the findings");
    request.Filter = QStringLiteral("CSV File|*.csv");
    request.DefaultExt = QStringLiteral("csv");
    request.FileName = QStringLiteral("bus-scan.csv");
    Dialogs::OpenSaveFile(this, request, [this, csv](const Dialogs::SaveAnswer& answer) {
        if (!answer.Accepted)
            return;
        // Written whole or not at all.
        QSaveFile file(answer.FileName);
        // The order matters: each step runs only if the one before succeeded, and a short write
        // counts as a failure. The target is replaced only by commit, so after an error a file
        // already there keeps its content.
        if (!file.open(QIODevice::WriteOnly) || file.write(csv.data(), qint64(csv.size())) != qint64(csv.size()) ||
            !file.commit())
            Dialogs::OpenMessageBox(
                this,
                QStringLiteral("The findings could not be written to %1: %2").arg(answer.FileName, file.errorString()),
                Dialogs::Kind::Error);
    });
}

void TScanWindow::closeEvent(QCloseEvent* event)
{
    // Closing a widget need not destroy it, so the stop in the destructor could come much later;
    // stopping here keeps an unseen scan from holding the port.
    if (Job.Valid())
        Job.Stop();
    QWidget::closeEvent(event);
}
