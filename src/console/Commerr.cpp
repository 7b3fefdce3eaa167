/*
 * Builds the modal error dialog in code and turns the operator's answer into a result code and two
 * global flags. The constructor stacks a title band, the message and a button row, then connects
 * each button to a handler that settles its flag and closes the dialog. Retry and Ignore only set
 * their flag, so an answer stays until it is cleared. ErrorForm hands out the shared instance.
 */
#include "Commerr.h"

#include "HvsDialogs.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

bool RetryRequested = false;
bool IgnoreRequested = false;
QPointer<TERRFORM> ERRFORM;

namespace {
constexpr int ClientWidth = 477;
constexpr int ClientHeight = 179;
constexpr int TopBandHeight = 25;
constexpr int BottomBandHeight = 51;
}   // namespace

TERRFORM::TERRFORM(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ERRFORM"));
    setWindowTitle(QStringLiteral("Error Detected"));
    setFixedSize(ClientWidth, ClientHeight);
    setModal(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    Label1 = new QLabel(QStringLiteral("Communication Error"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFixedHeight(TopBandHeight);
    Label1->setAlignment(Qt::AlignCenter);
    // A child label leaves its background to the parent unless it fills it itself; without this
    // the red would not show.
    Label1->setAutoFillBackground(true);
    QPalette red = Label1->palette();
    red.setColor(QPalette::Window, Qt::red);
    red.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(red);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    top->addWidget(Label1);

    ErrMes2 = new QLabel(this);
    ErrMes2->setObjectName(QStringLiteral("ErrMes2"));
    ErrMes2->setAlignment(Qt::AlignCenter);
    ErrMes2->setWordWrap(true);
    QPalette black = ErrMes2->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    ErrMes2->setPalette(black);
    // The only stretching row: between the fixed bands the message gets 179 - 25 - 51 = 103
    // pixels.
    top->addWidget(ErrMes2, 1);

    auto* band = new QWidget(this);
    band->setFixedHeight(BottomBandHeight);
    auto* row = new QHBoxLayout(band);
    auto makeButton = [&](const char* name, const char* caption, const char* hint) {
        auto* b = new QPushButton(QString::fromLatin1(caption), band);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(QString::fromLatin1(hint));
        // Enter presses the button that has the focus, as Space does.
        b->setAutoDefault(true);
        row->addWidget(b);
        return b;
    };
    row->addStretch();
    RetryB = makeButton("RetryB", "&Retry", "Send command again");
    Ignore = makeButton("Ignore", "&Ignore", "Ignore error and continue");
    AbortB = makeButton("AbortB", "&Abort", "Abort transmission");
    row->addStretch();
    top->addWidget(band);

    connect(RetryB, &QPushButton::clicked, this, &TERRFORM::RETRYBClick);
    connect(Ignore, &QPushButton::clicked, this, &TERRFORM::IGNOREClick);
    connect(AbortB, &QPushButton::clicked, this, &TERRFORM::ABORTBClick);
}

void TERRFORM::RETRYBClick()
{
    RetryRequested = true;
    done(Dialogs::mrRetry);
}

void TERRFORM::IGNOREClick()
{
    IgnoreRequested = true;
    done(Dialogs::mrIgnore);
}

void TERRFORM::ABORTBClick()
{
    RetryRequested = false;
    done(Dialogs::mrAbort);
}

// QDialog brings Escape and the close box here; the base version would end with Rejected instead
// of the Abort button's code.
void TERRFORM::reject() { done(Dialogs::mrAbort); }

TERRFORM* ErrorForm()
{
    // The QPointer turns null by itself when the dialog is deleted, so a fresh one is made instead
    // of returning a dangling pointer.
    if (!ERRFORM)
        ERRFORM = new TERRFORM;
    return ERRFORM;
}
