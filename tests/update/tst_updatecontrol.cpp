// The control file alone: signature first, then a strict parse, version order and safe names.
#include "HvsUpdateControl.h"

#include <QCryptographicHash>
#include <QTest>

using namespace UpdateControl;

// Checks the UpdateControl functions in memory, without files or child processes. Qt Test runs a
// slot once for each row that its _data partner adds, so a new case is usually just a new row. The
// parsing tests build a body from text lines, sign it with the key pair held by the object and
// hand it to Parse(). Expected verdicts keep two stages apart: BadSignature for data the key does
// not vouch for, BadFormat for properly signed data that breaks the rules.
class TestUpdateControl : public QObject {
    Q_OBJECT

    KeyPair keys = MakeKeyPair();
    // Supplies the three header lines that rows about content need. The result is unsigned, and
    // extra must consist of complete lines ending in a newline.
    QByteArray Body(const QByteArray& extra) const
    {
        return "wirecheck-update 1\nproduct WIRECHECK_MBRTU001\nversion 2.0.10.0\n" + extra;
    }

private slots:
    // Parts compare as numbers from left to right: 10 beats 9 in the first row, although "10"
    // sorts before "9" as text.
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // clang-format off
        QTest::newRow("2.0.10.0 > 2.0.9.1") << "2.0.10.0" << "2.0.9.1" << 1;
        // Missing parts count as zero.
        QTest::newRow("2.0.0.0 = 2.0") << "2.0.0.0" << "2.0" << 0;
        QTest::newRow("2.1 > 2.0.99") << "2.1" << "2.0.99" << 1;
        QTest::newRow("1.9.9.9 < 2.0.0.0") << "1.9.9.9" << "2.0.0.0" << -1;
        // A leading zero does not mean octal: 010 is ten here, not eight.
        QTest::newRow("leading zeros 2.010 = 2.10") << "2.010" << "2.10" << 0;
        QTest::newRow("2.0.0.1 > 2.0.0.0") << "2.0.0.1" << "2.0.0.0" << 1;
        // clang-format on
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(CompareVersions(a, b), order);
        // Swapping the arguments must flip the sign, which also covers the opposite order of each
        // row. Results have to be exactly -1, 0 or 1.
        QCOMPARE(CompareVersions(b, a), -order);
    }

    void validVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("valid");
        QTest::newRow("2.0.10.0") << "2.0.10.0" << true;
        QTest::newRow("7") << "7" << true;
        QTest::newRow("empty part") << "2..1" << false;
        QTest::newRow("letters") << "2.0b" << false;
        QTest::newRow("sign") << "-2.0" << false;
        // Ten digits are refused even though 1234567890 would still fit a signed 32-bit integer.
        QTest::newRow("too long part") << "1.1234567890" << false;
    }
    void validVersion()
    {
        QFETCH(QString, version);
        QFETCH(bool, valid);
        QCOMPARE(ValidVersion(version), valid);
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "wirecheck" << true;
        QTest::newRow("sub folder") << "help/HLP_CONTENTS.htm" << true;
        QTest::newRow("blank inside") << "read me.txt" << true;
        QTest::newRow("parent") << "../wirecheck" << false;
        QTest::newRow("parent inside") << "help/../../x" << false;
        QTest::newRow("absolute") << "/usr/bin/wirecheck" << false;
        QTest::newRow("dot") << "./x" << false;
        QTest::newRow("empty part") << "help//x" << false;
        // Refused on every platform, also where a backslash is an ordinary character in file
        // names.
        QTest::newRow("backslash") << "..\\x" << false;
        QTest::newRow("drive") << "C:x" << false;
        QTest::newRow("newline") << "a\nb" << false;
        QTest::newRow("empty") << "" << false;
    }
    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(SafeRelativeName(name), safe);
    }

    void signedFileParses()
    {
        const QByteArray data = Sign(Body(TextLine("whatsnew", "w.txt", "new") + FileLine("bin/wc", "ELF", 0755) +
                                          FileLine("help/a b.htm", "<p>")),
                                     keys.SecretKey);
        ControlFile cf;
        QCOMPARE(Parse(data, keys.PublicKey, cf), Verdict::Ok);
        QCOMPARE(cf.ProductID, QStringLiteral("WIRECHECK_MBRTU001"));
        QCOMPARE(cf.Version, QStringLiteral("2.0.10.0"));
        // Text lines fill their own optional members and add nothing to Files; without a licence
        // line, License stays empty.
        QVERIFY(cf.WhatsNew && !cf.License);
        QCOMPARE(cf.WhatsNew->Size, 3);
        QCOMPARE(cf.Files.size(), 2);
        QCOMPARE(cf.Files[0].Name, QStringLiteral("bin/wc"));
        QCOMPARE(cf.Files[0].Mode, 0755);
        // The blank belongs to the name and must not end it, although blanks also separate the
        // fields of a line.
        QCOMPARE(cf.Files[1].Name, QStringLiteral("help/a b.htm"));
        // Sha256 holds the raw 32-byte digest, not its hex text.
        QCOMPARE(cf.Files[1].Sha256, QCryptographicHash::hash("<p>", QCryptographicHash::Sha256));
        // Signing again replaces the signature instead of signing the old one.
        QCOMPARE(Sign(data, keys.SecretKey), data);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("verdict");
        const KeyPair other = MakeKeyPair();
        const QByteArray good = Sign(Body(FileLine("wc", "x")), keys.SecretKey);
        QByteArray tampered = good;
        // The new version is well formed, so only the signature can give the change away.
        tampered.replace("version 2.0.10.0", "version 9.0.10.0");
        QTest::newRow("tampered version") << tampered << int(Verdict::BadSignature);
        QTest::newRow("other key") << Sign(Body(FileLine("wc", "x")), other.SecretKey) << int(Verdict::BadSignature);
        QTest::newRow("no signature") << Body(FileLine("wc", "x")) << int(Verdict::BadSignature);
        // The added line has a malformed hash too, yet the verdict is BadSignature: the signature
        // is judged before the format.
        QTest::newRow("line after signature") << good + "file 0644 1 00 x\n" << int(Verdict::BadSignature);
        // Cuts the last three bytes and puts a newline back, so the line still ends properly but
        // its signature is too short.
        QTest::newRow("short signature") << good.left(good.size() - 3) + "\n" << int(Verdict::BadSignature);
        // From here on the rows carry a valid signature, so the refusal has to come from the
        // parser. This relies on FileLine() and Sign() passing bad names and bodies through
        // unchecked.
        QTest::newRow("parent in name") << Sign(Body(FileLine("../wc", "x")), keys.SecretKey)
                                        << int(Verdict::BadFormat);
        QTest::newRow("absolute name") << Sign(Body(FileLine("/tmp/wc", "x")), keys.SecretKey)
                                       << int(Verdict::BadFormat);
        QTest::newRow("unknown keyword") << Sign(Body("exec rm\n"), keys.SecretKey) << int(Verdict::BadFormat);
        QTest::newRow("twice the same name")
            << Sign(Body(FileLine("wc", "x") + FileLine("wc", "y")), keys.SecretKey) << int(Verdict::BadFormat);
        // On disk, help cannot be a file and the folder of help/a at once.
        QTest::newRow("file is another's folder")
            << Sign(Body(FileLine("help", "x") + FileLine("help/a", "y")), keys.SecretKey) << int(Verdict::BadFormat);
        // 04755 is the accepted 0755 plus the setuid bit 04000.
        QTest::newRow("setuid mode") << Sign(Body(FileLine("wc", "x", 04755)), keys.SecretKey)
                                     << int(Verdict::BadFormat);
        // Written out in full because Body() would supply a version line.
        QTest::newRow("no version") << Sign("wirecheck-update 1\nproduct P\n", keys.SecretKey)
                                    << int(Verdict::BadFormat);
        QTest::newRow("bad version") << Sign("wirecheck-update 1\nproduct P\nversion 2.x\n", keys.SecretKey)
                                     << int(Verdict::BadFormat);
        QTest::newRow("other format") << Sign("wirecheck-update 2\nproduct P\nversion 2\n", keys.SecretKey)
                                      << int(Verdict::BadFormat);
        // Mode, size and the 64 hex digits are well formed, which leaves the carriage return as
        // the reason for refusal.
        QTest::newRow("carriage return") << Sign(Body("file 0644 1 " + QByteArray(64, 'a') + " x\r\n"), keys.SecretKey)
                                         << int(Verdict::BadFormat);
    }
    void refused()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, verdict);
        ControlFile cf;
        QCOMPARE(int(Parse(data, keys.PublicKey, cf)), verdict);
        // A refused file must leave no entries behind, even when a good line came before the bad
        // one, as with the first wc in the duplicate row.
        QVERIFY(cf.Files.isEmpty());
    }

    // Names that look like another name, or break the list they are shown in, make the whole
    // signed file untrustworthy; plain non-ASCII names stay welcome.
    void hostileNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("accepted");
        // One UTF-16 unit (fromUcs4 would drop a leading U+FEFF as a byte order mark).
        const auto u = [](char16_t c) { return QString(QChar(c)); };
        QTest::newRow("accented letters")
            << QStringList{QStringLiteral("caf\u00e9.txt"), QStringLiteral("hj\u00e4lp/\u00d6l.htm")} << true;
        QTest::newRow("blank inside a part") << QStringList{QStringLiteral("help/read me.htm")} << true;
        QTest::newRow("NEL U+0085") << QStringList{"a" + u(0x85) + "b"} << false;
        QTest::newRow("line separator U+2028") << QStringList{"a" + u(0x2028) + "b"} << false;
        QTest::newRow("paragraph separator U+2029") << QStringList{"a" + u(0x2029) + "b"} << false;
        // Text after U+202E is drawn right to left, so this name would show as "evilexe.txt".
        QTest::newRow("right-to-left override U+202E") << QStringList{"evil" + u(0x202e) + "txt.exe"} << false;
        QTest::newRow("zero-width space U+200B") << QStringList{"wire" + u(0x200b) + "check"} << false;
        QTest::newRow("byte order mark U+FEFF") << QStringList{u(0xfeff) + "wirecheck"} << false;
        QTest::newRow("soft hyphen U+00AD") << QStringList{"wire" + u(0xad) + "check"} << false;
        QTest::newRow("tab") << QStringList{QStringLiteral("a\tb")} << false;
        QTest::newRow("delete") << QStringList{QStringLiteral("a\x7f")} << false;
        QTest::newRow("leading blank") << QStringList{QStringLiteral(" wirecheck")} << false;
        QTest::newRow("trailing blank") << QStringList{QStringLiteral("wirecheck ")} << false;
        // Blanks are checked at the edges of each path part, not just at the ends of the whole
        // name.
        QTest::newRow("folder ends with a blank") << QStringList{QStringLiteral("help /x.htm")} << false;
        QTest::newRow("part starts with a no-break space") << QStringList{"help/" + u(0xa0) + "x.htm"} << false;
        QTest::newRow("ideographic space at the end") << QStringList{"x.htm" + u(0x3000)} << false;
        // Each name is acceptable alone; the pair is refused because a file system that ignores
        // case would hold one file for both.
        QTest::newRow("equal after case folding")
            << QStringList{QStringLiteral("Help.htm"), QStringLiteral("help.HTM")} << false;
        // NFC joins e and the combining accent U+0301 into the single character U+00E9, which
        // makes the two names equal.
        QTest::newRow("equal after NFC") << QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301")}
                                         << false;
        // Neither step is enough alone: folding leaves the accent split in the second name, and
        // NFC leaves the capitals in the first.
        QTest::newRow("equal after both")
            << QStringList{QStringLiteral("CAF\u00c9"), QStringLiteral("cafe\u0301")} << false;
        QTest::newRow("a file is a folder after case folding")
            << QStringList{QStringLiteral("Help"), QStringLiteral("help/a.htm")} << false;
    }
    void hostileNames()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, accepted);
        QByteArray lines;
        for (const QString& name : names)
            lines += FileLine(name, name.toUtf8());
        ControlFile cf;
        const Verdict verdict = Parse(Sign(Body(lines), keys.SecretKey), keys.PublicKey, cf);
        QCOMPARE(verdict, accepted ? Verdict::Ok : Verdict::BadFormat);
        QCOMPARE(cf.Files.size(), accepted ? names.size() : 0);
        // The what's-new and licence names follow the same rule.
        if (names.size() == 1) {
            ControlFile text;
            QCOMPARE(Parse(Sign(Body(TextLine("whatsnew", names[0], "x")), keys.SecretKey), keys.PublicKey, text),
                     accepted ? Verdict::Ok : Verdict::BadFormat);
        }
    }

    // Parse() takes the public key as 32 raw bytes; this checks the length, not whether a matching
    // secret key exists.
    void builtInKeyIsAKey() { QCOMPARE(BuiltInPublicKey().size(), 32); }
};

QTEST_GUILESS_MAIN(TestUpdateControl)
#include "tst_updatecontrol.moc"
