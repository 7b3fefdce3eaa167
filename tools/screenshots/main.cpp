// Takes the pictures of the operator's guide from the program itself: the main window, the error
// dialog, the about box and the update dialog, built offscreen on a scratch profile and driven
// against the simulated device on loopback, then grabbed into PNG files.
//   wirecheck-screenshots IMAGE_FOLDER [README_PICTURE]
#include "Commerr.h"
#include "DecodeFrameDialog.h"
#include "Help.h"
#include "HvsAutoUpdate.h"
#include "HvsDialogs.h"
#include "HvsModbusValues.h"
#include "HvsShared.h"
#include "ListenWindow.h"
#include "MonitorChart.h"
#include "MonitorDialogs.h"
#include "MonitorWorkspace.h"
#include "Serial.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

QString imageFolder;
int failures = 0;

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void Save(QWidget* w, const QString& name)
{
    Settle();
    const QString path = imageFolder + QLatin1Char('/') + name;
    if (w->grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "wirecheck-screenshots: could not write %s\n", qPrintable(path));
        ++failures;
    }
}

// The device on a free loopback port; every third request answers exception 2.
struct Device {
    QProcess Process;
    int Port = 0;

    // faults: the device's fault options (the main window's pictures show an exception).
    bool Start(const QStringList& faults = {QStringLiteral("--exception"), QStringLiteral("2:every:3")})
    {
        Process.start(QStringLiteral(WIRECHECK_DEVICE),
                      QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--seconds"),
                                  QStringLiteral("300")} +
                          faults);
        if (!Process.waitForStarted(30000))
            return false;
        const QRegularExpression ready(QStringLiteral("\"port\":(\\d+)"));
        QByteArray out;
        while (Port == 0 && Process.waitForReadyRead(30000)) {
            out += Process.readAllStandardOutput();
            const auto m = ready.match(QString::fromUtf8(out));
            if (m.hasMatch())
                Port = m.captured(1).toInt();
        }
        return Port != 0;
    }
    ~Device()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.terminate();
            if (!Process.waitForFinished(10000))
                Process.kill();
            Process.waitForFinished(10000);
        }
    }
};

void SeedProfile(const QString& configHome, int port)
{
    QSettings s(configHome + QStringLiteral("/HALVARD/WRCHK.conf"), QSettings::IniFormat);
    const QString setup = QStringLiteral("WIRECHK/SETUP/");
    s.setValue(setup + QStringLiteral("MEDIUM"), QStringLiteral("1"));
    s.setValue(setup + QStringLiteral("ModbusTcp_Medium"), QStringLiteral("0"));
    s.setValue(setup + QStringLiteral("ModbusTcp_Host"), QStringLiteral("127.0.0.1"));
    s.setValue(setup + QStringLiteral("ModbusTcp_Port"), QString::number(port));
    s.setValue(setup + QStringLiteral("TRANSMISSION_DELAY2"), QStringLiteral("5"));
    s.setValue(setup + QStringLiteral("RESPONSE_DELAY2"), QStringLiteral("500"));
    s.setValue(setup + QStringLiteral("READ_TOTAL"), QStringLiteral("20"));
    s.setValue(setup + QStringLiteral("REGISTER1"), QStringLiteral("0"));
    s.setValue(setup + QStringLiteral("ClearLog"), QStringLiteral("1"));
    // No check at start and no first-start notice: the pictures of the update dialog are taken below.
    s.setValue(QStringLiteral("WIRECHK/AutomaticUpdate/UpdateNotification/UpdateNotification"), QStringLiteral("0"));
    s.setValue(QStringLiteral("WIRECHK/AutomaticUpdate/UpdateNotification/FirstTimeStartID"),
               QStringLiteral("WIRECHECK_MBRTU001"));
    s.sync();
}

void ShootMenus(TSerialSetup& w)
{
    const std::pair<QMenu*, const char*> menus[] = {{w.FileMenu, "menu-file.png"},     {w.EditMenu, "menu-edit.png"},
                                                    {w.ViewMenu, "menu-view.png"},     {w.ToolsMenu, "menu-tools.png"},
                                                    {w.WindowMenu, "menu-window.png"}, {w.HelpMenu, "menu-help.png"}};
    for (const auto& [menu, name] : menus) {
        menu->popup(w.mapToGlobal(QPoint(10, 30)));
        Save(menu, QString::fromLatin1(name));
        menu->hide();
    }
}

void Run(TSerialSetup& w)
{
    w.Start1Click();
    Settle();
}

void PumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Monitors: the definition dialog, a window of typed registers with aliases and a chart whose
// values the pictures change by writing, and a window of coils. readmePicture may be empty.
void ShootMonitors(TSerialSetup& w, int port, const QString& readmePicture)
{
    TPollDefinition d;
    d.Name = QStringLiteral("Boiler (device 1)");
    d.Link.Host = QStringLiteral("127.0.0.1");
    d.Link.TcpPort = uint16_t(port);
    d.Start = 100;
    d.Count = 10;
    d.Base = TAddressBase::Reference;
    d.ScanMs = 250;
    d.Type = TValueType::U16;
    d.Aliases[100] = QStringLiteral("flow temperature");
    d.Aliases[101] = QStringLiteral("return temperature");
    d.Aliases[102] = QStringLiteral("pressure");
    d.RowTypes[104] = TValueType::F32;
    d.RowTypes[106] = TValueType::Hex16;
    d.RowTypes[107] = TValueType::S16;
    TMonitorDefinitionDialog dialog(&w);
    dialog.SetDefinition(d);
    dialog.show();
    Save(&dialog, QStringLiteral("monitor-definition.png"));
    dialog.hide();

    TMonitorWindow* m = w.Monitors->OpenMonitor(d);
    m->resize(760, 640);
    m->ShowChart({100, 101, 102});
    m->Chart()->SetSpan(60);
    PumpFor(600);
    QString why;
    // A few minutes of a heating circuit, compressed: the writes change what the chart shows.
    for (int i = 0; i < 40; ++i) {
        m->Monitor()->Write(100, QString::number(650 + (i * 7) % 40), why);
        m->Monitor()->Write(101, QString::number(480 + (i * 5) % 25), why);
        m->Monitor()->Write(102, QString::number(150 + (i % 10) * 3), why);
        PumpFor(260);
    }
    m->Monitor()->Write(104, QStringLiteral("21.75"), why);
    PumpFor(600);
    m->Table->selectRow(0);
    Save(m, QStringLiteral("monitor-window.png"));
    if (!readmePicture.isEmpty()) {
        const QString path = QFileInfo(readmePicture).absolutePath() + QStringLiteral("/monitors.png");
        if (m->grab().save(path))
            std::printf("%s\n", qPrintable(path));
        else
            ++failures;
    }

    TPollDefinition coils = d;
    coils.Name = QStringLiteral("Valves and switches");
    coils.Object = TMonitorObject::Coils;
    coils.Type = TValueType::Bool;
    coils.Start = 0;
    coils.Count = 8;
    coils.Aliases.clear();
    coils.RowTypes.clear();
    coils.Aliases[0] = QStringLiteral("pump on");
    coils.Aliases[1] = QStringLiteral("burner enabled");
    TMonitorWindow* c = w.Monitors->OpenMonitor(coils);
    c->resize(620, 300);
    PumpFor(800);
    Save(c, QStringLiteral("monitor-coils.png"));
    w.Monitors->CloseAll();
    PumpFor(200);
}

// One run that the device answers normally: the device answers every third request with an
// exception, so a run that met it is run again.
void RunAnswered(TSerialSetup& w)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int before = w.CounterValid->intValue();
        Run(w);
        if (w.CounterValid->intValue() > before)
            return;
    }
    std::fprintf(stderr, "wirecheck-screenshots: the device gave no normal answer\n");
    ++failures;
}

// Field data: a meter's readings as f32 in CDAB order, written to the device with the write
// table, then read back with the read table's Format set to f32 and CDAB.
void ShootTypedRead(TSerialSetup& w)
{
    const std::vector<std::string> readings{"230.4", "229.9", "231.2",  "12.75", "11.5",
                                            "13.25", "49.98", "8215.5", "0.97",  "15234.8"};
    std::vector<uint16_t> words;
    if (!ParseValues(readings, vtF32, woCDAB, words)) {
        std::fprintf(stderr, "wirecheck-screenshots: the readings are no f32 values\n");
        ++failures;
        return;
    }
    const bool errorDialog = w.ErrorDialogCheckBox->isChecked();
    w.ErrorDialogCheckBox->setChecked(false);
    const QString count = QString::number(words.size());
    for (std::size_t n = 0; n < words.size(); ++n)
        w.WriteBox(int(n) + 1)->setText(QString::number(words[n], 16).toUpper().rightJustified(4, u'0') + u'h');
    w.TotalWrite->setText(count);
    w.Serial_Command_R3->click();
    RunAnswered(w);
    w.TotalRead->setText(count);
    w.Serial_Command_R1->click();
    w.ReadFormat->setCurrentIndex(1 + vtF32);
    w.ReadOrder->setCurrentIndex(woCDAB);
    RunAnswered(w);
    w.RegisterDataPanel->setCurrentIndex(0);
    Save(w.pnlStp3, QStringLiteral("step3-read-typed.png"));
    w.ReadFormat->setCurrentIndex(0);
    w.ReadOrder->setCurrentIndex(woABCD);
    w.ErrorDialogCheckBox->setChecked(errorDialog);
}

// Modbus TCP Security: the Ethernet tab with the TLS entry and the Certificates dialog, with a
// test PKI made as the guide shows (the tests' script).
void ShootCertificates(TSerialSetup& w)
{
    QTemporaryDir pki(QDir::tempPath() + QStringLiteral("/certs-XXXXXX"));
    QProcess make;
    make.start(QStringLiteral("bash"),
               {QStringLiteral(WIRECHECK_SOURCE_DIR "/tests/peers/tls/make-certs.sh"), pki.path()});
    if (!make.waitForFinished(60000) || make.exitCode() != 0) {
        std::fprintf(stderr, "wirecheck-screenshots: no test certificates\n");
        ++failures;
        return;
    }
    const int protocol = w.cboModbTcp_Medm->currentIndex();
    const QString port = w.FixedPort502->text();
    w.cboModbTcp_Medm->setCurrentIndex(TSerialSetup::ProtocolTlsIndex);
    w.FixedPort502->setText(QStringLiteral("802"));
    Save(w.cpcStp1, QStringLiteral("step1-ethernet-tls.png"));
    TCertificatesDialog dialog(&w);
    dialog.SetFiles({pki.filePath(QStringLiteral("ca.pem")), pki.filePath(QStringLiteral("client.pem")),
                     pki.filePath(QStringLiteral("client.key")), QString(), QString()});
    dialog.show();
    Save(&dialog, QStringLiteral("certificates.png"));
    dialog.hide();
    w.cboModbTcp_Medm->setCurrentIndex(protocol);
    w.FixedPort502->setText(port);
}

}   // namespace

// The listener's window with a few seconds of a bus: two devices, reads and writes, an
// exception, a request nobody answered and an answer with a bad CRC, fed to its decoder as a
// port's batches would arrive.
void ShootListener()
{
    TListenWindow w;
    TListenLine line;
    line.Port.Node = "/dev/ttyUSB0";
    line.Port.BaudRate = 19200;
    line.Port.Parity = ppEven;
    w.SetLine(line);
    const int64_t wall = QDateTime::currentMSecsSinceEpoch() * 1000;
    w.BeginDecoding(line, TSniffClockAnchor{0, wall});
    w.Model()->SetUtcOffsetSeconds(QDateTime::currentDateTime().offsetFromUtc());
    auto rtu = [](const char* hex, bool badCrc = false) {
        std::string f = QByteArray::fromHex(hex).toStdString();
        const uint16_t crc = Crc16(f) ^ (badCrc ? 0x5A5A : 0);
        f += char(crc & 0xFF);
        f += char(crc >> 8);
        return f;
    };
    const std::pair<std::string, std::string> bus[] = {
        {rtu("010300000004"), rtu("010308123412 3B12421249")},
        {rtu("0203006400 02"), rtu("0203040064 00C8")},
        {rtu("010600070063"), rtu("010600070063")},
        {rtu("0201000000 0A"), rtu("0201024901")},
        {rtu("0103FFF00002"), rtu("018302")},
        {rtu("0110000A000306000100020003"), rtu("0110000A0003")},
        {rtu("030300000002"), std::string()},
        {rtu("010300000004"), rtu("010308123412 3B12421249", true)},
        {rtu("0203006400 02"), rtu("0203040065 00C9")},
        {rtu("010300000004"), rtu("010308123412 3B12421249")},
    };
    int64_t t = 1000000;
    for (int round = 0; round < 3; ++round)
        for (const auto& [request, answer] : bus) {
            THvsListenBatches b{{t + int64_t(request.size()) * 573, request}};
            t += int64_t(request.size()) * 573 + 4200;
            if (!answer.empty())
                b.push_back({t + int64_t(answer.size()) * 573, answer});
            t += int64_t(answer.size()) * 573 + 45000;
            w.FeedBatches(b);
        }
    w.LineQuiet(t + 2000000);
    w.StatusLabel->setText(
        QStringLiteral("Listening to /dev/ttyUSB0 19200 8E1 (read-only; RTS deasserted, DTR deasserted)."));
    w.resize(1280, 640);
    w.show();
    PumpFor(400);   // the statistics follow on their timer
    w.View->resizeColumnsToContents();
    w.View->setCurrentIndex(w.Filter()->index(4, 0));
    Save(&w, QStringLiteral("listen-window.png"));
}

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: wirecheck-screenshots IMAGE_FOLDER [README_PICTURE]\n");
        return 64;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A profile of its own: the pictures show defaults, never the user's settings or log.
    QTemporaryDir profile;
    if (!profile.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(profile.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile.filePath(QStringLiteral("data"))));
    qputenv("HOME", QFile::encodeName(profile.path()));

    TWirecheckApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("HALVARD"));
    QCoreApplication::setApplicationName(QStringLiteral("WRCHK"));
    QCoreApplication::setApplicationVersion(ProgramVersion);
    imageFolder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(imageFolder);

    Device device;
    if (!device.Start()) {
        std::fprintf(stderr, "wirecheck-screenshots: the simulated device did not start\n");
        return 1;
    }
    SeedProfile(profile.filePath(QStringLiteral("config")), device.Port);

    // A message box would stand in front of every picture after it: say what it was, go on.
    Dialogs::SetMessageAnswerer([](const Dialogs::Message& m) {
        std::fprintf(stderr, "wirecheck-screenshots: message shown: %s\n", qPrintable(m.Text));
        ++failures;
        return 0;
    });
    auto* w = new TSerialSetup;
    ERRFORM = new TERRFORM(w);
    w->AboutBox = new TAboutBox(w);
    w->UpdateAvailableDialog = new TUpdateAvailableDialog(w);
    w->show();
    Settle();

    // Step 1 on each tab, Step 2, before anything ran.
    w->cpcStp1->setCurrentIndex(0);
    Save(w->cpcStp1, QStringLiteral("step1-serial.png"));
    w->cpcStp1->setCurrentIndex(1);
    Save(w->cpcStp1, QStringLiteral("step1-ethernet.png"));
    ShootCertificates(*w);
    Save(w->pnlStp2, QStringLiteral("step2.png"));
    ShootMenus(*w);

    // A first read: the values, then the whole window as a newcomer sees it after Start.
    w->RegisterDataPanel->setCurrentIndex(0);
    Run(*w);
    Save(w, QStringLiteral("main-window.png"));
    if (argc > 2) {
        const QString readme = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(QFileInfo(readme).absolutePath());
        if (!w->grab().save(readme))
            ++failures;
        else
            std::printf("%s\n", qPrintable(readme));
    }
    Save(w->pnlStp3, QStringLiteral("step3-read.png"));
    // The same read in decimal: the form applies from the next read on.
    w->ReadHexView->click();
    Run(*w);
    Save(w->pnlStp3, QStringLiteral("step3-read-decimal.png"));
    w->ReadHexView->click();

    // Two more reads: the first of them meets the device's exception answer.
    w->ErrorCheckBox->setChecked(true);
    w->ErrorDialogCheckBox->setChecked(false);
    Run(*w);
    Run(*w);

    // A device address nobody answers: a time-out, put to the operator; the picture is taken
    // while the dialog stands, then it is answered with Abort.
    w->Address->setText(QStringLiteral("7"));
    w->ErrorDialogCheckBox->setChecked(true);
    Dialogs::SetModalAnswerer([](QDialog* d) {
        d->show();
        if (auto* form = qobject_cast<TERRFORM*>(d)) {
            Save(form, QStringLiteral("error-dialog.png"));
            form->AbortB->click();
        } else {
            Save(d, QStringLiteral("dialog.png"));
        }
        d->hide();
        return int(QDialog::Rejected);
    });
    Run(*w);
    w->Address->setText(QStringLiteral("1"));
    Run(*w);

    w->RegisterDataPanel->setCurrentIndex(2);
    Save(w->pnlStp3, QStringLiteral("step3-raw.png"));
    w->RegisterDataPanel->setCurrentIndex(3);
    Save(w->pnlStp3, QStringLiteral("step3-log.png"));
    Save(w, QStringLiteral("main-window-log.png"));

    // The write table, filled from the read table.
    w->RegisterDataPanel->setCurrentIndex(0);
    w->CopyBtn->click();
    w->Serial_Command_R3->click();
    w->RegisterDataPanel->setCurrentIndex(1);
    Save(w->pnlStp3, QStringLiteral("step3-write.png"));
    ShootTypedRead(*w);

    // Monitor windows, on a device of their own without faults.
    Device clean;
    if (clean.Start({}))
        ShootMonitors(*w, clean.Port, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    else
        ++failures;

    // The about box.
    w->AboutBox->show();
    Save(w->AboutBox, QStringLiteral("about.png"));
    w->AboutBox->hide();

    // Tools > Decode Frame... with an answer of ten registers.
    TDecodeFrameDialog* decode = w->DecodeFrameClick();
    decode->SetFrameText(QStringLiteral("01 03 14 12 34 12 3B 12 42 12 49 12 50 12 57 12 5E 12 65 12 6C 12 73 64 FA"));
    Save(decode, QStringLiteral("decode-frame.png"));
    decode->close();

    // The update dialog: the check page, the first-start notice, the proxy settings.
    TUpdateAvailableDialog* update = w->UpdateAvailableDialog;
    Dialogs::SetModalAnswerer([](QDialog* d) {
        d->show();
        auto* u = qobject_cast<TUpdateAvailableDialog*>(d);
        if (u && u->cxUpdatePageControl->currentIndex() == 8)
            Save(d, QStringLiteral("update-proxy.png"));
        else
            Save(d, QStringLiteral("update-check.png"));
        d->hide();
        return int(QDialog::Rejected);
    });
    update->ShowUpdateDialog(QString());
    update->ShowProxySettingDialog();
    Dialogs::SetModalAnswerer({});
    update->cxUpdatePageControl->setCurrentIndex(0);
    update->show();
    Save(update, QStringLiteral("update-notice.png"));
    update->hide();

    ShootListener();

    w->close();
    delete w;
    return failures == 0 ? 0 : 1;
}
