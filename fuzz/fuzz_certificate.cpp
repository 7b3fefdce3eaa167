// The certificate and key description on hostile bytes: a file the operator picks must never
// crash the dialog, whatever it holds, and a refusal always says why.
#include "HvsCertificates.h"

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
    return 0;
}
