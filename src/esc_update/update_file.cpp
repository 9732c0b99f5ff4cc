#include "esc_update/update_file.h"

namespace kalvi {

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case too: the ESC's files are upper case only
}

}  // namespace

int HexPairToByte(const char pair[2], BYTE* out) {
    *out = 0;
    for (int i = 0; i < 2; ++i) {
        const int value = DigitValue(pair[i]);
        if (value < 0) return 0;
        *out = static_cast<BYTE>(*out * 16 + value);
    }
    return 1;
}

bool LineToRecord(std::string_view line, UpdateRecord* record) {
    record->length = 0;
    const std::size_t length = line.size();
    // The ESC road counts positions in 8 bits; past 255 characters the
    // record would no longer match the line, so such a line is refused.
    if (length == 0 || length > MAX_UPDATE_LINE || line[0] != ':') return false;

    record->bytes[0] = 0x3A;
    std::size_t k = 1;
    for (std::size_t p = 1; p < length; p += 2) {
        if (p + 1 >= length) return false;  // a pair without its second digit
        if (!HexPairToByte(line.data() + p, &record->bytes[k])) return false;
        ++k;
    }
    record->length = static_cast<DWORD>((length + 1) / 2);
    return true;
}

}  // namespace kalvi
