// wirecheck-sign-update: makes the key pair that signs update control files, writes the lines
// that describe files, signs a control file and checks one. See src/update/CONTROL-FILE.md.
#include "HvsUpdateControl.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <sodium.h>

#include <cstdio>

namespace {

// Returns the exit status as well as printing, so main can end with "return Usage()". Status 2
// marks a wrong call; a command that was understood but failed ends with 1.
int Usage()
{
    std::fputs("usage:\n"
               "  wirecheck-sign-update keygen SECRET_KEY_FILE     make a key pair; prints the public key\n"
               "  wirecheck-sign-update public SECRET_KEY_FILE     print the public key of a secret key\n"
               "  wirecheck-sign-update file NAME PATH [MODE]      print the line for an installed file\n"
               "  wirecheck-sign-update whatsnew|license NAME PATH print the line for a text\n"
               "  wirecheck-sign-update sign SECRET_KEY_FILE BODY [OUT]  sign (OUT defaults to BODY)\n"
               "  wirecheck-sign-update verify PUBLIC_KEY_HEX CONTROL_FILE\n",
               stderr);
    return 2;
}

bool ReadAll(const QString& path, QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return false;
    }
    data = f.readAll();
    return true;
}

// Leaves the raw key in key, and only a true result means it has the full length that PublicOf
// relies on.
bool ReadSecretKey(const QString& path, QByteArray& key)
{
    QByteArray hex;
    if (!ReadAll(path, hex))
        return false;
    // fromHex skips characters that are not hex digits instead of failing, so the length test
    // below is what turns away a wrong file. A key takes 64 bytes, that is 128 digits; a public
    // key's 64 digits give 32 bytes and are refused.
    key = QByteArray::fromHex(hex.trimmed());
    if (key.size() != crypto_sign_SECRETKEYBYTES) {
        std::fprintf(stderr, "%s holds no secret key\n", qPrintable(path));
        return false;
    }
    return true;
}

// libsodium's Ed25519 secret key carries its public key, so no second file is needed. The call
// gets bare pointers without lengths: secret must already be a full key.
QByteArray PublicOf(const QByteArray& secret)
{
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(pk.data()),
                                 reinterpret_cast<const unsigned char*>(secret.constData()));
    return pk;
}

bool WriteFile(const QString& path, const QByteArray& data, bool secret)
{
    // QSaveFile collects the data in a temporary file and replaces the target in commit(), so a
    // failed write leaves the old file whole. Signing a body in place depends on this.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    // Narrowed before the write, so that the key's bytes go into a file already limited to its
    // owner.
    if (secret)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(data);
    return f.commit();
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // sodium_init gives 0 the first time and 1 when already initialised; only a negative result is
    // a failure.
    if (args.isEmpty() || sodium_init() < 0)
        return Usage();
    const QString cmd = args[0];

    if (cmd == QLatin1String("keygen") && args.size() == 2) {
        // A secret key that is overwritten cannot be made again, so an existing file ends the
        // command before any key is generated.
        if (QFileInfo::exists(args[1])) {
            std::fprintf(stderr, "%s exists; not overwritten\n", qPrintable(args[1]));
            return 1;
        }
        const UpdateControl::KeyPair kp = UpdateControl::MakeKeyPair();
        // The public key is printed only once the secret key is on disk; otherwise a key could be
        // published that nobody can sign with.
        if (!WriteFile(args[1], kp.SecretKey.toHex() + '\n', true))
            return 1;
        std::printf("%s\n", kp.PublicKey.toHex().constData());
        return 0;
    }
    if (cmd == QLatin1String("public") && args.size() == 2) {
        QByteArray sk;
        if (!ReadSecretKey(args[1], sk))
            return 1;
        std::printf("%s\n", PublicOf(sk).toHex().constData());
        return 0;
    }
    // The counts include the command word itself: "file NAME PATH" is 3, with MODE 4.
    if ((cmd == QLatin1String("file") && (args.size() == 3 || args.size() == 4)) ||
        ((cmd == QLatin1String("whatsnew") || cmd == QLatin1String("license")) && args.size() == 3)) {
        if (!UpdateControl::SafeRelativeName(args[1])) {
            std::fprintf(stderr, "%s: not a name inside the program folder\n", qPrintable(args[1]));
            return 1;
        }
        QByteArray data;
        if (!ReadAll(args[2], data))
            return 1;
        int mode = QFileInfo(args[2]).isExecutable() ? 0755 : 0644;
        // Read as octal: "755" becomes 0755, which is 493 in decimal.
        if (args.size() == 4)
            mode = args[3].toInt(nullptr, 8);
        const QByteArray line = cmd == QLatin1String("file") ? UpdateControl::FileLine(args[1], data, mode)
                                                             : UpdateControl::TextLine(qPrintable(cmd), args[1], data);
        std::fputs(line.constData(), stdout);
        return 0;
    }
    if (cmd == QLatin1String("sign") && (args.size() == 3 || args.size() == 4)) {
        QByteArray sk, body;
        if (!ReadSecretKey(args[1], sk) || !ReadAll(args[2], body))
            return 1;
        const QByteArray signedText = UpdateControl::Sign(body, sk);
        UpdateControl::ControlFile cf;
        // The fresh signature is checked with the public key taken from the same secret key, so a
        // refusal here points to the body. Nothing has been written yet, and the output file stays
        // as it was.
        if (UpdateControl::Parse(signedText, PublicOf(sk), cf) != UpdateControl::Verdict::Ok) {
            std::fprintf(stderr, "%s is not a valid control file; not signed\n", qPrintable(args[2]));
            return 1;
        }
        return WriteFile(args.size() == 4 ? args[3] : args[2], signedText, false) ? 0 : 1;
    }
    if (cmd == QLatin1String("verify") && args.size() == 3) {
        QByteArray data;
        if (!ReadAll(args[2], data))
            return 1;
        UpdateControl::ControlFile cf;
        switch (UpdateControl::Parse(data, QByteArray::fromHex(args[1].toLatin1()), cf)) {
        case UpdateControl::Verdict::Ok:
            std::printf("ok: %s %s, %d file(s)\n", qPrintable(cf.ProductID), qPrintable(cf.Version),
                        int(cf.Files.size()));
            return 0;
        case UpdateControl::Verdict::BadSignature: std::fputs("signature does not verify\n", stderr); return 1;
        case UpdateControl::Verdict::BadFormat: std::fputs("signed, but not a valid control file\n", stderr); return 1;
        }
    }
    // Reached by an unknown command and also by a known one with the wrong number of arguments, as
    // each branch tests both.
    return Usage();
}
