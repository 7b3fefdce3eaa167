// The update control file: what an update server offers, signed by the maker (CONTROL-FILE.md).
// Pure functions over bytes; the update component fetches, this unit decides what may be trusted.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace UpdateControl {

// One downloadable item: an installed file, or the what's-new or licence text.
struct Entry {
    QString Name;        // relative to the program folder (and to the control file's address)
    qint64 Size = 0;     // bytes
    QByteArray Sha256;   // 32 raw bytes
    int Mode = 0644;     // permission bits given to an installed file
};

struct ControlFile {
    QString ProductID;
    QString Version;
    std::optional<Entry> WhatsNew;
    std::optional<Entry> License;
    QList<Entry> Files;
};

enum class Verdict {
    Ok,
    BadSignature,   // no signature line, or it does not verify with the key
    BadFormat,      // signed, but not a control file this program understands or may trust
};

// Limits that keep a hostile server from filling memory or the disk.
constexpr qint64 MaxControlFileSize = 1 << 20;
constexpr qint64 MaxTextSize = 1 << 20;
constexpr qint64 MaxFileSize = qint64(1) << 31;

// Verifies the signature first, then parses. `out` is filled only when the answer is Ok.
Verdict Parse(const QByteArray& data, const QByteArray& publicKey, ControlFile& out);

// Numeric comparison part by part ("2.0.10.0" > "2.0.9.1"; missing parts count as 0).
// Negative, zero or positive like strcmp. Both must be ValidVersion.
int CompareVersions(const QString& a, const QString& b);
bool ValidVersion(const QString& version);

// A name that stays inside the folder it is resolved against: relative, '/'-separated, no empty,
// "." or ".." part, no part that starts or ends with a blank, no backslash, no control or format
// character and no line or paragraph separator (Unicode categories Cc, Cf, Zl, Zp).
bool SafeRelativeName(const QString& name);

// The key built into this program (hex at build time, see CMakeLists), 32 raw bytes.
QByteArray BuiltInPublicKey();

// For the maker's tool and tests: a fresh key pair (raw bytes) and the signed form of a body.
struct KeyPair {
    QByteArray PublicKey;   // 32 bytes
    QByteArray SecretKey;   // 64 bytes
};
KeyPair MakeKeyPair();
// Drops any signature line the body carries, ends it with a newline and appends the signature.
QByteArray Sign(const QByteArray& body, const QByteArray& secretKey);
// The "file" line for an installed file with the given contents.
QByteArray FileLine(const QString& name, const QByteArray& contents, int mode = 0644);
QByteArray TextLine(const char* keyword, const QString& name, const QByteArray& contents);

}   // namespace UpdateControl
