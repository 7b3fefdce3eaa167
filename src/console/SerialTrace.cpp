// The communication trace: every line the console writes into its log, the raw-data memos and
// the line counter.
#include "HvsUiHelper.h"
#include "Serial.h"
#include "VARDRIVE.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTime>

namespace {

// Every banner line is this long, with or without a title in it.
constexpr int BannerWidth = 87;

// A banner line: "=" signs with the title after the first `left` of them, 87 characters in all.
QString BannerLine(const QString& title = QString(), int left = 0)
{
    // A 21-character title after 26 signs leaves 87 - 26 - 21 = 40 signs behind it. qMax keeps the
    // count from going negative, so a title too long for the width is written whole and the line
    // simply runs over.
    return QString(left, u'=') + title + QString(qMax(0, BannerWidth - left - int(title.size())), u'=');
}

// Puts a memo's waiting text in as the memo is shown.
class PendingMemoFiller : public QObject {
public:
    explicit PendingMemoFiller(TSerialSetup* owner) : QObject(owner), Owner(owner) {}
    // SetMemoText parks text in PendingMemoText while a memo is hidden; this filter delivers it on
    // the memo's Show event. A memo with no entry there is left as it is.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* memo = qobject_cast<QPlainTextEdit*>(watched)) {
                const auto it = Owner->PendingMemoText.find(memo);
                if (it != Owner->PendingMemoText.end()) {
                    // The text is copied out first because erasing the entry ends the iterator's
                    // life. With the entry gone before the memo is filled, a later show does not
                    // write the same text again.
                    const QString text = it.value();
                    Owner->PendingMemoText.erase(it);
                    memo->setPlainText(text);
                }
            }
        // The event is only watched, so the memo still handles its own Show.
        return false;
    }
    TSerialSetup* Owner;
};
}   // namespace

QString TSerialSetup::TimeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(": ");
}

QString TSerialSetup::DateTimeText()
{
    const QLocale locale = QLocale::system();
    // The long time format without its time-zone field: the lines carry local time as the
    // operator reads the clock, and the stamps of every other line carry no zone either.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    // A system format such as "HH:mm:ss t" becomes "HH:mm:ss"; trimmed() takes off a space left
    // over when the zone stood first.
    const QString timeFormat = locale.timeFormat(QLocale::LongFormat).remove(zone).trimmed();
    return locale.toString(QDate::currentDate(), QLocale::ShortFormat) + u' ' +
           locale.toString(QTime::currentTime(), timeFormat);
}

void TSerialSetup::LogLine(const QString& text, int style, bool stamped)
{
    // Both places that add a line refresh the counter straight afterwards, so the label keeps up
    // with the log.
    Log.AddLine(stamped ? TimeStamp() + text : text, style, 0, 0);
    UpdateLineCounter();
}

void TSerialSetup::LogStampedLine(const QString& text, int style)
{
    // Without this check an empty text would still leave a line holding nothing but the time.
    if (!text.isEmpty())
        LogLine(text, style, true);
}

void TSerialSetup::LogTabLine(const QString& text, int style)
{
    // These lines get no time stamp; callers that need the time put DateTimeText into the text
    // themselves.
    Log.AddLine(text + u'\t', style, 0, 0);
    UpdateLineCounter();
}

void TSerialSetup::UpdateLineCounter()
{
    if (LineCounter)
        LineCounter->setText(QStringLiteral("Lines: ") + QString::number(Log.LineCount()));
}

void TSerialSetup::TraceFrame(const std::string& bytes, bool sent)
{
    if (bytes.empty())
        return;
    // Sent frames go to DataInMemo and received ones to DataOutMemo. The memos follow ReadHexView
    // while the log follows LogHexView, so the frame is formatted once for each and can appear in
    // hex in one and in decimal in the other.
    if (QPlainTextEdit* memo = sent ? DataInMemo : DataOutMemo)
        SetMemoText(memo, FrameText(bytes, Checked(ReadHexView)));
    // The end lines are the last of a closed window's log.
    if (Closed)
        return;
    const QString logText = FrameText(bytes, Checked(LogHexView));
    if (sent)
        LogLine(QStringLiteral("-> ") + logText, lsCourierBlue, true);
    else
        LogLine(QStringLiteral("<- ") + logText, lsCourierBlack, true);
}

void TSerialSetup::SetMemoText(QPlainTextEdit* memo, const QString& text)
{
    // Text is held back only while the window is on screen and the memo is not, for instance on a
    // tab that is not in front. If the window itself is hidden, the memo is filled at once.
    if (isVisible() && !memo->isVisible()) {
        if (!MemoShowWatcher)
            MemoShowWatcher = new PendingMemoFiller(this);
        // An entry already waiting means the filter is in place. Installing it again after a
        // delivery is harmless, since Qt moves an installed filter instead of adding it twice.
        if (!PendingMemoText.contains(memo))
            memo->installEventFilter(MemoShowWatcher);
        // insert replaces the waiting text, so of many frames traced while the memo is hidden only
        // the latest is ever laid out.
        PendingMemoText.insert(memo, text);
        return;
    }
    // Older waiting text has to go, or the memo's next show would overwrite this newer text with
    // it.
    PendingMemoText.remove(memo);
    memo->setPlainText(text);
}

void TSerialSetup::HandleDataOut(const std::string& frame) { TraceFrame(frame, true); }
void TSerialSetup::HandleDataIn(const std::string& frame) { TraceFrame(frame, false); }

QString TSerialSetup::OnOffText(bool flag) { return flag ? QStringLiteral("On") : QStringLiteral("Off"); }

void TSerialSetup::LogSetupBanner()
{
    // The page in front decides which settings are logged; if either the page control or the
    // Ethernet page is absent, the serial settings are written.
    const bool ethernet = cpcStp1 && ctsStp1_Ethr && cpcStp1->currentWidget() == ctsStp1_Ethr;
    if (ethernet) {
        LogLine(BannerLine(QStringLiteral("[Ethernet Port Setup]"), 26), lsCourierBlack, true);
        LogLine(QStringLiteral("IP: ") + TextOf(IpAddr) + QStringLiteral(", Port Number: ") + TextOf(FixedPort502) +
                    QStringLiteral(", Transmit Delay: ") + TextOf(Transmit_Delay_Ip) + QStringLiteral(" ms") +
                    QStringLiteral(", Response Delay: ") + TextOf(Response_Delay_Ip) + QStringLiteral(" ms"),
                lsCourierBlack, true);
    } else {
        LogLine(BannerLine(QStringLiteral("[Serial Port Setup]"), 27), lsCourierBlack, true);
        LogLine(TextOf(ComPort) + QStringLiteral(", Baud Rate: ") + TextOf(BaudR) + QStringLiteral(", Data Bits: ") +
                    TextOf(DataFormat) + QStringLiteral(", Parity: ") + TextOf(Parity) +
                    QStringLiteral(", Stop Bits: ") + TextOf(StopBits),
                lsCourierBlack, true);
        LogLine(QStringLiteral("Echoback: ") + OnOffText(Checked(EchoB)) + QStringLiteral(", RTS Control: ") +
                    OnOffText(Checked(RTSControl)) + QStringLiteral(", Transmit Delay: ") + TextOf(Transmit_Delay) +
                    QStringLiteral(" ms") + QStringLiteral(", Response Delay: ") + TextOf(Response) +
                    QStringLiteral(" ms"),
                lsCourierBlack, true);
    }
    LogLine(BannerLine(), lsCourierBlack, true);
}

void TSerialSetup::ClearLogClick()
{
    // Clear does not touch the counter label; the title line that follows brings it up to date.
    Log.Clear();
    LogLine(ProgramTitle + QStringLiteral(", Version: ") + ProgramVersion, lsCourierBlue, false);
    LogTabLine(QStringLiteral("Clear Log : Start > ") + DateTimeText(), lsGrayNormal);
}

void TSerialSetup::LogStartLines()
{
    LogTabLine(QStringLiteral("Start Program: ") + DateTimeText(), lsGrayNormal);
    LogTabLine(QStringLiteral(" "), lsGrayNormal);
}

void TSerialSetup::LogEndLines()
{
    LogTabLine(QStringLiteral("End Program: ") + DateTimeText(), lsGrayNormal);
    LogTabLine(QStringLiteral(" "), lsGrayNormal);
}
