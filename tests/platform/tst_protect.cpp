// Sealed secrets, the private data folder and file replacement, on real files in a scratch
// XDG data folder.
#include "HvsFolders.h"
#include "HvsProtect.h"
#include "HvsShell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// Returns -1 when the path cannot be examined, which equals no real mode, so a missing file fails
// the comparison. Links are followed.
int ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type and keeps the permission bits with the set-id and sticky bits, so a
    // stray one of those would show as well.
    return int(st.st_mode & 07777);
}

// A file that cannot be opened reads as empty, so an empty result alone does not prove that the
// file exists.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content and counts a short write as a failure.
bool WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
}   // namespace

// All tests share one scratch folder, and init removes its data part before each test and each
// data row, so every one begins without a data folder or key and none depends on another's order.
// Protect puts its key into the folder that Folders::DataFolder creates, which is why the tests
// reach the key by path and change its rights, content or kind between two calls. Files placed
// beside the data part are not removed by init, so the tests that use them take different names.
class TstProtect : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    QString dataFolder;   // where the folder is expected

    QString KeyFile() const { return dataFolder + "/secret.key"; }

private slots:
    // Runs once before the other slots. The variable and the two names must be set before the
    // first call of DataFolder, since the expected path is built from them: data folder, then
    // organization, then application.
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        QCoreApplication::setOrganizationName("HALVARD");
        QCoreApplication::setApplicationName("WRCHK");
        qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path() + "/data"));
        dataFolder = scratch.path() + "/data/HALVARD/WRCHK";
    }
    void init() { QDir(scratch.path() + "/data").removeRecursively(); }

    void dataFolderIsPrivate()
    {
        QCOMPARE(Folders::DataFolder(), dataFolder);
        QVERIFY(QFileInfo(dataFolder).isDir());
        // Rights for the owner alone, whatever the umask of the process.
        QCOMPARE(ModeOf(dataFolder), 0700);
        // Calling again on the existing folder keeps it.
        QCOMPARE(Folders::DataFolder(), dataFolder);
    }

    void dataFolderWithWiderRightsIsNarrowed()
    {
        QVERIFY(QDir().mkpath(dataFolder));
        // Set explicitly because the rights mkpath gives depend on the umask.
        QVERIFY(::chmod(QFile::encodeName(dataFolder).constData(), 0755) == 0);
        QCOMPARE(Folders::DataFolder(), dataFolder);
        QCOMPARE(ModeOf(dataFolder), 0700);
    }

    void dataFolderThatIsAFileIsRefused()
    {
        // Makes just the parent, so that a plain file can take the place of the last folder.
        QVERIFY(QDir().mkpath(QFileInfo(dataFolder).absolutePath()));
        QVERIFY(WriteAll(dataFolder, "not a folder"));
        QCOMPARE(Folders::DataFolder(), QString());
        // Without a folder to keep the key in, sealing gives an empty text and not one that could
        // never be opened.
        QCOMPARE(Protect::ProtectText("secret"), QString());
    }

    void otherFolders()
    {
        QVERIFY(!Folders::DocumentsFolder().isEmpty());
        QCOMPARE(Folders::ProgramFolder(), QCoreApplication::applicationDirPath());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("clear");
        QTest::newRow("password") << "Pr0xy-Pass!";
        QTest::newRow("one char") << "x";
        QTest::newRow("unicode") << QString::fromUtf8("pässwörd €測試");
        QTest::newRow("blanks and breaks") << " a b \n c ";
        QTest::newRow("long") << QString(10000, u'k');
    }
    void roundTrip()
    {
        QFETCH(QString, clear);
        const QString sealed = Protect::ProtectText(clear);
        QVERIFY(!sealed.isEmpty());
        // (Short texts can turn up in random base64 by chance; the rows long enough to tell are checked.)
        if (clear.size() >= 8) {
            QVERIFY(!sealed.contains(clear));
            // Eight base64 characters stand for the first six bytes of the text; finding them
            // would mean that it was merely encoded.
            QVERIFY(!sealed.toLatin1().contains(clear.toUtf8().toBase64().left(8)));
        }
        // The strict option makes decoding fail at a foreign character, which the default would
        // skip.
        QVERIFY(bool(QByteArray::fromBase64Encoding(sealed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors)));
        // Starts with other content to show that opening replaces it.
        QString opened = "previous";
        QVERIFY(Protect::UnprotectText(sealed, opened));
        QCOMPARE(opened, clear);
        // A fresh nonce every time: equal secrets do not give equal texts.
        QVERIFY(Protect::ProtectText(clear) != sealed);
    }

    void keyFileIsPrivateAndMadeOnce()
    {
        QVERIFY(!QFile::exists(KeyFile()));
        const QString sealed = Protect::ProtectText("secret");
        QVERIFY(QFile::exists(KeyFile()));
        QCOMPARE(ModeOf(KeyFile()), 0600);
        QCOMPARE(ModeOf(dataFolder), 0700);
        const QByteArray key = ReadAll(KeyFile());
        QCOMPARE(key.size(), 32);
        Protect::ProtectText("another");
        // Sealing again must reuse the key; a new one would make the earlier texts unreadable.
        QCOMPARE(ReadAll(KeyFile()), key);
        QVERIFY(!key.contains("secret"));
    }

    void keyFileWithWiderRightsIsNarrowed()
    {
        const QString sealed = Protect::ProtectText("secret");
        QVERIFY(::chmod(QFile::encodeName(KeyFile()).constData(), 0644) == 0);
        QString clear;
        // Opening narrows the rights too, not just sealing, and the key stays usable.
        QVERIFY(Protect::UnprotectText(sealed, clear));
        QCOMPARE(clear, QString("secret"));
        QCOMPARE(ModeOf(KeyFile()), 0600);
    }

    void emptyText()
    {
        // Empty goes to empty in both directions. An empty result of ProtectText therefore means a
        // failure only when the text was not empty.
        QCOMPARE(Protect::ProtectText(QString()), QString());
        QString clear = "previous";
        QVERIFY(Protect::UnprotectText(QString(), clear));
        QCOMPARE(clear, QString());
    }

    void badTextFails_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("flipped ciphertext") << 0;
        QTest::newRow("flipped nonce") << 1;
        QTest::newRow("truncated") << 2;
        QTest::newRow("extended") << 3;
        QTest::newRow("not base64") << 4;
        QTest::newRow("clear text") << 5;
        QTest::newRow("too short") << 6;
    }
    void badTextFails()
    {
        QFETCH(int, kind);
        const QString sealed = Protect::ProtectText("the proxy password");
        QByteArray box = QByteArray::fromBase64(sealed.toLatin1());
        QString bad;
        switch (kind) {
        case 0:
            // One changed bit at the end is enough for the whole text to be refused.
            box[box.size() - 1] = char(box[box.size() - 1] ^ 1);
            bad = box.toBase64();
            break;
        case 1:
            box[0] = char(box[0] ^ 0x80);
            bad = box.toBase64();
            break;
        case 2: bad = box.left(box.size() - 1).toBase64(); break;
        case 3: bad = (box + 'x').toBase64(); break;
        // Two characters outside the base64 alphabet take the place of characters 10 and 11, so
        // the length stays the same.
        case 4: bad = sealed.left(10) + "*#" + sealed.mid(12); break;
        case 5: bad = "the proxy password"; break;
        // Valid base64, but its five bytes are too few for a sealed text.
        case 6: bad = QByteArray("short").toBase64(); break;
        }
        QString clear = "previous";
        QVERIFY(!Protect::UnprotectText(bad, clear));
        // A failed opening empties the output, so a caller cannot mistake the old content for the
        // secret.
        QCOMPARE(clear, QString());
    }

    void anotherKeyCannotOpen()
    {
        const QString sealed = Protect::ProtectText("secret");
        QVERIFY(QFile::remove(KeyFile()));
        QString clear = "previous";
        // Opening never makes a key.
        QVERIFY(!Protect::UnprotectText(sealed, clear));
        QCOMPARE(clear, QString());
        QVERIFY(!QFile::exists(KeyFile()));
        // Sealing does make a key when there is none. It differs from the removed one, so the old
        // text stays closed.
        QVERIFY(!Protect::ProtectText("new").isEmpty());
        QVERIFY(!Protect::UnprotectText(sealed, clear));
        QCOMPARE(clear, QString());
    }

    void damagedKeyFileIsReplaced()
    {
        const QString sealed = Protect::ProtectText("secret");
        // Five bytes where a key has 32. Opening fails on it, and the next sealing writes a new
        // key; texts sealed with the old one stay lost.
        QVERIFY(WriteAll(KeyFile(), "short"));
        QString clear;
        QVERIFY(!Protect::UnprotectText(sealed, clear));
        const QString fresh = Protect::ProtectText("fresh");
        QVERIFY(!fresh.isEmpty());
        QCOMPARE(ReadAll(KeyFile()).size(), 32);
        QCOMPARE(ModeOf(KeyFile()), 0600);
        QVERIFY(Protect::UnprotectText(fresh, clear));
        QCOMPARE(clear, QString("fresh"));
    }

    void keyFileThatIsALinkIsRefused()
    {
        QVERIFY(QDir().mkpath(dataFolder));
        const QString elsewhere = scratch.path() + "/elsewhere.key";
        // The target has the length of a proper key, so the refusal must come from the link and
        // not from the size.
        QVERIFY(WriteAll(elsewhere, QByteArray(32, 'k')));
        QVERIFY(QFile::link(elsewhere, KeyFile()));
        QCOMPARE(Protect::ProtectText("secret"), QString());
        // The file behind the link is left unchanged.
        QCOMPARE(ReadAll(elsewhere), QByteArray(32, 'k'));
    }

    void replaceFileAtomically()
    {
        const QString folder = scratch.path() + "/files";
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/HVWRCHK-MB.rtf";
        QVERIFY(Folders::ReplaceFileAtomically(path, "first"));
        QCOMPARE(ReadAll(path), QByteArray("first"));
        // Longer content and then none: each call leaves exactly the new data, with no rest of the
        // old.
        QVERIFY(Folders::ReplaceFileAtomically(path, "second, longer"));
        QCOMPARE(ReadAll(path), QByteArray("second, longer"));
        QVERIFY(Folders::ReplaceFileAtomically(path, QByteArray()));
        QCOMPARE(ReadAll(path), QByteArray());
        // Nothing but the file is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"HVWRCHK-MB.rtf"});
    }

    void replaceFileFailsCleanly()
    {
        const QString folder = scratch.path() + "/files2";
        QVERIFY(QDir().mkpath(folder + "/sub"));
        QVERIFY(!Folders::ReplaceFileAtomically(folder + "/missing/x.txt", "data"));
        // A folder in the place of the target is refused and stays a folder.
        QVERIFY(!Folders::ReplaceFileAtomically(folder + "/sub", "data"));
        QVERIFY(QFileInfo(folder + "/sub").isDir());
    }

    void shellOpenerSeam()
    {
        QStringList opened;
        Shell::SetOpener([&](const QString& url) {
            opened << url;
            return true;
        });
        QVERIFY(Shell::OpenUrl("https://www.halvard.example"));
        QCOMPARE(opened, QStringList{"https://www.halvard.example"});
        // The opener refers to the local list, so it must be removed before this slot returns.
        Shell::SetOpener({});
    }
};

QTEST_GUILESS_MAIN(TstProtect)
#include "tst_protect.moc"
