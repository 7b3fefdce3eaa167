/*
 * Turns X.509 certificates and private keys in PEM form into short texts for the operator, with
 * OpenSSL doing the parsing. A path goes through FileProblem and a size-limited read to
 * DescribePem, which parses one certificate or key and builds its summary from the text helpers.
 * KeyMatchesCertificate reads its two files under the same limit but gives only a verdict.
 * Failures come back as texts, empty strings or kmUnknown, and no state of its own is kept between
 * calls.
 */
#include "HvsCertificates.h"

#include "HvsFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStringList>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Certificates {

namespace {

struct TBioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct TX509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct TKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

QString AsnText(const ASN1_STRING* s)
{
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
    OPENSSL_free(utf8);
    return text;
}

// The passphrase for PEM_read_bio_PrivateKey; no passphrase fails the read at once.
int PassphraseCallback(char* buf, int size, int, void* user)
{
    // The user pointer is the caller's QByteArray. A passphrase longer than OpenSSL's buffer is
    // refused whole, since a cut one would be a different passphrase. No terminator is written;
    // the returned length marks the end.
    const auto* pass = static_cast<const QByteArray*>(user);
    if (!pass || pass->isEmpty() || pass->size() > size)
        return 0;
    std::memcpy(buf, pass->constData(), std::size_t(pass->size()));
    return int(pass->size());
}

}   // namespace

QString NameText(const X509_NAME* name)
{
    if (!name)
        return {};
    QStringList parts;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        // A type OpenSSL knows gives its short name, such as CN for commonName. An unknown one
        // gives NID_undef and is written as dotted numbers, so no entry is dropped.
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
        const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        char oid[80] = {};
        if (!shortName) {
            OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
            shortName = oid;
        }
        parts << QStringLiteral("%1=%2").arg(QString::fromLatin1(shortName), AsnText(X509_NAME_ENTRY_get_data(e)));
    }
    return parts.join(QStringLiteral(", "));
}

QString TimeText(const ASN1_TIME* time)
{
    std::tm t{};
    // Null is caught first because ASN1_TIME_to_tm takes a null time as the current time, which
    // would come out as a believable date.
    if (!time || ASN1_TIME_to_tm(time, &t) != 1)
        return {};
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &t);
    return QString::fromLatin1(text);
}

QString RoleText(const X509* cert)
{
    if (!cert)
        return {};
    // The 1 makes OpenSSL read RoleOid as dotted numbers only, not as a name. The search starts
    // from -1, before the first extension, and a negative index means there is none.
    ASN1_OBJECT* oid = OBJ_txt2obj(RoleOid, 1);
    const int at = X509_get_ext_by_OBJ(cert, oid, -1);
    ASN1_OBJECT_free(oid);
    if (at < 0)
        return {};
    // The extension's octet string wraps a DER-encoded UTF8String, so the content is decoded once
    // more. d2i moves the pointer it is given, hence the local p. A role that does not decode
    // gives a visible text, so it is not confused with a certificate without a role.
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(cert, at));
    const unsigned char* p = ASN1_STRING_get0_data(data);
    ASN1_UTF8STRING* role = d2i_ASN1_UTF8STRING(nullptr, &p, ASN1_STRING_length(data));
    if (!role)
        return QStringLiteral("(unreadable role)");
    const QString text = AsnText(role);
    ASN1_UTF8STRING_free(role);
    return text;
}

QString AltNamesText(const X509* cert)
{
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return {};
    QStringList parts;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS) {
            parts << QStringLiteral("DNS:") + AsnText(n->d.dNSName);
        } else if (n->type == GEN_IPADD) {
            const unsigned char* b = ASN1_STRING_get0_data(n->d.iPAddress);
            const int len = ASN1_STRING_length(n->d.iPAddress);
            QHostAddress address;
            if (len == 4)
                address.setAddress(quint32((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]));
            else if (len == 16)
                address.setAddress(b);
            parts << QStringLiteral("IP:") + address.toString();
        }
    }
    GENERAL_NAMES_free(names);
    return parts.join(QStringLiteral(", "));
}

namespace {

// Certificates and keys are small: what a file holds past its first MiB is not looked at.
constexpr qint64 MaxPemBytes = 1 << 20;

QByteArray ReadSmallFile(const QString& path)
{
    QByteArray data;
    QString why;
    return Folders::ReadRegularFileStart(path, MaxPemBytes, data, why) ? data : QByteArray();
}

}   // namespace

// Compares the certificate's public key with the private key. kmDiffers is given only when both
// were parsed; a wrong or absent passphrase for an encrypted key ends as kmUnknown.
TKeyMatch KeyMatchesCertificate(const QString& certPath, const QString& keyPath, const QString& passphrase)
{
    const QByteArray certPem = ReadSmallFile(certPath);
    const QByteArray keyPem = ReadSmallFile(keyPath);
    if (certPem.isEmpty() || keyPem.isEmpty())
        return kmUnknown;
    // BIO_new_mem_buf reads the bytes in place without copying them, so certPem and keyPem must
    // outlive the BIOs.
    std::unique_ptr<BIO, TBioFree> certBio(BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
    std::unique_ptr<X509, TX509Free> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    const QByteArray pass = passphrase.toUtf8();
    std::unique_ptr<BIO, TBioFree> keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    std::unique_ptr<EVP_PKEY, TKeyFree> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, PassphraseCallback, const_cast<QByteArray*>(&pass)));
    // Failed parses leave entries in the thread's OpenSSL error queue, where a later TLS call
    // could take them for its own.
    ERR_clear_error();
    if (!cert || !key)
        return kmUnknown;
    const bool matches = X509_check_private_key(cert.get(), key.get()) == 1;
    ERR_clear_error();
    return matches ? kmMatches : kmDiffers;
}

QString FileProblem(const QString& path)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("no file is chosen");
    // Opened without blocking and judged by its descriptor: a FIFO in the field never hangs the check.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (known && S_ISDIR(st.st_mode))
        return QStringLiteral("is a folder, not a file");
    if (known && !S_ISREG(st.st_mode))
        return QStringLiteral("is no regular file");
    return {};
}

QString ReadableByOthers(const QString& path)
{
    struct stat st {};
    // The mask covers the group and other bits: 0600 & 0077 is 0 and gives no text, while 0640
    // leaves 040 and gives the warning. A missing path or one that is no regular file also gives
    // nothing.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0077) == 0)
        return {};
    return QStringLiteral("%1 can be read by other users (mode %2); it is used, but keep it to yourself: chmod 600 %1")
        .arg(path)
        .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
}

TFileSummary DescribeFile(const QString& path, TFileKind kind, const QString& passphrase)
{
    TFileSummary s;
    if (const QString problem = FileProblem(path); !problem.isEmpty()) {
        // FileProblem words its reasons to follow a file name, so here the first letter is raised
        // and a full stop added: "no file is chosen" becomes "No file is chosen."
        s.Text = problem.at(0).toUpper() + problem.mid(1) + '.';
        return s;
    }
    QByteArray pem;
    QString why;
    if (!Folders::ReadRegularFileStart(path, MaxPemBytes, pem, why)) {
        // The reason may be a full sentence or a bare system message; the test keeps the full stop
        // from being doubled.
        s.Text = why.endsWith(u'.') ? QStringLiteral("Cannot be read: %1").arg(why)
                                    : QStringLiteral("Cannot be read: %1.").arg(why);
        return s;
    }
    return DescribePem(pem, kind, passphrase);
}

TFileSummary DescribePem(const QByteArray& pem, TFileKind kind, const QString& passphrase)
{
    TFileSummary s;
    std::unique_ptr<BIO, TBioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (kind == fkCertificate) {
        std::unique_ptr<X509, TX509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        ERR_clear_error();
        if (!cert) {
            s.Text = QStringLiteral("Holds no PEM certificate.");
            return s;
        }
        s.Ok = true;
        // X509_cmp_current_time gives 0 for a time it cannot read, so such a date sets neither
        // flag. An expired certificate keeps Ok true: it could be read, and the flags tell the
        // rest.
        s.Expired = X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0;
        s.NotYetValid = X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0;
        s.Text = QStringLiteral("Subject %1; issuer %2; valid until %3")
                     .arg(NameText(X509_get_subject_name(cert.get())), NameText(X509_get_issuer_name(cert.get())),
                          TimeText(X509_get0_notAfter(cert.get())));
        if (s.Expired)
            s.Text += QStringLiteral(" (expired)");
        if (s.NotYetValid)
            s.Text += QStringLiteral(" (not valid before %1)").arg(TimeText(X509_get0_notBefore(cert.get())));
        if (const QString role = RoleText(cert.get()); !role.isEmpty())
            s.Text += QStringLiteral("; role %1").arg(role);
        return s;
    }
    // Both encrypted PEM forms carry this word: the BEGIN ENCRYPTED PRIVATE KEY line and the
    // traditional Proc-Type header with 4,ENCRYPTED. It is taken from the text because a failed
    // parse alone does not tell a locked key from no key.
    s.Encrypted = pem.contains("ENCRYPTED");
    const QByteArray pass = passphrase.toUtf8();
    std::unique_ptr<EVP_PKEY, TKeyFree> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, PassphraseCallback, const_cast<QByteArray*>(&pass)));
    ERR_clear_error();
    if (!key) {
        if (s.Encrypted) {
            // A locked key counts as Ok while no passphrase was given; one that was tried and
            // failed makes Ok false.
            s.Ok = passphrase.isEmpty();
            s.Text = passphrase.isEmpty() ? QStringLiteral("Encrypted private key (needs its passphrase).")
                                          : QStringLiteral("Encrypted private key: the passphrase does not open it.");
        } else {
            s.Text = QStringLiteral("Holds no PEM private key.");
        }
        return s;
    }
    s.Ok = true;
    s.Text = QStringLiteral("%1 private key, %2 bits%3")
                 .arg(QString::fromLatin1(EVP_PKEY_get0_type_name(key.get())))
                 .arg(EVP_PKEY_get_bits(key.get()))
                 .arg(s.Encrypted ? QStringLiteral(" (encrypted)") : QString());
    return s;
}

}   // namespace Certificates
