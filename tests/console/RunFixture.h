// Support for the run-side suites: a scratch settings and data folder, the real main window set
// for a device, and reading the log back.
#pragma once

#include "HvsDialogs.h"
#include "Peers.h"
#include "Serial.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLCDNumber>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace runfixture {

// Settings (XDG_CONFIG_HOME) and the data folder (XDG_DATA_HOME) go to a folder of this process,
// set before main() so that no settings object has read the real ones.
inline QString& ScratchRoot()
{
    static QString root;
    return root;
}
inline const bool ScratchReady = [] {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/wc-console-XXXXXX"));
    ScratchRoot() = dir.path();
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    QDir(dir.path()).mkpath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    return true;
}();

// The console's end of a pseudo-terminal pair, as its /dev/pts node.
inline QString ConsoleNode(const WirecheckPeers::SocatPair& pair)
{
    return QFileInfo(pair.pathB()).canonicalFilePath();
}

// One line of the log: its text (items joined) and the style of its first text item.
struct LogLine {
    QString Text;
    int Style = -1;
};

inline QList<LogLine> LogLines(const TSerialSetup& w)
{
    QList<LogLine> out;
    for (const TLogItem& item : w.CommunicationLog->Items()) {
        if (item.ParaStart || out.isEmpty())
            out.append(LogLine{});
        LogLine& line = out.last();
        if (item.StyleNo == rvsTab) {
            line.Text += u'\t';
        } else if (item.IsText()) {
            if (line.Style < 0)
                line.Style = item.StyleNo;
            line.Text += item.Text;
        }
    }
    return out;
}

// A stamped line's text without its "hh:nn:ss.zzz: " (lines without one stay as they are).
inline QString Unstamped(const QString& text)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: "));
    QString t = text;
    return t.remove(stamp);
}

inline QStringList UnstampedTexts(const TSerialSetup& w, int from = 0)
{
    QStringList out;
    const QList<LogLine> lines = LogLines(w);
    for (int i = from; i < lines.size(); ++i)
        out << Unstamped(lines[i].Text);
    return out;
}

// The real main window, shown offscreen, set for a device and a command.
class Console {
public:
    Console()
    {
        (void)ScratchReady;
        Window = std::make_unique<TSerialSetup>();
        Window->show();
        QCoreApplication::processEvents();
        // Only the test answers questions.
        Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
        Window->ErrorCheckBox->setChecked(true);
        Window->ErrorDialogCheckBox->setChecked(true);
        Window->ErrorDialogCheckBox->setEnabled(true);
        Window->RepeatMessage->setChecked(false);
        Window->SetCounter(Window->CounterValid, 0);
        Window->SetCounter(Window->CounterErr, 0);
        Window->SetCounter(Window->CounterTimeOut, 0);
    }
    ~Console()
    {
        Dialogs::SetModalAnswerer({});
        Dialogs::SetMessageAnswerer({});
    }
    TSerialSetup* operator->() { return Window.get(); }
    TSerialSetup& operator*() { return *Window; }

    void UseEthernet(int port, bool rtuOverTcp = false, int timeoutMs = 1000, int delayMs = 5)
    {
        Window->cpcStp1->setCurrentWidget(Window->ctsStp1_Ethr);
        Window->cboModbTcp_Medm->setCurrentIndex(rtuOverTcp ? 1 : 0);
        Window->IpAddr->setText(QStringLiteral("127.0.0.1"));
        Window->FixedPort502->setText(QString::number(port));
        Window->Transmit_Delay_Ip->setText(QString::number(delayMs));
        Window->Response_Delay_Ip->setText(QString::number(timeoutMs));
    }
    void UseSerial(const QString& node, int timeoutMs = 1000, int delayMs = 50)
    {
        Window->Regist.WriteString(PortsSection, QStringLiteral("Com1"), node);
        Window->cpcStp1->setCurrentWidget(Window->ctsStp1_Serl);
        Window->ComPort->setCurrentIndex(0);
        Window->BaudR->setCurrentIndex(Window->BaudR->findText(QStringLiteral("115200")));
        Window->Parity->setCurrentIndex(0);
        Window->StopBits->setCurrentIndex(0);
        Window->Transmit_Delay->setText(QString::number(delayMs));
        Window->Response->setText(QString::number(timeoutMs));
    }
    // command 0 read, 1 write single, 2 write multiple.
    void Command(int command, int startRegister, int count, int device = 1)
    {
        const std::array<QRadioButton*, 3> b = Window->CommandButtons();
        b[std::size_t(command)]->setChecked(true);
        Window->Address->setText(QString::number(device));
        Window->MainReg->setText(QString::number(startRegister));
        (command == 2 ? Window->TotalWrite : Window->TotalRead)->setText(QString::number(count));
    }
    quint32 Valid() const { return Window->CounterValue(Window->CounterValid); }
    quint32 Errors() const { return Window->CounterValue(Window->CounterErr); }
    quint32 TimeOuts() const { return Window->CounterValue(Window->CounterTimeOut); }

    std::unique_ptr<TSerialSetup> Window;
};

// The device's register r holds this value until written.
constexpr uint16_t DeviceRegister(int r) { return uint16_t((r * 7 + 0x1234) & 0xFFFF); }

}   // namespace runfixture
