// The update control file parser on hostile input: unsigned bytes must be refused, and a body
// signed with our own key (so the parser itself runs) must never crash or hand back an entry
// that leaves the program folder.
#include "HvsUpdateControl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace UpdateControl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const KeyPair keys = MakeKeyPair();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    ControlFile unsignedOut;
    if (Parse(input, keys.PublicKey, unsignedOut) == Verdict::Ok && !input.contains("signature"))
        std::abort();

    ControlFile out;
    if (Parse(Sign(input, keys.SecretKey), keys.PublicKey, out) == Verdict::Ok) {
        if (!ValidVersion(out.Version))
            std::abort();
        for (const Entry& e : out.Files)
            if (!SafeRelativeName(e.Name) || e.Size < 0 || e.Size > MaxFileSize || e.Sha256.size() != 32)
                std::abort();
        (void)CompareVersions(out.Version, QStringLiteral("2.0.6.1"));
    }
    const QString text = QString::fromUtf8(input.left(200));
    if (ValidVersion(text))
        (void)CompareVersions(text, QStringLiteral("2.0.10.0"));
    (void)SafeRelativeName(text);
    return 0;
}
