// The kept log with the console's own lines, on the real window offscreen against
// wirecheck-device on loopback. A looped read of 125 registers gives the lines: the history of
// 1 and 5 million lines (by default) is those lines again and again, each with a time stamp of
// its own, written by the console's RTF writer in archives of the roll size and a current file.
// Every figure comes from a fresh child process on that profile:
//   - start to the window shown with the log restored, and the close of a short run (100
//     exchanges) and of a long run (20,000 exchanges, so the overflow file and the archives
//     written while it runs take their share);
//   - for the longest history Save Log as RTF and as text, in lines per second and against
//     `cat` of the history's bytes into a file beside it, measured in the same run, plain and
//     with that file synced to the disk (a save syncs its file before it replaces the old one).
// The goals it prints against: 500,000 lines/s, RTF within 3x and text within 2x of cat.
//     bench_kept_log [--long N] [--keep] [million ...]        default: --long 20000 1 5
// --keep leaves the profiles in the temporary folder (to profile a child on them by hand:
// bench_kept_log --child <profile> save rtf).
#include "HvsDialogs.h"
#include "HvsRtf.h"
#include "Peers.h"
#include "Serial.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTime>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

constexpr int SampleExchanges = 400;
constexpr int ShortRun = 100;

long PeakRssKiB()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void UseProfile(const QString& profile)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(profile + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile + QStringLiteral("/data")));
}

QString DataFolderOf(const QString& profile) { return profile + QStringLiteral("/data/HALVARD/WRCHK"); }

// The window set up as an operator sets up a looped read of 125 registers on the Ethernet tab.
void SetUpLoop(TSerialSetup& w, quint16 port, int exchanges)
{
    w.cpcStp1->setCurrentWidget(w.ctsStp1_Ethr);
    w.cboModbTcp_Medm->setCurrentIndex(0);
    w.IpAddr->setText(QStringLiteral("127.0.0.1"));
    w.FixedPort502->setText(QString::number(port));
    w.Transmit_Delay_Ip->setText(QStringLiteral("0"));
    w.Response_Delay_Ip->setText(QStringLiteral("1000"));
    w.CommandButtons()[0]->setChecked(true);
    w.Address->setText(QStringLiteral("1"));
    w.MainReg->setText(QStringLiteral("0"));
    w.TotalRead->setText(QStringLiteral("125"));
    w.RepeatMessage->setChecked(true);
    w.ErrorCheckBox->setChecked(true);
    w.ErrorDialogCheckBox->setChecked(false);
    w.ExchangeLimit = std::uint64_t(exchanges);
}

// The child: start (the history restored), a looped run of `exchanges` or a save, the close.
//     --child <profile> run <port> <exchanges>
//     --child <profile> save rtf|txt
int Child(int argc, char** argv, QElapsedTimer& sinceStart)
{
    const QString profile = QString::fromLocal8Bit(argv[2]);
    const QByteArray what = argv[3];
    UseProfile(profile);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("HALVARD"));
    QCoreApplication::setApplicationName(QStringLiteral("WRCHK"));
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    TReg reg;
    reg.Path = RegistryPath;
    reg.WriteString(SetupSection, QStringLiteral("ClearLog"), QStringLiteral("0"));
    auto* w = new TSerialSetup;
    w->show();
    QCoreApplication::processEvents();
    const double startS = sinceStart.nsecsElapsed() / 1e9;
    const long startRss = PeakRssKiB();
    if (what == "run" && argc >= 6) {
        SetUpLoop(*w, quint16(std::atoi(argv[4])), std::atoi(argv[5]));
        const int before = w->Log.LineCount();
        QElapsedTimer t;
        t.start();
        // The run blocks here as the console's own does, its waits pumping the event loop.
        w->Start1Click();
        std::printf("LOOP %.3f %d %u\n", t.nsecsElapsed() / 1e9, w->Log.LineCount() - before,
                    w->CounterValue(w->CounterValid));
    } else if (what == "save" && argc >= 5) {
        const QString form = QString::fromLocal8Bit(argv[4]);
        const QString target = profile + QStringLiteral("/saved.") + form;
        QElapsedTimer t;
        t.start();
        const bool ok = form == QLatin1String("txt") ? w->SaveLogText(target) : w->SaveLogRTF(target);
        const double s = t.nsecsElapsed() / 1e9;
        // Lines (paragraphs) are counted in the RTF form, where each but the last ends with its
        // \par (the text form wraps them at 128 characters).
        qint64 lines = 0;
        QFile saved(target);
        if (form == QLatin1String("rtf") && saved.open(QIODevice::ReadOnly)) {
            lines = 1;
            QByteArray carry;   // a \par cut apart by the block's end
            for (QByteArray block = saved.read(8 << 20); !block.isEmpty(); block = saved.read(8 << 20)) {
                block.prepend(carry);
                lines += block.count("\\par\r\n");
                carry = block.right(5);
            }
        }
        std::printf("SAVE %d %.3f %lld %ld %lld\n", ok, s, static_cast<long long>(saved.size()), PeakRssKiB(),
                    static_cast<long long>(lines));
        QFile::remove(target);
    }
    QElapsedTimer t;
    t.start();
    w->close();
    delete w;
    std::printf("RUN %.3f %.3f %ld %ld\n", startS, t.nsecsElapsed() / 1e9, startRss, PeakRssKiB());
    return 0;
}

struct TFigures {
    bool Ok = false;
    double StartS = 0, CloseS = 0, LoopS = 0, SaveS = 0;
    long StartRss = 0, PeakRss = 0, SaveRss = 0;
    qint64 SavedBytes = 0, SavedLines = 0, LoopLines = 0, Exchanges = 0;
};

TFigures RunChild(const QString& profile, const QStringList& what)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child"), profile} + what);
    TFigures f;
    if (!p.waitForFinished(1800000)) {
        p.kill();
        p.waitForFinished(10000);
        return f;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> v = line.split(' ');
        if (v[0] == "RUN" && v.size() >= 5) {
            f.Ok = true;
            f.StartS = v[1].toDouble();
            f.CloseS = v[2].toDouble();
            f.StartRss = v[3].toLong();
            f.PeakRss = v[4].toLong();
        } else if (v[0] == "LOOP" && v.size() >= 4) {
            f.LoopS = v[1].toDouble();
            f.LoopLines = v[2].toLongLong();
            f.Exchanges = v[3].toLongLong();
        } else if (v[0] == "SAVE" && v.size() >= 6) {
            f.SaveS = v[2].toDouble();
            f.SavedLines = v[5].toLongLong();
            f.SavedBytes = v[3].toLongLong();
            f.SaveRss = v[4].toLong();
            f.Ok = v[1] == "1";
        }
    }
    return f;
}

// The paragraphs of the exchanges in the kept log of a looped run (the start and end lines left
// out), each a list of items.
std::vector<TLogItemList> ExchangeParagraphs(const QString& folder, TLogStyleSheet& sheet)
{
    QFile f(folder + QStringLiteral("/HVWRCHK-MB.rtf"));
    TLogItemList items;
    if (!f.open(QIODevice::ReadOnly) || !LogRtf::Read(f.readAll(), items, sheet))
        return {};
    std::vector<TLogItemList> paragraphs;
    for (TLogItem& item : items) {
        if (item.ParaStart)
            paragraphs.emplace_back();
        if (!paragraphs.empty())
            paragraphs.back().push_back(std::move(item));
    }
    auto text = [](const TLogItemList& p) {
        QString t;
        for (const TLogItem& i : p)
            t += i.Text;
        return t;
    };
    std::size_t first = 0, last = paragraphs.size();
    while (first < last && !text(paragraphs[first]).contains(QStringLiteral("Device Address: ")))
        ++first;
    while (last > first && !text(paragraphs[last - 1]).contains(QStringLiteral("<- [")))
        --last;
    return {paragraphs.begin() + std::ptrdiff_t(first), paragraphs.begin() + std::ptrdiff_t(last)};
}

// The history of `lines` paragraphs: the sample's again and again, every time stamp a new one,
// through the console's RTF writer into archives of 32 MiB and a current file.
qint64 WriteHistory(const QString& folder, const std::vector<TLogItemList>& sample, const TLogStyleSheet& sheet,
                    qint64 lines, QStringList& files)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: "));
    QDir().mkpath(folder);
    LogRtf::TStreamWriter writer(sheet);
    qint64 done = 0, bytes = 0, seq = 1, ms = 0;
    while (done < lines) {
        const QString name = QStringLiteral("HVWRCHK-MB-20261231-000000-%1.rtf").arg(seq++, 6, 10, QChar(u'0'));
        QFile f(folder + u'/' + name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        QByteArray block = writer.Header();
        while (done < lines && f.pos() + block.size() < (qint64(32) << 20)) {
            TLogItemList piece;
            for (int n = 0; n < 2000 && done < lines; ++n, ++done) {
                TLogItemList p = sample[std::size_t(done % qint64(sample.size()))];
                for (TLogItem& item : p)
                    if (stamp.match(item.Text).hasMatch()) {
                        ms += 3;   // about one exchange's lines per 10 ms
                        item.Text = QTime::fromMSecsSinceStartOfDay(int(ms % 86400000))
                                        .toString(QStringLiteral("HH:mm:ss.zzz: ")) +
                                    item.Text.mid(14);
                        break;
                    }
                for (TLogItem& item : p)
                    piece.push_back(std::move(item));
            }
            writer.Add(block, piece);
            if (block.size() > (4 << 20)) {
                f.write(block);
                block.clear();
            }
        }
        writer.Finish(block);
        f.write(block);
        bytes += f.pos();
        f.close();
        files << f.fileName();
    }
    // The newest part is the current file, as the console leaves it.
    const QString current = folder + QStringLiteral("/HVWRCHK-MB.rtf");
    QFile::rename(files.back(), current);
    files.back() = current;
    return bytes;
}

// cat of the files into a file beside them, and with synced: then that file synced to the disk
// as well, as Save Log does before its file replaces the old one.
double CatSeconds(const QStringList& files, const QString& target, bool synced)
{
    QProcess cat;
    cat.setStandardOutputFile(target);
    QElapsedTimer t;
    t.start();
    cat.start(QStringLiteral("cat"), files);
    if (!cat.waitForFinished(1800000) || cat.exitCode() != 0)
        return -1;
    if (synced) {
        QProcess sync;
        sync.start(QStringLiteral("sync"), {target});
        if (!sync.waitForFinished(600000) || sync.exitCode() != 0)
            return -1;
    }
    const double s = t.nsecsElapsed() / 1e9;
    QFile::remove(target);
    return s;
}

}   // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return Child(argc, argv, sinceStart);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication app(argc, argv);
    int longRun = 20000;
    bool keep = false;
    QList<int> millions;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--long") == 0 && i + 1 < argc)
            longRun = std::max(ShortRun, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else
            millions << std::atoi(argv[i]);
    }
    if (millions.isEmpty())
        millions = {1, 5};

    WirecheckPeers::DeviceProcess device;
    if (!device.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}, 7200)) {
        std::printf("the device did not start: %s\n", qPrintable(device.errorString()));
        return 1;
    }
    const QString port = QString::number(device.port());

    // The console's own lines: a looped read of 125 registers on a profile of its own.
    QTemporaryDir sampleProfile(QDir::tempPath() + QStringLiteral("/wc-kept-sample-XXXXXX"));
    const TFigures sampled = RunChild(sampleProfile.path(),
                                      {QStringLiteral("run"), port, QString::number(SampleExchanges)});
    TLogStyleSheet sheet = RVStyle1Sheet();
    const std::vector<TLogItemList> sample = ExchangeParagraphs(DataFolderOf(sampleProfile.path()), sheet);
    if (!sampled.Ok || sample.size() < 100) {
        std::printf("the looped read gave no lines to build the history from\n");
        return 1;
    }
    {
        TLogItemList all;
        for (const auto& p : sample)
            all.insert(all.end(), p.begin(), p.end());
        std::printf("the console's lines of a 125-register loop: %zu lines of %lld exchanges, %.0f bytes of RTF and "
                    "%.0f of text per line\n",
                    sample.size(), static_cast<long long>(sampled.Exchanges),
                    double(LogRtf::Write(all, sheet).size()) / double(sample.size()),
                    double(LogText::Write(all, 0).size()) / double(sample.size()));
    }

    std::printf("kept log, real window offscreen; each figure from a fresh process (peak = largest resident size)\n");
    std::printf("%9s %9s %8s %12s %8s %12s %8s %8s\n", "lines", "history", "start s", "short run", "close s",
                "long run", "close s", "peak MB");
    for (int m : millions) {
        QTemporaryDir profile(QDir::tempPath() + QStringLiteral("/wc-kept-bench-XXXXXX"));
        profile.setAutoRemove(!keep);
        if (keep)
            std::printf("profile %s\n", qPrintable(profile.path()));
        const QString data = DataFolderOf(profile.path());
        const qint64 lines = qint64(m) * 1000000;
        QElapsedTimer g;
        g.start();
        QStringList files;
        const qint64 bytes = WriteHistory(data, sample, sheet, lines, files);
        if (bytes < 0) {
            std::printf("%9lld cannot write the history\n", static_cast<long long>(lines));
            return 1;
        }
        const double writtenS = g.nsecsElapsed() / 1e9;
        // Two short runs: the first pays for a cold page cache as a first start after boot would.
        RunChild(profile.path(), {QStringLiteral("run"), port, QString::number(ShortRun)});
        const TFigures s = RunChild(profile.path(), {QStringLiteral("run"), port, QString::number(ShortRun)});
        const TFigures l = RunChild(profile.path(), {QStringLiteral("run"), port, QString::number(longRun)});
        if (!s.Ok || !l.Ok) {
            std::printf("%9lld the console did not run\n", static_cast<long long>(lines));
            return 1;
        }
        std::printf("%9lld %6.0f MB %8.3f %6lld exch. %8.3f %6lld exch. %8.3f %8.1f   (history written in %.1f s)\n",
                    static_cast<long long>(lines), bytes / 1e6, s.StartS, static_cast<long long>(s.Exchanges), s.CloseS,
                    static_cast<long long>(l.Exchanges), l.CloseS, l.PeakRss / 1024.0, writtenS);
        if (m != millions.last())
            continue;
        // Save Log against cat of the history's bytes, all in the same run and the same page cache.
        QStringList history;
        for (const QString& name : QDir(data).entryList({QStringLiteral("HVWRCHK-MB*.rtf")}, QDir::Files, QDir::Name))
            history << data + u'/' + name;
        qint64 historyBytes = 0;
        for (const QString& h : history)
            historyBytes += QFileInfo(h).size();
        const QString catOut = profile.path() + QStringLiteral("/cat.out");
        const double cat1 = CatSeconds(history, catOut, false);
        const double synced1 = CatSeconds(history, catOut, true);
        const TFigures rtf = RunChild(profile.path(), {QStringLiteral("save"), QStringLiteral("rtf")});
        const TFigures txt = RunChild(profile.path(), {QStringLiteral("save"), QStringLiteral("txt")});
        const double cat2 = CatSeconds(history, catOut, false);
        const double synced2 = CatSeconds(history, catOut, true);
        const double cat = std::min(cat1, cat2), synced = std::min(synced1, synced2);
        const qint64 savedLines = rtf.SavedLines;
        std::printf("cat of the history's %.0f MB into a file beside it: %.2f s before the saves, %.2f s after; "
                    "with that file synced: %.2f s and %.2f s\n",
                    historyBytes / 1e6, cat1, cat2, synced1, synced2);
        for (const auto& [form, f, goal] : {std::tuple{"RTF", rtf, 3.0}, std::tuple{"text", txt, 2.0}})
            std::printf("Save Log as %-4s of %lld lines: %s%.2f s, %.0f lines/s (goal 500000), %.2fx cat (goal %.0fx), "
                        "%.2fx cat and sync, %.0f MB written, peak %.1f MB\n",
                        form, static_cast<long long>(savedLines), f.Ok ? "" : "FAILED ", f.SaveS,
                        f.SaveS > 0 ? double(savedLines) / f.SaveS : 0.0, cat > 0 ? f.SaveS / cat : 0.0, goal,
                        synced > 0 ? f.SaveS / synced : 0.0, f.SavedBytes / 1e6, f.SaveRss / 1024.0);
    }
    device.stop();
    return 0;
}
