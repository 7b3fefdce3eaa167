// Protected text: secrets the console must keep between runs (the proxy password, the update
// server's password) are sealed with libsodium's crypto_secretbox under a per-user 32-byte key and
// stored as base64 text (nonce followed by ciphertext). The key lives in "secret.key" (mode 0600) in
// the private data folder and is made on first use. Clear text is never written or logged here.
#pragma once

#include <QString>

namespace Protect {

// Seals a text for storage. An empty text seals to an empty text. Gives "" when no key can be had.
QString ProtectText(const QString& clear);

// Opens a text sealed by ProtectText. False, with clear = "", when it is not sealed text of this
// user's key (tampered, truncated, another user's or no key). An empty text opens to "" (true).
bool UnprotectText(const QString& sealed, QString& clear);

}   // namespace Protect
