/*
 * Builds the two dialogs with which an operator edits a monitor's poll definition and types a
 * value to write. SetDefinition keeps the given definition in Kept and spreads it over the fields;
 * Read starts from Kept, lays the fields over it and runs the definition's own check, and accept
 * closes the dialog only when Read succeeds. Several combo boxes map their index straight to an
 * enum or an engine number, so the order of their items must follow those values. Change handlers
 * keep dependent fields in step, such as the start address text with its base. The write dialog
 * hands back the typed text unjudged, with an optional live preview.
 */
#include "MonitorDialogs.h"

#include "CertificatesDialog.h"
#include "HvsDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The types offered for registers, in display order. The type box stores each enum value as item
// data, so this order need not follow the enum. Bool is absent because Read sets it itself for
// coils and discrete bits.
const QList<TValueType> RegisterTypes{TValueType::U16, TValueType::S16, TValueType::Hex16, TValueType::Bin16,
                                      TValueType::U32, TValueType::S32, TValueType::F32,   TValueType::U64,
                                      TValueType::S64, TValueType::F64, TValueType::Ascii};

// The range has to be set before the value: a new QSpinBox spans 0 to 99, so a port such as 502
// would be cut to 99.
QSpinBox* Spin(int low, int high, int value)
{
    auto* box = new QSpinBox;
    box->setRange(low, high);
    box->setValue(value);
    return box;
}

}   // namespace

// Creates all fields with their defaults first and connects most change handlers last, because the
// handlers reach into widgets built further down.
TMonitorDefinitionDialog::TMonitorDefinitionDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MonitorDefinitionDialog"));
    setWindowTitle(QStringLiteral("Monitor Definition"));
    auto* form = new QFormLayout;
    NameEdit = new QLineEdit;
    NameEdit->setPlaceholderText(QStringLiteral("made from the block when empty"));
    form->addRow(QStringLiteral("&Name:"), NameEdit);

    // The items stand in the order of TMonitorMedium, which is cast from the index; MediumChanged
    // also counts on the two serial media being the last two.
    MediumBox = new QComboBox;
    MediumBox->addItems({QStringLiteral("Modbus TCP"), QStringLiteral("Modbus RTU over TCP"),
                         QStringLiteral("Modbus RTU (serial)"), QStringLiteral("Modbus ASCII (serial)")});
    form->addRow(QStringLiteral("&Link:"), MediumBox);
    HostEdit = new QLineEdit(QStringLiteral("127.0.0.1"));
    TcpPortBox = Spin(1, 65535, ModbusTcpPort);
    ComPortBox = new QComboBox;
    for (int n = 1; n <= 20; ++n)
        ComPortBox->addItem(QStringLiteral("Com%1").arg(n));
    BaudBox = new QComboBox;
    // The rate travels as item data, so reading it back needs no parsing of the label. Index 3,
    // selected below, is 9600, the default of the link settings.
    for (int b : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        BaudBox->addItem(QString::number(b), b);
    BaudBox->setCurrentIndex(3);
    // Parity and stop bits are stored as the bare index, so these lists must keep the engine's
    // numbering: Odd is 3 and two stop bits is 2.
    ParityBox = new QComboBox;
    ParityBox->addItems({QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Mark"), QStringLiteral("Odd"),
                         QStringLiteral("Space")});
    StopBitsBox = new QComboBox;
    StopBitsBox->addItems({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    form->addRow(QStringLiteral("&Host:"), HostEdit);
    form->addRow(QStringLiteral("TCP &port:"), TcpPortBox);
    TlsBox = new QCheckBox(QStringLiteral("Modbus/TCP &Security (TLS)"));
    TlsBox->setObjectName(QStringLiteral("MonitorTls"));
    CertificatesButton = new QPushButton(QStringLiteral("Cert&ificates..."));
    CertificatesButton->setObjectName(QStringLiteral("MonitorCertificates"));
    auto* tlsLine = new QHBoxLayout;
    tlsLine->addWidget(TlsBox);
    tlsLine->addWidget(CertificatesButton);
    tlsLine->addStretch();
    form->addRow(QString(), tlsLine);
    connect(CertificatesButton, &QPushButton::clicked, this, &TMonitorDefinitionDialog::CertificatesClick);
    connect(TlsBox, &QCheckBox::toggled, this, &TMonitorDefinitionDialog::MediumChanged);
    form->addRow(QStringLiteral("&Serial port:"), ComPortBox);
    form->addRow(QStringLiteral("&Baud rate:"), BaudBox);
    form->addRow(QStringLiteral("Pa&rity:"), ParityBox);
    form->addRow(QStringLiteral("Stop bi&ts:"), StopBitsBox);
    // These groups are switched as a whole by MediumChanged. The certificates button is left out
    // because it also depends on the TLS check box.
    TcpWidgets = {HostEdit, TcpPortBox, TlsBox};
    SerialWidgets = {ComPortBox, BaudBox, ParityBox, StopBitsBox};

    DeviceBox = Spin(0, 255, 1);
    form->addRow(QStringLiteral("&Device address:"), DeviceBox);
    BroadcastHint = new QLabel(BroadcastHintText);
    BroadcastHint->setObjectName(QStringLiteral("BroadcastHint"));
    BroadcastHint->setWordWrap(true);
    BroadcastHint->setStyleSheet(QStringLiteral("color: #8A5A00;"));
    BroadcastHint->setVisible(false);
    form->addRow(QString(), BroadcastHint);
    ObjectBox = new QComboBox;
    for (int o = 0; o < 4; ++o)
        ObjectBox->addItem(QString::fromStdString(ObjectTitle(TMonitorObject(o))));
    ObjectBox->setCurrentIndex(int(TMonitorObject::HoldingRegisters));
    form->addRow(QStringLiteral("&Object type:"), ObjectBox);
    BaseBox = new QComboBox;
    BaseBox->addItems({QStringLiteral("Base 0 (protocol address)"), QStringLiteral("Base 1"),
                       QStringLiteral("Reference (400001 ...)")});
    form->addRow(QStringLiteral("Address b&ase:"), BaseBox);
    StartEdit = new QLineEdit(QStringLiteral("0"));
    form->addRow(QStringLiteral("St&art address:"), StartEdit);
    // The register limit is just the starting maximum; ObjectChanged raises it when a bit table is
    // chosen.
    CountBox = Spin(1, int(ModbusMaxReadRegisters), 10);
    form->addRow(QStringLiteral("&Count:"), CountBox);
    // The upper end is one day: 24 * 60 * 60 * 1000 = 86400000 ms, which still fits an int.
    ScanBox = Spin(int(MinScanMs), 86400000, 1000);
    ScanBox->setSuffix(QStringLiteral(" ms"));
    form->addRow(QStringLiteral("Scan &rate:"), ScanBox);
    TypeBox = new QComboBox;
    for (TValueType t : RegisterTypes)
        TypeBox->addItem(QString::fromStdString(TypeTitle(t)), int(t));
    form->addRow(QStringLiteral("T&ype:"), TypeBox);
    OrderBox = new QComboBox;
    OrderBox->addItems({QStringLiteral("ABCD (high word first)"), QStringLiteral("CDAB (low word first)"),
                        QStringLiteral("BADC (bytes swapped)"), QStringLiteral("DCBA (all reversed)")});
    form->addRow(QStringLiteral("&Word order:"), OrderBox);
    TimeoutBox = Spin(1, 65535, 1000);
    TimeoutBox->setSuffix(QStringLiteral(" ms"));
    form->addRow(QStringLiteral("Response &time-out:"), TimeoutBox);
    DelayBox = Spin(0, 65535, 0);
    DelayBox->setSuffix(QStringLiteral(" ms"));
    form->addRow(QStringLiteral("Transmit de&lay:"), DelayBox);
    MultipleWriteBox = new QCheckBox(QStringLiteral("Use function &16 for single registers (15 for single coils)"));
    form->addRow(QString(), MultipleWriteBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &TMonitorDefinitionDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TMonitorDefinitionDialog::reject);
    // The fields were made without a parent; installing this layout on the dialog gives them one,
    // so the dialog deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // Connected after the boxes are filled: adding the first item to an empty combo box already
    // changes its index, which would run the handlers while later widgets are still null.
    connect(MediumBox, &QComboBox::currentIndexChanged, this, &TMonitorDefinitionDialog::MediumChanged);
    connect(ObjectBox, &QComboBox::currentIndexChanged, this, &TMonitorDefinitionDialog::ObjectChanged);
    connect(BaseBox, &QComboBox::currentIndexChanged, this, &TMonitorDefinitionDialog::BaseChanged);
    connect(DeviceBox, &QSpinBox::valueChanged, this, [this](int device) { BroadcastHint->setVisible(device == 0); });
    // No signal has reached the handlers for the initial selections, so the enabled states, the
    // count limit and the reference example are set up by hand here.
    MediumChanged();
    ObjectChanged();
    ShownBase = TAddressBase(BaseBox->currentIndex());
}

void TMonitorDefinitionDialog::BaseChanged()
{
    // The address typed stays the same register: written again in the new base.
    const auto object = TMonitorObject(ObjectBox->currentIndex());
    // ShownBase is still the base the text was written in, while the box already shows the new
    // one; both are needed to convert. Protocol address 9, for instance, is 9 in base 0 and 10 in
    // base 1.
    const auto base = TAddressBase(BaseBox->currentIndex());
    uint16_t address = 0;
    if (AddressFromText(StartEdit->text().trimmed().toStdString(), object, ShownBase, address))
        StartEdit->setText(QString::fromStdString(AddressText(address, object, base)));
    // Moved on even when the text was no address: such text stays as typed and is from then on
    // taken in the new base.
    ShownBase = base;
}

void TMonitorDefinitionDialog::ShowReferenceExample()
{
    // The form the table writes: "Reference (40001 ...)" for holding registers, and so on.
    const auto object = TMonitorObject(ObjectBox->currentIndex());
    // Changes the label of one item and leaves the index alone, so BaseChanged does not run from
    // here.
    BaseBox->setItemText(int(TAddressBase::Reference),
                         QStringLiteral("Reference (%1 ...)")
                             .arg(QString::fromStdString(AddressText(0, object, TAddressBase::Reference))));
}

// Enables the fields of the chosen medium. The others are disabled but keep their contents, so
// switching to serial and back loses nothing typed.
void TMonitorDefinitionDialog::MediumChanged()
{
    const bool serial = MediumBox->currentIndex() >= 2;
    for (QWidget* w : TcpWidgets)
        w->setEnabled(!serial);
    for (QWidget* w : SerialWidgets)
        w->setEnabled(serial);
    CertificatesButton->setEnabled(!serial && TlsBox->isChecked());
}

void TMonitorDefinitionDialog::CertificatesClick()
{
    // The console's own dialog; opened, not run. The passphrase stays in this definition.
    auto* dialog = new TCertificatesDialog(this);
    // Filled from Kept, not from a widget, as the TLS files have no fields of their own in this
    // dialog.
    dialog->SetFiles(TTlsFiles{Kept.Link.TlsCaFile, Kept.Link.TlsCertFile, Kept.Link.TlsKeyFile,
                               Kept.Link.TlsKeyPassphrase, Kept.Link.TlsServerName});
    // The result arrives later through the callback, so the guarded pointer tells whether this
    // dialog still exists by then.
    QPointer<TMonitorDefinitionDialog> self(this);
    Dialogs::Open(dialog, [self, dialog](int result) {
        if (!self || result != Dialogs::mrOk)
            return;
        // The choice goes into Kept, from which Read takes it. A cancelled certificates dialog
        // returns above and leaves the earlier files in place.
        const TTlsFiles files = dialog->Files();
        self->Kept.Link.TlsCaFile = files.CaFile;
        self->Kept.Link.TlsCertFile = files.CertFile;
        self->Kept.Link.TlsKeyFile = files.KeyFile;
        self->Kept.Link.TlsKeyPassphrase = files.KeyPassphrase;
        self->Kept.Link.TlsServerName = files.ServerName;
    });
}

void TMonitorDefinitionDialog::ObjectChanged()
{
    const auto object = TMonitorObject(ObjectBox->currentIndex());
    const bool registers = IsRegisterObject(object);
    TypeBox->setEnabled(registers);
    OrderBox->setEnabled(registers);
    // Lowering the maximum also cuts the current value: 500 coils become 125 when the object
    // changes to registers, and changing back does not restore 500.
    CountBox->setMaximum(int(registers ? ModbusMaxReadRegisters : ModbusMaxReadBits));
    ShowReferenceExample();
}

// Fills the fields from a definition. The order matters, since setting the object or the base runs
// their handlers, which touch the count and the start address.
void TMonitorDefinitionDialog::SetDefinition(const TPollDefinition& d)
{
    Kept = d;
    NameEdit->setText(d.Name);
    MediumBox->setCurrentIndex(int(d.Link.Medium));
    HostEdit->setText(d.Link.Host);
    TcpPortBox->setValue(d.Link.TcpPort);
    // Port numbers start at 1 and indexes at 0, so Com3 is index 2; numbers outside the list are
    // held to its nearest end.
    ComPortBox->setCurrentIndex(qBound(0, d.Link.ComPort - 1, ComPortBox->count() - 1));
    const int baud = BaudBox->findData(int(d.Link.BaudRate));
    if (baud >= 0)
        BaudBox->setCurrentIndex(baud);
    ParityBox->setCurrentIndex(qBound(0, int(d.Link.Parity), 4));
    StopBitsBox->setCurrentIndex(qBound(0, int(d.Link.StopBits), 2));
    DeviceBox->setValue(d.Device);
    ObjectBox->setCurrentIndex(int(d.Object));
    BaseBox->setCurrentIndex(int(d.Base));
    ShownBase = d.Base;
    // Written after the base box, whose handler may have just converted the previous text; this
    // overwrites that result.
    StartEdit->setText(QString::fromStdString(AddressText(d.Start, d.Object, d.Base)));
    // Has to follow the object: 2000 coils set while the box still had the register limit would be
    // cut to 125.
    CountBox->setValue(d.Count);
    ScanBox->setValue(int(d.ScanMs));
    // A bit table's Bool is not in the list, so nothing is found and the box keeps its selection,
    // which Read ignores for bits.
    const int type = TypeBox->findData(int(d.Type));
    if (type >= 0)
        TypeBox->setCurrentIndex(type);
    OrderBox->setCurrentIndex(int(d.Order));
    TimeoutBox->setValue(d.Link.ResponseTimeoutMs);
    DelayBox->setValue(d.Link.TransmitDelayMs);
    MultipleWriteBox->setChecked(d.MultipleWriteForSingle);
    TlsBox->setChecked(d.Link.Tls);
    MediumChanged();
}

// On failure d is already partly overwritten, so a caller should use it only after true.
bool TMonitorDefinitionDialog::Read(TPollDefinition& d, QString& why) const
{
    // Starting from the kept definition carries along what has no field here, such as the aliases,
    // the profile, the read limits and the connect time-out.
    d = Kept;
    d.Name = NameEdit->text().trimmed();
    d.Link.Medium = TMonitorMedium(MediumBox->currentIndex());
    d.Link.Host = HostEdit->text().trimmed();
    d.Link.TcpPort = uint16_t(TcpPortBox->value());
    d.Link.ComPort = ComPortBox->currentIndex() + 1;
    d.Link.BaudRate = uint32_t(BaudBox->currentData().toInt());
    d.Link.Parity = uint8_t(ParityBox->currentIndex());
    d.Link.StopBits = uint8_t(StopBitsBox->currentIndex());
    d.Link.ResponseTimeoutMs = uint16_t(TimeoutBox->value());
    d.Link.TransmitDelayMs = uint16_t(DelayBox->value());
    // The TLS box can stay checked while a serial medium disables it, so the medium has the last
    // word. It must be assigned before this line.
    d.Link.Tls = TlsBox->isChecked() && !d.Link.IsSerial();
    // The server name and the key's passphrase may stay empty; they are not asked for.
    if (d.Link.Tls && (d.Link.TlsCertFile.isEmpty() || d.Link.TlsKeyFile.isEmpty() || d.Link.TlsCaFile.isEmpty())) {
        why = QStringLiteral("Modbus/TCP Security needs the CA file, the certificate and the key: choose them with "
                             "Certificates...");
        return false;
    }
    d.Device = uint8_t(DeviceBox->value());
    d.Object = TMonitorObject(ObjectBox->currentIndex());
    d.Base = TAddressBase(BaseBox->currentIndex());
    // Needs the object and the base read just above, because the same digits mean different
    // protocol addresses under different bases.
    if (!AddressFromText(StartEdit->text().toStdString(), d.Object, d.Base, d.Start)) {
        why = QStringLiteral("\"%1\" is no start address in the chosen base.").arg(StartEdit->text());
        return false;
    }
    d.Count = uint16_t(CountBox->value());
    d.ScanMs = uint32_t(ScanBox->value());
    d.Type = IsRegisterObject(d.Object) ? TValueType(TypeBox->currentData().toInt()) : TValueType::Bool;
    d.Order = TWordOrder(OrderBox->currentIndex());
    d.MultipleWriteForSingle = MultipleWriteBox->isChecked();
    // Per-row types apply to registers and are dropped for a bit table. The aliases are kept,
    // being tied to addresses alone.
    if (!IsRegisterObject(d.Object))
        d.RowTypes.clear();
    why = d.Check();
    return why.isEmpty();
}

// Reads into a scratch definition just to test the fields. On failure QDialog::accept is not
// reached, so the dialog stays open with everything typed; after success the caller obtains the
// values with its own Read.
void TMonitorDefinitionDialog::accept()
{
    TPollDefinition d;
    QString why;
    if (!Read(d, why)) {
        Dialogs::OpenMessageBox(this, why, Dialogs::Kind::Warning, Dialogs::Buttons::Ok, windowTitle());
        return;
    }
    QDialog::accept();
}

// OK closes this dialog whatever the text is, so the caller has to parse and check Value(). The
// current value starts out selected, so typing replaces it.
TMonitorWriteDialog::TMonitorWriteDialog(const QString& what, const QString& current, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MonitorWriteDialog"));
    setWindowTitle(QStringLiteral("Write Value"));
    WhatLabel = new QLabel(what);
    ValueEdit = new QLineEdit(current);
    ValueEdit->selectAll();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WhatLabel);
    layout->addWidget(ValueEdit);
    layout->addWidget(buttons);
}

QString TMonitorWriteDialog::Value() const { return ValueEdit->text(); }

// preview must hold a callable, since it is run at once and calling an empty std::function throws.
// A copy lives in the connection, so whatever it refers to must outlast this dialog.
void TMonitorWriteDialog::SetPreview(std::function<QString(const QString& text)> preview)
{
    if (!PreviewLabel) {
        PreviewLabel = new QLabel;
        PreviewLabel->setObjectName(QStringLiteral("MonitorWritePreview"));
        // Index 2 lies after the label (0) and the edit (1), which puts the preview above the
        // buttons. The cast relies on the constructor having installed a QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->insertWidget(2, PreviewLabel);
    }
    const auto show = [this, preview](const QString& text) { PreviewLabel->setText(preview(text)); };
    connect(ValueEdit, &QLineEdit::textChanged, this, show);
    // textChanged reports later edits only, so the value already in the field gets its preview
    // here.
    show(ValueEdit->text());
}
