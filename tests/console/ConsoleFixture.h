// Support for the console's suites: a scratch profile (settings, data and Documents folders of
// this process only), values put into and read from the real store, the real main window shown
// offscreen (as it opens at start, or set for a device and a command), and reading the log back.
#pragma once

#include "HvsDialogs.h"
#include "HvsFolders.h"
#include "Peers.h"
#include "Serial.h"
#include "XdgFolders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLCDNumber>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace consolefixture {

// Settings and the data folder go to a folder of this process, set before main() so that no
// settings object has read the real profile.
inline QString& ProfileRoot()
{
    static QString root;
    return root;
}
inline const bool ProfileReady = [] {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/wc-console-XXXXXX"));
    ProfileRoot() = dir.path();
    QDir(dir.path()).mkpath(QStringLiteral("documents"));
    WirecheckPeers::UseXdgFolders(dir.path());
    return true;
}();

// The folder the system reports as the user's Documents folder (xdg-user-dirs), whether or not
// it exists; by default a scratch folder that does.
inline void SetDocumentsFolder(const QString& path = QString())
{
    (void)ProfileReady;
    QFile file(ProfileRoot() + QStringLiteral("/config/user-dirs.dirs"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("XDG_DOCUMENTS_DIR=\"" +
                   (path.isEmpty() ? ProfileRoot() + QStringLiteral("/documents") : path).toUtf8() + "\"\n");
}
inline const bool DocumentsReady = [] {
    SetDocumentsFolder();
    return true;
}();

// The names the program gives itself (they choose the data folder).
inline void NameApplication()
{
    (void)ProfileReady;
    (void)DocumentsReady;
    QCoreApplication::setOrganizationName(QStringLiteral("HALVARD"));
    QCoreApplication::setApplicationName(QStringLiteral("WRCHK"));
}

inline QString SettingsFile()
{
    TReg reg;
    reg.Path = RegistryPath;
    return reg.FileName();
}

// Settings and log files gone: the next window starts as on a new account.
inline void ClearProfile()
{
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.clear();
    settings.sync();
    const QString data = Folders::DataFolder();
    for (const QString& name : QDir(data).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(data + QLatin1Char('/') + name);
}

inline void Store(const QString& name, const QString& value, const QString& section = SetupSection)
{
    TReg reg;
    reg.Path = RegistryPath;
    reg.WriteString(section, name, value);
}

// The stored text, or "<none>" when the value is absent.
inline QString Stored(const QString& name, const QString& section = SetupSection)
{
    TReg reg;
    reg.Path = RegistryPath;
    return reg.ReadString(section, name, QStringLiteral("<none>"));
}

inline QStringList StoredNames(const QString& section = SetupSection)
{
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("WIRECHK/") + section);
    return settings.childKeys();
}

inline QString LogFilePath() { return Folders::DataFolder() + QLatin1Char('/') + LogFileName; }

// The real window, shown (so its show handling ran) and with every question answered by the test.
inline std::unique_ptr<TSerialSetup> OpenWindow()
{
    NameApplication();
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrCancel); });
    auto w = std::make_unique<TSerialSetup>();
    w->show();
    QCoreApplication::processEvents();
    return w;
}

// Closing runs the close handling: end lines, log and settings saved.
inline void CloseWindow(std::unique_ptr<TSerialSetup>& w)
{
    w->close();
    w.reset();
}

// The focus leaves the field for another control, which runs its on-exit handler.
inline void Leave(QWidget* field)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(field, &out);
}

// Plain text of the log view: one line per paragraph, TAB items as TAB.
inline QStringList LogParagraphs(const TSerialSetup& w)
{
    QStringList out;
    for (const TLogItem& item : w.CommunicationLog->Items()) {
        if (item.ParaStart || out.isEmpty())
            out.append(QString());
        if (item.StyleNo == rvsTab)
            out.last() += QLatin1Char('\t');
        else if (item.IsText())
            out.last() += item.Text;
    }
    return out;
}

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
        (void)ProfileReady;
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

}   // namespace consolefixture
