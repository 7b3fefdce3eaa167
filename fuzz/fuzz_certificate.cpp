// The certificate and key description on hostile bytes: a file the operator picks must never
// crash the dialog, whatever it holds, and a refusal always says why.
#include "HvsCertificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}   // namespace

// Layout: flags (key or certificate, with or without a passphrase, bytes taken as they are or as
// the DER inside a PEM armour, so that the fuzzer reaches the certificate's fields), then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const auto kind = (data[0] & 1) ? Certificates::fkKey : Certificates::fkCertificate;
    QByteArray pem = bytes;
    if (data[0] & 4) {
        const QByteArray label = kind == Certificates::fkKey ? "PRIVATE KEY" : "CERTIFICATE";
        pem = "-----BEGIN " + label + "-----\n" + bytes.toBase64() + "\n-----END " + label + "-----\n";
    }
    // A wrong passphrase must be refused as such, never prompted for.
    const QString passphrase = (data[0] & 2) ? QStringLiteral("wrong") : QString();
    const Certificates::TFileSummary s = Certificates::DescribePem(pem, kind, passphrase);
    Check(!s.Text.isEmpty());
    if (kind == Certificates::fkCertificate)
        Check(!s.Encrypted);
    // The pieces the TLS connection names in its messages, for any certificate OpenSSL reads.
    if (kind == Certificates::fkCertificate) {
        BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            (void)Certificates::NameText(X509_get_subject_name(cert));
            (void)Certificates::NameText(X509_get_issuer_name(cert));
            (void)Certificates::TimeText(X509_get0_notBefore(cert));
            (void)Certificates::TimeText(X509_get0_notAfter(cert));
            (void)Certificates::RoleText(cert);
            (void)Certificates::AltNamesText(cert);
            X509_free(cert);
        }
        BIO_free(bio);
        ERR_clear_error();
    }
    return 0;
}
