// The settings store against real QSettings files in a scratch XDG config folder.
#include "uReg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// The registry-style path is split up by the store: HALVARD becomes the folder, WRCHK the file
// WRCHK.conf and WIRECHK the group in it, while SOFTWARE does not appear. A section such as SETUP
// becomes a prefix of the value's name, as in SETUP\BAUD under [WIRECHK].
const QString Key = QStringLiteral("SOFTWARE\\HALVARD\\WRCHK\\WIRECHK");
const QString Setup = QStringLiteral("SETUP");
// Both folders are set by main before the first test, and the helpers below depend on them.
QString userDir;     // $XDG_CONFIG_HOME
QString systemDir;   // stands in for /etc/xdg

// Reads the file past the store, to see what is really on disk. A file that cannot be opened gives
// an empty string, so a contains check on it fails.
QString ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Puts a file in place by hand, with its folders. The file is closed on return, so the text is on
// disk before the store looks at it. QVERIFY returns from this function only, which is why it must
// return void.
void WriteFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Removes the store's folders under both roots; anything else a test leaves in the scratch folders
// it has to remove itself.
void RemoveStores()
{
    QDir(userDir + "/HALVARD").removeRecursively();
    QDir(systemDir + "/HALVARD").removeRecursively();
}
}   // namespace

// One TReg serves all the tests, so its path, section and root carry over from one to the next. Qt
// Test calls init before each test function and each data row, and cleanup after it, which gives
// every run an empty store and the user root.
class TstUReg : public QObject {
    Q_OBJECT

    TReg reg;

private slots:
    void init()
    {
        RemoveStores();
        reg.Path = Key;
        reg.Section.clear();
        reg.SetRoot(rHKEY_CURRENT_USER);
    }
    // Runs after a failed test as well, so a section left open by an early return does not turn
    // the next test's writes into part of a batch.
    void cleanup() { reg.CloseSection(); }

    void fileFollowsXdgConfigHome()
    {
        // The file follows from the root and the path alone; no section is set here.
        QCOMPARE(reg.FileName(), userDir + "/HALVARD/WRCHK.conf");
        reg.SetRoot(rHKEY_LOCAL_MACHINE);
        QCOMPARE(reg.FileName(), systemDir + "/HALVARD/WRCHK.conf");
    }

    void freshProfileReadsDefaultsAndFirstWriteCreatesPath()
    {
        reg.Section = Setup;
        // Nothing is stored yet, so opening reports false. Closing after that is allowed.
        QVERIFY(!reg.OpenSection());
        reg.CloseSection();
        QCOMPARE(reg.ReadBool(Setup, "ERRORCHECK", true), true);
        QCOMPARE(reg.ReadInteger(Setup, "BAUD", 19200), 19200);
        QCOMPARE(reg.ReadIntegerInRange(Setup, "PORT", 502, 1, 65535), 502);
        QCOMPARE(reg.ReadString(Setup, "ModbusTcp_Host", "127.0.0.1"), QString("127.0.0.1"));
        // Reading, and even opening a section, must not create the file.
        QVERIFY(!QFile::exists(reg.FileName()));

        reg.WriteBool(Setup, "ERRORCHECK", false);
        QVERIFY(QFile::exists(userDir + "/HALVARD/WRCHK.conf"));
        const QString text = ReadFile(reg.FileName());
        QVERIFY2(text.contains("[WIRECHK]"), qPrintable(text));
        // In the file the section and the name are joined by one backslash, and false is stored as
        // 0.
        QVERIFY2(text.contains("SETUP\\ERRORCHECK=0"), qPrintable(text));
        QVERIFY(reg.OpenSection());
    }

    // The rows spell out the number syntax: leading blanks, one optional sign, an optional $, 0x
    // or x for hexadecimal, then digits up to the end of the text. Whatever breaks this reads as
    // the default, 777 or true. For a readable number the boolean is true only above zero.
    void readNumber_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("integer");    // with default 777
        QTest::addColumn<bool>("boolean");   // with default true

        QTest::newRow("1") << "1" << 1 << true;
        QTest::newRow("leading blank") << " 1" << 1 << true;
        QTest::newRow("leading blanks") << "   -7" << -7 << false;
        // Only leading blanks are skipped. A trailing one makes the whole text unreadable, and so
        // does a leading tab.
        QTest::newRow("trailing blank") << "1 " << 777 << true;
        QTest::newRow("leading tab") << "\t1" << 777 << true;
        QTest::newRow("0") << "0" << 0 << false;
        QTest::newRow("2 is true") << "2" << 2 << true;
        // Greater than zero is the test, not unequal to zero, so a negative number is false
        // although the default is true.
        QTest::newRow("-1 is false") << "-1" << -1 << false;
        QTest::newRow("+5") << "+5" << 5 << true;
        QTest::newRow("leading zeros") << "00012" << 12 << true;
        QTest::newRow("$1F") << "$1F" << 31 << true;
        QTest::newRow("0x1F") << "0x1F" << 31 << true;
        QTest::newRow("0X1f") << "0X1f" << 31 << true;
        QTest::newRow("lone x") << "x1F" << 31 << true;
        // The sign comes before the prefix: 1F is 16 + 15 = 31, negated to -31. The reverse order,
        // $-5, is refused below.
        QTest::newRow("-$1F") << "-$1F" << -31 << false;
        QTest::newRow("12abc") << "12abc" << 777 << true;
        QTest::newRow("yes") << "yes" << 777 << true;
        QTest::newRow("true") << "true" << 777 << true;
        QTest::newRow("empty") << "" << 777 << true;
        QTest::newRow("blank only") << " " << 777 << true;
        QTest::newRow("sign only") << "-" << 777 << true;
        QTest::newRow("$ only") << "$" << 777 << true;
        QTest::newRow("0x only") << "0x" << 777 << true;
        QTest::newRow("blank after sign") << "- 5" << 777 << true;
        QTest::newRow("two signs") << "+-5" << 777 << true;
        QTest::newRow("sign after $") << "$-5" << 777 << true;
        QTest::newRow("hex digit in decimal") << "1F" << 777 << true;
        QTest::newRow("decimal point") << "1.0" << 777 << true;
        QTest::newRow("max") << "2147483647" << 2147483647 << true;
        // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot
        // be written as one negated literal.
        QTest::newRow("min") << "-2147483648" << int(-2147483647 - 1) << false;
        QTest::newRow("above max") << "2147483648" << 777 << true;
        QTest::newRow("below min") << "-2147483649" << 777 << true;
        // Hexadecimal may use all 32 bits and is then taken as signed: 4294967295 - 4294967296 =
        // -1, hence also false. Decimal has no such wrap, so 2147483648 is refused.
        QTest::newRow("$FFFFFFFF") << "$FFFFFFFF" << -1 << false;
        QTest::newRow("$7FFFFFFF") << "$7FFFFFFF" << 2147483647 << true;
        // The 33rd bit is too much: the text is refused, not cut down to 0.
        QTest::newRow("$100000000") << "$100000000" << 777 << true;
        // A digit by Unicode's reckoning, but only the ASCII digits count.
        QTest::newRow("fullwidth digit") << QString::fromUtf8("\xef\xbc\x91") << 777 << true;
    }
    void readNumber()
    {
        QFETCH(QString, stored);
        QFETCH(int, integer);
        QFETCH(bool, boolean);
        reg.WriteString(Setup, "V", stored);
        // The text comes back exactly as written, blanks and all; only the number readers
        // interpret it.
        QCOMPARE(reg.ReadString(Setup, "V", "?"), stored);
        QCOMPARE(reg.ReadInteger(Setup, "V", 777), integer);
        QCOMPARE(reg.ReadBool(Setup, "V", true), boolean);
        // The parser on its own must agree with the store. It returns no value for unreadable
        // text, where the store returns the caller's default.
        QCOMPARE(RegTextToInt(stored).value_or(777), integer);
    }

    void readIntegerInRange_data()
    {
        QTest::addColumn<QString>("stored");   // empty: value absent
        QTest::addColumn<int>("def");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("expected");

        QTest::newRow("500 in 0..255") << "500" << 1 << 0 << 255 << 255;
        QTest::newRow("-3 in 0..255") << "-3" << 1 << 0 << 255 << 0;
        QTest::newRow("inside") << "100" << 1 << 0 << 255 << 100;
        QTest::newRow("at min") << "0" << 1 << 0 << 255 << 0;
        QTest::newRow("at max") << "255" << 1 << 0 << 255 << 255;
        QTest::newRow("hex inside") << "$FF" << 1 << 0 << 255 << 255;
        QTest::newRow("absent, default inside") << "" << 9 << 0 << 255 << 9;
        // The default is held to the range too: 999 becomes 255.
        QTest::newRow("absent, default above") << "" << 999 << 0 << 255 << 255;
        QTest::newRow("no number, default below") << "abc" << -9 << 0 << 255 << 0;
        // With the limits reversed the maximum wins: 5 is raised to 10, then cut to 3. The next
        // row gets to 3 the same way from -50.
        QTest::newRow("min above max") << "5" << 1 << 10 << 3 << 3;
        QTest::newRow("min above max, low value") << "-50" << 1 << 10 << 3 << 3;
    }
    void readIntegerInRange()
    {
        QFETCH(QString, stored);
        QFETCH(int, def);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, expected);
        // init has emptied the store, so skipping the write is what makes the value absent.
        if (!stored.isEmpty())
            reg.WriteString(Setup, "R", stored);
        QCOMPARE(reg.ReadIntegerInRange(Setup, "R", def, min, max), expected);
        // The descriptor holds the default, the limits and the name in that order, and must give
        // the same result as passing them one by one.
        const TKeyValueSettings_Integer setting{def, min, max, "R"};
        QCOMPARE(reg.ReadIntegerSetting(Setup, setting), expected);
    }

    void writeIntegerInRange_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("stored");

        // The limits apply before the value is stored, so the file never holds the 70000.
        QTest::newRow("70000 in 0..65535") << 70000 << 0 << 65535 << "65535";
        QTest::newRow("-1 in 0..65535") << -1 << 0 << 65535 << "0";
        QTest::newRow("inside") << 502 << 0 << 65535 << "502";
        QTest::newRow("negative range") << -20 << -100 << -10 << "-20";
        // As for reading, the maximum wins when the limits are reversed: 5 is raised to 10 and cut
        // to 3.
        QTest::newRow("min above max") << 5 << 10 << 3 << "3";
    }
    void writeIntegerInRange()
    {
        QFETCH(int, value);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(QString, stored);
        reg.WriteIntegerInRange(Setup, "W", value, min, max);
        QCOMPARE(reg.ReadString(Setup, "W", "?"), stored);
        // Overwrites the first result, so that the comparison below proves the descriptor's own
        // write.
        reg.WriteString(Setup, "W", "x");
        reg.WriteIntegerSetting(Setup, TKeyValueSettings_Integer{0, min, max, "W"}, value);
        QCOMPARE(reg.ReadString(Setup, "W", "?"), stored);
    }

    void storedForms()
    {
        reg.WriteBool(Setup, "B1", true);
        reg.WriteBool(Setup, "B0", false);
        reg.WriteInteger(Setup, "I", -42);
        // The smallest int has to survive the way to text and back.
        reg.WriteInteger(Setup, "IMIN", -2147483647 - 1);
        QCOMPARE(reg.ReadString(Setup, "B1", "?"), QString("1"));
        QCOMPARE(reg.ReadString(Setup, "B0", "?"), QString("0"));
        QCOMPARE(reg.ReadString(Setup, "I", "?"), QString("-42"));
        QCOMPARE(reg.ReadInteger(Setup, "IMIN", 0), -2147483647 - 1);
        // The value is replaced, not added.
        reg.WriteInteger(Setup, "I", 7);
        QCOMPARE(reg.ReadInteger(Setup, "I", 0), 7);
        // Text values, not typed ones, land in the file.
        QSettings raw(reg.FileName(), QSettings::IniFormat);
        QCOMPARE(raw.value("WIRECHK/SETUP/I").typeId(), QMetaType::QString);
    }

    void stringRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        // QSettings reads an unquoted comma in an INI file as a list separator, so this text must
        // not come back as two strings.
        QTest::newRow("comma") << "a, b";
        // QSettings marks its own typed values with a leading @, so plain text of that shape has
        // to be escaped on the way out.
        QTest::newRow("at sign") << "@Variant(x)";
        // Blanks around an unquoted INI value are dropped on reading, so these have to be
        // protected.
        QTest::newRow("blanks") << "  both  ";
        QTest::newRow("quotes") << "say \"hi\"";
        QTest::newRow("line break") << "one\ntwo\r\n";
        QTest::newRow("ini syntax") << "[x]=;#\\y";
        QTest::newRow("unicode") << QString::fromUtf8("Zähler € 測試");
        QTest::newRow("long") << QString(5000, u'h');
    }
    void stringRoundTrip()
    {
        QFETCH(QString, text);
        reg.WriteString(Setup, "S", text);
        QCOMPARE(reg.ReadString(Setup, "S", "default"), text);
        TReg other;   // a second reader sees the same file
        // No root is set on the second reader: it finds the value because a new TReg starts at the
        // user root.
        other.Path = Key;
        QCOMPARE(other.ReadStringSetting(Setup, TKeyValueSettings_String{"default", "S"}), text);
    }

    void nonTextValueReadsAsDefault_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("list") << QVariant(QStringList{"1", "2"});
        QTest::newRow("point") << QVariant(QPoint(1, 2));
        // The bytes would read as 12 if they were taken for text; the expected result is the
        // default 5.
        QTest::newRow("bytes") << QVariant(QByteArray("12"));
    }
    void nonTextValueReadsAsDefault()
    {
        QFETCH(QVariant, value);
        {
            // Writes typed values to the same user file, bypassing the store. The inner block ends
            // the QSettings object, whose destructor saves, before the store reads.
            QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "HALVARD", "WRCHK");
            raw.setValue("WIRECHK/SETUP/N", value);
        }
        QCOMPARE(reg.ReadString(Setup, "N", "def"), QString("def"));
        QCOMPARE(reg.ReadInteger(Setup, "N", 5), 5);
        QCOMPARE(reg.ReadBool(Setup, "N", true), true);
        // Writing replaces it with text again.
        reg.WriteInteger(Setup, "N", 3);
        QCOMPARE(reg.ReadInteger(Setup, "N", 5), 3);
    }

    void handWrittenListReadsAsDefault()
    {
        // QSettings turns the unquoted 1, 2 into a list, which is not text, so L gives the
        // default. T beside it still reads as 12: one odd value does not spoil the file.
        WriteFile(userDir + "/HALVARD/WRCHK.conf", "[WIRECHK]\nSETUP\\L=1, 2\nSETUP\\T=12\n");
        QCOMPARE(reg.ReadInteger(Setup, "L", 9), 9);
        QCOMPARE(reg.ReadInteger(Setup, "T", 9), 12);
    }

    void descriptors()
    {
        const TKeyValueSettings_Boolean flag{true, "ERRORCHECK"};
        const TKeyValueSettings_Integer count{10, 1, 125, "TOTALREAD"};
        const TKeyValueSettings_String host{"127.0.0.1", "ModbusTcp_Host"};
        // Nothing is stored yet, so each descriptor supplies its own default.
        QCOMPARE(reg.ReadBoolSetting(Setup, flag), true);
        QCOMPARE(reg.ReadIntegerSetting(Setup, count), 10);
        QCOMPARE(reg.ReadStringSetting(Setup, host), QString("127.0.0.1"));

        reg.WriteBoolSetting(Setup, flag, false);
        // The descriptor allows 1 to 125, so 500 is stored as 125. The raw text read below shows
        // that the cut is made on writing and not just on reading.
        reg.WriteIntegerSetting(Setup, count, 500);
        reg.WriteStringSetting(Setup, host, "192.168.1.20");
        QCOMPARE(reg.ReadBoolSetting(Setup, flag), false);
        QCOMPARE(reg.ReadIntegerSetting(Setup, count), 125);
        QCOMPARE(reg.ReadString(Setup, "TOTALREAD", ""), QString("125"));
        QCOMPARE(reg.ReadStringSetting(Setup, host), QString("192.168.1.20"));
    }

    void sectionsAndPathForms()
    {
        // A section may itself contain a backslash, which makes it nested. A trailing one, on the
        // section or on the path, changes nothing.
        reg.WriteString("AutomaticUpdate\\ProxySettings", "Host", "proxy");
        QCOMPARE(reg.ReadString("AutomaticUpdate\\ProxySettings\\", "Host", ""), QString("proxy"));
        reg.Path = Key + "\\";   // trailing backslash is optional
        QCOMPARE(reg.ReadString("AutomaticUpdate\\ProxySettings", "Host", ""), QString("proxy"));
        // A value is looked up in exactly the section named: the parent does not see what its
        // subsection holds.
        QCOMPARE(reg.ReadString("AutomaticUpdate", "Host", "none"), QString("none"));
        QVERIFY(ReadFile(reg.FileName()).contains("AutomaticUpdate\\ProxySettings\\Host=proxy"));
    }

    void openSectionBatchesUntilClose()
    {
        reg.Section = Setup;
        // False because the section does not exist yet, but the writes that follow must work all
        // the same.
        QVERIFY(!reg.OpenSection());
        for (int i = 0; i < 50; ++i)
            reg.WriteInteger(Setup, QStringLiteral("REG%1").arg(i), i);
        // Read while the section is still open: a batch has to see its own writes.
        QCOMPARE(reg.ReadInteger(Setup, "REG49", -1), 49);
        reg.CloseSection();
        // Read from disk after CloseSection, by which time the whole batch, first value to last,
        // must have been saved.
        const QString text = ReadFile(reg.FileName());
        QVERIFY(text.contains("SETUP\\REG0=0"));
        QVERIFY(text.contains("SETUP\\REG49=49"));
        QVERIFY(reg.OpenSection());
    }

    void invalidValueNamesAreRefused()
    {
        // An empty name names nothing, and a slash or backslash would be taken as a separator and
        // put the value in another section. Such writes are dropped without a word and do not even
        // create the file.
        for (const QString& name : {QString(), QString("A/B"), QString("A\\B")}) {
            reg.WriteString(Setup, name, "x");
            QCOMPARE(reg.ReadString(Setup, name, "def"), QString("def"));
        }
        QVERIFY(!QFile::exists(reg.FileName()));
    }

    void rootSelectsScope()
    {
        QCOMPARE(reg.Root(), rHKEY_CURRENT_USER);
        reg.SetRoot(rHKEY_LOCAL_MACHINE);
        QCOMPARE(reg.Root(), rHKEY_LOCAL_MACHINE);
        reg.WriteString(Setup, "WHERE", "machine");
        QVERIFY(QFile::exists(systemDir + "/HALVARD/WRCHK.conf"));
        // QSettings on its own falls back from the user's file to the system's; the store's plain
        // reads must not, so the value just written is out of sight from here.
        reg.SetRoot(rHKEY_CURRENT_USER);
        QCOMPARE(reg.Root(), rHKEY_CURRENT_USER);
        // The user root does not see machine values on its own.
        QCOMPARE(reg.ReadString(Setup, "WHERE", "none"), QString("none"));
    }

    void userValueOverridesMachineValue()
    {
        WriteFile(systemDir + "/HALVARD/WRCHK.conf",
                  "[WIRECHK]\nAutomaticUpdate\\Server=https://updates.halvard.example/wrchk.ctl\n"
                  "AutomaticUpdate\\Retries=4\nAutomaticUpdate\\Quiet=1\n");
        const QString section = "AutomaticUpdate";
        // There is no user file yet, so the machine value is used, and the default only where
        // neither has one.
        QCOMPARE(reg.ReadUserOrMachineString(section, "Server", "d"),
                 QString("https://updates.halvard.example/wrchk.ctl"));
        QCOMPARE(reg.ReadUserOrMachineInteger(section, "Retries", 1, 0, 10), 4);
        QCOMPARE(reg.ReadUserOrMachineBool(section, "Quiet", false), true);
        QCOMPARE(reg.ReadUserOrMachineString(section, "Missing", "d"), QString("d"));
        // The default goes through the limits as well: 99 in 0..10 gives 10.
        QCOMPARE(reg.ReadUserOrMachineInteger(section, "Missing", 99, 0, 10), 10);

        reg.WriteString(section, "Server", "http://127.0.0.1:8080/c");
        reg.WriteString(section, "Retries", "not a number");   // unreadable: the machine value holds
        // A stored false is still a value and must beat the machine's 1. The read below passes
        // true as the default, so false can come only from the user's file.
        reg.WriteBool(section, "Quiet", false);
        QCOMPARE(reg.ReadUserOrMachineString(section, "Server", "d"), QString("http://127.0.0.1:8080/c"));
        QCOMPARE(reg.ReadUserOrMachineInteger(section, "Retries", 1, 0, 10), 4);
        QCOMPARE(reg.ReadUserOrMachineBool(section, "Quiet", true), false);
        // Whatever the root is set to.
        reg.SetRoot(rHKEY_LOCAL_MACHINE);
        QCOMPARE(reg.ReadUserOrMachineString(section, "Server", "d"), QString("http://127.0.0.1:8080/c"));
    }

    void unwritableStoreIsIgnored()
    {
        // A folder that cannot exist: its parent is a file (permissions do not stop root).
        const QString blocker = systemDir + "/blocker";
        // A plain file where a folder would be needed makes every path below it impossible to
        // create.
        WriteFile(blocker, "x");
        // setPath is static and holds for the whole process, so both formats are turned to the
        // blocked folder here and have to be turned back at the end for the tests that follow.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, blocker + "/etc");
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, blocker + "/etc");
        TReg machine;
        machine.Path = Key;
        machine.SetRoot(rHKEY_LOCAL_MACHINE);
        // Tried first as a single write and then inside a section, since the two save at different
        // moments. Neither may fail loudly.
        machine.WriteString(Setup, "X", "y");
        machine.Section = Setup;
        QVERIFY(!machine.OpenSection());
        machine.WriteString(Setup, "X", "y");
        machine.CloseSection();
        // A value that could not be saved must not be read back as if it had been.
        QCOMPARE(machine.ReadString(Setup, "X", "def"), QString("def"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemDir);
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, systemDir);
        // RemoveStores deletes only the HALVARD folders, so this file has to go here.
        QFile::remove(blocker);
    }

    // The per-user file holds user names and addresses: only its owner reads it, whatever the
    // umask, for a new file, an older wider one (narrowed at the next write), a single write and
    // a batch; the machine-wide file keeps the administrator's modes.
    void userFileIsPrivate_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("batched");
        QTest::newRow("new file, one write") << false << false;
        QTest::newRow("new file, batch") << false << true;
        QTest::newRow("wider file, one write") << true << false;
        QTest::newRow("wider file, batch") << true << true;
    }
    void userFileIsPrivate()
    {
        QFETCH(bool, existing);
        QFETCH(bool, batched);
        const QString folder = userDir + "/HALVARD";
        const QString file = folder + "/WRCHK.conf";
        // Fixes a common umask under which a new file would be readable by everyone, so the
        // private mode must come from the store. When the old umask is put back further down, the
        // call returns the one in force, which shows whether the store restored 022 after its own
        // work.
        const mode_t umaskBefore = ::umask(022);
        if (existing) {
            WriteFile(file, "[WIRECHK]\nSETUP\\KEEP=1\n");
            // Sets the modes outright, so the starting point does not depend on how the file and
            // folder were created.
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        }
        if (batched) {
            reg.Section = Setup;
            reg.OpenSection();
            reg.WriteString(Setup, "ADDRESS", "7");
            reg.CloseSection();
        } else {
            reg.WriteString(Setup, "ADDRESS", "7");
        }
        // The program's umask is its own again.
        QCOMPARE(::umask(umaskBefore), mode_t(022));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
        // st_mode also carries the file type; the mask leaves just the permission and special bits
        // to compare.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QCOMPARE(reg.ReadString(Setup, "ADDRESS", ""), QStringLiteral("7"));
        // Narrowing an older file must not cost the values already in it.
        if (existing)
            QCOMPARE(reg.ReadString(Setup, "KEEP", ""), QStringLiteral("1"));

        // The machine-wide file is not the store's to narrow.
        const QString machine = systemDir + "/HALVARD/WRCHK.conf";
        WriteFile(machine, "[WIRECHK]\n");
        QVERIFY(::chmod(QFile::encodeName(machine).constData(), 0644) == 0);
        reg.SetRoot(rHKEY_LOCAL_MACHINE);
        // A write through the machine root has to leave 0644 as it found it.
        reg.WriteString(Setup, "ADDRESS", "8");
        QVERIFY(::stat(QFile::encodeName(machine).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
    }

    void linkedUserFileIsWrittenThrough()
    {
        // A dotfile manager's link: the link stays, the target takes the values and is narrowed,
        // and the log is told once.
        QTemporaryDir dotfiles;
        const QString target = dotfiles.filePath("WRCHK.conf");
        const QString file = userDir + "/HALVARD/WRCHK.conf";
        WriteFile(target, "[WIRECHK]\nSETUP\\KEEP=1\n");
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
        // The folder must exist before a link can be made in it; the store has not written yet and
        // so has not created it.
        QVERIFY(QDir().mkpath(userDir + "/HALVARD"));
        // The link's target comes first and the link's own path second.
        QVERIFY(QFile::link(target, file));
        reg.WriteString(Setup, "ADDRESS", "7");
        // Saving by renaming a new file over this path would replace the link with a plain file
        // and leave the target stale.
        QVERIFY(QFileInfo(file).isSymLink());
        QCOMPARE(QFileInfo(file).symLinkTarget(), target);
        QVERIFY(ReadFile(target).contains("ADDRESS=7"));
        QVERIFY(ReadFile(target).contains("KEEP=1"));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        reg.WriteString(Setup, "ADDRESS", "8");
        QVERIFY(QFileInfo(file).isSymLink());
        QVERIFY(ReadFile(target).contains("ADDRESS=8"));
        // Two writes went through the link, yet there is one note.
        QCOMPARE(reg.TakeNotes().size(), 1);
    }

    void linkedUserFileIsSaidOnce()
    {
        QTemporaryDir dotfiles;
        const QString target = dotfiles.filePath("WRCHK.conf");
        const QString file = userDir + "/HALVARD/WRCHK.conf";
        WriteFile(target, "[WIRECHK]\n");
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
        QVERIFY(QDir().mkpath(userDir + "/HALVARD"));
        QVERIFY(QFile::link(target, file));
        // Found before any write, and narrowed at once.
        const QStringList notes = reg.TakeNotes();
        // Nothing but TakeNotes has been called on the store, so that call itself must find the
        // link and narrow the target.
        QCOMPARE(notes.size(), 1);
        // The two-argument arg fills in both paths in one pass, so a percent sign within a path is
        // not taken for a placeholder.
        QCOMPARE(notes[0], QStringLiteral("The settings file %1 is a symbolic link to %2: the settings are written "
                                          "through it, and %2 was made readable by you only (mode 0600, was 0644).")
                               .arg(file, target));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        reg.WriteString(Setup, "ADDRESS", "9");
        // Widens the target again behind the store's back: the next write has to narrow it once
        // more, but without a second note.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
        reg.WriteString(Setup, "ADDRESS", "10");
        QVERIFY(reg.TakeNotes().isEmpty());
        QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    // The tag starts at 0, and Path and Tag can be reached by name through Qt's property system as
    // well as directly.
    void nameAndTag()
    {
        TReg r;
        r.setObjectName("Regist");
        QCOMPARE(r.Tag, 0);
        QCOMPARE(r.property("Tag").toInt(), 0);
        r.Path = Key;
        QCOMPARE(r.property("Path").toString(), Key);
    }
};

// Written by hand instead of using QTEST_MAIN, because the folders have to be in place before the
// application object exists.
int main(int argc, char** argv)
{
    // QSettings takes its user folder from the environment at first use: point it at a scratch
    // folder before anything touches QSettings.
    QTemporaryDir scratch;
    // Without a scratch folder the tests could end up in real settings, so none of them runs.
    if (!scratch.isValid())
        return 1;
    userDir = scratch.path() + "/config";
    systemDir = scratch.path() + "/xdg";
    QDir().mkpath(userDir);
    QDir().mkpath(systemDir);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(userDir));
    QCoreApplication app(argc, argv);
    // XDG_CONFIG_HOME moves the user folder only. The system folder is set here, for both formats,
    // since the tests use both.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemDir);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, systemDir);
    TstUReg test;
    // The number of failed tests becomes the exit code, so 0 means that all passed. The scratch
    // folder was declared first and is removed last, after the store is gone.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ureg.moc"
