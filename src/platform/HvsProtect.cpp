/*
 * Seals texts under a per-user key and opens them again. ProtectText and UnprotectText both get
 * the key from UserKey, which reads the key file; only sealing lets it make a key, so opening
 * never creates one. A sealed text is base64 of a random nonce, the authentication tag and the
 * ciphertext, in that order. Key and clear bytes sit in Secret buffers while they are worked on.
 */
#include "HvsProtect.h"

#include "HvsFolders.h"

#include <QByteArray>
#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Protect {
namespace {

constexpr qsizetype KeySize = crypto_secretbox_KEYBYTES;
constexpr qsizetype NonceSize = crypto_secretbox_NONCEBYTES;
constexpr qsizetype MacSize = crypto_secretbox_MACBYTES;

bool SodiumReady()
{
    // The static runs sodium_init once per process and keeps the answer; it gives 1 when already
    // initialised, hence the test for >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A buffer for key and clear bytes that is wiped when it goes.
struct Secret {
    QByteArray Bytes;
    // Bytes must not be shared with another QByteArray: data() would then detach, and only the new
    // copy would be wiped.
    ~Secret()
    {
        if (!Bytes.isEmpty())
            sodium_memzero(Bytes.data(), size_t(Bytes.size()));
    }
};

bool ReadKey(const QByteArray& file, Secret& key)
{
    // The checks below use this descriptor, so the file that is checked is the file that is read.
    // A symbolic link as the last part of the path is refused.
    const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == KeySize;
    // Rights for group or others are taken away before the key is used: 0644 & 0077 is 0044, so
    // the mode becomes 0600. If that fails, the key is refused.
    if (ok && (st.st_mode & 0077) != 0)
        ok = ::fchmod(fd, 0600) == 0;
    if (ok) {
        key.Bytes.resize(KeySize);
        qsizetype got = 0;
        while (got < KeySize) {
            const ssize_t n = ::read(fd, key.Bytes.data() + got, size_t(KeySize - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        ok = got == KeySize;
    }
    ::close(fd);
    return ok;
}

// Writes a fresh key. With replace false it never overwrites a key another process made meanwhile.
bool MakeKey(const QByteArray& file, bool replace)
{
    const QByteArray temp = file + ".new" + QByteArray::number(qint64(::getpid()));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    Secret key;
    key.Bytes.resize(KeySize);
    randombytes_buf(key.Bytes.data(), size_t(KeySize));
    // Synced before it gets its final name, so that name does not come to stand for a half-written
    // key.
    bool ok = ::write(fd, key.Bytes.constData(), size_t(KeySize)) == KeySize && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // link refuses an existing name where rename would replace it. EEXIST counts as success
    // because UserKey then reads the key that got there first.
    if (ok)
        ok = replace ? ::rename(temp.constData(), file.constData()) == 0
                     : (::link(temp.constData(), file.constData()) == 0 || errno == EEXIST);
    ::unlink(temp.constData());
    return ok;
}

// The user's key, made on first use. A damaged key file is replaced: what it sealed is lost anyway.
bool UserKey(Secret& key, bool create)
{
    if (!SodiumReady())
        return false;
    const QString folder = Folders::DataFolder();
    if (folder.isEmpty())
        return false;
    const QByteArray file = QFile::encodeName(folder + QStringLiteral("/secret.key"));
    if (ReadKey(file, key))
        return true;
    if (!create)
        return false;
    struct stat st {};
    // lstat does not follow links, so a link, folder or device under this name is left alone and
    // gives false.
    const bool exists = ::lstat(file.constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return false;
    // Read back from the file, so processes that race to make the key end up with the same one.
    return MakeKey(file, exists) && ReadKey(file, key);
}

}   // namespace

QString ProtectText(const QString& clear)
{
    if (clear.isEmpty())
        return {};
    Secret key;
    if (!UserKey(key, true))
        return {};
    Secret plain;
    plain.Bytes = clear.toUtf8();
    // With a 24-byte nonce and a 16-byte tag, 5 bytes of text make a 45-byte box and 60 base64
    // characters.
    QByteArray box(NonceSize + MacSize + plain.Bytes.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, size_t(NonceSize));
    crypto_secretbox_easy(nonce + NonceSize, reinterpret_cast<const unsigned char*>(plain.Bytes.constData()),
                          quint64(plain.Bytes.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.Bytes.constData()));
    return QString::fromLatin1(box.toBase64());
}

bool UnprotectText(const QString& sealed, QString& clear)
{
    clear.clear();
    if (sealed.isEmpty())
        return true;
    const auto decoded = QByteArray::fromBase64Encoding(sealed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A shorter box would make the size of plain below negative.
    if (!decoded || decoded.decoded.size() < NonceSize + MacSize)
        return false;
    Secret key;
    if (!UserKey(key, false))
        return false;
    const QByteArray& box = decoded.decoded;
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    Secret plain;
    plain.Bytes.resize(box.size() - NonceSize - MacSize);
    // The tag is checked with the decryption; a wrong key or a changed byte gives non-zero, and
    // clear stays empty.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.Bytes.data()), nonce + NonceSize,
                                   quint64(box.size() - NonceSize), nonce,
                                   reinterpret_cast<const unsigned char*>(key.Bytes.constData())) != 0)
        return false;
    clear = QString::fromUtf8(plain.Bytes);
    return true;
}

}   // namespace Protect
