// Figures for the log document: AddLine throughput and memory with the view attached and
// trimming, SaveRTF and LoadRTF of a million lines against pandoc reading the same file, and
// the view's first paint and scroll to the end over a million loaded items. Printed, not judged.
#include "HvsRichViewLog.h"
#include "HvsRtf.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

static long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

static QString Line(int i)
{
    return QStringLiteral("14:03:07.%1: -> [01h] [03h] [00h] [00h] [00h] [02h] [C4h] [0Bh] ")
        .arg(i % 1000, 3, 10, QChar(u'0'));
}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const int million = argc > 1 ? std::atoi(argv[1]) : 1000000;

    THvsLogView view;
    view.resize(900, 600);
    view.show();
    app.processEvents();
    THvsRichViewLog log;
    log.Init(&view, 999, dir.filePath("HVWRCHK-MB.rvf"));

    QElapsedTimer t;
    t.start();
    long rss10k = 0;
    for (int i = 0; i < million; ++i) {
        log.AddLine(Line(i), i % 2 ? lsCourierBlack : lsCourierBlue);
        if (i % 1000 == 999)
            app.processEvents();   // paints, as the console's run loop would
        if (i == 9999)
            rss10k = RssKiB();
    }
    const double addSecs = t.nsecsElapsed() / 1e9;
    const long rss1m = RssKiB();
    std::printf("AddLine (view attached, trimming): %d lines in %.2f s = %.0f lines/s (goal >= 50000)\n", million,
                addSecs, million / addSecs);
    std::printf("memory: %.1f MB after 10,000 lines, %.1f MB after %d lines, growth %.1f MB (goal <= 10)\n",
                rss10k / 1024.0, rss1m / 1024.0, million, (rss1m - rss10k) / 1024.0);
    std::printf("overflow file: %.1f MB\n", QFileInfo(dir.filePath("HVWRCHK-MB.rvf")).size() / 1e6);

    const QString rtf = dir.filePath("HVWRCHK-MB.rtf");
    t.restart();
    const bool saved = log.SaveRTF(rtf, false);
    const double saveSecs = t.nsecsElapsed() / 1e9;
    std::printf("SaveRTF of %d lines: %.2f s (%s, %.1f MB) (goal <= 3 s)\n", million, saveSecs, saved ? "ok" : "FAILED",
                QFileInfo(rtf).size() / 1e6);

    t.restart();
    const bool loaded = log.LoadRTF(rtf);
    const double loadSecs = t.nsecsElapsed() / 1e9;
    std::printf("LoadRTF into the view: %.2f s, %d items (%s) (goal <= 3 s)\n", loadSecs, log.LineCount(),
                loaded ? "ok" : "FAILED");

    // The view over a million items: first paint, then the end.
    t.restart();
    view.viewport()->repaint();
    const double paintMs = t.nsecsElapsed() / 1e6;
    t.restart();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    view.viewport()->repaint();
    const double endMs = t.nsecsElapsed() / 1e6;
    t.restart();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    view.viewport()->repaint();
    const double midMs = t.nsecsElapsed() / 1e6;
    std::printf(
        "view with %d items: first paint %.1f ms, scroll to end and paint %.1f ms, to the middle %.1f ms (goal <= 100 ms)\n",
        view.ItemCount(), paintMs, endMs, midMs);

    // pandoc needs over 10 GB and minutes for the million-line file, so the anchor is a
    // 100,000-line file of the same log, read by both in this run.
    const QString pandoc = QStandardPaths::findExecutable("pandoc");
    if (!pandoc.isEmpty()) {
        const int anchorLines = std::min(100000, view.ItemCount());
        const QString anchor = dir.filePath("anchor.rtf");
        {
            QFile f(anchor);
            f.open(QIODevice::WriteOnly);
            f.write(LogRtf::Write(view.CopyItems(0, anchorLines), view.Style()));
        }
        t.restart();
        log.LoadRTF(anchor);
        const double oursSecs = t.nsecsElapsed() / 1e9;
        QProcess p;
        t.restart();
        p.start(pandoc, {"-f", "rtf", "-t", "plain", "-o", dir.filePath("pandoc.txt"), anchor});
        const bool done = p.waitForFinished(300000);
        const double pandocSecs = t.nsecsElapsed() / 1e9;
        if (done && p.exitCode() == 0)
            std::printf("anchor, %d lines: LoadRTF %.3f s, pandoc %.2f s, ratio LoadRTF/pandoc %.4f\n", anchorLines,
                        oursSecs, pandocSecs, oursSecs / pandocSecs);
        else {
            p.kill();
            p.waitForFinished();
            std::printf("pandoc did not finish within 300 s\n");
        }
    } else {
        std::printf("pandoc not installed: no anchor ratio\n");
    }
    log.Release();
    return 0;
}
