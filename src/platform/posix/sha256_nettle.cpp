// SHA-256 from Nettle.
#include <nettle/sha2.h>

#include "app/journal.h"

namespace kalvi {

// Hashes the bytes in one pass and returns the 32-byte digest as 64 lowercase hex digits, high
// nibble first; a byte 0x3a becomes "3a".
std::string Sha256Hex(std::string_view bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace kalvi
