/*
 * Runs a listen-only capture of a serial line and shows what is heard as a live table, statistics
 * per unit and a decode of the selected exchange. A capture, either on the link service or on its
 * own, signals batches of bytes; these go through the sniffer, which gives back frames for the
 * optional file and exchanges for the statistics and table. Exchanges wait in Pending for a short
 * timer, or in Held while the table is paused. Opening sets the clock anchor that both rows and
 * file need, so it has to come before any data. Every end of a capture goes through
 * CaptureFinished, which drains the sniffer before it closes the file.
 */
#include "ListenWindow.h"

#include "HvsModbusDecode.h"
#include "uReg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSerialPortInfo>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Receive levels offered, in the order of the list.
struct THoldChoice {
    const char* Text;
    THvsListenHold Hold;
    bool Rts;
    bool Dtr;
};
// The list's index is the index into this table, both in Line and in SetLine, so an entry may be
// moved but never given to the box in another order.
constexpr THoldChoice HoldChoices[] = {
    {"RTS and DTR deasserted", THvsListenHold::ModemLines, false, false},
    {"RTS asserted, DTR deasserted", THvsListenHold::ModemLines, true, false},
    {"RTS deasserted, DTR asserted", THvsListenHold::ModemLines, false, true},
    {"RTS and DTR asserted", THvsListenHold::ModemLines, true, true},
    {"Kernel RS-485 mode (driver at receive)", THvsListenHold::KernelRs485, false, false},
};

const char* const ParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};   // THvsPortParity order

// Gives the short form of a line, such as "/dev/ttyS0 9600 8E1": data bits, parity letter, stop
// bits. The letters follow ParityNames, and the parity is capped at 4 so that the index stays
// inside the string.
QString LineText(const THvsListenConfig& c)
{
    return QStringLiteral("%1 %2 %3%4%5")
        .arg(QString::fromStdString(c.Node))
        .arg(c.BaudRate)
        .arg(c.ByteSize)
        .arg(QLatin1Char("NOEMS"[std::min<int>(c.Parity, 4)]))
        .arg(c.StopBits == psTwo ? 2 : 1);
}

}   // namespace

// The steps depend on each other: LinkCapture must exist before Wire, which connects it only when
// it is set, and the filter needs its source before Build gives it to the view. Without a link
// service LinkCapture stays null and captures go through Capture alone.
TListenWindow::TListenWindow(TCustomRegistry* store, QWidget* parent, TLinkService* links) : QWidget(parent)
{
    if (links)
        LinkCapture = new TListenLinkCapture(*links, this);
    setWindowTitle(QStringLiteral("Listen to Bus"));
    setObjectName(QStringLiteral("ListenWindow"));
    Table = new TListenTableModel(this);
    if (store)
        Table->SetLimit(store->ReadIntegerInRange(QStringLiteral("LISTENER"), QStringLiteral("LiveRows"),
                                                  TListenTableModel::DefaultLimit, 100, 10000000));
    Filtered = new TListenFilterModel(this);
    Filtered->setSourceModel(Table);
    Build();
    Wire();
    RefreshState();
    RefreshStatistics();
}

TListenWindow::~TListenWindow()
{
    Capture.Stop(true);
    if (LinkCapture)
        LinkCapture->Stop();
}

// StartClick starts just one of the two captures, so either one running means the window is
// listening.
bool TListenWindow::Listening() const { return Capture.Running() || (LinkCapture && LinkCapture->Running()); }

void TListenWindow::Build()
{
    auto* top = new QVBoxLayout(this);
    auto* line = new QHBoxLayout;
    PortBox = new QComboBox(this);
    PortBox->setObjectName(QStringLiteral("PortBox"));
    // Editable, because the list is read only once, here; a port plugged in later or known by
    // another name can still be typed.
    PortBox->setEditable(true);
    PortBox->setMinimumContentsLength(14);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        PortBox->addItem(info.systemLocation());
    BaudBox = new QComboBox(this);
    BaudBox->setEditable(true);
    for (int b : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        BaudBox->addItem(QString::number(b));
    BaudBox->setCurrentText(QStringLiteral("9600"));
    ParityBox = new QComboBox(this);
    for (const char* p : ParityNames)
        ParityBox->addItem(QString::fromLatin1(p));
    DataBitsBox = new QComboBox(this);
    // Line and SetLine work by index, where 1 means 7 data bits; the stop bits and mode boxes
    // below follow the same pattern.
    DataBitsBox->addItems({QStringLiteral("8"), QStringLiteral("7")});
    StopBitsBox = new QComboBox(this);
    StopBitsBox->addItems({QStringLiteral("1"), QStringLiteral("2")});
    ModeBox = new QComboBox(this);
    ModeBox->addItems({QStringLiteral("RTU"), QStringLiteral("ASCII")});
    HoldBox = new QComboBox(this);
    for (const THoldChoice& h : HoldChoices)
        HoldBox->addItem(QString::fromLatin1(h.Text));
    HoldBox->setToolTip(QStringLiteral("How the adapter's driver is held at receive while the port listens"));
    StartButton = new QPushButton(QStringLiteral("&Start"), this);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    // The first pair, with its cast, fixes the element type of the whole list; the braced entries
    // after it are converted to that type.
    for (auto [label, w] : {std::pair{"Port", static_cast<QWidget*>(PortBox)},
                            {"Baud", BaudBox},
                            {"Parity", ParityBox},
                            {"Data bits", DataBitsBox},
                            {"Stop bits", StopBitsBox},
                            {"Mode", ModeBox},
                            {"Receive level", HoldBox}}) {
        line->addWidget(new QLabel(QString::fromLatin1(label), this));
        line->addWidget(w);
    }
    line->addStretch();
    line->addWidget(StartButton);
    top->addLayout(line);
    auto* file = new QHBoxLayout;
    FileEdit = new QLineEdit(this);
    FileEdit->setObjectName(QStringLiteral("FileEdit"));
    FileEdit->setPlaceholderText(QStringLiteral("none: only the live table (type a .pcap file to keep every frame)"));
    FileEdit->setToolTip(QStringLiteral("A pcap file (link type 147, RTU with its CRC) that keeps every frame heard; "
                                        "it appears whole when the capture ends"));
    file->addWidget(new QLabel(QStringLiteral("Capture file"), this));
    file->addWidget(FileEdit, 1);
    top->addLayout(file);

    auto* filters = new QHBoxLayout;
    UnitEdit = new QLineEdit(this);
    UnitEdit->setPlaceholderText(QStringLiteral("all"));
    UnitEdit->setToolTip(QStringLiteral("Units to show, e.g. 1, 5-7 (empty: all)"));
    FunctionEdit = new QLineEdit(this);
    FunctionEdit->setPlaceholderText(QStringLiteral("all"));
    FunctionEdit->setToolTip(QStringLiteral("Function codes to show, e.g. 3, 16 (empty: all)"));
    ErrorsBox = new QCheckBox(QStringLiteral("&Errors only"), this);
    PauseButton = new QPushButton(QStringLiteral("&Pause"), this);
    PauseButton->setCheckable(true);
    PauseButton->setToolTip(QStringLiteral("Hold the table still; the capture and the statistics go on"));
    FollowBox = new QCheckBox(QStringLiteral("&Follow"), this);
    FollowBox->setChecked(true);
    FollowBox->setToolTip(QStringLiteral("Keep the newest exchange in view"));
    ClearButton = new QPushButton(QStringLiteral("&Clear"), this);
    filters->addWidget(new QLabel(QStringLiteral("Unit"), this));
    filters->addWidget(UnitEdit);
    filters->addWidget(new QLabel(QStringLiteral("Function"), this));
    filters->addWidget(FunctionEdit);
    filters->addWidget(ErrorsBox);
    filters->addStretch();
    filters->addWidget(PauseButton);
    filters->addWidget(FollowBox);
    filters->addWidget(ClearButton);
    top->addLayout(filters);

    auto* split = new QSplitter(Qt::Horizontal, this);
    View = new QTableView(split);
    View->setObjectName(QStringLiteral("ExchangeView"));
    // The view works on the filter, so its row numbers are the filter's and must be mapped before
    // they are used on Table.
    View->setModel(Filtered);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setSelectionMode(QAbstractItemView::SingleSelection);
    View->verticalHeader()->setVisible(false);
    // Fixed row heights: the view never measures 100,000 rows.
    View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    View->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    View->horizontalHeader()->setStretchLastSection(true);
    View->setWordWrap(false);
    auto* side = new QSplitter(Qt::Vertical, split);
    // The nine columns are filled by position in RefreshStatistics; a change here needs the same
    // change there.
    StatsTable = new QTableWidget(0, 9, side);
    StatsTable->setObjectName(QStringLiteral("StatsTable"));
    StatsTable->setHorizontalHeaderLabels(
        {QStringLiteral("Unit"), QStringLiteral("Requests"), QStringLiteral("Answers"), QStringLiteral("Exceptions"),
         QStringLiteral("Checksum"), QStringLiteral("No answer"), QStringLiteral("Min ms"), QStringLiteral("Mean ms"),
         QStringLiteral("Max ms")});
    StatsTable->verticalHeader()->setVisible(false);
    StatsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DecodeText = new QPlainTextEdit(side);
    DecodeText->setObjectName(QStringLiteral("DecodeText"));
    DecodeText->setReadOnly(true);
    DecodeText->setFont(QFont(QStringLiteral("Courier New"), 9));
    DecodeText->setPlaceholderText(QStringLiteral("Select an exchange to see its frames field by field."));
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    top->addWidget(split, 1);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    top->addWidget(StatusLabel);
    // New rows reach the table at most every RowsMs: a busy bus repaints the view a few times a
    // second, not at every batch.
    RowsTimer = new QTimer(this);
    RowsTimer->setInterval(RowsMs);
    RowsTimer->setSingleShot(true);
    // The statistics follow at most four times a second, however fast the exchanges come.
    StatsTimer = new QTimer(this);
    StatsTimer->setInterval(250);
    StatsTimer->setSingleShot(true);
    StatsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    resize(1100, 600);
}

// Must run after Build: the selection model connected below is the one made when the view got its
// model, and another setModel would replace it and lose this connection.
void TListenWindow::Wire()
{
    // One button serves for both, and the choice is made at the click from the real state, not
    // from the button's text.
    connect(StartButton, &QPushButton::clicked, this, [this] { Listening() ? StopClick() : StartClick(); });
    connect(PauseButton, &QPushButton::clicked, this, &TListenWindow::PauseClick);
    connect(ClearButton, &QPushButton::clicked, this, &TListenWindow::ClearClick);
    connect(UnitEdit, &QLineEdit::textChanged, this, &TListenWindow::FiltersChanged);
    connect(FunctionEdit, &QLineEdit::textChanged, this, &TListenWindow::FiltersChanged);
    connect(ErrorsBox, &QCheckBox::toggled, this, &TListenWindow::FiltersChanged);
    connect(View->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TListenWindow::SelectionChanged);
    // Qt calls slots in the order they were connected, and the view connected itself in Build. It
    // therefore knows the new rows by the time it is told to scroll to the bottom.
    connect(Filtered, &QAbstractItemModel::rowsInserted, this, [this] {
        if (FollowBox->isChecked())
            View->scrollToBottom();
    });
    connect(StatsTimer, &QTimer::timeout, this, &TListenWindow::RefreshStatistics);
    connect(RowsTimer, &QTimer::timeout, this, &TListenWindow::FlushRows);
    connect(&Capture, &THvsListenCapture::opened, this, &TListenWindow::Opened);
    connect(&Capture, &THvsListenCapture::batchesArrived, this, &TListenWindow::FeedBatches);
    connect(&Capture, &THvsListenCapture::lineQuiet, this, &TListenWindow::LineQuiet);
    connect(&Capture, &THvsListenCapture::portGone, this, &TListenWindow::PortGone);
    connect(&Capture, &THvsListenCapture::finished, this, &TListenWindow::CaptureFinished);
    if (LinkCapture) {
        connect(LinkCapture, &TListenLinkCapture::opened, this, &TListenWindow::Opened);
        connect(LinkCapture, &TListenLinkCapture::batchesArrived, this, &TListenWindow::FeedBatches);
        connect(LinkCapture, &TListenLinkCapture::lineQuiet, this, &TListenWindow::LineQuiet);
        connect(LinkCapture, &TListenLinkCapture::portGone, this, &TListenWindow::PortGone);
        connect(LinkCapture, &TListenLinkCapture::finished, this, [this] {
            // A claim is named as the cause only if PortGone has not already given one. Ending has
            // to be set before CaptureFinished, which builds the final status from it.
            if (LinkCapture->ClaimedAway() && Ending.isEmpty())
                Ending = QStringLiteral("The console's run took the port; the capture has ended.");
            CaptureFinished();
        });
    }
}

TListenLine TListenWindow::Line() const
{
    TListenLine l;
    l.Port.Node = PortBox->currentText().trimmed().toStdString();
    // Text that is no number gives 0, which StartClick refuses.
    l.Port.BaudRate = BaudBox->currentText().toUInt();
    // A combo box without a selection reports -1, which is raised to 0 here and for the hold
    // choice so that it never becomes an index.
    l.Port.Parity = uint8_t(std::max(0, ParityBox->currentIndex()));
    l.Port.ByteSize = DataBitsBox->currentIndex() == 1 ? 7 : 8;
    l.Port.StopBits = StopBitsBox->currentIndex() == 1 ? psTwo : psOne;
    const THoldChoice& h = HoldChoices[std::max(0, HoldBox->currentIndex())];
    l.Port.Hold = h.Hold;
    l.Port.RtsAsserted = h.Rts;
    l.Port.DtrAsserted = h.Dtr;
    l.Medium = ModeBox->currentIndex() == 1 ? mdAscii : mdRtu;
    return l;
}

// The inverse of Line. A value the boxes cannot show falls back to the first choice: any byte size
// but 7 becomes 8.
void TListenWindow::SetLine(const TListenLine& l)
{
    PortBox->setCurrentText(QString::fromStdString(l.Port.Node));
    BaudBox->setCurrentText(QString::number(l.Port.BaudRate));
    ParityBox->setCurrentIndex(std::min<int>(l.Port.Parity, 4));
    DataBitsBox->setCurrentIndex(l.Port.ByteSize == 7 ? 1 : 0);
    StopBitsBox->setCurrentIndex(l.Port.StopBits == psTwo ? 1 : 0);
    ModeBox->setCurrentIndex(l.Medium == mdAscii ? 1 : 0);
    // Hold, RTS and DTR must all match an entry; a combination not in the table selects entry 0.
    int hold = 0;
    for (int i = 0; i < int(std::size(HoldChoices)); ++i)
        if (HoldChoices[i].Hold == l.Port.Hold && HoldChoices[i].Rts == l.Port.RtsAsserted &&
            HoldChoices[i].Dtr == l.Port.DtrAsserted)
            hold = i;
    HoldBox->setCurrentIndex(hold);
}

void TListenWindow::StartClick()
{
    if (Listening())
        return;
    const TListenLine l = Line();
    if (l.Port.Node.empty()) {
        StatusLabel->setText(QStringLiteral("Choose the serial port to listen to."));
        return;
    }
    if (l.Port.BaudRate == 0) {
        StatusLabel->setText(QStringLiteral("The baud rate must be a number above 0."));
        return;
    }
    TSniffConfig c;
    c.Medium = l.Medium;
    c.BaudRate = l.Port.BaudRate;
    // Counts the bits a character takes on the wire: start bit, data bits, parity bit if any, stop
    // bits. 8E1 gives 1 + 8 + 1 + 1 = 11 and 8N1 gives 10.
    c.BitsPerCharacter = uint8_t(1 + l.Port.ByteSize + (l.Port.Parity != ppNone ? 1 : 0) +
                                 (l.Port.StopBits == psTwo ? 2 : 1));
    Sniffer = std::make_unique<THvsSniffer>(c);
    // Cleared for each capture, or the reason the last one ended would show up as the end of this
    // one.
    Ending.clear();
    StatusLabel->setText(QStringLiteral("Opening %1 ...").arg(LineText(l.Port)));
    // On the port's link when the console knows the port, so the console's run can claim it.
    const int portNo = LinkCapture ? TListenLinkCapture::PortNumberOf(l.Port.Node) : 0;
    // 0 means that there is no link service or that no console port number resolves to this
    // device; the capture then runs outside the link service.
    UsingLinks = portNo > 0;
    if (UsingLinks)
        LinkCapture->Start(l.Port, portNo);
    else
        Capture.Start(l.Port);
    // Called after the start, so that Listening() is already true and the line's fields get
    // locked. Opened and OpenCaptureFile rely on this when they read Line() again.
    RefreshState();
}

// Asks both captures to stop, as the one not in use has nothing to do. A capture on a link ends
// later, through its finished signal, so the file and the last rows are dealt with in
// CaptureFinished and not here.
void TListenWindow::StopClick()
{
    Capture.Stop();
    if (LinkCapture)
        LinkCapture->Stop();
}

// Prepares the sniffer and the anchor without opening a port or a capture file, which is enough
// for FeedBatches to accept data.
void TListenWindow::BeginDecoding(const TListenLine& l, const TSniffClockAnchor& anchor)
{
    TSniffConfig c;
    c.Medium = l.Medium;
    c.BaudRate = l.Port.BaudRate;
    c.BitsPerCharacter = uint8_t(1 + l.Port.ByteSize + (l.Port.Parity != ppNone ? 1 : 0) +
                                 (l.Port.StopBits == psOne ? 1 : 2));
    Sniffer = std::make_unique<THvsSniffer>(c);
    Anchor = anchor;
}

void TListenWindow::Opened(const THvsListenOpened& result)
{
    // A failed open only leaves its message. CaptureFinished recognises it by its first word,
    // "Cannot", and does not write over it.
    if (!result.Ok) {
        StatusLabel->setText(QStringLiteral("Cannot listen: %1.").arg(result.Error));
        return;
    }
    // The anchor ties the capture's monotonic clock to wall time. It is set before
    // OpenCaptureFile, which hands it to the file, and before the first exchange becomes a row.
    Anchor.MonotonicMicros = result.AnchorMonotonicUs;
    Anchor.WallMicros = result.AnchorWallUs;
    const QDateTime now = QDateTime::currentDateTime();
    // Taken once for each capture, so the time column does not jump if local time changes its
    // offset during it.
    Table->SetUtcOffsetSeconds(now.offsetFromUtc());
    OpenCaptureFile();
    StatusLabel->setText(
        QStringLiteral("Listening to %1 (read-only; %2)%3.").arg(LineText(Line().Port), result.Hold, PcapNote));
    RefreshState();
    emit ListeningChanged(true);
}

void TListenWindow::FeedBatches(const THvsListenBatches& batches)
{
    // Without a sniffer there is no line setting to cut the bytes into frames by, so the data is
    // dropped.
    if (!Sniffer)
        return;
    for (const THvsListenBatch& b : batches)
        Sniffer->Feed(b.Bytes, b.ArrivalUs);
    // The frames are taken after every feed, even with no file open, because the sniffer would
    // otherwise go on collecting them.
    TakeFrames();
    AddExchanges(Sniffer->TakeExchanges());
}

void TListenWindow::LineQuiet(qint64 untilUs)
{
    if (!Sniffer)
        return;
    // Tells the sniffer how far the line has been silent, so that time can move on for it without
    // new bytes.
    Sniffer->Idle(untilUs);
    TakeFrames();
    AddExchanges(Sniffer->TakeExchanges());
    // A quiet line: what came is shown at once.
    FlushRows();
}

void TListenWindow::TakeFrames()
{
    // The rows keep their frames' bytes; the decoder must not keep them too. The file keeps all.
    for (const TSniffFrame& f : Sniffer->TakeFrames())
        if (Pcap.IsOpen())
            Pcap.Write(f);
}

void TListenWindow::OpenCaptureFile()
{
    // Cleared first, so that a capture without a file does not carry the note of an earlier one
    // into the status line.
    PcapNote.clear();
    const QString path = FileEdit->text().trimmed();
    if (path.isEmpty())
        return;
    std::string error;
    // A file that cannot be opened does not end the capture: listening goes on, and the note says
    // why no frames are kept. Both notes begin with a semicolon because Opened places them inside
    // its sentence.
    if (Pcap.Open(path.toStdString(), Line().Medium, Anchor, error))
        PcapNote = QStringLiteral("; every frame to %1").arg(path);
    else
        PcapNote = QStringLiteral("; the capture file cannot be written (%1)").arg(QString::fromStdString(error));
}

void TListenWindow::CloseCaptureFile()
{
    if (!Pcap.IsOpen())
        return;
    // Read before Close, while the file is still open.
    const uint64_t records = Pcap.Records();
    std::string error;
    // Close can fail as well, so its result decides whether the note gives the number of frames or
    // the error.
    PcapNote = Pcap.Close(error)
                   ? QStringLiteral(" %1 frames in %2.").arg(records).arg(FileEdit->text().trimmed())
                   : QStringLiteral(" The capture file could not be written: %1.").arg(QString::fromStdString(error));
}

void TListenWindow::AddExchanges(std::vector<TSniffExchange> exchanges)
{
    if (exchanges.empty())
        return;
    std::vector<TListenRow> rows;
    rows.reserve(exchanges.size());
    for (const TSniffExchange& e : exchanges) {
        // Counted before the pause is looked at, so the statistics go on while the table stands
        // still.
        Stats.Add(e);
        rows.push_back(ListenRowOf(e, Anchor));
    }
    // Started only when idle. Restarting it for each batch would put the refresh off for ever on a
    // line that delivers more often than the interval of 250 ms.
    if (!StatsTimer->isActive())
        StatsTimer->start();
    if (PauseButton->isChecked()) {
        for (TListenRow& r : rows)
            Held.push_back(std::move(r));
        // Paused for long: only what the table could show is kept.
        if (Held.size() > std::size_t(Table->Limit()))
            Held.erase(Held.begin(), Held.end() - Table->Limit());
        // Returns without touching Pending, so nothing reaches the table until PauseClick hands
        // over Held.
        return;
    }
    for (TListenRow& r : rows)
        Pending.push_back(std::move(r));
    if (!RowsTimer->isActive())
        RowsTimer->start();
}

// Stops the timer as well, since a direct call makes the pending tick pointless. Pending is
// emptied before Append runs, so whatever the table's signals set off finds no rows that could be
// added twice.
void TListenWindow::FlushRows()
{
    RowsTimer->stop();
    if (!Pending.empty())
        Table->Append(std::exchange(Pending, {}));
}

void TListenWindow::PauseClick()
{
    // The button has already changed its state when clicked arrives. On pausing, this shows what
    // was heard before the click; on resuming, it keeps any older rows ahead of those in Held.
    FlushRows();
    if (!PauseButton->isChecked() && !Held.empty()) {
        Table->Append(std::move(Held));
        Held.clear();
    }
    PauseButton->setText(PauseButton->isChecked() ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
}

// Empties the table, both waiting lists and the statistics, but leaves the sniffer and the capture
// file alone: a running capture goes on, and the file keeps its frames.
void TListenWindow::ClearClick()
{
    Table->Clear();
    Held.clear();
    Pending.clear();
    Stats.Clear();
    DecodeText->clear();
    RefreshStatistics();
}

void TListenWindow::PortGone(const QString& why)
{
    // Only notes the reason; the status line is written once the capture reports its end.
    Ending = QStringLiteral("The port went away: %1. The capture has ended.").arg(why);
}

void TListenWindow::CaptureFinished()
{
    if (Sniffer) {
        // Finish comes before the last two takes, so that whatever it still releases reaches both
        // the file and the table.
        Sniffer->Finish();
        TakeFrames();
        AddExchanges(Sniffer->TakeExchanges());
        FlushRows();
    }
    // AddExchanges may just have started this timer; it is stopped and the statistics are drawn at
    // once, so the final figures do not wait.
    StatsTimer->stop();
    RefreshStatistics();
    // Remembered before closing, because with no file open CloseCaptureFile leaves PcapNote as it
    // was, and the note from the opening would end up in the final status.
    const bool hadFile = Pcap.IsOpen();
    CloseCaptureFile();
    const QString file = hadFile ? PcapNote : QString();
    // The reasons are tried in order: a recorded cause such as a lost or claimed port, then an
    // open error already on show, which is left alone, then the plain count.
    if (!Ending.isEmpty())
        StatusLabel->setText(Ending + file);
    else if (!StatusLabel->text().startsWith(QLatin1String("Cannot")))
        StatusLabel->setText(QStringLiteral("Stopped; %1 exchanges heard.").arg(Table->Total()) + file);
    // TListenLinkCapture marks itself ended before it emits finished, so Listening() is false by
    // now and the fields are unlocked.
    RefreshState();
    emit ListeningChanged(false);
}

void TListenWindow::RefreshState()
{
    const bool on = Listening();
    StartButton->setText(on ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
    QWidget* const fields[] = {PortBox, BaudBox, ParityBox, DataBitsBox, StopBitsBox, ModeBox, HoldBox, FileEdit};
    for (QWidget* f : fields)
        f->setEnabled(!on);
}

void TListenWindow::RefreshStatistics()
{
    const auto& units = Stats.Units();
    StatsTable->setRowCount(int(units.size()));
    int row = 0;
    // Takes microseconds: 12340 becomes "12.3", and SniffNoTime an empty cell.
    auto ms = [](TSniffMicros us) {
        return us == SniffNoTime ? QString() : QString::number(double(us) / 1000.0, 'f', 1);
    };
    for (const auto& [unit, s] : units) {
        const QString cells[] = {QString::number(unit),
                                 QString::number(s.Requests),
                                 QString::number(s.Answers),
                                 QString::number(s.Exceptions),
                                 QString::number(s.ChecksumErrors),
                                 QString::number(s.NoAnswer),
                                 ms(s.TurnaroundMinMicros),
                                 ms(s.Turnarounds ? s.TurnaroundMeanMicros() : SniffNoTime),
                                 ms(s.TurnaroundMaxMicros)};
        for (int c = 0; c < 9; ++c) {
            // Items are reused and their text is set only when it differs, so a refresh several
            // times a second repaints just the cells that changed.
            QTableWidgetItem* item = StatsTable->item(row, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                StatsTable->setItem(row, c, item);
            }
            if (item->text() != cells[c])
                item->setText(cells[c]);
        }
        ++row;
    }
}

// Each list is applied only if it parses. While a text is incomplete, such as "5-", it turns red
// and the last good filter stays in force.
void TListenWindow::FiltersChanged()
{
    std::set<int> units, functions;
    const bool unitsOk = TListenFilterModel::ParseList(UnitEdit->text(), units);
    const bool functionsOk = TListenFilterModel::ParseList(FunctionEdit->text(), functions);
    UnitEdit->setStyleSheet(unitsOk ? QString() : QStringLiteral("color: red"));
    FunctionEdit->setStyleSheet(functionsOk ? QString() : QStringLiteral("color: red"));
    if (unitsOk)
        Filtered->SetUnits(units);
    if (functionsOk)
        Filtered->SetFunctions(functions);
    Filtered->SetErrorsOnly(ErrorsBox->isChecked());
}

void TListenWindow::SelectionChanged()
{
    // The view's index belongs to the filter, and with a filter set its row 0 may be row 40 of
    // Table, so it is mapped first. With nothing selected the mapped index is invalid and the pane
    // is cleared.
    const QModelIndex at = Filtered->mapToSource(View->currentIndex());
    if (!at.isValid()) {
        DecodeText->clear();
        return;
    }
    const TListenRow& r = Table->Row(at.row());
    QStringList lines;
    lines << QStringLiteral("Exchange %1: %2").arg(r.Index).arg(ListenStatusText(r));
    if (r.Flags)
        lines << QStringLiteral("Flags: %1").arg(QString::fromStdString(SniffFlagsText(r.Flags)));
    // The lambda decodes the stored bytes afresh for each selection, so rows need not carry
    // decoded text. It adds an empty line, the title with the hex bytes, then the fields,
    // indented.
    auto frame = [&](const char* title, const std::string& bytes, TSniffDirection direction) {
        lines << QString()
              << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(title), QString::fromStdString(SniffHex(bytes)));
        for (const std::string& l : DecodedFrameLines(DecodeModbusFrame(bytes, r.Medium, direction)))
            lines << QStringLiteral("  ") + QString::fromStdString(l);
    };
    // Noise is titled "Bytes", as it is neither a request nor an answer.
    if (r.HasRequest)
        frame(r.Status == ssNoise ? "Bytes" : "Request", r.Request, sdRequest);
    if (r.HasAnswer)
        frame(r.Status == ssNoise ? "Bytes" : "Answer", r.Response, r.Status == ssNoise ? sdNoise : sdAnswer);
    if (r.TurnaroundMs >= 0)
        lines << QString() << QStringLiteral("Turnaround: %1 ms").arg(double(r.TurnaroundMs), 0, 'f', 3);
    DecodeText->setPlainText(lines.join(u'\n'));
}

void TListenWindow::closeEvent(QCloseEvent* event)
{
    // Closing the window ends the capture too, rather than leaving the port held by a window no
    // longer on screen.
    StopClick();
    QWidget::closeEvent(event);
}
