/*
 * Checks signed update control files and writes them. Parse verifies the signature on the last
 * line over every byte before it, and only then hands those bytes to ParseBody, which reads them
 * line by line and refuses the whole file at the first fault. Sign, FileLine and TextLine produce
 * the same format, so a change to one side needs the matching change on the other. The only state
 * kept between calls is whether libsodium started, which must be settled before its functions are
 * used.
 */
#include "HvsUpdateControl.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringList>

#include <sodium.h>

#ifndef WIRECHECK_UPDATE_PUBLIC_KEY_HEX
// The maker's verification key; packagers who sign their own updates set theirs at build time
// (cache variable WIRECHECK_UPDATE_PUBLIC_KEY).
#define WIRECHECK_UPDATE_PUBLIC_KEY_HEX "a6143e8e19699050e2cb2fbfd249acb59c1e8e1c6d4692684c05defc12120a35"
#endif

namespace UpdateControl {
namespace {

constexpr char kMagic[] = "wirecheck-update 1";
// The closing blank is part of the match; sizeof also counts the terminating zero, which Parse
// subtracts.
constexpr char kSignature[] = "signature ";

bool SodiumReady()
{
    // sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static runs
    // it once, so a failure lasts for the whole run.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<QByteArray> FromHex(const QByteArray& hex, int bytes)
{
    // Length and digits are checked first because QByteArray::fromHex skips characters it does not
    // know and would return a shorter result without complaint. A 32-byte hash needs exactly 64
    // digits.
    if (hex.size() != bytes * 2)
        return std::nullopt;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    return QByteArray::fromHex(hex);
}

bool ParseSize(const QByteArray& text, qint64 max, qint64& out)
{
    // Twelve digits at most keeps the value far below the qint64 limit, so the conversion cannot
    // overflow. Signs and blanks fail the digit test.
    if (text.isEmpty() || text.size() > 12)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    out = text.toLongLong();
    // `out` is already written when the size is over the limit, so callers must go by the answer.
    return out <= max;
}

// "<size> <sha256> <name>" (the name is the rest of the line and may hold blanks).
bool ParseEntry(const QByteArray& rest, qint64 max, Entry& out)
{
    // Only the first two blanks separate fields: in "12 <hash> my file.txt", a is 2, b is the
    // blank after the hash, and the name keeps its own blank.
    const int a = rest.indexOf(' ');
    const int b = a < 0 ? -1 : rest.indexOf(' ', a + 1);
    if (b < 0)
        return false;
    const auto hash = FromHex(rest.mid(a + 1, b - a - 1), 32);
    if (!ParseSize(rest.left(a), max, out.Size) || !hash)
        return false;
    out.Sha256 = *hash;
    const QByteArray rawName = rest.mid(b + 1);
    out.Name = QString::fromUtf8(rawName);
    // Refuse names that do not survive a UTF-8 round trip: they could not be shown or compared.
    return out.Name.toUtf8() == rawName && SafeRelativeName(out.Name);
}

bool ParseMode(const QByteArray& text, int& mode)
{
    if (text.size() < 3 || text.size() > 4)
        return false;
    bool ok = false;
    // Read as octal: "644" and "0644" both pass, "0664" fails on the group write bit outside 0755,
    // and "0044" fails because the owner cannot read.
    mode = text.toInt(&ok, 8);
    // No set-id bits, nothing writable by others, and the owner can read it.
    return ok && (mode & ~0755) == 0 && (mode & 0400);
}

// Two names that a case-insensitive or normalising file system (or an operator reading the list)
// would take for one: compared after canonical decomposition, case folding and composition.
QString NameKey(const QString& name)
{
    // "Readme.TXT" and "readme.txt" get one key, as do an accented letter written as one character
    // and as letter plus accent.
    return name.normalized(QString::NormalizationForm_D).toCaseFolded().normalized(QString::NormalizationForm_C);
}

bool ParseBody(const QByteArray& body, ControlFile& out)
{
    const QList<QByteArray> lines = body.split('\n');
    // Filled locally and copied to `out` at the very end, so a refused file leaves the caller's
    // value untouched.
    ControlFile cf;
    bool magic = false;
    QSet<QString> names;
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Comes after the skip above, so comment lines are exempt, but a line ending in CR LF that
        // holds data refuses the file.
        if (line.contains('\r') || line.contains('\0'))
            return false;
        if (!magic) {
            if (line != kMagic)
                return false;
            magic = true;
            continue;
        }
        const int sp = line.indexOf(' ');
        // Refuses a line without a blank and one that begins with a blank, so the key is never
        // empty.
        if (sp <= 0)
            return false;
        const QByteArray key = line.left(sp);
        const QByteArray rest = line.mid(sp + 1);
        if (key == "product") {
            // An empty value is refused, so a non-empty field proves the keyword came before; a
            // repeat is an error, not an override.
            if (!cf.ProductID.isEmpty() || rest.isEmpty())
                return false;
            cf.ProductID = QString::fromUtf8(rest);
        } else if (key == "version") {
            if (!cf.Version.isEmpty() || !ValidVersion(QString::fromLatin1(rest)))
                return false;
            cf.Version = QString::fromLatin1(rest);
        } else if (key == "whatsnew" || key == "license") {
            std::optional<Entry>& slot = key == "whatsnew" ? cf.WhatsNew : cf.License;
            Entry e;
            if (slot || !ParseEntry(rest, MaxTextSize, e))
                return false;
            slot = e;
        } else if (key == "file") {
            // The mode comes first, then the same three fields as a text entry: "0644 12 <hash>
            // bin/a.txt".
            const int m = rest.indexOf(' ');
            Entry e;
            if (m < 0 || !ParseMode(rest.left(m), e.Mode) || !ParseEntry(rest.mid(m + 1), MaxFileSize, e))
                return false;
            const QString key = NameKey(e.Name);
            if (names.contains(key))
                return false;
            names.insert(key);
            cf.Files.append(e);
        } else {
            return false;
        }
    }
    if (!magic || cf.ProductID.isEmpty() || cf.Version.isEmpty())
        return false;
    // One file may not be another's folder: "a" and "a/b" cannot both be installed.
    for (const Entry& e : cf.Files) {
        QString prefix = NameKey(e.Name);
        // For "a/b/c" this looks up "a/b", then "a". It waits until all lines are read because a
        // file and its clashing folder may come in either order.
        for (int i = prefix.lastIndexOf(u'/'); i > 0; i = prefix.lastIndexOf(u'/')) {
            prefix.truncate(i);
            if (names.contains(prefix))
                return false;
        }
    }
    out = cf;
    return true;
}

QByteArray Hex(const QByteArray& raw) { return raw.toHex(); }

}   // namespace

Verdict Parse(const QByteArray& data, const QByteArray& publicKey, ControlFile& out)
{
    // The size limit is applied before any copying or verifying; a key of the wrong length,
    // including an empty one, also ends here.
    if (!SodiumReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES || data.size() > MaxControlFileSize)
        return Verdict::BadSignature;
    // The signature line is the last one; it signs every byte before it.
    QByteArray content = data;
    // Just one final newline is dropped; a second would leave an empty last line, which is no
    // signature line.
    if (content.endsWith('\n'))
        content.chop(1);
    // Without any newline lastIndexOf gives -1, so the line starts at 0 and the signed body is
    // empty.
    const int lineStart = content.lastIndexOf('\n') + 1;
    if (!content.mid(lineStart).startsWith(kSignature))
        return Verdict::BadSignature;
    const auto sig = FromHex(content.mid(lineStart + int(sizeof kSignature) - 1), crypto_sign_BYTES);
    if (!sig)
        return Verdict::BadSignature;
    // The body keeps its last newline, which Sign also covers; dropping it would make every
    // signature fail.
    const QByteArray body = content.left(lineStart);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->constData()),
                                    reinterpret_cast<const unsigned char*>(body.constData()), quint64(body.size()),
                                    reinterpret_cast<const unsigned char*>(publicKey.constData())) != 0)
        return Verdict::BadSignature;
    return ParseBody(body, out) ? Verdict::Ok : Verdict::BadFormat;
}

bool ValidVersion(const QString& version)
{
    const QStringList parts = version.split(u'.');
    if (parts.size() > 8)
        return false;
    for (const QString& p : parts) {
        // Nine digits at most per part keeps the numbers within range for CompareVersions. "1..2"
        // and an empty version fail on an empty part.
        if (p.isEmpty() || p.size() > 9)
            return false;
        for (QChar c : p)
            if (c < u'0' || c > u'9')
                return false;
    }
    return true;
}

int CompareVersions(const QString& a, const QString& b)
{
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        // toLongLong gives 0 for text that is no number, so "1.x" would equal "1.0"; hence the
        // need for ValidVersion first.
        const qint64 x = i < pa.size() ? pa[i].toLongLong() : 0;
        const qint64 y = i < pb.size() ? pb[i].toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool SafeRelativeName(const QString& name)
{
    if (name.isEmpty() || name.size() > 1024 || name.startsWith(u'/') || name.contains(u'\\'))
        return false;
    // Control and format characters (NEL, line and paragraph separators, bidirectional overrides,
    // zero-width marks) make a name look like another one, or break the list it is shown in.
    for (const char32_t c : name.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return false;
        default: break;
        }
    }
    const QStringList parts = name.split(u'/');
    for (const QString& p : parts) {
        // Also catches "a//b" and a closing slash, both of which leave an empty part.
        if (p.isEmpty() || p == u"." || p == u"..")
            return false;
        // " x" and "x " cannot be told from "x" in a list.
        if (p.front().isSpace() || p.back().isSpace())
            return false;
    }
    // "C:" would name a drive on Windows.
    return !(name.size() >= 2 && name[1] == u':');
}

QByteArray BuiltInPublicKey()
{
    // A malformed build-time key becomes an empty array, which Parse answers with BadSignature for
    // every file.
    return FromHex(QByteArray(WIRECHECK_UPDATE_PUBLIC_KEY_HEX), crypto_sign_PUBLICKEYBYTES).value_or(QByteArray());
}

KeyPair MakeKeyPair()
{
    KeyPair kp;
    // Both keys stay empty when libsodium did not start, so callers must check for that.
    if (!SodiumReady())
        return kp;
    kp.PublicKey.resize(crypto_sign_PUBLICKEYBYTES);
    kp.SecretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(kp.PublicKey.data()),
                        reinterpret_cast<unsigned char*>(kp.SecretKey.data()));
    return kp;
}

QByteArray Sign(const QByteArray& body, const QByteArray& secretKey)
{
    if (!SodiumReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray text = body;
    // All final newlines go, so that an old signature line, if there is one, is the last line
    // found below.
    while (text.endsWith('\n'))
        text.chop(1);
    const int lineStart = text.lastIndexOf('\n') + 1;
    if (text.mid(lineStart).startsWith(kSignature))
        text.truncate(lineStart);
    // Removing an old signature line leaves the newline before it, so one is added only where it
    // is missing.
    if (!text.isEmpty() && !text.endsWith('\n'))
        text.append('\n');
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(text.constData()), quint64(text.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return text + kSignature + Hex(sig) + '\n';
}

QByteArray FileLine(const QString& name, const QByteArray& contents, int mode)
{
    // TextLine with an empty keyword starts with a blank, which mid(1) removes; mode 0644 prints
    // as "644" and is padded to "0644".
    return "file " + QByteArray::number(mode, 8).rightJustified(4, '0') + ' ' + TextLine("", name, contents).mid(1);
}

QByteArray TextLine(const char* keyword, const QString& name, const QByteArray& contents)
{
    // Size and hash both come from `contents`, so pass the exact bytes that will be served. The
    // name must satisfy SafeRelativeName, or Parse refuses the signed file.
    return QByteArray(keyword) + ' ' + QByteArray::number(contents.size()) + ' ' +
           Hex(QCryptographicHash::hash(contents, QCryptographicHash::Sha256)) + ' ' + name.toUtf8() + '\n';
}

}   // namespace UpdateControl
