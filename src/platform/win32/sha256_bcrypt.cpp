// SHA-256 from the system's cryptography (CNG).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "app/journal.h"

namespace kalvi {

// Returns the 64 lowercase hex digits of the digest, or an empty string when any CNG call fails; a
// negative status is a failure.
std::string Sha256Hex(std::string_view bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return {};
    UCHAR digest[32];
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    // One call per at most 4 GiB, the widest a ULONG counts.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        // Parts are at most 0x40000000 bytes, 1 GiB, well within a ULONG.
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
        ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done)), part, 0) >= 0;
        done += part;
    }
    ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) return {};
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Two digits per byte, high half first: 0xA5 gives "a5".
    for (UCHAR byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace kalvi
