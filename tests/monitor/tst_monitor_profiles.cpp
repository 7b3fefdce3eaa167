// Profile monitors against real devices: engineering values both ways against wirecheck-device
// and pymodbus, a limit crossing in the event list, the requests a map with holes takes as the
// device counts them, and what a device's refusals (an unmapped range, a small buffer) teach the
// plan. The real windows, offscreen.
#include "HvsDialogs.h"
#include "HvsQtTransports.h"
#include "LinkService.h"
#include "MonitorDialogs.h"
#include "MonitorProfile.h"
#include "MonitorWindow.h"
#include "MonitorWorkspace.h"
#include "Peers.h"
#include "ProfileImport.h"
#include "uReg.h"

#include <QApplication>
#include <QBrush>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using wirecheck::DeviceStartValue;
using WirecheckPeers::DeviceProcess;

namespace {

// An upper bound, not a delay: the QTRY macros go on as soon as their condition holds, so a
// generous limit costs time only when a test fails.
constexpr int PeerWaitMs = 30000;

// The first monitor of a map for a device on a loopback port.
TPollDefinition ProfileMonitor(const QByteArray& csv, quint16 port, uint32_t scanMs, int index = 0)
{
    const TProfileParse parse = ParseProfile(csv);
    if (!parse.Problems.isEmpty())
        qWarning() << "profile row refused:" << parse.Problems[0].Line << parse.Problems[0].Reason;
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.Host = QStringLiteral("127.0.0.1");
    d.Link.TcpPort = port;
    d.Link.ResponseTimeoutMs = 1000;
    d.ScanMs = scanMs;
    // index counts in the order of Monitors(), where coils come before holding registers. value()
    // gives an empty entry past the end, so a map that was refused leaves a definition without
    // rows instead of a crash.
    d.SetProfile(parse.Monitors().value(index).Rows);
    return d;
}

QString Scaled(double raw, double scale) { return QString::number(raw * scale, 'f', 1); }

// A vendor's map of 500 rows over 4 devices and 2 tables, with German headers the console does
// not know, and bad rows; their lines and reasons in bad.
QByteArray VendorMap(QStringList& bad)
{
    QByteArray out = "\xEF\xBB\xBF# base=1\r\nBezeichnung;Geraet;Bereich;Adresse;Datentyp;Faktor;Einheit;Grenze\r\n";
    for (int i = 0; i < 500; ++i) {
        const int line = i + 3;
        // Addresses move on by 4 after eight rows and the widest type takes two registers, so no
        // two rows overlap and bad lists the complete set of expected refusals.
        QByteArray type = i % 3 ? "u16" : "s32";
        QByteArray address = QByteArray::number(1 + (i / 8) * 4);
        // Rows 11, 72 and so on up to 499 get the unknown type (nine rows), and 17, 106 up to 462
        // the address out of range (six), which leaves 485 of the 500.
        if (i % 61 == 11) {
            type = "int24";
            bad << QStringLiteral("Line %1: unknown type \"int24\"").arg(line);
        } else if (i % 89 == 17) {
            address = "70000";
            bad << QStringLiteral("Line %1: address out of range: \"70000\" in base 1").arg(line);
        }
        out += "Wert " + QByteArray::number(i) + ";" + QByteArray::number(1 + i % 4) + ";" +
               ((i / 4) % 2 ? "input" : "holding") + ";" + address + ";" + type + ";0,1;bar;" + QByteArray::number(i) +
               "\r\n";
    }
    return out;
}

}   // namespace

// The tests share the link service and the scratch directory. Qt Test calls cleanup after each
// test function and data row, and it has to bring the links back to none before the next one
// begins. The device processes are local to a test.
class TstMonitorProfiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void scalingBothWays_data();
    void scalingBothWays();
    void limitCrossingAndRecording();
    void requestsOfAMapWithHoles();
    void refusedAddressSplitsForGood();
    void refusedSizeLowersTheMaximum();
    void importPreviewMappingAndRoundTrip();
    void bothEndsOfTheAddressRange();
    void aDevicesMaximumHoldsForItsOtherMonitors();

private:
    TMonitorWindow* Open(const TPollDefinition& d);
    // A QPointer turns null when its window is deleted, so cleanup can pass over windows that a
    // test has already closed.
    QList<QPointer<TMonitorWindow>> Windows;
    QTemporaryDir Scratch;
    TLinkService Links;
};

void TstMonitorProfiles::initTestCase()
{
    InstallQtEventPump();
    QVERIFY(Scratch.isValid());
    // Answers message boxes with OK from code; offscreen nobody could click, and an open box would
    // hold up the run.
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
}

void TstMonitorProfiles::cleanup()
{
    for (TMonitorWindow* w : Windows)
        if (w)
            w->close();
    Windows.clear();
    // The installed lambda captures locals of the finished test by reference, so it must be gone
    // before a later dialog could call it.
    Dialogs::SetModalAnswerer({});
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
}

// The window is noted before anything is checked, so cleanup closes it even when a failed check
// ends the test early.
TMonitorWindow* TstMonitorProfiles::Open(const TPollDefinition& d)
{
    auto* w = new TMonitorWindow(d, Links);
    w->show();
    Windows << w;
    return w;
}

// An empty program makes DeviceProcess start wirecheck-device. Port 0 lets the system pick a free
// port, which the test then asks for with device.port(), so runs do not collide.
void TstMonitorProfiles::scalingBothWays_data()
{
    QTest::addColumn<QStringList>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("wirecheck-device") << QStringList{} << QStringList{"--tcp", "127.0.0.1:0"};
    QTest::newRow("pymodbus") << WirecheckPeers::PymodbusFaultyDevice() << QStringList{"--tcp", "0"};
}

void TstMonitorProfiles::scalingBothWays()
{
    QFETCH(QStringList, program);
    QFETCH(QStringList, arguments);
    DeviceProcess device(program);   // none: wirecheck-device
    QVERIFY2(device.start(arguments), qPrintable(device.errorString()));
    // Base 1 puts Voltage at protocol address 4 and Energy at 6 and 7. The maximum is an
    // engineering value: 6000 V is raw 60000.
    const QByteArray csv = "# base=1\nname;table;address;type;scale;unit;maximum\n"
                           "Voltage;holding;5;u16;0,1;V;6000\n"
                           "Energy;holding;7;u32;0,01;kWh;\n";
    TMonitorWindow* w = Open(ProfileMonitor(csv, device.port(), 200));
    TMonitor* m = w->Monitor();
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 1, PeerWaitMs);
    QCOMPARE(w->Model->rowCount(), 2);
    QCOMPARE(w->Model->Text(0, mcAlias), QStringLiteral("Voltage"));
    QCOMPARE(w->Model->Text(0, mcValue), Scaled(DeviceStartValue(4), 0.1) + QStringLiteral(" V"));
    const double energy = double((uint32_t(DeviceStartValue(6)) << 16) | DeviceStartValue(7));
    QCOMPARE(w->Model->Text(1, mcValue), QString::number(energy * 0.01, 'f', 2) + QStringLiteral(" kWh"));

    // The operator types 230.0: the dialog shows the raw value before anything is sent.
    QString preview;
    // Stands in for the operator: it is handed the dialog, and its return value is the dialog's
    // result. The label is read right after each setText, so the preview must follow the text at
    // once. 7000 exceeds the maximum; 230.0 / 0.1 gives the raw 2300.
    Dialogs::SetModalAnswerer([&preview](QDialog* dialog) {
        auto* write = qobject_cast<TMonitorWriteDialog*>(dialog);
        if (!write || !write->PreviewLabel)
            return int(Dialogs::mrCancel);
        write->ValueEdit->setText(QStringLiteral("7000"));
        const QString refused = write->PreviewLabel->text();
        write->ValueEdit->setText(QStringLiteral("230.0"));
        preview = refused + u'|' + write->PreviewLabel->text();
        return int(Dialogs::mrOk);
    });
    QString result;
    // Connected before EditValue starts the write, so that the result cannot be missed.
    connect(m, &TMonitor::WriteFinished, this, [&result](bool, const QString& text) { result = text; });
    w->EditValue(0);
    QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), PeerWaitMs);
    QCOMPARE(preview, QStringLiteral("Refused: 7000.0 V is above the maximum 6000.0 V.|Sends raw 2300"));
    QCOMPARE(result, QStringLiteral("Written with function 6."));
    QTRY_COMPARE_WITH_TIMEOUT(w->Model->Text(0, mcValue), QStringLiteral("230.0 V"), PeerWaitMs);
    QCOMPARE(m->Values()[0], uint16_t(2300));
    // A value whose raw form does not fit the type is refused with the reason, and nothing is sent.
    QString why;
    // Write takes the protocol address, 6 for Energy, and the scaled value: -1 / 0.01 = -100,
    // below the range of an unsigned type.
    QVERIFY(!m->Write(6, QStringLiteral("-1"), why));
    QVERIFY2(why.contains(QStringLiteral("needs raw -100, which does not fit Unsigned 32-bit")), qPrintable(why));
    const QJsonObject tally = device.stop();
    QVERIFY(tally.value("requests").toInt() >= 3);
    // A single write in the tally shows that neither the 7000 nor the -1 reached the device. The
    // count is compared for wirecheck-device alone.
    if (program.isEmpty())
        QCOMPARE(tally.value("writes").toInt(), 1);
}

void TstMonitorProfiles::limitCrossingAndRecording()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    // Register 4 starts at 4688: 468.8 V, above the maximum.
    const QByteArray csv = "name,table,address,type,scale,unit,minimum,maximum,deadband\n"
                           "Voltage,holding,4,u16,0.1,V,200,300,1\n";
    TMonitorWindow* w = Open(ProfileMonitor(csv, device.port(), 100));
    TMonitor* m = w->Monitor();
    const QString file = Scratch.filePath(QStringLiteral("limits.csv"));
    QString why;
    // Recording starts before the wait for the first poll, because the first data line of the file
    // is checked for the start value.
    QVERIFY2(m->StartRecording(file, why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 1, PeerWaitMs);
    QVERIFY(w->EventList);
    // The first scan already finds the value above its maximum, and that counts as an excursion;
    // no scan inside the limits has to come before it.
    QTRY_COMPARE_WITH_TIMEOUT(w->EventList->count(), 1, PeerWaitMs);
    QVERIFY2(w->EventList->item(0)->text().endsWith(
                 QStringLiteral(" Voltage 468.8 V above its maximum 300.0 V (excursion 1)")),
             qPrintable(w->EventList->item(0)->text()));
    const QModelIndex value = w->Model->index(0, mcValue);
    QCOMPARE(w->Model->data(value, Qt::ForegroundRole).value<QBrush>().color(), AlarmColour());
    QCOMPARE(w->Model->data(value, Qt::ToolTipRole).toString(),
             QStringLiteral("Outside its limits 1 time(s), now too"));
    // More scans outside count no more excursions.
    const uint64_t polls = m->Polls;
    // Waiting for two more polls makes sure that the value was judged again while still outside;
    // with one, the test could look too early.
    QTRY_VERIFY_WITH_TIMEOUT(m->Polls >= polls + 2, PeerWaitMs);
    QCOMPARE(w->EventList->count(), 1);
    // 240 lies below 299, the maximum less the deadband of 1, so the next scan reports the return.
    // The device gets raw 2400 (240 / 0.1).
    QVERIFY(m->Write(4, QStringLiteral("240"), why));
    QTRY_COMPARE_WITH_TIMEOUT(w->EventList->count(), 2, PeerWaitMs);
    QVERIFY(w->EventList->item(1)->text().endsWith(QStringLiteral(" Voltage 240.0 V back inside its limits")));
    QVERIFY(w->Model->data(value, Qt::ForegroundRole).value<QBrush>().color() != AlarmColour());
    QCOMPARE(m->RowStatistics(4).Limit.Excursions(), uint64_t(1));
    QCOMPARE(w->Model->data(value, Qt::ToolTipRole).toString(), QStringLiteral("Outside its limits 1 time(s)"));
    QCOMPARE(m->EventLines().size(), 2);
    m->StopRecording();
    QFile recorded(file);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = recorded.readAll().split('\n');
    QCOMPARE(lines[0], QByteArray("time,address,raw,value,scaled"));
    QVERIFY2(lines[1].endsWith(",4,1250,4688,468.8 V"), lines[1].constData());
    // How many scans record the old value before the write takes effect is not fixed, so the line
    // with 2400, which is 0960h, is searched for instead of expected at an index.
    bool sawWritten = false;
    for (const QByteArray& l : lines)
        sawWritten = sawWritten || l.endsWith(",4,0960,2400,240.0 V");
    QVERIFY(sawWritten);
}

void TstMonitorProfiles::requestsOfAMapWithHoles()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    // Holding: 0..1, 10, 100..101 within one request of 125; 300 and 430 need one each.
    // Coils: 0, 5, 1999 in one request of 2000 bits; 2500 in another.
    const QByteArray csv = "name,table,address,type\n"
                           "A,holding,0,u32\nB,holding,10,u16\nC,holding,100,f32\nD,holding,300,u16\n"
                           "E,holding,430,s16\n"
                           "K1,coils,0,\nK2,coils,5,\nK3,coils,1999,\nK4,coils,2500,\n";
    const TProfileParse parse = ParseProfile(csv);
    QCOMPARE(parse.Monitors().size(), 2);
    // With a scan time of an hour just the first poll falls within the test, which makes the
    // device's request count exact: 3 for the registers and 2 for the coils.
    TMonitorWindow* coils = Open(ProfileMonitor(csv, device.port(), 3600000, 0));
    TMonitorWindow* holding = Open(ProfileMonitor(csv, device.port(), 3600000, 1));
    QTRY_VERIFY_WITH_TIMEOUT(coils->Monitor()->ValidCount == 1 && holding->Monitor()->ValidCount == 1, PeerWaitMs);
    const std::vector<TReadSpan> spans = holding->Monitor()->Definition().ReadSpans();
    QCOMPARE(holding->Model->Text(4, mcValue), QString::number(int16_t(DeviceStartValue(430))));
    QCOMPARE(PlanReads(spans, 125, -1).size(), std::size_t(3));
    QCOMPARE(holding->Monitor()->LastRequests, 3u);
    QCOMPARE(holding->Monitor()->PlannedRequests, 3u);
    QCOMPARE(coils->Monitor()->LastRequests, 2u);
    QVERIFY(holding->PlanLabel->text().startsWith(QStringLiteral("Requests per scan: 3")));
    QCOMPARE(holding->Model->Text(1, mcValue), QString::number(DeviceStartValue(10)));
    QCOMPARE(coils->Model->Text(2, mcValue), QStringLiteral("0"));   // 1999 % 3 != 0
    QCOMPARE(coils->Model->Text(0, mcValue), QStringLiteral("1"));
    coils->close();
    holding->close();
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
    const QJsonObject tally = device.stop();
    QCOMPARE(tally.value("requests").toInt(), 5);
}

// The plan starts as one block, 0 to 13, which runs over the unmapped 5 to 8. After the refusal it
// is split at its widest hole, 3 to 9, into 0 to 2 and 10 to 13, and neither part touches the
// unmapped range again.
void TstMonitorProfiles::refusedAddressSplitsForGood()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--unmapped", "5-8"}), qPrintable(device.errorString()));
    const QByteArray csv = "name,table,address,type\nA,holding,0,u32\nB,holding,2,u16\nC,holding,10,u16\n"
                           "D,holding,12,u32\n";
    TMonitorWindow* w = Open(ProfileMonitor(csv, device.port(), 100));
    TMonitor* m = w->Monitor();
    QCOMPARE(m->PlannedRequests, 1u);
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 3, PeerWaitMs);
    // A refusal the plan can learn from is not counted as an error of the monitor: the poll is
    // finished with the split blocks and ends valid.
    QCOMPARE(m->ErrorCount, 0u);
    QCOMPARE(m->PlannedRequests, 2u);
    QCOMPARE(m->LastRequests, 2u);
    QCOMPARE(w->Model->Text(2, mcValue), QString::number(DeviceStartValue(10)));
    w->close();
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
    const QJsonObject tally = device.stop();
    // One refusal: the first poll's three requests, then two a poll.
    QCOMPARE(WirecheckPeers::ExceptionCount(tally, 2), 1);
    QCOMPARE((tally.value("requests").toInt() - 3) % 2, 0);
}

// The 60 registers are asked for at once, then 30 at a time, then 15, the first size within the
// device's limit of 20. That makes two refusals with exception 3, illegal data value, and 60 / 15
// = 4 requests per scan afterwards. Halving settles at 15 and does not search for the exact limit.
void TstMonitorProfiles::refusedSizeLowersTheMaximum()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--max-read", "20"}), qPrintable(device.errorString()));
    QByteArray csv = "name,table,address,type\n";
    for (int a = 0; a < 60; ++a)
        csv += "R" + QByteArray::number(a) + ",holding," + QByteArray::number(a) + ",u16\n";
    TMonitorWindow* w = Open(ProfileMonitor(csv, device.port(), 100));
    TMonitor* m = w->Monitor();
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 2, PeerWaitMs);
    QCOMPARE(m->DeviceMaximum, 15);
    QCOMPARE(m->PlannedRequests, 4u);
    QCOMPARE(m->LastRequests, 4u);
    QCOMPARE(w->Model->Text(59, mcValue), QString::number(DeviceStartValue(59)));
    w->close();
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
    const QJsonObject tally = device.stop();
    QCOMPARE(WirecheckPeers::ExceptionCount(tally, 3), 2);
}

void TstMonitorProfiles::importPreviewMappingAndRoundTrip()
{
    // Has to be set before the store is created, so that settings looked up under the user's
    // configuration directory come from the scratch directory. A mapping remembered from an
    // earlier run would skip the step tested here.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Scratch.filePath(QStringLiteral("config"))));
    TReg store;
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    QWidget owner;
    TMonitorManager manager(&owner, &store, Links);
    QStringList bad;
    const QByteArray map = VendorMap(bad);

    // The first import: the header names no known column, so the operator maps them in the
    // preview; every bad row is listed with its line; nothing opens before Import.
    QStringList listed;
    QString summary;
    // The -1 tells a preview that was never shown from one shown while no window was open.
    int windowsDuringPreview = -1;
    Dialogs::SetModalAnswerer([&](QDialog* dialog) {
        auto* import = qobject_cast<TProfileImportDialog*>(dialog);
        if (!import)
            return int(Dialogs::mrCancel);
        windowsDuringPreview = int(manager.Windows().size());
        if (import->Parse().NeedsMapping) {
            const std::array<std::pair<TProfileField, int>, 7> mapping{
                {{pfName, 0}, {pfDevice, 1}, {pfTable, 2}, {pfAddress, 3}, {pfType, 4}, {pfScale, 5}, {pfUnit, 6}}};
            for (const auto& [field, column] : mapping) {
                QComboBox* box = import->ColumnBoxes[std::size_t(field)];
                // findData looks the entry up by its stored column number, which need not be its
                // position in the box. The choice must parse the map anew at once, since the
                // problems are read right after the loop. The last column, Grenze, stays unmapped.
                box->setCurrentIndex(box->findData(column));
            }
        }
        listed.clear();
        for (int i = 0; i < import->ProblemList->count(); ++i)
            listed << import->ProblemList->item(i)->text();
        summary = import->SummaryLabel->text();
        import->PortSpin->setValue(device.port());
        import->ScanSpin->setValue(3600000);
        return int(Dialogs::mrOk);
    });
    // The dialog runs inside this call, so what the answerer captured is filled in when it
    // returns.
    manager.ImportProfile(map, QStringLiteral("vendor"));
    QCOMPARE(windowsDuringPreview, 0);
    QCOMPARE(listed, bad);
    QCOMPARE(summary, QStringLiteral("%1 values in 8 monitors; %2 rows left out (base 1, separator \";\").")
                          .arg(500 - bad.size())
                          .arg(bad.size()));
    QCOMPARE(manager.Windows().size(), 8);
    TMonitorWindow* first = manager.Windows().first();
    QCOMPARE(first->Monitor()->Definition().Device, uint8_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(first->Monitor()->ValidCount >= 1, PeerWaitMs);
    QCOMPARE(first->Model->Text(0, mcAlias), QStringLiteral("Wert 4"));   // device 1's first input register
    QVERIFY(first->Model->Text(0, mcValue).endsWith(QStringLiteral(" bar")));

    // Export: the canonical form of what was accepted, which imports to the same monitors.
    TProfileColumns columns;
    columns.fill(-1);
    columns[pfName] = 0, columns[pfDevice] = 1, columns[pfTable] = 2, columns[pfAddress] = 3;
    columns[pfType] = 4, columns[pfScale] = 5, columns[pfUnit] = 6;
    const TProfileParse accepted = ParseProfile(map, columns);
    const QByteArray exported = manager.ExportedProfile();
    // Exporting from the open windows must give the same bytes as exporting the parsed map
    // directly, so the monitors may not drop or alter a row.
    QCOMPARE(exported, ExportProfile(accepted.Monitors()));
    const QList<TProfileMonitor> again = ParseProfile(exported).Monitors();
    QCOMPARE(again.size(), 8);
    for (int i = 0; i < 8; ++i)
        QVERIFY(again[i].Same(accepted.Monitors()[i]));

    // The workspace keeps the profile monitors.
    const QString file = Scratch.filePath(QStringLiteral("profiles.wcws"));
    QString why;
    QVERIFY2(manager.SaveWorkspace(file, why), qPrintable(why));
    // Taken before CloseAll, while the monitors still exist. After reopening, just the definition
    // of an entry is compared with it.
    const QJsonArray saved = manager.WorkspaceJson().value("monitors").toArray();
    manager.CloseAll();
    QTRY_COMPARE_WITH_TIMEOUT(manager.Windows().size(), 0, PeerWaitMs);
    QVERIFY2(manager.OpenWorkspace(file, why), qPrintable(why));
    QCOMPARE(manager.Windows().size(), 8);
    QCOMPARE(manager.ExportedProfile(), exported);
    const QJsonArray reopened = manager.WorkspaceJson().value("monitors").toArray();
    for (int i = 0; i < 8; ++i)
        QCOMPARE(reopened[i].toObject().value("definition"), saved[i].toObject().value("definition"));
    manager.CloseAll();
    QTRY_COMPARE_WITH_TIMEOUT(manager.Windows().size(), 0, PeerWaitMs);

    // The same header again: the mapping is remembered, the preview needs no choice.
    bool mapped = false;
    Dialogs::SetModalAnswerer([&mapped](QDialog* dialog) {
        auto* import = qobject_cast<TProfileImportDialog*>(dialog);
        // The null check comes first, so another kind of dialog leaves mapped false. The map has
        // 485 good rows, well above the 400 asked for.
        mapped = import && !import->Parse().NeedsMapping && import->Parse().Rows.size() > 400;
        return int(Dialogs::mrCancel);
    });
    manager.ImportProfile(map, QStringLiteral("vendor"));
    QVERIFY(mapped);
    QCOMPARE(manager.Windows().size(), 0);   // cancelled: nothing opened
}

void TstMonitorProfiles::bothEndsOfTheAddressRange()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    // Last takes 65534 and 65535, so its block ends at 65536, one more than 16 bits hold. The two
    // values lie too far apart for one request, hence two.
    TMonitorWindow* w = Open(ProfileMonitor("name,table,address,type\nFirst,holding,0,u16\nLast,holding,65534,u32\n",
                                            device.port(), 3600000));
    QTRY_VERIFY_WITH_TIMEOUT(w->Monitor()->ValidCount == 1, PeerWaitMs);
    QCOMPARE(w->Monitor()->LastRequests, 2u);
    QCOMPARE(w->Model->Text(0, mcValue), QString::number(DeviceStartValue(0)));
    const uint32_t last = (uint32_t(DeviceStartValue(65534)) << 16) | DeviceStartValue(65535);
    QCOMPARE(w->Model->Text(1, mcValue), QString::number(last));
}

// The learnt maximum belongs to the device, not to a monitor or table: the first monitor reads
// holding registers, the second input registers, and the second still starts at 15.
void TstMonitorProfiles::aDevicesMaximumHoldsForItsOtherMonitors()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--max-read", "20"}), qPrintable(device.errorString()));
    QWidget owner;
    // The settings store is null here, so what the second monitor knows can only have been passed
    // on within this run.
    TMonitorManager manager(&owner, nullptr, Links);
    QByteArray holding = "name,table,address,type\n";
    QByteArray input = "name,table,address,type\n";
    for (int a = 0; a < 60; ++a) {
        holding += "H" + QByteArray::number(a) + ",holding," + QByteArray::number(a) + ",u16\n";
        input += "I" + QByteArray::number(a) + ",input," + QByteArray::number(a) + ",u16\n";
    }
    TMonitor* first = manager.OpenMonitor(ProfileMonitor(holding, device.port(), 100))->Monitor();
    QTRY_VERIFY_WITH_TIMEOUT(first->ValidCount >= 1, PeerWaitMs);
    QCOMPARE(first->DeviceMaximum, 15);
    // A second monitor of the same device starts with what the first learnt: no refusal more.
    TMonitor* second = manager.OpenMonitor(ProfileMonitor(input, device.port(), 100))->Monitor();
    QCOMPARE(second->DeviceMaximum, 15);
    QCOMPARE(second->PlannedRequests, 4u);
    QTRY_VERIFY_WITH_TIMEOUT(second->ValidCount >= 2, PeerWaitMs);
    QCOMPARE(second->LastRequests, 4u);
    manager.CloseAll();
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
    const QJsonObject tally = device.stop();
    // Both refusals are the first monitor's, at 60 and 30 registers. Had the second one started at
    // the full size, there would be four.
    QCOMPARE(WirecheckPeers::ExceptionCount(tally, 3), 2);
}

// Unlike the guiless main, this one creates the QApplication that the windows need.
QTEST_MAIN(TstMonitorProfiles)
#include "tst_monitor_profiles.moc"
