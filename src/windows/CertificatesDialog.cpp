/*
 * Lets the user enter the CA certificate, client certificate, client key, passphrase and server
 * name of a TLS connection, and shows below each file what it contains. SetFiles fills the fields
 * and Files reads them back. Edits to the paths or the passphrase run Describe, which rewrites the
 * three summaries and then compares key and certificate. The findings inform the user and do not
 * hold back the OK button.
 */
#include "CertificatesDialog.h"

#include "HvsCertificates.h"
#include "HvsDialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {

// Label and patterns alternate, separated by "|"; the patterns of one label are separated by ";".
const QString CertificateFilter = QStringLiteral("PEM certificates|*.pem;*.crt;*.cer|All files|*");
const QString KeyFilter = QStringLiteral("PEM keys|*.key;*.pem|All files|*");

// Writes one file's summary, in red when it cannot be used as it stands. The CA row is told from
// the client certificate by the label's object name, as both have the same kind; renaming "CaInfo"
// would lose its special message.
void ShowSummary(QLabel* label, const QString& path, Certificates::TFileKind kind, const QString& passphrase = {})
{
    if (path.trimmed().isEmpty()) {
        label->setText(kind == Certificates::fkCertificate && label->objectName() == QLatin1String("CaInfo")
                           ? QStringLiteral("No file: the server's certificate cannot be checked.")
                           : QStringLiteral("No file."));
        // Clears the red a previous file may have left.
        label->setStyleSheet(QString());
        return;
    }
    const Certificates::TFileSummary s = Certificates::DescribeFile(path.trimmed(), kind, passphrase);
    label->setText(s.Text);
    // A readable certificate still counts as bad when it is outside its validity period.
    const bool bad = !s.Ok || s.Expired || s.NotYetValid;
    label->setStyleSheet(bad ? QStringLiteral("color: #C00000;") : QString());
}

}   // namespace

TCertificatesDialog::TCertificatesDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("CertificatesDialog");
    setWindowTitle(QStringLiteral("Certificates"));
    auto* grid = new QGridLayout(this);
    int row = 0;
    // Takes two grid rows, field above summary, so the three files fill rows 0 to 5, the
    // passphrase gets 6, the server name 7 and the buttons 8. The widgets are handed back through
    // the reference parameters. Setting a text in here would run Describe before the later fields
    // are built.
    auto fileRow = [&](const QString& caption, const char* name, QLineEdit*& edit, QToolButton*& browse, QLabel*& info,
                       const char* infoName) {
        grid->addWidget(new QLabel(caption, this), row, 0);
        edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setMinimumWidth(360);
        grid->addWidget(edit, row, 1);
        browse = new QToolButton(this);
        browse->setText(QStringLiteral("Browse..."));
        grid->addWidget(browse, row, 2);
        ++row;
        info = new QLabel(this);
        info->setObjectName(infoName);
        info->setWordWrap(true);
        grid->addWidget(info, row, 1, 1, 2);
        ++row;
        connect(edit, &QLineEdit::textChanged, this, &TCertificatesDialog::Describe);
    };
    fileRow(QStringLiteral("CA certificate"), "CaFile", CaFile, CaBrowse, CaInfo, "CaInfo");
    fileRow(QStringLiteral("Client certificate"), "CertFile", CertFile, CertBrowse, CertInfo, "CertInfo");
    fileRow(QStringLiteral("Client key"), "KeyFile", KeyFile, KeyBrowse, KeyInfo, "KeyInfo");

    grid->addWidget(new QLabel(QStringLiteral("Key passphrase"), this), row, 0);
    KeyPassphrase = new QLineEdit(this);
    KeyPassphrase->setObjectName("KeyPassphrase");
    KeyPassphrase->setEchoMode(QLineEdit::Password);
    KeyPassphrase->setToolTip(QStringLiteral("Only for an encrypted key; stored sealed, never in clear"));
    grid->addWidget(KeyPassphrase, row++, 1);
    connect(KeyPassphrase, &QLineEdit::textChanged, this, &TCertificatesDialog::Describe);

    grid->addWidget(new QLabel(QStringLiteral("Server name"), this), row, 0);
    ServerName = new QLineEdit(this);
    ServerName->setObjectName("ServerName");
    ServerName->setPlaceholderText(QStringLiteral("empty: the IP address or host name above"));
    ServerName->setToolTip(QStringLiteral("The name the server's certificate must carry"));
    grid->addWidget(ServerName, row++, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, row, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(CaBrowse, &QToolButton::clicked, this,
            [this] { Browse(CaFile, QStringLiteral("CA Certificate"), CertificateFilter); });
    connect(CertBrowse, &QToolButton::clicked, this,
            [this] { Browse(CertFile, QStringLiteral("Client Certificate"), CertificateFilter); });
    connect(KeyBrowse, &QToolButton::clicked, this,
            [this] { Browse(KeyFile, QStringLiteral("Client Key"), KeyFilter); });
    // Run once by hand, since empty fields have sent no textChanged yet.
    Describe();
}

void TCertificatesDialog::SetFiles(const TTlsFiles& files)
{
    CaFile->setText(files.CaFile);
    CertFile->setText(files.CertFile);
    KeyFile->setText(files.KeyFile);
    KeyPassphrase->setText(files.KeyPassphrase);
    ServerName->setText(files.ServerName);
    // Each changed text above has already run Describe on a half-filled dialog; this last call
    // covers the final state, also when no text changed and no signal came.
    Describe();
}

TTlsFiles TCertificatesDialog::Files() const
{
    // The values follow the field order of TTlsFiles. The passphrase is not trimmed, because
    // spaces can be part of it.
    return {CaFile->text().trimmed(), CertFile->text().trimmed(), KeyFile->text().trimmed(), KeyPassphrase->text(),
            ServerName->text().trimmed()};
}

void TCertificatesDialog::Browse(QLineEdit* edit, const QString& title, const QString& filter)
{
    const QString chosen = Dialogs::OpenFile(this, {title, filter, edit->text().trimmed()});
    // An empty answer keeps the present path; a new one reaches Describe through textChanged.
    if (!chosen.isEmpty())
        edit->setText(chosen);
}

// The summaries come first because they replace text and colour of KeyInfo; the verdict is then
// appended to a fresh text, so repeated calls do not pile up suffixes.
void TCertificatesDialog::Describe()
{
    ShowSummary(CaInfo, CaFile->text(), Certificates::fkCertificate);
    ShowSummary(CertInfo, CertFile->text(), Certificates::fkCertificate);
    ShowSummary(KeyInfo, KeyFile->text(), Certificates::fkKey, KeyPassphrase->text());
    switch (Certificates::KeyMatchesCertificate(CertFile->text().trimmed(), KeyFile->text().trimmed(),
                                                KeyPassphrase->text())) {
    case Certificates::kmMatches:
        KeyInfo->setText(KeyInfo->text() + QStringLiteral("; matches the certificate"));
        break;
    case Certificates::kmDiffers:
        KeyInfo->setText(KeyInfo->text() + QStringLiteral("; does not match the certificate"));
        KeyInfo->setStyleSheet(QStringLiteral("color: #C00000;"));
        break;
    // No verdict: the key's own summary stands alone.
    case Certificates::kmUnknown: break;
    }
}
