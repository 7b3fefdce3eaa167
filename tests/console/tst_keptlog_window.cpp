// The kept log through the real window: a long history restored without loading it whole, Save
// Log cancelled from its progress, a damaged or linked kept log at start, the log folder opened
// from the File menu, and two running copies on one profile closing in either order.
#include "ConsoleFixture.h"
#include "HvsLogFiles.h"
#include "HvsRtf.h"
#include "HvsShell.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cstdio>

using namespace consolefixture;

namespace {

// Runs the real console window against prepared log files and compares what the window shows with
// what is on disk. The usual path is to store a setting, write a kept log, open the window, read
// its paragraphs, close it and read the files back. The order counts, since the closing line
// reaches the file at the close. The two-copies case starts this same program twice more; main
// passes those processes to CopyChild, and parent and children signal each other through ready-
// and close- files in a shared profile folder.
QString HistoryLine(int i) { return QStringLiteral("history line %1").arg(i); }

// A file that cannot be opened gives an empty array, the same as an empty file, so callers compare
// against content they know is not empty.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed check in here records the failure but returns from this helper alone; the calling test
// carries on with its next line.
void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

QByteArray HistoryRtf(int lines)
{
    TLogItemList items;
    for (int i = 0; i < lines; ++i)
        AppendText(items, HistoryLine(i), lsCourierBlack, 0, 0);
    return LogRtf::Write(items, RVStyle1Sheet());
}

// The paragraphs of every RTF file of a folder, file by file.
QStringList RtfParagraphs(const QString& path)
{
    TLogItemList items;
    TLogStyleSheet sheet = RVStyle1Sheet();
    LogRtf::Read(ReadAll(path), items, sheet);
    return PlainText(items).split(u'\n');
}

}   // namespace

// The init slot clears the profile before each case, so a case has to store its settings and write
// its log file itself, and must do so before it calls OpenWindow.
class TestKeptLogWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { NameApplication(); }
    void init() { ClearProfile(); }

    // The window may hold no more than 999 lines, while Save Log and the kept file must still
    // carry the whole history of 100000. The counts are therefore checked in three places: the
    // window, the saved file and the log on disk.
    void longHistoryRestoresItsNewestLines()
    {
        Store(QStringLiteral("ClearLog"), QStringLiteral("0"));
        WriteAll(LogFilePath(), HistoryRtf(100000));
        auto w = OpenWindow();
        const QStringList lines = LogParagraphs(*w);
        QVERIFY(w->Log.LineCount() <= 999);
        // Searches backwards for this run's start line; the paragraph just before it must be the
        // newest line of the history. The check for start > 0 covers a start line that was not
        // found (-1) and keeps lines[start - 1] within the list.
        int start = int(lines.size()) - 1;
        while (start >= 0 && !lines[start].startsWith(QStringLiteral("Start Program: ")))
            --start;
        QVERIFY2(start > 0, qPrintable(lines.mid(0, 5).join(u'\n') + "..." + lines.mid(lines.size() - 8).join(u'\n')));
        QCOMPARE(lines[start - 1], HistoryLine(99999));
        QCOMPARE(w->LineCounter->text(), QStringLiteral("Lines: %1").arg(w->Log.LineCount()));

        // Save Log shows its progress; Cancel leaves no file and asks nothing.
        const QString target = Folders::DataFolder() + QStringLiteral("/../saved-log.rtf");
        // A file left by an earlier run would make the later check that Cancel leaves no file fail
        // for the wrong reason.
        QFile::remove(target);
        Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest&) { return Dialogs::SaveAnswer{true, target, 1}; });
        QStringList shown;
        Dialogs::SetMessageAnswerer([&](const Dialogs::Message& m) {
            shown << m.Text;
            return int(Dialogs::mrOk);
        });
        // With no delay the progress dialog appears even if the save is quick, so the timer below
        // has something to cancel.
        w->SaveProgressDelayMs = 0;
        bool cancelled = false;
        QTimer cancel;
        connect(&cancel, &QTimer::timeout, w.get(), [&] {
            // The timer gets its turn while SaveButtonClick is still running, because the save
            // lets events through. The flag keeps a later tick from cancelling a second time.
            if (auto* p = w->findChild<QProgressDialog*>(QStringLiteral("SaveLogProgress")); p && !cancelled) {
                p->cancel();
                cancelled = true;
            }
        });
        cancel.start(0);
        w->SaveButtonClick();
        cancel.stop();
        QVERIFY(cancelled);
        QVERIFY(!QFile::exists(target));
        QVERIFY(shown.isEmpty());

        w->SaveButtonClick();   // to the end this time
        const QStringList saved = RtfParagraphs(target);
        QCOMPARE(saved.first(), HistoryLine(0));
        QCOMPARE(saved.count(HistoryLine(99999)), 1);
        // The 100000 lines of history plus the lines this run has logged itself.
        QVERIFY(saved.size() > 100000);
        QFile::remove(target);
        Dialogs::SetSaveAnswerer(nullptr);
        CloseWindow(w);

        // The history on disk: every line once, then this run's end.
        const QStringList kept = RtfParagraphs(LogFilePath());
        QCOMPARE(kept.first(), HistoryLine(0));
        QCOMPARE(kept.count(HistoryLine(99999)), 1);
        QCOMPARE(kept.count(HistoryLine(50000)), 1);
        // The text ends with a line break, so the split leaves an empty last element: "a\nb\n"
        // gives three parts, and the one at size - 2 is "b", the last real line.
        QVERIFY(kept[kept.size() - 2].startsWith(QStringLiteral("End Program: ")));
    }

    void damagedKeptLogIsMovedAside()
    {
        Store(QStringLiteral("ClearLog"), QStringLiteral("0"));
        QByteArray damaged = HistoryRtf(500);
        // Two closing braces in the middle end the RTF group early, so the reader meets the end of
        // the document with half of the lines still to come.
        damaged.insert(damaged.size() / 2, "}}");
        WriteAll(LogFilePath(), damaged);
        auto w = OpenWindow();
        const QStringList lines = LogParagraphs(*w);
        const QStringList errors = lines.filter(
            QStringLiteral("Error > The kept log HVWRCHK-MB.rtf did not read whole"));
        QCOMPARE(errors.size(), 1);
        const QStringList aside = QDir(Folders::DataFolder()).entryList({QStringLiteral("HVWRCHK-MB-damaged-*.rtf")});
        QCOMPARE(aside.size(), 1);
        // The error line has to name the very file that was set aside, so that the user can find
        // it.
        QVERIFY2(errors[0].contains(aside[0]), qPrintable(errors[0]));
        QVERIFY(lines[lines.size() - 2].startsWith(QStringLiteral("Start Program: ")));
        CloseWindow(w);
        // The file set aside must match the damaged one byte for byte, while a fresh log under the
        // usual name takes this run's lines.
        QCOMPARE(ReadAll(Folders::DataFolder() + u'/' + aside[0]), damaged);
        QVERIFY(ReadAll(LogFilePath()).contains("End Program: "));
    }

    void linkedKeptLogIsNotFollowed()
    {
        Store(QStringLiteral("ClearLog"), QStringLiteral("0"));
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("elsewhere.rtf"));
        const QByteArray before = HistoryRtf(3);
        WriteAll(target, before);
        // QFile::link takes the existing file first and the place of the new link second. It fails
        // if that place is taken, so no kept log may exist there yet.
        QVERIFY(QFile::link(target, LogFilePath()));
        auto w = OpenWindow();
        const QStringList lines = LogParagraphs(*w);
        QCOMPARE(lines.filter(QStringLiteral("Error > The kept log HVWRCHK-MB.rtf is a symbolic link")).size(), 1);
        QVERIFY(lines.filter(HistoryLine(0)).isEmpty());
        CloseWindow(w);
        QCOMPARE(ReadAll(target), before);
        // This run's lines are on disk, in the data folder.
        QStringList all;
        // The pattern also finds logs written under a variant of the usual name. The Kind test
        // drops the link itself, which QDir::Files would list and whose target would otherwise be
        // read as if it were this run's log.
        for (const QString& f : QDir(Folders::DataFolder()).entryList({QStringLiteral("HVWRCHK-MB*.rtf")}, QDir::Files))
            if (LogFiles::Kind(Folders::DataFolder() + u'/' + f) == LogFiles::TKind::File)
                all << RtfParagraphs(Folders::DataFolder() + u'/' + f);
        QCOMPARE(all.filter(QStringLiteral("End Program: ")).size(), 1);
    }

    void noDataFolderIsSaid()
    {
        // The data folder's place taken by a file: nothing can be kept, and the log says so once.
        const QByteArray home = qgetenv("XDG_DATA_HOME");
        QTemporaryDir scratch;
        const QString blocked = scratch.filePath(QStringLiteral("data"));
        WriteAll(blocked, "not a folder");
        // The data path now starts at a plain file, so no folder can be created beneath it
        // whatever the user's rights are.
        qputenv("XDG_DATA_HOME", blocked.toUtf8());
        auto w = OpenWindow();
        const QStringList lines = LogParagraphs(*w);
        CloseWindow(w);
        // Put back before the checks, because a failing QCOMPARE returns at once and would leave
        // the variable changed for the cases that follow.
        qputenv("XDG_DATA_HOME", home);
        QCOMPARE(lines.filter(QStringLiteral("Error > There is no data folder for the log")).size(), 1);
        QCOMPARE(ReadAll(blocked), QByteArray("not a folder"));
    }

    void linkedDataFolderIsSaid()
    {
        // The data folder a symbolic link: never followed, and the log says what it is and where it points.
        const QByteArray home = qgetenv("XDG_DATA_HOME");
        QTemporaryDir scratch;
        const QString elsewhere = scratch.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        qputenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toUtf8());
        // Asked for after the variable is set, since QStandardPaths works the location out from
        // XDG_DATA_HOME.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        // Makes the parent folders and stops there; the last part of the path has to stay free for
        // the link.
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
        QVERIFY(QFile::link(elsewhere, folder));
        auto w = OpenWindow();
        const QStringList lines = LogParagraphs(*w);
        CloseWindow(w);
        qputenv("XDG_DATA_HOME", home);
        const QString said = QStringLiteral("Error > There is no data folder for the log (%1 is a symbolic link to %2, "
                                            "which is not followed): ")
                                 .arg(QDir::toNativeSeparators(folder), elsewhere);
        QVERIFY2(lines.filter(said).size() == 1, qPrintable(lines.join(u'\n')));
        // Hidden entries are listed too, so that not even a lock or temporary dot file written
        // through the link goes unnoticed.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void linkedSettingsFileIsSaid()
    {
        // The settings file a dotfile manager's link: written through, target made private, said once.
        Store(QStringLiteral("ClearLog"), QStringLiteral("0"));
        QTemporaryDir dotfiles;
        const QString target = dotfiles.filePath(QStringLiteral("WRCHK.conf"));
        // The Store call above makes sure there is a settings file to move; the link then takes
        // its old place.
        QVERIFY(QFile::rename(SettingsFile(), target));
        QVERIFY(
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::link(target, SettingsFile()));
        auto w = OpenWindow();
        const QStringList lines = LogParagraphs(*w);
        CloseWindow(w);
        const QStringList said = lines.filter(QStringLiteral("is a symbolic link to %1").arg(target));
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].contains(QStringLiteral("was made readable by you only (mode 0600, was 0644)")),
                 qPrintable(said[0]));
        QVERIFY(QFileInfo(SettingsFile()).isSymLink());
        // Qt reports the owner's rights a second time as the User flags when the current user owns
        // the file, so these four flags together mean mode 0600.
        QCOMPARE(QFile::permissions(target), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(Stored(QStringLiteral("ClearLog")), QStringLiteral("0"));
        // The profile as the other cases expect it.
        QVERIFY(QFile::remove(SettingsFile()));
        QVERIFY(QFile::copy(target, SettingsFile()));
    }

    void openLogFolderFromTheFileMenu()
    {
        QStringList opened;
        // Takes the place of the desktop's opener, so no file manager starts; the URL is recorded
        // and success reported.
        Shell::SetOpener([&](const QString& url) {
            opened << url;
            return true;
        });
        auto w = OpenWindow();
        w->OpenLogFolder->trigger();
        // The opener refers to a local list, so it is removed before this method can return.
        Shell::SetOpener(nullptr);
        QCOMPARE(opened, QStringList{QUrl::fromLocalFile(Folders::DataFolder()).toString()});
        CloseWindow(w);
    }

    void twoCopiesKeepBothHistories_data()
    {
        QTest::addColumn<bool>("firstClosesFirst");
        QTest::newRow("first copy closes first") << true;
        QTest::newRow("second copy closes first") << false;
    }

    void twoCopiesKeepBothHistories()
    {
        QFETCH(bool, firstClosesFirst);
        QTemporaryDir profile;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both children get the same config and data folders and so compete for one log; the
        // offscreen platform lets them run without a display.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), profile.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        constexpr int Lines = 3000;   // enough for trims into each copy's overflow file
        QProcess copies[2];
        const char* tags[2] = {"first", "second"};
        for (int c = 0; c < 2; ++c) {
            copies[c].setProcessEnvironment(env);
            // Four arguments and the program's name make argc 5, which is what main looks for.
            copies[c].start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--copy-child"), profile.path(), QString::fromLatin1(tags[c]),
                             QString::number(Lines)});
            QVERIFY(copies[c].waitForStarted(60000));
            // Waiting inside the loop means the second copy starts once the first is running and
            // has its log, so it is the second that must fall back to the copy1 file. Reading
            // standard output uses it up, and READY could arrive split over two reads; the ready
            // file stays and settles such a case.
            QTRY_VERIFY_WITH_TIMEOUT(copies[c].readAllStandardOutput().contains("READY") ||
                                         QFile::exists(profile.filePath(QStringLiteral("ready-") + tags[c])),
                                     120000);
        }
        // With firstClosesFirst true this gives {0, 1}, otherwise {1, 0}.
        const int order[2] = {firstClosesFirst ? 0 : 1, firstClosesFirst ? 1 : 0};
        for (int c : order) {
            WriteAll(profile.filePath(QStringLiteral("close-") + tags[c]), "close");
            // The next close file is written after this process has ended, so the closing order is
            // certain.
            QVERIFY(copies[c].waitForFinished(120000));
            QCOMPARE(copies[c].exitCode(), 0);
        }
        // Put together by hand, since Folders::DataFolder() in this process follows its own
        // environment and not the children's.
        const QString data = profile.filePath(QStringLiteral("data/HALVARD/WRCHK"));
        QStringList all;
        for (const QString& f : QDir(data).entryList({QStringLiteral("HVWRCHK-MB*.rtf")}, QDir::Files))
            all << RtfParagraphs(data + u'/' + f);
        for (const char* tag : tags)
            for (int i = 0; i < Lines; ++i)
                QVERIFY2(all.count(QStringLiteral("%1 line %2").arg(QLatin1String(tag)).arg(i)) == 1,
                         qPrintable(QStringLiteral("%1 line %2: %3 times in %4")
                                        .arg(QLatin1String(tag))
                                        .arg(i)
                                        .arg(all.count(QStringLiteral("%1 line %2").arg(QLatin1String(tag)).arg(i)))
                                        .arg(QDir(data).entryList(QDir::Files).join(' ')) +
                                    all.mid(0, 6).join(u'|')));
        QCOMPARE(all.filter(QStringLiteral("End Program: ")).size(), 2);
        QVERIFY(QFile::exists(data + QStringLiteral("/HVWRCHK-MB.rtf")));
        QVERIFY(QFile::exists(data + QStringLiteral("/HVWRCHK-MB-copy1.rtf")));
        // The second copy says once, in its own file, why it is not writing to the usual log.
        QVERIFY(RtfParagraphs(data + QStringLiteral("/HVWRCHK-MB-copy1.rtf"))
                    .filter(QStringLiteral("Another copy of the console holds this profile's log"))
                    .size() == 1);
    }
};

// A copy of the console on the profile of the environment: logs its lines, says it is ready,
// and closes when its close file appears.
static int CopyChild(int argc, char** argv)
{
    // The fixture points this process at a scratch profile of its own; the copies share the test's.
    const QString profile = QString::fromLocal8Bit(argv[2]);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(profile + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile + QStringLiteral("/data")));
    TWirecheckApplication app(argc, argv);
    NameApplication();
    const QString tag = QString::fromLocal8Bit(argv[3]);
    const int lines = QByteArray(argv[4]).toInt();
    // Nobody is there to answer a dialog in the child; without these two answerers an unexpected
    // one would hold it up until the parent's wait runs out.
    Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrCancel); });
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    auto* w = new TSerialSetup;
    w->show();
    QCoreApplication::processEvents();
    for (int i = 0; i < lines; ++i)
        w->LogLine(QStringLiteral("%1 line %2").arg(tag).arg(i), lsCourierBlack, false);
    QFile ready(profile + QStringLiteral("/ready-") + tag);
    ready.open(QIODevice::WriteOnly);
    ready.close();
    std::printf("READY\n");
    // Output to a pipe is buffered, so without the flush READY could sit in the child until it
    // exits.
    std::fflush(stdout);
    QTimer poll;
    // The parent asks for the close through a file, checked every 20 ms. Closing the window lets
    // the event loop end, and the child's exit code comes from there.
    QObject::connect(&poll, &QTimer::timeout, w, [w, profile, tag] {
        if (QFile::exists(profile + QStringLiteral("/close-") + tag))
            w->close();
    });
    poll.start(20);
    const int rc = app.exec();
    // The window is deleted while the application object still exists, as Qt requires of widgets.
    delete w;
    return rc;
}

int main(int argc, char** argv)
{
    // Decided before QApplication is built, because CopyChild makes its own application object and
    // a process may have just one.
    if (argc == 5 && qstrcmp(argv[1], "--copy-child") == 0)
        return CopyChild(argc, argv);
    QApplication app(argc, argv);
    TestKeptLogWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keptlog_window.moc"
