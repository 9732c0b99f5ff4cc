// SHA-256 from the browser's own cryptography (WebCrypto), which a page
// has in a secure context, the only place it reaches a box from.
#include <emscripten.h>

#include <cstdlib>

#include "app/journal.h"

// The digest as 64 lower-case hex digits, or 0 when the browser has none.
EM_ASYNC_JS(char*, kc_sha256, (const unsigned char* bytes, double count), {
    if (!(globalThis.crypto && crypto.subtle)) return 0;
    try {
        const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", HEAPU8.slice(bytes, bytes + count)));
        return allocateUTF8(Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""));
    } catch (e) {
        return 0;
    }
});

namespace kalvi {

std::string Sha256Hex(std::string_view bytes) {
    char* hex = kc_sha256(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<double>(bytes.size()));
    if (!hex) return {};
    std::string text = hex;
    std::free(hex);
    return text;
}

}  // namespace kalvi
