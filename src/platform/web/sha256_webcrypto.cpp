// SHA-256 from the browser's own cryptography (WebCrypto), which a page
// has in a secure context, the only place it reaches a box from.
#include <emscripten.h>

#include <cstdlib>

#include "app/journal.h"

// The digest as 64 lower-case hex digits, or 0 when the browser has none.
// The page computes it: WebCrypto only ever answers with a promise, which
// the program's worker, blocked in its waits, could not take.
EM_JS(char*, kc_sha256, (const unsigned char* bytes, double count), {
    const hex = KalviPage.sha256(HEAPU8.subarray(bytes, bytes + count));
    return hex ? allocateUTF8(hex) : 0;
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
