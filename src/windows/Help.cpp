/*
 * Draws and runs a fixed-size, non-modal about window. The constructor paints the picture once
 * into a background label, lays the version text, link and close button over it, then has
 * FormCreate fill in the captions and place them. Each show centres the window on its screen
 * again. The button and a loss of activation both end in close(), which hides the dialog and
 * leaves it ready for the next show.
 */
#include "Help.h"

#include "uLink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {
// Shared by the dialog and its picture, so the picture covers the whole window. The positions in
// this file are absolute pixels chosen for this size and don't follow a change here.
constexpr int ClientWidth = 513;
constexpr int ClientHeight = 340;

// The about-box picture, drawn rather than shipped: a dark title band with the product name and a
// row of register cells, on white, leaving the places of the version, link and button free.
QPixmap AboutPicture()
{
    QPixmap pixmap(ClientWidth, ClientHeight);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // The gradient runs from y 40 to 170, the same span as the band filled below it (40 + 130), so
    // both end colours are reached exactly at its edges.
    QLinearGradient band(0, 40, 0, 170);
    band.setColorAt(0, QColor(0x1b, 0x3a, 0x5c));
    band.setColorAt(1, QColor(0x0e, 0x20, 0x33));
    p.fillRect(QRect(0, 40, ClientWidth, 130), band);

    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(24, 58, ClientWidth - 48, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Wirecheck"));
    QFont sub(QStringLiteral("Arial"));
    sub.setPixelSize(16);
    p.setFont(sub);
    p.setPen(QColor(0xb8, 0xd4, 0xf0));
    p.drawText(QRect(24, 98, ClientWidth - 48, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("for Modbus Devices"));

    // Register cells like the console's value boxes, with a lime value as on the counters.
    QFont mono(QStringLiteral("Courier New"));
    mono.setPixelSize(13);
    p.setFont(mono);
    const QStringList cells{QStringLiteral("0001h"), QStringLiteral("00FFh"), QStringLiteral("1234h"),
                            QStringLiteral("ABCDh"), QStringLiteral("0000h")};
    for (int i = 0; i < cells.size(); ++i) {
        // Cells are 64 wide at a step of 72, which leaves gaps of 8: the first starts at x 24, the
        // fifth at 24 + 4 * 72 = 312 and ends at 376.
        const QRect cell(24 + i * 72, 134, 64, 24);
        p.setPen(QColor(0x4a, 0x6a, 0x8c));
        p.setBrush(QColor(0x07, 0x12, 0x1e));
        p.drawRoundedRect(cell, 3, 3);
        p.setPen(QColor(0x32, 0xcd, 0x32));
        p.drawText(cell, Qt::AlignCenter, cells[i]);
    }

    QFont body(QStringLiteral("Arial"));
    body.setPixelSize(13);
    p.setFont(body);
    p.setPen(QColor(0x30, 0x30, 0x30));
    p.drawText(QRect(24, 184, ClientWidth - 48, 40), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Modbus RTU, Modbus TCP and RTU over TCP test console"));
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawText(QRect(8, 300, ClientWidth - 16, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Halvard"));
    return pixmap;
}
}   // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("AboutBox"));
    setFixedSize(ClientWidth, ClientHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setModal(false);

    // Created first, so it lies at the bottom of the stack; the children made after it appear on
    // top of the picture.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, ClientWidth, ClientHeight);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(AboutPicture());

    Version = new QLabel(this);
    Version->setObjectName(QStringLiteral("Version"));
    QFont vf(QStringLiteral("Arial"));
    vf.setPointSize(10);
    Version->setFont(vf);
    Version->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Version->setAttribute(Qt::WA_TranslucentBackground);
    QPalette vp = Version->palette();
    vp.setColor(QPalette::WindowText, Qt::black);
    Version->setPalette(vp);

    URL = new TLink(this);
    URL->setObjectName(QStringLiteral("URL"));

    CloseButton = new QPushButton(this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setGeometry(459, 230, 49, 35);
    CloseButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    CloseButton->setAccessibleName(QStringLiteral("Close"));
    // A push button in a dialog is auto-default unless told otherwise; with both off, Enter
    // pressed elsewhere in the window doesn't trigger it.
    CloseButton->setDefault(false);
    CloseButton->setAutoDefault(false);
    connect(CloseButton, &QPushButton::clicked, this, &TAboutBox::CloseButtonClick);

    // Has to come last, because it uses the URL and Version labels made above.
    FormCreate();
}

void TAboutBox::FormCreate()
{
    setWindowTitle(QStringLiteral("About Wirecheck for Modbus Devices"));
    SetupMakerLink(URL);
    URL->move(8, 241);
    Version->setText(QStringLiteral("Version " WIRECHECK_VERSION));
    // The label must have its final width before the move below reads it: a text 120 pixels wide
    // puts the left edge at 385.
    Version->adjustSize();
    // Right edge at 505, whatever width the text takes.
    Version->move(505 - Version->width(), 8);
}

void TAboutBox::CloseButtonClick() { close(); }

void TAboutBox::FormDeactivate()
{
    // Deactivation can also arrive when the dialog is already hidden, for instance after its
    // button closed it; then there is nothing left to close.
    if (isVisible())
        close();
}

bool TAboutBox::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate)
        FormDeactivate();
    return QDialog::event(event);
}

void TAboutBox::showEvent(QShowEvent* event)
{
    // Without a screen of its own the dialog uses the primary one, and with neither it stays where
    // it is. The available area leaves out task bars: in 1920 x 1040 at the origin, a 513 x 340
    // frame goes to (703, 350).
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}
