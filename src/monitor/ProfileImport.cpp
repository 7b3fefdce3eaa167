/*
 * Turns the bytes of a CSV register map into poll definitions, with a dialog in between where
 * columns, link and limits can be changed. Each change of a column box parses the kept bytes again
 * and redraws the preview from the one shared parse result, while link and limit fields are read
 * only when the definitions are asked for. A column mapping is stored under a digest of the header
 * and looked up when a file with the same header key comes again. The caller opens the monitors
 * after acceptance; nothing here does.
 */
#include "ProfileImport.h"

#include "uReg.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const QString Section = QStringLiteral("MONITORS");

// Headers can be long: the store keeps a mapping under a digest of the header's key.
QString ValueName(const QStringList& header)
{
    // The first 16 hex digits give every header a value name of the same short length. Changing
    // the digest, its cut or the header key would orphan the mappings already stored.
    const QByteArray digest =
        QCryptographicHash::hash(ProfileHeaderKey(header).toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return ProfileColumnsValuePrefix + QString::fromLatin1(digest);
}

}   // namespace

std::optional<TProfileColumns> RememberedColumns(TReg* store, const QStringList& header)
{
    // Without a store or a header there is nothing to look up. Stored text that does not parse is
    // treated like no mapping at all, so the caller keeps the columns it has.
    if (!store || header.isEmpty())
        return std::nullopt;
    TProfileColumns columns;
    if (!ProfileColumnsFromText(store->ReadString(Section, ValueName(header), QString()), columns))
        return std::nullopt;
    return columns;
}

// Writes under the same name RememberedColumns reads, so a later mapping for the same header
// replaces the earlier one.
void RememberColumns(TReg* store, const QStringList& header, const TProfileColumns& columns)
{
    if (store && !header.isEmpty())
        store->WriteString(Section, ValueName(header), ProfileColumnsText(columns));
}

QList<TPollDefinition> ProfileDefinitions(const TProfileParse& parse, const TPollDefinition& base, const QString& name)
{
    QList<TPollDefinition> definitions;
    // Only link, scan rate, address base and limits are taken from base; its other fields are not
    // carried over. The device and table in the name keep apart the monitors that come from one
    // file.
    for (const TProfileMonitor& m : parse.Monitors()) {
        TPollDefinition d;
        d.Link = base.Link;
        d.ScanMs = base.ScanMs;
        d.Base = base.Base;
        d.Limits = base.Limits;
        d.SetProfile(m.Rows);
        d.Name = QStringLiteral("%1: device %2, %3")
                     .arg(name)
                     .arg(m.Device)
                     .arg(QString::fromStdString(ObjectTitle(m.Table)).toLower());
        definitions << d;
    }
    return definitions;
}

TProfileImportDialog::TProfileImportDialog(const QByteArray& bytes, const QString& name, const TPollDefinition& base,
                                           TReg* store, QWidget* parent)
    : QDialog(parent), Bytes(bytes), Name(name), Base(base), Store(store)
{
    setObjectName(QStringLiteral("ProfileImportDialog"));
    setWindowTitle(QStringLiteral("Import Device Profile"));
    SummaryLabel = new QLabel;
    SummaryLabel->setObjectName(QStringLiteral("ProfileSummary"));
    SummaryLabel->setWordWrap(true);
    ProblemList = new QListWidget;
    ProblemList->setObjectName(QStringLiteral("ProfileProblems"));
    MonitorList = new QListWidget;
    MonitorList->setObjectName(QStringLiteral("ProfileMonitors"));
    MonitorList->setMaximumHeight(110);

    auto* columns = new QGroupBox(QStringLiteral("Columns"));
    auto* grid = new QGridLayout(columns);
    // Five fields share a grid row, each taking a label cell and a box cell: field index 7 lands
    // in row 1, label in column 4 and box in column 5.
    for (int f = 0; f < pfFieldCount; ++f) {
        auto* box = new QComboBox;
        box->setObjectName(QStringLiteral("ProfileColumn_") + ProfileFieldName(TProfileField(f)));
        ColumnBoxes[std::size_t(f)] = box;
        grid->addWidget(new QLabel(ProfileFieldName(TProfileField(f))), f / 5, (f % 5) * 2);
        grid->addWidget(box, f / 5, (f % 5) * 2 + 1);
        // Refilling a box changes its index too. Without the Filling test, ShowParse would start a
        // new parse from half-filled boxes and call itself again through Reparse.
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            if (!Filling)
                Reparse();
        });
    }

    HostEdit = new QLineEdit(base.Link.Host);
    PortSpin = new QSpinBox;
    // Each range is set before its value because a spin box starts at 0 to 99 and clamps what it
    // is given: a port of 502 set first would become 99.
    PortSpin->setRange(1, 65535);
    PortSpin->setValue(base.Link.TcpPort);
    ScanSpin = new QSpinBox;
    ScanSpin->setRange(int(MinScanMs), 86400000);
    ScanSpin->setSuffix(QStringLiteral(" ms"));
    ScanSpin->setValue(int(base.ScanMs));
    MaxRegistersSpin = new QSpinBox;
    MaxRegistersSpin->setRange(1, 125);
    MaxRegistersSpin->setValue(base.Limits.MaxRegisters);
    MaxBitsSpin = new QSpinBox;
    MaxBitsSpin->setRange(1, 2000);
    MaxBitsSpin->setValue(base.Limits.MaxBits);
    HoleSpin = new QSpinBox;
    HoleSpin->setRange(-1, 2000);
    // The special text stands in for the minimum of the range, so it must stay tied to -1. Raising
    // the minimum would put "Any" on another number.
    HoleSpin->setSpecialValueText(QStringLiteral("Any"));
    HoleSpin->setValue(base.Limits.LargestHole);
    auto* link = new QFormLayout;
    if (base.Link.IsSerial()) {
        link->addRow(QStringLiteral("Link:"), new QLabel(base.Link.Text()));
    } else {
        link->addRow(QStringLiteral("Host:"), HostEdit);
        link->addRow(QStringLiteral("TCP port:"), PortSpin);
    }
    link->addRow(QStringLiteral("Scan rate:"), ScanSpin);
    link->addRow(QStringLiteral("Largest request (registers):"), MaxRegistersSpin);
    link->addRow(QStringLiteral("Largest request (bits):"), MaxBitsSpin);
    link->addRow(QStringLiteral("Largest hole read through:"), HoleSpin);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Import"));
    // Goes through Accepted rather than straight to accept(), so that the monitors are checked
    // once more before the dialog closes.
    connect(Buttons, &QDialogButtonBox::accepted, this, &TProfileImportDialog::Accepted);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SummaryLabel);
    layout->addWidget(new QLabel(QStringLiteral("Rows left out:")));
    layout->addWidget(ProblemList, 1);
    layout->addWidget(new QLabel(QStringLiteral("Monitors to open:")));
    layout->addWidget(MonitorList);
    layout->addWidget(columns);
    layout->addLayout(link);
    layout->addWidget(Buttons);
    resize(720, 620);

    // The header's own names first; a mapping remembered for this header over them.
    Parsed = ParseProfile(Bytes);
    // The mapping is keyed by the header, which is known only after a first parse; that is why the
    // bytes may be parsed twice here.
    if (const auto kept = RememberedColumns(Store, Parsed.Header))
        Parsed = ParseProfile(Bytes, *kept);
    ShowParse();
}

// Takes the mapping from all boxes, not just the changed one. Each box's data is a zero-based
// column index, or -1 for none.
void TProfileImportDialog::Reparse()
{
    TProfileColumns columns;
    for (int f = 0; f < pfFieldCount; ++f)
        columns[std::size_t(f)] = ColumnBoxes[std::size_t(f)]->currentData().toInt();
    Parsed = ParseProfile(Bytes, columns);
    // A mapping chosen by hand may leave the address out. Setting the flag makes the summary ask
    // for it and stops KeepMapping from storing the incomplete choice.
    if (Parsed.Columns[pfAddress] < 0)
        Parsed.NeedsMapping = true;
    ShowParse();
}

// Redraws everything from Parsed, including the column boxes, so they show the mapping in force
// whether it came from the header, the store or the operator.
void TProfileImportDialog::ShowParse()
{
    Filling = true;
    for (int f = 0; f < pfFieldCount; ++f) {
        QComboBox* box = ColumnBoxes[std::size_t(f)];
        box->clear();
        box->addItem(QStringLiteral("(none)"), -1);
        // The label counts columns from 1 and the data from 0: the third column appears as "3:
        // ..." and carries 2.
        for (int c = 0; c < Parsed.Header.size(); ++c)
            box->addItem(QStringLiteral("%1: %2").arg(c + 1).arg(Parsed.Header[c].trimmed()), c);
        // A column index that is not among the items gives -1 from findData, which is raised to 0
        // and so selects "(none)".
        box->setCurrentIndex(std::max(0, box->findData(Parsed.Columns[std::size_t(f)])));
    }
    Filling = false;
    ProblemList->clear();
    for (const TProfileProblem& p : Parsed.Problems)
        ProblemList->addItem(QStringLiteral("Line %1: %2").arg(p.Line).arg(p.Reason));
    MonitorList->clear();
    const QList<TProfileMonitor> monitors = Parsed.Monitors();
    for (const TProfileMonitor& m : monitors)
        MonitorList->addItem(QStringLiteral("Device %1, %2: %3 values")
                                 .arg(m.Device)
                                 .arg(QString::fromStdString(ObjectTitle(m.Table)).toLower())
                                 .arg(m.Rows.size()));
    // A parse error outranks a missing mapping, and the counts appear only when neither applies.
    if (!Parsed.Error.isEmpty())
        SummaryLabel->setText(Parsed.Error);
    else if (Parsed.NeedsMapping)
        SummaryLabel->setText(QStringLiteral("The header names no address column: choose the columns below."));
    else
        SummaryLabel->setText(
            QStringLiteral("%1 values in %2 monitors; %3 rows left out (base %4, separator \"%5\").")
                .arg(Parsed.Rows.size())
                .arg(monitors.size())
                .arg(Parsed.Problems.size())
                .arg(Parsed.Base)
                .arg(Parsed.Separator == QLatin1Char('\t') ? QStringLiteral("tab") : QString(Parsed.Separator)));
    // A file with some bad rows can still be imported, as long as the good ones make at least one
    // monitor.
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(!monitors.isEmpty());
}

// Works on a copy of Base, so it can be called repeatedly and each result reflects the fields at
// that moment.
QList<TPollDefinition> TProfileImportDialog::Definitions() const
{
    TPollDefinition base = Base;
    // A serial link keeps the settings it came with, since the host and port fields are not shown
    // for it.
    if (!base.Link.IsSerial()) {
        base.Link.Host = HostEdit->text().trimmed();
        base.Link.TcpPort = uint16_t(PortSpin->value());
    }
    base.ScanMs = uint32_t(ScanSpin->value());
    base.Limits.MaxRegisters = MaxRegistersSpin->value();
    base.Limits.MaxBits = MaxBitsSpin->value();
    base.Limits.LargestHole = HoleSpin->value();
    return ProfileDefinitions(Parsed, base, Name);
}

void TProfileImportDialog::Accepted()
{
    if (!Parsed.Monitors().isEmpty())
        accept();
}

// The comparison is with what the header alone would give, so a mapping that matches it is not
// written. Call this after acceptance, while Parsed still holds the accepted columns.
void TProfileImportDialog::KeepMapping()
{
    // A mapping the operator chose (the header's own names need none) is kept for this header.
    if (!Parsed.NeedsMapping && Parsed.Columns != ProfileColumnsFromHeader(Parsed.Header))
        RememberColumns(Store, Parsed.Header, Parsed.Columns);
}
