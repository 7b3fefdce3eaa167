// Outcomes of an exchange: the three counters, the error hook and the operator's answer.
#include "Commerr.h"
#include "HvsDialogs.h"
#include "Serial.h"

#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <limits>

namespace {
constexpr int DisplayDigits = 7;
// Enough digits for every 32-bit count.
constexpr int WideDisplayDigits = 10;
}   // namespace

std::uint32_t TSerialSetup::CounterValue(const QLCDNumber* counter) const
{
    if (counter && counter == CounterValid)
        return ValidCount;
    if (counter && counter == CounterErr)
        return ErrCount;
    if (counter && counter == CounterTimeOut)
        return TimeOutCount;
    return 0;
}

void TSerialSetup::SetCounter(QLCDNumber* counter, std::uint32_t value)
{
    if (!counter)
        return;
    if (counter == CounterValid)
        ValidCount = value;
    else if (counter == CounterErr)
        ErrCount = value;
    else if (counter == CounterTimeOut)
        TimeOutCount = value;
    else
        return;
    // A seven-digit display would drop the leading digits of a larger count (or keep showing
    // an old value), so past 9999999 the display takes as many digits as the count needs.
    const QString text = QString::number(value);
    const int digits = text.size() > DisplayDigits ? WideDisplayDigits : DisplayDigits;
    if (counter->digitCount() != digits)
        counter->setDigitCount(digits);
    counter->display(text);
}

void TSerialSetup::IncrementCounter(QLCDNumber* counter)
{
    if (!counter)
        return;
    const std::uint32_t value = CounterValue(counter);
    // A count that could wrap to 0 would read as a small number; it stays at the top instead.
    if (value < std::numeric_limits<std::uint32_t>::max())
        SetCounter(counter, value + 1);
}

void TSerialSetup::btrReset1Click() { SetCounter(CounterValid, 0); }
void TSerialSetup::btrReset2Click() { SetCounter(CounterErr, 0); }
void TSerialSetup::btrReset3Click() { SetCounter(CounterTimeOut, 0); }

void TSerialSetup::HandleModbusError(THvsModbus_Error code, const std::string& message, bool allowIgnore,
                                     THvsModbus_ErrorAction& action)
{
    // Broadcasts get no answer, so their failures are neither counted nor shown.
    if (Address && Address->text() == QStringLiteral("0"))
        return;

    IncrementCounter(code == meNoResponse ? CounterTimeOut : CounterErr);

    if (!ErrorCheckBox || !ErrorCheckBox->isChecked()) {
        action = eaIgnore;
        return;
    }

    const QString clientText = QString::fromStdString(message);
    QString dialogText = clientText;
    switch (code) {
    case meDeviceAddress: dialogText = QStringLiteral("Incorrect Device address in response."); break;
    case meDeviceFailure: dialogText = QStringLiteral("Device failure."); break;
    case meGatewayTarget: dialogText = QStringLiteral("Device failed to respond."); break;
    case meDeviceBusy: dialogText = QStringLiteral("Device busy."); break;
    default: break;
    }

    LogLine(QStringLiteral("Error > ") + clientText, lsCourierRed, true);

    RetryRequested = false;
    IgnoreRequested = false;
    if (ErrorDialogCheckBox && ErrorDialogCheckBox->isChecked()) {
        TERRFORM* form = ErrorForm();
        form->ErrMes2->setText(dialogText);
        form->Ignore->setEnabled(allowIgnore);
        if (!form->parentWidget() && isVisible())
            form->move(geometry().center() - form->rect().center());
        Dialogs::ShowModal(form);
    } else {
        IgnoreRequested = true;
    }

    if (IgnoreRequested) {
        action = eaIgnore;
    } else if (RetryRequested) {
        action = eaRetry;
    } else {
        action = eaAbort;
        StopFlag = true;
    }
}
