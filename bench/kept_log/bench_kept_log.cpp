// The kept log at 1, 5 and 20 million lines of history, on the real window offscreen. Each
// figure comes from a fresh child process on a scratch profile whose history is written
// directly in the form the console writes (archives of the roll size and a current file):
// the time from the start of the process to the window shown with the log restored, the time
// from the close request to the end of the window, the peak memory (the process's largest
// resident size), and for the longest history Save Log as RTF and as text in lines per second
// and memory. Printed, not judged.
//     bench_kept_log [million ...]        default: 1 5 20
#include "HvsRtf.h"
#include "Serial.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

long PeakRssKiB()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One line as the trace writes a received frame: the time stamp, a TAB, the bytes.
const char* const Marker = "@@@@@@@@@";

// The writer's bytes for one line with a marker where the line number goes, the header, and
// whether a line comes out as header + ... + "\par\r\n" per paragraph.
struct TTemplate {
    QByteArray Header;
    std::string Before, After;   // the line's bytes around the marker, "\par\r\n" included
};

TTemplate MakeTemplate()
{
    TLogItemList items;
    AppendText(items, QStringLiteral("14:03:07.180: "), 10, 0, 0);
    items.push_back(TLogItem::MakeTab(false, 0));
    AppendText(items,
               QStringLiteral("<- [01h] [03h] [04h] [00h] [2Ah] [00h] [07h] [3Bh] [F3h] ") + QLatin1String(Marker), 11,
               -1, 0);
    AppendText(items, QStringLiteral("next"), 10, 0, 0);   // so the line ends with its \par
    const TLogStyleSheet sheet = RVStyle1Sheet();
    LogRtf::TStreamWriter writer(sheet);
    TTemplate t;
    t.Header = writer.Header();
    QByteArray body;
    writer.Add(body, items);
    const qsizetype next = body.indexOf("\\pard", 5);
    const std::string line = body.left(next).toStdString();
    const std::size_t at = line.find(Marker);
    t.Before = line.substr(0, at);
    t.After = line.substr(at + std::strlen(Marker));
    return t;
}

// Writes lines [first, last) as one document of our form.
bool WriteDocument(const QString& path, const TTemplate& t, qint64 first, qint64 last)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(t.Header);
    std::string block;
    block.reserve(8 << 20);
    char number[32];
    for (qint64 i = first; i < last; ++i) {
        block += t.Before;
        block.append(number, std::size_t(std::snprintf(number, sizeof number, "%09lld", static_cast<long long>(i))));
        if (i + 1 == last)
            block += t.After.substr(0, t.After.size() - 6);   // the last paragraph has no \par
        else
            block += t.After;
        if (block.size() > (7u << 20)) {
            f.write(block.data(), qint64(block.size()));
            block.clear();
        }
    }
    block += "}\r\n";
    f.write(block.data(), qint64(block.size()));
    return f.error() == QFile::NoError;
}

// The history of lines in archives of about 32 MiB and a current file, as the console leaves it.
qint64 WriteHistory(const QString& folder, qint64 lines)
{
    const TTemplate t = MakeTemplate();
    const qint64 perLine = qint64(t.Before.size() + 9 + t.After.size());
    const qint64 perFile = (qint64(32) << 20) / perLine;
    QDir().mkpath(folder);
    qint64 seq = 1, bytes = 0;
    for (qint64 first = 0; first < lines; first += perFile, ++seq) {
        const qint64 last = std::min(lines, first + perFile);
        const QString name = last == lines
                                 ? QStringLiteral("HVWRCHK-MB.rtf")
                                 : QStringLiteral("HVWRCHK-MB-20261231-000000-%1.rtf").arg(seq, 6, 10, QChar(u'0'));
        if (!WriteDocument(folder + u'/' + name, t, first, last))
            return -1;
        bytes += QFileInfo(folder + u'/' + name).size();
    }
    return bytes;
}

void UseProfile(const QString& profile)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(profile + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile + QStringLiteral("/data")));
}

void Name()
{
    QCoreApplication::setOrganizationName(QStringLiteral("HALVARD"));
    QCoreApplication::setApplicationName(QStringLiteral("WRCHK"));
}

// The child: start, restore, optionally save, close; one line of figures.
int Child(int argc, char** argv, QElapsedTimer& sinceStart)
{
    const QString profile = QString::fromLocal8Bit(argv[2]);
    const QString save = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    UseProfile(profile);
    QApplication app(argc, argv);
    Name();
    TReg reg;
    reg.Path = RegistryPath;
    reg.WriteString(SetupSection, QStringLiteral("ClearLog"), QStringLiteral("0"));
    auto* w = new TSerialSetup;
    w->show();
    QCoreApplication::processEvents();
    const double startS = sinceStart.nsecsElapsed() / 1e9;
    const long startRss = PeakRssKiB();
    double saveS = 0;
    long saveRss = 0;
    if (!save.isEmpty()) {
        QElapsedTimer t;
        t.start();
        const QString target = profile + QStringLiteral("/saved.") + save;
        const bool ok = save == QLatin1String("txt") ? w->SaveLogText(target) : w->SaveLogRTF(target);
        saveS = t.nsecsElapsed() / 1e9;
        saveRss = PeakRssKiB();
        std::printf("SAVE %d %.3f %lld %ld\n", ok, saveS, static_cast<long long>(QFileInfo(target).size()), saveRss);
        QFile::remove(target);
    }
    QElapsedTimer t;
    t.start();
    w->close();
    delete w;
    const double closeS = t.nsecsElapsed() / 1e9;
    std::printf("RUN %.3f %.3f %ld %ld %d\n", startS, closeS, startRss, PeakRssKiB(), 0);
    return 0;
}

struct TFigures {
    bool Ok = false;
    double StartS = 0, CloseS = 0, SaveS = 0;
    long StartRss = 0, PeakRss = 0, SaveRss = 0;
    qint64 SavedBytes = 0;
};

TFigures RunChild(const QString& profile, const QString& save = QString())
{
    QProcess p;
    QStringList args{QStringLiteral("--child"), profile};
    if (!save.isEmpty())
        args << save;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    TFigures f;
    if (!p.waitForFinished(600000))
        return f;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> v = line.split(' ');
        if (v[0] == "RUN" && v.size() >= 5) {
            f.Ok = true;
            f.StartS = v[1].toDouble();
            f.CloseS = v[2].toDouble();
            f.StartRss = v[3].toLong();
            f.PeakRss = v[4].toLong();
        } else if (v[0] == "SAVE" && v.size() >= 5) {
            f.Ok = f.Ok || v[1] == "1";
            f.SaveS = v[2].toDouble();
            f.SavedBytes = v[3].toLongLong();
            f.SaveRss = v[4].toLong();
        }
    }
    return f;
}

}   // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return Child(argc, argv, sinceStart);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication app(argc, argv);
    QList<int> millions;
    for (int i = 1; i < argc; ++i)
        millions << std::atoi(argv[i]);
    if (millions.isEmpty())
        millions = {1, 5, 20};
    std::printf("kept log, real window offscreen; each figure from a fresh process (peak = largest resident size)\n");
    std::printf("%9s %9s %8s %8s %9s %9s\n", "lines", "history", "start s", "close s", "start MB", "peak MB");
    long firstPeak = 0, lastPeak = 0;
    for (int m : millions) {
        QTemporaryDir profile(QDir::tempPath() + QStringLiteral("/wc-kept-bench-XXXXXX"));
        const QString data = profile.path() + QStringLiteral("/data/HALVARD/WRCHK");
        const qint64 lines = qint64(m) * 1000000;
        QElapsedTimer g;
        g.start();
        const qint64 bytes = WriteHistory(data, lines);
        if (bytes < 0) {
            std::printf("%9lld cannot write the history\n", static_cast<long long>(lines));
            return 1;
        }
        // Two runs: the first pays for a cold page cache as a first start after boot would.
        RunChild(profile.path());
        const TFigures f = RunChild(profile.path());
        if (!f.Ok) {
            std::printf("%9lld the console did not run\n", static_cast<long long>(lines));
            return 1;
        }
        std::printf("%9lld %7.0f MB %8.3f %8.3f %9.1f %9.1f   (history written in %.1f s)\n",
                    static_cast<long long>(lines), bytes / 1e6, f.StartS, f.CloseS, f.StartRss / 1024.0,
                    f.PeakRss / 1024.0, g.nsecsElapsed() / 1e9);
        if (firstPeak == 0)
            firstPeak = f.PeakRss;
        lastPeak = f.PeakRss;
        if (m == millions.last()) {
            for (const char* form : {"rtf", "txt"}) {
                const TFigures s = RunChild(profile.path(), QString::fromLatin1(form));
                std::printf("Save Log as %s of %lld lines: %.1f s, %.0f lines/s, %.0f MB written, peak %.1f MB\n", form,
                            static_cast<long long>(lines), s.SaveS, s.SaveS > 0 ? lines / s.SaveS : 0.0,
                            s.SavedBytes / 1e6, s.SaveRss / 1024.0);
            }
        }
    }
    if (millions.size() > 1)
        std::printf("peak memory, longest against shortest history: %.2fx\n", double(lastPeak) / double(firstPeak));
    return 0;
}
