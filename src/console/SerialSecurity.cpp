// Modbus/TCP Security on the Ethernet tab: the third protocol entry, the Certificates dialog,
// the TLS settings (new value names beside the old ones) and the log line of an opened TLS link.
#include "Serial.h"

#include "HvsDialogs.h"
#include "HvsProtect.h"
#include "HvsTlsTransport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Value names in section SETUP. The old "ModbusTcp_Medium" keeps 0 (Modbus TCP frames) for a TLS
// link, so an older console reading these settings still finds what it knows.
const QString SecurityValue = QStringLiteral("ModbusTcp_Security");
const QString CaFileValue = QStringLiteral("ModbusTcp_TlsCaFile");
const QString CertFileValue = QStringLiteral("ModbusTcp_TlsCertFile");
const QString KeyFileValue = QStringLiteral("ModbusTcp_TlsKeyFile");
const QString KeyPassValue = QStringLiteral("ModbusTcp_TlsKeyPass");   // sealed
const QString ServerNameValue = QStringLiteral("ModbusTcp_TlsServerName");

}   // namespace

bool TSerialSetup::TlsSelected() const
{
    return cboModbTcp_Medm && cboModbTcp_Medm->currentIndex() == ProtocolTlsIndex;
}

void TSerialSetup::cboModbTcp_MedmSelect(int index)
{
    if (index == ProtocolTlsIndex && FixedPort502 && FieldValue(FixedPort502, fiModbusTcpPort) == ModbusTcpPort)
        FixedPort502->setText(QString::number(ModbusTlsPort));
    UpdateTlsControls();
}

void TSerialSetup::UpdateTlsControls()
{
    if (btnCertificates)
        btnCertificates->setVisible(TlsSelected());
}

void TSerialSetup::btnCertificatesClick()
{
    TCertificatesDialog dialog(this);
    dialog.SetFiles(TlsFiles);
    if (Dialogs::ShowModal(&dialog) == QDialog::Accepted)
        TlsFiles = dialog.Files();
}

void TSerialSetup::LoadTlsSettings()
{
    if (Regist.ReadBool(SetupSection, SecurityValue, false))
        cboModbTcp_Medm->setCurrentIndex(ProtocolTlsIndex);
    TlsFiles.CaFile = Regist.ReadString(SetupSection, CaFileValue, QString());
    TlsFiles.CertFile = Regist.ReadString(SetupSection, CertFileValue, QString());
    TlsFiles.KeyFile = Regist.ReadString(SetupSection, KeyFileValue, QString());
    TlsFiles.ServerName = Regist.ReadString(SetupSection, ServerNameValue, QString());
    // A passphrase that does not open (another user's key, tampered) reads as none.
    QString passphrase;
    if (!Protect::UnprotectText(Regist.ReadString(SetupSection, KeyPassValue, QString()), passphrase))
        passphrase.clear();
    TlsFiles.KeyPassphrase = passphrase;
    UpdateTlsControls();
}

void TSerialSetup::SaveTlsSettings()
{
    // A profile that never used TLS keeps the values it always had; once one is stored, it is
    // kept up to date (also when cleared).
    const QString absent = QStringLiteral("\x01absent");
    auto write = [this, &absent](const QString& name, const QString& text, bool inUse) {
        if (inUse || Regist.ReadString(SetupSection, name, absent) != absent)
            Regist.WriteString(SetupSection, name, text);
    };
    write(SecurityValue, TlsSelected() ? QStringLiteral("1") : QStringLiteral("0"), TlsSelected());
    write(CaFileValue, TlsFiles.CaFile, !TlsFiles.CaFile.isEmpty());
    write(CertFileValue, TlsFiles.CertFile, !TlsFiles.CertFile.isEmpty());
    write(KeyFileValue, TlsFiles.KeyFile, !TlsFiles.KeyFile.isEmpty());
    write(KeyPassValue, Protect::ProtectText(TlsFiles.KeyPassphrase), !TlsFiles.KeyPassphrase.isEmpty());
    write(ServerNameValue, TlsFiles.ServerName, !TlsFiles.ServerName.isEmpty());
}

void TSerialSetup::ApplyTlsSettings(THvsModbus_Settings& settings) const
{
    if (!TlsSelected())
        return;
    // Modbus TCP frames inside TLS.
    settings.Medium = mdTcp;
    settings.Tls = true;
    settings.TlsCaFile = TlsFiles.CaFile.toStdString();
    settings.TlsCertFile = TlsFiles.CertFile.toStdString();
    settings.TlsKeyFile = TlsFiles.KeyFile.toStdString();
    settings.TlsKeyPassphrase = TlsFiles.KeyPassphrase.toStdString();
    settings.TlsServerName = TlsFiles.ServerName.toStdString();
}

void TSerialSetup::LogTlsSession()
{
    if (!Modbus.Settings.Tls || !Modbus.TcpClient)
        return;
    const THvsTlsSession session = Modbus.TcpClient->TlsSession();
    if (!session.Version.empty())
        LogStampedLine(QString::fromStdString(TlsSessionLine(session)), lsCourierBlack);
    if (!session.KeyWarning.empty())
        LogStampedLine(QStringLiteral("Warning > ") + QString::fromStdString(session.KeyWarning), lsCourierRed);
}
