// Reading X.509 certificates and keys for Modbus/TCP Security: what a PEM file holds, in words
// for the operator, and the pieces the TLS connection names in its messages.
#pragma once

#include <QByteArray>
#include <QString>

struct x509_st;
struct X509_name_st;
struct asn1_string_st;

namespace Certificates {

// The Modbus role extension of a client (or server) certificate: a UTF8String naming the role.
inline constexpr const char* RoleOid = "1.3.6.1.4.1.50316.802.1";

// "CN=meter-7, O=Plant": the name's entries in their written order, as openssl shows them.
QString NameText(const X509_name_st* name);
// "2027-12-31 10:00:00 UTC"
QString TimeText(const asn1_string_st* time);
// The role from RoleOid; empty when the certificate has none.
QString RoleText(const x509_st* cert);
// "DNS:localhost, IP:127.0.0.1": the subject's alternative names; empty when there are none.
QString AltNamesText(const x509_st* cert);

enum TFileKind { fkCertificate, fkKey };

struct TFileSummary {
    bool Ok = false;
    // One line for the operator: "Subject CN=x; issuer CN=y; valid until ...; role Operator"
    // or, for a key, "RSA private key, 2048 bits (encrypted)"; the reason when Ok is false.
    QString Text;
    bool Expired = false;
    bool NotYetValid = false;
    bool Encrypted = false;   // a key that needs its passphrase
};

// What the file holds; a certificate file's first certificate is described. An encrypted key
// is opened with the passphrase when one is given, and otherwise only said to be encrypted.
TFileSummary DescribeFile(const QString& path, TFileKind kind, const QString& passphrase = {});
// The same for the file's bytes (at most 1 MiB of a file is read).
TFileSummary DescribePem(const QByteArray& pem, TFileKind kind, const QString& passphrase = {});

enum TKeyMatch { kmUnknown, kmMatches, kmDiffers };
// Whether the key belongs to the certificate; kmUnknown when either cannot be read.
TKeyMatch KeyMatchesCertificate(const QString& certPath, const QString& keyPath, const QString& passphrase = {});

// Empty when the file can be read; otherwise "cannot be read: No such file or directory".
QString FileProblem(const QString& path);
// For a private key or passphrase file that others can read: "<path> can be read by other users
// (mode 0644); ..."; empty when only its owner can. A warning, never a refusal: FAT media show 0777.
QString ReadableByOthers(const QString& path);

}   // namespace Certificates
