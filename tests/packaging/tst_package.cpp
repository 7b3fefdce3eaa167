// The Debian package as a user installs it: cpack makes the .deb from this build, dpkg unpacks it
// into a scratch root, and the tree, the desktop files, the installation defaults and the installed
// program itself are checked there, with no installation on the machine.
#include "HvsUpdateServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

namespace {

// The update settings are asked for under this path. The tests below meet the same settings as the
// group WIRECHK in HALVARD/WRCHK.conf.
const QString RegistryPath = QStringLiteral("SOFTWARE\\HALVARD\\WRCHK\\WIRECHK");
// Ten minutes for cpack alone; the tools run after it get ToolTimeoutMs, two minutes, unless a
// caller says otherwise.
constexpr int PackageTimeoutMs = 600'000;
constexpr int ToolTimeoutMs = 120'000;

// The outcome of one tool run. The initial values describe a tool that did not start, so a test
// that looks only at ExitCode == 0 still fails in that case.
struct Run {
    bool Started = false;
    bool Finished = false;
    // Stays -1 for a tool that did not start, and is set to -1 for one that crashed or was killed
    // after the timeout. Finished tells a timeout from a crash.
    int ExitCode = -1;
    QString Output;
};

// Runs a tool to its end and blocks meanwhile. The start and the run are timed separately: with
// the default, a call can wait two minutes for the start and two more for the end, then ten
// seconds for a killed process to go.
Run RunTool(const QString& program, const QStringList& args, const QString& workDir = QString(),
            int timeoutMs = ToolTimeoutMs, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    Run r;
    QProcess p;
    // Standard error joins standard output, so that a failed check can print the tool's own
    // complaint and a usage text is found on whichever stream it was written to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    r.Started = p.waitForStarted(ToolTimeoutMs);
    // No process means no output to read: the caller gets Started false, ExitCode -1 and an empty
    // Output.
    if (!r.Started)
        return r;
    r.Finished = p.waitForFinished(timeoutMs);
    // Only the timeout leads here. The second wait lets the killed process be reaped before its
    // status and its partial output are read below.
    if (!r.Finished) {
        p.kill();
        p.waitForFinished(10'000);
    }
    // exitCode() means something only after a normal exit, so a crash or a kill must not pass its
    // value on.
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Output = QString::fromLocal8Bit(p.readAll());
    return r;
}

// Gives an empty string for a file that cannot be opened as well as for an empty one. The callers
// compare the text or look for something in it, so a missing file shows up as a failed check
// there. The bytes are read without line end translation.
QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Looks along PATH. The tests use it to skip, not fail, on a machine without an optional tool.
bool HaveTool(const QString& name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

}   // namespace

// Qt Test runs the slots in the order they are declared here, with initTestCase first. That one
// fills m_deb and m_root, and the tests that use the package skip when the one they need is empty.
class tst_Package : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installedTree_data();
    void installedTree();
    void controlFields();
    void dependsCoverRuntimeLibraries();
    void desktopEntry();
    void metainfo();
    void helpLinksResolve();
    void installationDefaults();
    void defaultsAreAConffile();
    void installedToolsRun_data();
    void installedToolsRun();
    void installedProgramFindsItsHelp();

private:
    // Takes a path without a leading slash. With an empty m_root the result would be a path on the
    // machine itself, such as /usr/bin/wirecheck, which is why a test must check m_root before it
    // calls this.
    QString Root(const QString& relative = QString()) const { return m_root + QLatin1Char('/') + relative; }

    // Holds everything the tests write: the package, both roots, the profiles and the probe's
    // report. The folder is removed with the test object.
    QTemporaryDir m_scratch;
    // Full path of the built package; empty until cpack has succeeded and exactly one file was
    // found.
    QString m_deb;
    // Canonical path of the tree unpacked with dpkg -x, without a trailing slash.
    QString m_root;
};

// Builds the package and unpacks it once for all tests. The environment is changed before any
// settings object exists or any tool is started, so both see the scratch profile.
void tst_Package::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    // Nothing of the test process itself may read or write the real profile.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_scratch.filePath(QStringLiteral("self/config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_scratch.filePath(QStringLiteral("self/data"))));
    if (!HaveTool(QStringLiteral("cpack")) || !HaveTool(QStringLiteral("dpkg")))
        QSKIP("cpack and dpkg are needed to build and unpack the package");

    const QString out = m_scratch.filePath(QStringLiteral("cpack"));
    // cpack takes its configuration from the folder it runs in, hence the build folder as working
    // directory. The -B option sends the result to the scratch folder, so that packages left in
    // the build tree cannot be mistaken for this one.
    const Run pack = RunTool(QStringLiteral("cpack"),
                             {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out},
                             QStringLiteral(WIRECHECK_BINARY_DIR), PackageTimeoutMs);
    QVERIFY2(pack.Finished && pack.ExitCode == 0, qPrintable(pack.Output));
    const QStringList debs = QDir(out).entryList({QStringLiteral("wirecheck_*.deb")}, QDir::Files);
    // More than one match would leave open which package is being tested.
    QCOMPARE(debs.size(), 1);
    m_deb = out + QLatin1Char('/') + debs.first();

    // canonicalPath() gives an empty string for a folder that does not exist, so the folder is
    // made and the question asked again. The path must be free of symbolic links because
    // installedProgramFindsItsHelp compares it with a path that the running program reports.
    m_root = QDir(m_scratch.filePath(QStringLiteral("root"))).canonicalPath();
    if (m_root.isEmpty()) {
        QVERIFY(QDir().mkpath(m_scratch.filePath(QStringLiteral("root"))));
        m_root = QDir(m_scratch.filePath(QStringLiteral("root"))).canonicalPath();
    }
    // With -x dpkg only unpacks the files: no maintainer script runs, no package database is
    // touched, and root rights are not needed.
    const Run unpack = RunTool(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, m_root});
    QVERIFY2(unpack.Finished && unpack.ExitCode == 0, qPrintable(unpack.Output));
}

// One row for each file, named after its path, so a failure names the missing file. The paths have
// no leading slash because Root() adds it.
void tst_Package::installedTree_data()
{
    QTest::addColumn<QString>("path");
    const char* paths[] = {
        "usr/bin/wirecheck",
        "usr/bin/wirecheck-device",
        "usr/bin/wirecheck-cli",
        "usr/share/applications/example.halvard.Wirecheck.desktop",
        "usr/share/metainfo/example.halvard.Wirecheck.metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/example.halvard.Wirecheck.svg",
        "usr/share/icons/hicolor/16x16/apps/example.halvard.Wirecheck.png",
        "usr/share/icons/hicolor/32x32/apps/example.halvard.Wirecheck.png",
        "usr/share/icons/hicolor/48x48/apps/example.halvard.Wirecheck.png",
        "usr/share/icons/hicolor/64x64/apps/example.halvard.Wirecheck.png",
        "usr/share/icons/hicolor/128x128/apps/example.halvard.Wirecheck.png",
        "usr/share/icons/hicolor/256x256/apps/example.halvard.Wirecheck.png",
        "usr/share/doc/wirecheck/WORKSPACE.md",
        "usr/share/doc/wirecheck/PROFILE.md",
        "usr/share/doc/wirecheck/CONTROL-FILE.md",
        "usr/share/wirecheck/help/WRCHK_MB/HLP_CONTENTS.htm",
        "usr/share/wirecheck/help/WRCHK_MB/SERIAL_PORTS.htm",
        "etc/xdg/HALVARD/WRCHK.conf",
    };
    for (const char* p : paths)
        QTest::newRow(p) << QString::fromLatin1(p);
}

void tst_Package::installedTree()
{
    if (m_root.isEmpty())
        QSKIP("no package");
    QFETCH(QString, path);
    // QFileInfo follows symbolic links, so a link whose target was not packaged counts as missing.
    const QFileInfo info(Root(path));
    QVERIFY2(info.exists(), qPrintable(path));
    QVERIFY2(info.size() > 0, qPrintable(path));
    if (path.startsWith(QStringLiteral("usr/bin/")))
        QVERIFY2(info.isExecutable(), qPrintable(path));
}

void tst_Package::controlFields()
{
    if (m_deb.isEmpty())
        QSKIP("no package");
    // Asked for several fields, dpkg-deb prints each as "Name: value"; asked for one, as in the
    // next test, it prints the bare value.
    const Run r = RunTool(QStringLiteral("dpkg-deb"),
                          {QStringLiteral("-f"), m_deb, QStringLiteral("Package"), QStringLiteral("Version")});
    QCOMPARE(r.ExitCode, 0);
    QVERIFY2(r.Output.contains(QStringLiteral("Package: wirecheck")), qPrintable(r.Output));
    // The version macro is a string literal that the compiler joins to the text before it. As this
    // is a search and not a comparison, a package revision after the version is accepted.
    QVERIFY2(r.Output.contains(QStringLiteral("Version: " WIRECHECK_VERSION)), qPrintable(r.Output));
}

// Every shared library the installed programs load comes from a package the .deb depends on,
// so `apt install ./wirecheck_*.deb` brings all of them.
void tst_Package::dependsCoverRuntimeLibraries()
{
    if (m_deb.isEmpty())
        QSKIP("no package");
    if (!HaveTool(QStringLiteral("ldd")) || !HaveTool(QStringLiteral("readelf")))
        QSKIP("ldd and readelf are needed");
    // The value alone, with no field name to strip before it is split.
    const Run fields = RunTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
    QCOMPARE(fields.ExitCode, 0);
    QSet<QString> depends;
    // Alternatives count as named, and version conditions are dropped. For example "libc6 (>=
    // 2.34), liba1 | libb1" gives the set libc6, liba1, libb1.
    for (const QString& alt : fields.Output.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts))
        depends.insert(alt.trimmed().section(QLatin1Char(' '), 0, 0));

    // The libraries a program names itself; what those load in turn their own packages bring.
    const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
    // Takes the name and the path from an ldd line such as "libc.so.6 =>
    // /lib/x86_64-linux-gnu/libc.so.6 (0x...)". Lines without an arrow and a path, such as the one
    // for the kernel's vdso, do not match. The multiline option lets ^ match at every line.
    const QRegularExpression resolved(QStringLiteral("^\\s*(\\S+) => (/\\S+)"), QRegularExpression::MultilineOption);
    for (const char* program : {"wirecheck", "wirecheck-device", "wirecheck-cli"}) {
        const QString binary = Root(QStringLiteral("usr/bin/")) + QLatin1String(program);
        const Run elf = RunTool(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
        QCOMPARE(elf.ExitCode, 0);
        QSet<QString> direct;
        for (auto it = needed.globalMatch(elf.Output); it.hasNext();)
            direct.insert(it.next().captured(1));
        // Without this, readelf output that the pattern does not fit would leave nothing to
        // compare, and the test would pass without checking a library.
        QVERIFY(!direct.isEmpty());
        const Run ldd = RunTool(QStringLiteral("ldd"), {binary});
        QCOMPARE(ldd.ExitCode, 0);
        // ldd lists the indirect libraries too, so this covers the whole chain, while the package
        // check below looks at the direct ones only.
        QVERIFY2(!ldd.Output.contains(QStringLiteral("not found")), qPrintable(ldd.Output));
        for (auto it = resolved.globalMatch(ldd.Output); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (!direct.contains(m.captured(1)))
                continue;
            const QString lib = m.captured(2);
            // The merged /usr: dpkg knows a library under the name its package shipped it with.
            QStringList names{lib, QFileInfo(lib).canonicalFilePath()};
            // Adds the same file's name on the other side of the merge: /lib/x/liba.so also
            // becomes /usr/lib/x/liba.so, and /usr/lib/x/liba.so also becomes /lib/x/liba.so, as
            // mid(4) cuts off "/usr".
            if (lib.startsWith(QStringLiteral("/lib")))
                names << QStringLiteral("/usr") + lib;
            else if (lib.startsWith(QStringLiteral("/usr/lib")))
                names << lib.mid(4);
            QString owner;
            for (const QString& n : names) {
                const Run s = RunTool(QStringLiteral("dpkg"), {QStringLiteral("-S"), n});
                // dpkg -S exits with an error when no package ships that name; then the next
                // spelling is tried.
                if (s.ExitCode == 0) {
                    // The answer reads like "libc6:amd64: /lib/...". The part before the first
                    // colon is the package name without its architecture, the form in which it is
                    // looked up in depends.
                    owner = s.Output.section(QLatin1Char(':'), 0, 0).trimmed();
                    break;
                }
            }
            if (owner.isEmpty())
                continue;   // not from a package (a local build); nothing apt could bring anyway
            QVERIFY2(depends.contains(owner),
                     qPrintable(QStringLiteral("%1 loads %2 from %3, which Depends does not name")
                                    .arg(QLatin1String(program), lib, owner)));
        }
    }
}

void tst_Package::desktopEntry()
{
    if (m_root.isEmpty())
        QSKIP("no package");
    const QString entry = Root(QStringLiteral("usr/share/applications/example.halvard.Wirecheck.desktop"));
    // A desktop file has the shape of an INI file, so its section "Desktop Entry" becomes the
    // first part of each key. The object is only read from, so the installed file is not
    // rewritten.
    const QSettings desktop(entry, QSettings::IniFormat);
    // Only the command counts: "wirecheck %F" gives "wirecheck". It has to be a bare name, since
    // it is looked up in the package's usr/bin.
    const QString exec = desktop.value(QStringLiteral("Desktop Entry/Exec")).toString().section(QLatin1Char(' '), 0, 0);
    QVERIFY2(QFileInfo(Root(QStringLiteral("usr/bin/")) + exec).isExecutable(), qPrintable(exec));
    const QString icon = desktop.value(QStringLiteral("Desktop Entry/Icon")).toString();
    // Icon is a theme name without folder or extension, and must match the name of the scalable
    // picture.
    QVERIFY(QFileInfo::exists(Root(QStringLiteral("usr/share/icons/hicolor/scalable/apps/")) + icon +
                              QStringLiteral(".svg")));
    QCOMPARE(desktop.value(QStringLiteral("Desktop Entry/Name")).toString(),
             QStringLiteral("Halvard Wirecheck for Modbus Devices"));

    // This comes last so that the checks above run even where the validator is missing.
    if (!HaveTool(QStringLiteral("desktop-file-validate")))
        QSKIP("desktop-file-validate is not installed");
    const Run r = RunTool(QStringLiteral("desktop-file-validate"), {entry});
    // The validator can print warnings and still exit with 0, so its output must be empty as well.
    QVERIFY2(r.ExitCode == 0 && r.Output.trimmed().isEmpty(), qPrintable(r.Output));
}

void tst_Package::metainfo()
{
    if (m_root.isEmpty())
        QSKIP("no package");
    if (!HaveTool(QStringLiteral("appstreamcli")))
        QSKIP("appstreamcli is not installed");
    const QString file = Root(QStringLiteral("usr/share/metainfo/example.halvard.Wirecheck.metainfo.xml"));
    // With --no-net the addresses in the file are not fetched, so the result does not depend on a
    // connection.
    const Run r = RunTool(QStringLiteral("appstreamcli"),
                          {QStringLiteral("validate"), QStringLiteral("--no-net"), file});
    QVERIFY2(r.ExitCode == 0, qPrintable(r.Output));
}

// Every page, picture and anchor the installed guide points at is installed with it.
void tst_Package::helpLinksResolve()
{
    if (m_root.isEmpty())
        QSKIP("no package");
    const QString folder = Root(QStringLiteral("usr/share/wirecheck/help/WRCHK_MB"));
    // Finds lower-case href and src with double quotes; a reference written in another way is not
    // checked.
    const QRegularExpression ref(QStringLiteral("(?:href|src)=\"([^\"]+)\""));
    int pages = 0;
    // Only pages directly in the folder are read, though a link may lead into a subfolder and is
    // then checked for existence.
    for (QDirIterator it(folder, {QStringLiteral("*.htm")}, QDir::Files); it.hasNext();) {
        const QString page = it.next();
        ++pages;
        const QString text = ReadText(page);
        for (auto m = ref.globalMatch(text); m.hasNext();) {
            const QString target = m.next().captured(1);
            const QUrl url(target);
            if (!url.scheme().isEmpty())
                continue;   // the web: opened by the desktop's browser
            // A target such as "#ports" has no path and means the page itself;
            // "SERIAL_PORTS.htm#ports" is looked up beside the page that names it. path() returns
            // the name decoded, so "%20" stands for a blank in the file name.
            const QString file = url.path().isEmpty() ? page : QFileInfo(page).dir().filePath(url.path());
            QVERIFY2(QFileInfo::exists(file), qPrintable(QFileInfo(page).fileName() + QStringLiteral(" -> ") + target));
            if (url.hasFragment()) {
                // The anchor must be an id attribute in double quotes. The text is read from the
                // target file, which may be the page itself.
                const QString anchor = QStringLiteral("id=\"%1\"").arg(url.fragment());
                QVERIFY2(ReadText(file).contains(anchor),
                         qPrintable(QFileInfo(page).fileName() + QStringLiteral(" -> ") + target));
            }
        }
    }
    // A missing or empty help folder would skip the loop and pass unnoticed.
    QVERIFY(pages > 0);
}

// The machine-wide defaults file installed with the package is what the update check reads when
// a user has set nothing of their own.
void tst_Package::installationDefaults()
{
    if (m_root.isEmpty())
        QSKIP("no package");
    // Points the system scope at the unpacked tree. This holds for the whole process and for
    // settings objects made from now on. The user scope lies in the scratch profile set up by
    // initTestCase, so no real user's values come in between.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, Root(QStringLiteral("etc/xdg")));
    const TUpdateServerSettings s = LoadUpdateServerSettings(RegistryPath);
    const QUrl url(s.ControlFileURL);
    // The .example domain is reserved and belongs to no real server, so the shipped default cannot
    // lead a machine to one.
    QVERIFY2(url.isValid() && url.host().endsWith(QStringLiteral(".example")), qPrintable(s.ControlFileURL));
    QVERIFY(!s.UserID.isEmpty());
    QVERIFY(s.UserID != QStringLiteral("unconfigured"));   // the file's own value, not the program's fallback
    QVERIFY(!s.Password.isEmpty());
}

// The machine-wide defaults are a conffile: an administrator's edit survives a reinstall and an
// upgrade (dpkg keeps it, as Debian policy says), removing keeps it, purging removes it. Done
// with dpkg itself on a scratch root with its own database, so nothing of the machine changes.
void tst_Package::defaultsAreAConffile()
{
    if (m_deb.isEmpty())
        QSKIP("no package");
    // Prints the package's own list of conffiles. It is compared as a whole below, so one more
    // conffile fails the test just as a missing one does.
    const Run listed = RunTool(QStringLiteral("dpkg-deb"),
                               {QStringLiteral("--info"), m_deb, QStringLiteral("conffiles")});
    QCOMPARE(listed.ExitCode, 0);
    QCOMPARE(listed.Output.split(u'\n', Qt::SkipEmptyParts),
             QStringList{QStringLiteral("/etc/xdg/HALVARD/WRCHK.conf")});

    // Not m_root: that tree was only unpacked, whereas here dpkg keeps a database and does real
    // installs. The steps build on each other, each starting from the state the last one left.
    const QString root = m_scratch.filePath(QStringLiteral("dpkg-root"));
    for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        QVERIFY(QDir().mkpath(root + u'/' + QLatin1String(dir)));
    // Opening the file for writing creates it. An empty status file is a database with no packages
    // installed.
    QFile status(root + QStringLiteral("/var/lib/dpkg/status"));
    QVERIFY(status.open(QIODevice::WriteOnly));
    status.close();
    // The scratch database knows none of the dependencies, and the test need not run as root.
    const QStringList dpkg{QStringLiteral("--root=") + root, QStringLiteral("--force-not-root"),
                           QStringLiteral("--force-depends"), QStringLiteral("--log=/dev/null")};
    // Returns an empty string on success. A failure always gives some text, even when dpkg printed
    // nothing, because the exit code is appended.
    const auto install = [&](const QString& deb, const QStringList& extra = {}) {
        const Run r = RunTool(QStringLiteral("dpkg"), dpkg + extra + QStringList{QStringLiteral("-i"), deb});
        return r.Finished && r.ExitCode == 0 ? QString() : r.Output + QStringLiteral(" (exit %1)").arg(r.ExitCode);
    };
    const QString defaults = root + QStringLiteral("/etc/xdg/HALVARD/WRCHK.conf");
    QString failed = install(m_deb);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const QString shipped = ReadText(defaults);
    // QSettings writes the slashes of a key as backslashes in an INI file. The check also makes
    // sure that the text was really read before the edit is built on it.
    QVERIFY(shipped.contains(QStringLiteral("AutomaticUpdate\\Server\\URL=")));
    const QString edited = shipped +
                           QStringLiteral("; the site's server\n[WIRECHK]\n"
                                          "AutomaticUpdate\\Server\\URL=https://updates.site.example/wc.wcu\n");
    {
        // The block closes the file, and so flushes it, before dpkg looks at it.
        QFile f(defaults);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(edited.toUtf8());
    }

    // The same package again: the edit stays, and dpkg asks nothing (stdin is closed).
    failed = install(m_deb);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(ReadText(defaults), edited);

    // An upgrade: the same package with a higher version.
    const QString tree = m_scratch.filePath(QStringLiteral("upgrade"));
    QCOMPARE(RunTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-R"), m_deb, tree}).ExitCode, 0);
    QString control = ReadText(tree + QStringLiteral("/DEBIAN/control"));
    control.replace(QRegularExpression(QStringLiteral("^Version: (.*)$"), QRegularExpression::MultilineOption),
                    QStringLiteral("Version: \\1.1"));
    {
        QFile f(tree + QStringLiteral("/DEBIAN/control"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(control.toUtf8());
    }
    const QString newer = m_scratch.filePath(QStringLiteral("upgrade.deb"));
    // --root-owner-group records root as the owner of the packed files, though the test may run as
    // an ordinary user.
    const Run built = RunTool(QStringLiteral("dpkg-deb"),
                              {QStringLiteral("--root-owner-group"), QStringLiteral("-b"), tree, newer});
    QVERIFY2(built.ExitCode == 0, qPrintable(built.Output));
    failed = install(newer);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Both packages ship the same defaults file, so dpkg has no new version to offer and leaves
    // the edit without a question.
    QCOMPARE(ReadText(defaults), edited);

    // Removing keeps the administrator's file; purging removes it.
    QCOMPARE(
        RunTool(QStringLiteral("dpkg"), dpkg + QStringList{QStringLiteral("-r"), QStringLiteral("wirecheck")}).ExitCode,
        0);
    // Shows that the removal took place; otherwise the defaults file being there would prove
    // nothing.
    QVERIFY(!QFile::exists(root + QStringLiteral("/usr/bin/wirecheck")));
    QCOMPARE(ReadText(defaults), edited);
    QCOMPARE(
        RunTool(QStringLiteral("dpkg"), dpkg + QStringList{QStringLiteral("-P"), QStringLiteral("wirecheck")}).ExitCode,
        0);
    QVERIFY(!QFile::exists(defaults));
}

// Each tool is recognised by the first words of its own usage text, so one installed under the
// other's name would fail.
void tst_Package::installedToolsRun_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wirecheck-cli") << QStringLiteral("wirecheck-cli") << QStringLiteral("Usage: wirecheck-cli");
    QTest::newRow("wirecheck-device") << QStringLiteral("wirecheck-device")
                                      << QStringLiteral("Usage: wirecheck-device");
}

void tst_Package::installedToolsRun()
{
    if (m_root.isEmpty())
        QSKIP("no package");
    QFETCH(QString, program);
    QFETCH(QString, expected);
    // Starting the program also shows that the loader finds its libraries.
    const Run r = RunTool(Root(QStringLiteral("usr/bin/")) + program, {QStringLiteral("--help")});
    QCOMPARE(r.ExitCode, 0);
    QVERIFY2(r.Output.contains(expected), qPrintable(r.Output));
}

// The installed console, started from the scratch root on a fresh profile: it opens its help from
// the installation's data folder next to its own binary and, closed the ordinary way, leaves its
// log in the private data folder.
void tst_Package::installedProgramFindsItsHelp()
{
    if (m_root.isEmpty())
        QSKIP("no package");
    const QString home = m_scratch.filePath(QStringLiteral("home"));
    const QString config = home + QStringLiteral("/.config");
    const QString data = home + QStringLiteral("/.local/share");
    const QString report = m_scratch.filePath(QStringLiteral("probe.txt"));
    {
        // No start-up notice or check: the notice waits for an answer, the check would leave loopback.
        QSettings seed(config + QStringLiteral("/HALVARD/WRCHK.conf"), QSettings::IniFormat);
        // The first part of the key becomes the section WIRECHK of the file; the rest is the key
        // within it.
        seed.setValue(QStringLiteral("WIRECHK/AutomaticUpdate/UpdateNotification/UpdateNotification"),
                      QStringLiteral("0"));
        seed.setValue(QStringLiteral("WIRECHK/AutomaticUpdate/UpdateNotification/FirstTimeStartID"),
                      QStringLiteral("WIRECHECK_MBRTU001"));
        // Writes at once, so that status() can report a failed write and the program finds the
        // values. Writing also creates the folders above the file, and with them the home folder
        // that the program is started in.
        seed.sync();
        QCOMPARE(seed.status(), QSettings::NoError);
    }

    // A copy of this process's environment, changed for the one run only. The XDG folders that
    // initTestCase set are replaced below by those of the fresh home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    // The program's system-wide settings come from the unpacked package and not from the machine's
    // /etc/xdg.
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), Root(QStringLiteral("etc/xdg")));
    // The preloaded probe asks for help and closes the window from inside the program. It stays
    // idle without the report variable set next, and the program would then run until the timeout.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(WIRECHECK_PROBE));
    env.insert(QStringLiteral("WIRECHECK_PROBE_REPORT"), report);
    // The libraries must be found as they would be after a normal installation, without a search
    // path left over from the build or the shell.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    // The probe gives up after 600 ticks of 100 ms, about one minute, and ends the program with
    // exit code 3. That is well within the two minutes allowed here, so a program that hangs
    // waiting for its help window leaves a "gave-up" line rather than just being killed.
    const Run r = RunTool(Root(QStringLiteral("usr/bin/wirecheck")), {}, home, ToolTimeoutMs, env);
    const QString lines = ReadText(report);
    // Checked before the exit code, since a killed program has -1 as well and only this message
    // says that it was still running.
    QVERIFY2(r.Finished, qPrintable(QStringLiteral("still running; probe: ") + lines));
    QVERIFY2(r.ExitCode == 0, qPrintable(r.Output + lines));

    QVERIFY2(lines.contains(QStringLiteral("window=Halvard Wirecheck for Modbus Devices\n")), qPrintable(lines));
    QVERIFY2(lines.contains(QStringLiteral("help-shortcut=F1\n")), qPrintable(lines));
    const QString helpPage = Root(QStringLiteral("usr/share/wirecheck/help/WRCHK_MB/HLP_CONTENTS.htm"));
    // Had the program shown a message box instead of the page, the report would hold a "message="
    // line and this check would fail, printing it. The line end makes the whole path count.
    QVERIFY2(lines.contains(QStringLiteral("help=") + helpPage + QLatin1Char('\n')), qPrintable(lines));
    QVERIFY2(lines.contains(QStringLiteral("closing\n")), qPrintable(lines));

    const QString dataFolder = data + QStringLiteral("/HALVARD/WRCHK");
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(dataFolder).constData(), &st), 0);
    // The mask drops the file type bits. Only the owner may enter the folder, as it holds the log.
    QCOMPARE(st.st_mode & 0777, 0700u);
    const QString log = ReadText(dataFolder + QStringLiteral("/HVWRCHK-MB.rtf"));
    QVERIFY2(log.contains(QStringLiteral("Start Program: ")), qPrintable(log.left(2000)));
    // This line shows that the program went through its orderly end and did not just stop.
    QVERIFY2(log.contains(QStringLiteral("End Program: ")), qPrintable(log.left(2000)));
    // Settings written at close, beside the seeded values.
    const QSettings saved(config + QStringLiteral("/HALVARD/WRCHK.conf"), QSettings::IniFormat);
    QVERIFY(saved.childGroups().contains(QStringLiteral("WIRECHK")));
    // Two values were seeded, so more than three keys means that the program added at least two.
    QVERIFY(saved.allKeys().size() > 3);
}

// The test itself needs no display; the program with windows runs in a process of its own.
QTEST_GUILESS_MAIN(tst_Package)
#include "tst_package.moc"
