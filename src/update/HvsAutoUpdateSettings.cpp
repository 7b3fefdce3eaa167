// The update dialog's own settings: the start-up check with its first-time notice, and the proxy.
#include "HvsAutoUpdate.h"

#include "HvsDialogs.h"
#include "HvsProtect.h"
#include "uReg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>

namespace {
const QString kNotification = QStringLiteral("AutomaticUpdate\\UpdateNotification");
const QString kProxy = QStringLiteral("AutomaticUpdate\\ProxySettings");

// A port box read as the toolkit converts a text to an integer: a whole decimal number, taken
// only when it can name a TCP port (1..65535).
std::optional<int> PortOf(const QString& text)
{
    // toInt fails on empty text or trailing letters, so "" and "80x" give no port; "70000"
    // converts but falls outside the range and gives none either.
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? std::optional<int>(port) : std::nullopt;
}
}   // namespace

void TUpdateAvailableDialog::SetUpdateNotification(bool value)
{
    // Setting one control raises the others' handlers; while this runs they change nothing, so
    // one choice is one stored value.
    const bool outer = !m_syncingChoice;
    // Raised before the first control changes, because each setChecked below may call a handler
    // that would otherwise call back into this method.
    m_syncingChoice = true;
    AutoCheck = value;
    if (value)
        R1->setChecked(true);
    else
        R2->setChecked(true);
    AutoUpdateNoteCheckBox->setChecked(value);
    AutoUpdateNoteCheckBox2->setChecked(value);
    // Load_AutoUpdate_Check_Setting comes through here too, so the value it read, or its default
    // of true, is written straight back.
    REGIST->WriteBool(kNotification, QStringLiteral("UpdateNotification"), value);
    // A call made while the flag is already up leaves it up for the outer caller to lower.
    if (outer)
        m_syncingChoice = false;
}

void TUpdateAvailableDialog::Load_AutoUpdate_Check_Setting()
{
    SetUpdateNotification(REGIST->ReadBool(kNotification, QStringLiteral("UpdateNotification"), true));
    const QString firstTime = REGIST->ReadString(kNotification, QStringLiteral("FirstTimeStartID"), QString());
    // The notice is due until the stored ID equals ProductID, so ProductID must be set before this
    // runs, and a different product makes the notice due again.
    FirstTimeNotice = firstTime != ProductID;
}

void TUpdateAvailableDialog::Save_AutoUpdate_Check_Setting()
{
    // R1 alone is enough to read, since SetUpdateNotification keeps both radio buttons and both
    // check boxes on one choice.
    AutoCheck = R1->isChecked();
    REGIST->WriteBool(kNotification, QStringLiteral("UpdateNotification"), AutoCheck);
    // Storing the product's ID marks the notice as seen; the next load then finds it equal and
    // leaves FirstTimeNotice false.
    REGIST->WriteString(kNotification, QStringLiteral("FirstTimeStartID"), ProductID);
    FirstTimeNotice = false;
}

void TUpdateAvailableDialog::Load_Proxy_settings()
{
    UseProxy->setChecked(REGIST->ReadBool(kProxy, QStringLiteral("USE"), false));
    ProxyAddress->setText(REGIST->ReadString(kProxy, QStringLiteral("ADDR"), QString()));
    ProxyPortNumber->setText(QString::number(REGIST->ReadInteger(kProxy, QStringLiteral("PORT"), 8080)));
    ProxyUsername->setText(REGIST->ReadString(kProxy, QStringLiteral("UN"), QString()));
    // A value sealed for another user or key, or tampered with, reads as no password.
    QString password;
    if (!Protect::UnprotectText(REGIST->ReadString(kProxy, QStringLiteral("PW"), QString()), password))
        password.clear();
    ProxyPassword->setText(password);
    // The component takes its values from the controls, so this must come after all of them are
    // filled.
    Transfer_Settings();
}

bool TUpdateAvailableDialog::Save_Proxy_settings()
{
    REGIST->WriteBool(kProxy, QStringLiteral("USE"), UseProxy->isChecked());
    REGIST->WriteString(kProxy, QStringLiteral("ADDR"), ProxyAddress->text());
    const std::optional<int> port = PortOf(ProxyPortNumber->text());
    // Leaving here keeps the stored port, user name and password, and the component goes on with
    // the settings it had.
    if (!port)
        return false;
    REGIST->WriteInteger(kProxy, QStringLiteral("PORT"), *port);
    REGIST->WriteString(kProxy, QStringLiteral("UN"), ProxyUsername->text());
    // Stored sealed, because Load_Proxy_settings passes this value through UnprotectText.
    REGIST->WriteString(kProxy, QStringLiteral("PW"), Protect::ProtectText(ProxyPassword->text()));
    Transfer_Settings();
    return true;
}

void TUpdateAvailableDialog::Transfer_Settings()
{
    if (UseProxy->isChecked()) {
        WebUpdate1->Proxy = ProxyAddress->text();
        // A port that PortOf refuses leaves the component's Port as it was.
        if (const std::optional<int> port = PortOf(ProxyPortNumber->text()))
            WebUpdate1->Port = *port;
        WebUpdate1->ProxyUserID = ProxyUsername->text();
        WebUpdate1->ProxyPassword = ProxyPassword->text();
    } else {
        WebUpdate1->Proxy.clear();
        WebUpdate1->ProxyUserID.clear();
        WebUpdate1->ProxyPassword.clear();
        // Port is reset along with the rest, or a proxy port such as 8080 would stay in force
        // after the proxy is switched off.
        WebUpdate1->Port = 21;
    }
}

int TUpdateAvailableDialog::ShowProxySettingDialog()
{
    // With -1 here, Accept and Cancel end the dialog through done() instead of turning back to a
    // page.
    ReturnPage = -1;
    cxUpdatePageControl->setCurrentIndex(8);
    SyncCheckBoxes();
    return Dialogs::ShowModal(this);
}

void TUpdateAvailableDialog::SyncCheckBoxes()
{
    // If a change here raises a click handler, it only stores the value AutoCheck already has.
    AutoUpdateNoteCheckBox->setChecked(AutoCheck);
    AutoUpdateNoteCheckBox2->setChecked(AutoCheck);
}

void TUpdateAvailableDialog::AutoUpdateNoteCloseBtnClick()
{
    Save_AutoUpdate_Check_Setting();
    CloseDialog();
}

void TUpdateAvailableDialog::ProxySettingsBtnClick()
{
    // Must be read before the page changes, or the proxy page would return to itself.
    ReturnPage = cxUpdatePageControl->currentIndex();
    cxUpdatePageControl->setCurrentIndex(8);
}

void TUpdateAvailableDialog::AcceptBtnClick()
{
    if (!Save_Proxy_settings()) {
        Dialogs::MessageBox(this, QStringLiteral("The proxy port must be a whole number from 1 to 65535."),
                            Dialogs::Kind::Error);
        // The dialog stays on the proxy page with the typed values, so the operator can correct
        // the port and accept again.
        ProxyPortNumber->setFocus();
        return;
    }
    if (ReturnPage < 0)
        done(Dialogs::mrOk);
    else
        cxUpdatePageControl->setCurrentIndex(ReturnPage);
}

void TUpdateAvailableDialog::CancelTab8BtnClick()
{
    // Nothing is stored or passed to the component on this path.
    if (ReturnPage < 0)
        done(Dialogs::mrCancel);
    else
        cxUpdatePageControl->setCurrentIndex(ReturnPage);
}

void TUpdateAvailableDialog::AutoUpdateNoteCheckBoxClick()
{
    // Acts only on the operator's own click; a change made by SetUpdateNotification is already
    // being stored.
    if (!m_syncingChoice)
        SetUpdateNotification(AutoUpdateNoteCheckBox->isChecked());
}

void TUpdateAvailableDialog::AutoUpdateNoteCheckBox2Click()
{
    if (!m_syncingChoice)
        SetUpdateNotification(AutoUpdateNoteCheckBox2->isChecked());
}

void TUpdateAvailableDialog::R1Click()
{
    if (!m_syncingChoice)
        SetUpdateNotification(true);
}

void TUpdateAvailableDialog::R2Click()
{
    if (!m_syncingChoice)
        SetUpdateNotification(false);
}
