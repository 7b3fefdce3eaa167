// The "Certificates..." dialog of the Ethernet tab (Modbus/TCP Security): the CA file, the
// client's certificate and key, the key's passphrase and the server name, with a line per file
// saying what it holds.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QToolButton;

// The console's TLS choices; the passphrase is held in memory only and stored sealed.
struct TTlsFiles {
    QString CaFile;
    QString CertFile;
    QString KeyFile;
    QString KeyPassphrase;
    QString ServerName;
    bool operator==(const TTlsFiles&) const = default;
};

class TCertificatesDialog : public QDialog {
    Q_OBJECT

public:
    explicit TCertificatesDialog(QWidget* parent = nullptr);

    void SetFiles(const TTlsFiles& files);
    TTlsFiles Files() const;

    QLineEdit* CaFile = nullptr;
    QLineEdit* CertFile = nullptr;
    QLineEdit* KeyFile = nullptr;
    QLineEdit* KeyPassphrase = nullptr;
    QLineEdit* ServerName = nullptr;
    QToolButton* CaBrowse = nullptr;
    QToolButton* CertBrowse = nullptr;
    QToolButton* KeyBrowse = nullptr;
    QLabel* CaInfo = nullptr;
    QLabel* CertInfo = nullptr;
    QLabel* KeyInfo = nullptr;

private:
    void Browse(QLineEdit* edit, const QString& title, const QString& filter);
    // Rewrites the three lines from the files as they are now.
    void Describe();
};
