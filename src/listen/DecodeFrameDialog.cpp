/*
 * Turns hex text into a field-by-field view of one Modbus frame. Each change of the text, medium
 * or direction runs one synchronous pass: parse the text to bytes, settle the medium, decode, then
 * fill the status line, checksum label and table. The latest result is kept in Frame, which the
 * table is drawn from, so Frame has to be replaced before ShowFields runs. FrameDecoded goes out
 * only when the text parsed, after the widgets are up to date.
 */
#include "DecodeFrameDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TDecodeFrameDialog::TDecodeFrameDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DecodeFrameDialog"));
    setWindowTitle(QStringLiteral("Decode Frame"));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    Input = new QPlainTextEdit(this);
    Input->setObjectName(QStringLiteral("DecodeInput"));
    Input->setFont(fixed);
    Input->setPlaceholderText(QStringLiteral("01 03 00 00 00 0A C5 CD, or :010300000001FB for ASCII"));
    Input->setTabChangesFocus(true);
    Input->setMaximumHeight(Input->fontMetrics().lineSpacing() * 4 + 12);

    MediumBox = new QComboBox(this);
    MediumBox->setObjectName(QStringLiteral("DecodeMedium"));
    // The order must match TDecodeMediumChoice and the media table in DecodeNow, since the index
    // is used directly for both.
    MediumBox->addItems({QStringLiteral("Guess from the frame"), QStringLiteral("RTU"), QStringLiteral("ASCII"),
                         QStringLiteral("TCP"), QStringLiteral("RTU over TCP")});
    DirectionBox = new QComboBox(this);
    DirectionBox->setObjectName(QStringLiteral("DecodeDirection"));
    DirectionBox->addItems({QStringLiteral("Tell by its layout"), QStringLiteral("Request"), QStringLiteral("Answer")});

    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("DecodeStatus"));
    Status->setWordWrap(true);
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Checksum = new QLabel(this);
    Checksum->setObjectName(QStringLiteral("DecodeChecksum"));

    Fields = new QTableWidget(0, 3, this);
    Fields->setObjectName(QStringLiteral("DecodeFields"));
    Fields->setHorizontalHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value"), QStringLiteral("Bytes")});
    Fields->horizontalHeader()->setSectionResizeMode(dcValue, QHeaderView::Stretch);
    Fields->verticalHeader()->hide();
    Fields->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Fields->setSelectionBehavior(QAbstractItemView::SelectRows);
    Fields->setFont(fixed);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Frame (hex):"), Input);
    form->addRow(QStringLiteral("&Medium:"), MediumBox);
    form->addRow(QStringLiteral("&Direction:"), DirectionBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Status);
    layout->addWidget(Checksum);
    layout->addWidget(Fields, 1);
    layout->addWidget(buttons);
    resize(620, 460);

    // Connected only after the boxes are filled: addItems moves the current index from -1 to 0,
    // and DecodeNow would then run before Status, Checksum and Fields exist.
    connect(Input, &QPlainTextEdit::textChanged, this, &TDecodeFrameDialog::DecodeNow);
    connect(MediumBox, &QComboBox::currentIndexChanged, this, &TDecodeFrameDialog::DecodeNow);
    connect(DirectionBox, &QComboBox::currentIndexChanged, this, &TDecodeFrameDialog::DecodeNow);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Nothing has been typed yet, so this first pass only puts the hint in the status line.
    DecodeNow();
}

// setPlainText emits textChanged, so the decode has already run when this returns and Decoded()
// and StatusText() match the new text.
void TDecodeFrameDialog::SetFrameText(const QString& text) { Input->setPlainText(text); }

// Choosing the index that is already set emits no signal; the decode on show was made with that
// choice already.
void TDecodeFrameDialog::SetMedium(TDecodeMediumChoice choice) { MediumBox->setCurrentIndex(int(choice)); }

QString TDecodeFrameDialog::StatusText() const { return Status->text(); }

void TDecodeFrameDialog::DecodeNow()
{
    // Reset first, so that both early returns leave Decoded() without fields and ShowFields
    // empties the table.
    Frame = TDecodedFrame{};
    std::string wire, error;
    const QString text = Input->toPlainText();
    if (text.trimmed().isEmpty()) {
        Status->setText(QStringLiteral("Type or paste a frame as hex digits."));
        Checksum->clear();
        ShowFields();
        return;
    }
    if (!ParseFrameText(text.toStdString(), wire, error)) {
        Status->setText(QStringLiteral("Not a frame: %1.").arg(QString::fromStdString(error)));
        Checksum->clear();
        ShowFields();
        return;
    }
    // Indexed by the medium box. Slot 0 stands for guessing and is never read, because a choice of
    // 0 or less goes to GuessMedium; index 3, for example, gives mdTcp.
    static constexpr uint8_t media[] = {0, mdRtu, mdAscii, mdTcp, mdRtuOverTcp};
    const int choice = MediumBox->currentIndex();
    const uint8_t medium = choice <= 0 ? GuessMedium(wire) : media[choice];
    const TSniffDirection direction = DirectionBox->currentIndex() == 1   ? sdRequest
                                      : DirectionBox->currentIndex() == 2 ? sdAnswer
                                                                          : sdUnknown;
    Frame = DecodeModbusFrame(wire, medium, direction);
    QString status = QString::fromStdString(MediumName(Frame.Medium));
    if (choice <= 0)
        status += QStringLiteral(" (guessed)");
    status += QStringLiteral(": ") + QString::fromStdString(Frame.Summary.empty() ? "not decoded" : Frame.Summary);
    if (!Frame.Problem.empty())
        status += QStringLiteral("\nProblem: ") + QString::fromStdString(Frame.Problem);
    Status->setText(status);
    // The label's palette is copied, changed and set back, so only the text colour differs from
    // before.
    QPalette palette = Checksum->palette();
    if (Frame.HasChecksum) {
        Checksum->setText(Frame.ChecksumOk ? QStringLiteral("Checksum correct") : QStringLiteral("Checksum wrong"));
        palette.setColor(QPalette::WindowText, Frame.ChecksumOk ? QColor(0, 110, 0) : QColor(190, 0, 0));
    } else {
        Checksum->setText(Frame.Medium == mdTcp ? QStringLiteral("No checksum on TCP") : QString());
        // The colour comes from the dialog, not the label, whose own palette may still hold the
        // green or red of an earlier frame.
        palette.setColor(QPalette::WindowText, Checksum->parentWidget()->palette().color(QPalette::WindowText));
    }
    Checksum->setPalette(palette);
    ShowFields();
    emit FrameDecoded(Frame);
}

void TDecodeFrameDialog::ShowFields()
{
    // Shrinking the row count deletes the surplus rows with their items, so a shorter frame leaves
    // nothing of a longer one behind.
    Fields->setRowCount(int(Frame.Fields.size()));
    for (int row = 0; row < int(Frame.Fields.size()); ++row) {
        const TDecodeField& f = Frame.Fields[std::size_t(row)];
        // Offset and Size count bytes in Frame.Binary, not characters of the typed text. substr
        // cuts a Size that runs past the end but throws if Offset lies beyond it.
        const std::string bytes = Frame.Binary.substr(f.Offset, f.Size);
        // The table owns its items, and setItem deletes the one it replaces, so refilling a row
        // does not leak.
        Fields->setItem(row, dcField, new QTableWidgetItem(QString::fromStdString(f.Name)));
        Fields->setItem(row, dcValue, new QTableWidgetItem(QString::fromStdString(f.Value)));
        Fields->setItem(row, dcBytes, new QTableWidgetItem(QString::fromStdString(SniffHex(bytes))));
    }
    Fields->resizeColumnToContents(dcField);
    Fields->resizeColumnToContents(dcBytes);
}
