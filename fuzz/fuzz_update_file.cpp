// Writes arbitrary bytes to a scratch file and runs both passes over it:
// the counting pass, and the line reader with the conversion of every line.
// A plain in-memory split of the same bytes is the reference for the lines;
// every record that converts must spell its line back exactly.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "esc_update/update_file.h"
#include "fuzz_support.h"

using namespace kalvi;

namespace {

// Lines end at LF, a CR right before the LF goes with it, the last line
// needs no line end.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    return lines;
}

bool LooksValid(std::string_view line) {
    if (line.empty() || line.size() > MAX_UPDATE_LINE || line[0] != ':' || line.size() % 2 == 0)
        return false;
    for (char c : line.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string Spell(const UpdateRecord& record) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line = ":";
    for (DWORD i = 1; i < record.length; ++i) {
        line += digits[record.bytes[i] >> 4];
        line += digits[record.bytes[i] & 0xF];
    }
    return line;
}

void CheckLine(std::string_view line) {
    UpdateRecord record;
    const bool valid = LineToRecord(line, &record);
    CHECK(valid == LooksValid(line));
    if (valid) {
        CHECK(record.length == (line.size() + 1) / 2);
        CHECK(record.length <= MAX_UPDATE_RECORD);
        CHECK(record.bytes[0] == 0x3A);
        CHECK(Spell(record) == line);
    } else {
        CHECK(record.length == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckLine(text);  // the whole input as one line, however long

    const std::string& path = fuzz::WriteScratch(data, size);

    const std::vector<std::string_view> expected = SplitLines(text);
    TransferCount count;
    CHECK(CountTransferBytes(path, &count));
    CHECK(count.lines == expected.size());

    UpdateFileReader reader;
    CHECK(reader.Open(path));
    std::string line;
    DWORD length = 0;
    DWORD total = 0, records = 0, firstInvalid = 0, lastRecord = 0;
    std::size_t index = 0;
    UpdateRecord record;
    while (reader.NextLine(&line, &length)) {
        CHECK(index < expected.size());
        const std::string_view want = expected[index++];
        CHECK(length == want.size());
        CHECK(line == want.substr(0, MAX_UPDATE_LINE + 1));
        total += (length + 1) / 2;
        CheckLine(line);
        if (LineToRecord(line, &record)) {
            ++records;
            lastRecord = static_cast<DWORD>(index);
        } else if (firstInvalid == 0) {
            firstInvalid = static_cast<DWORD>(index);
        }
    }
    CHECK(index == expected.size());
    CHECK(total == count.total);
    // The counting pass judges every line as the sending pass will.
    CHECK(records == count.records && firstInvalid == count.firstInvalidLine && lastRecord == count.lastRecordLine);
    CHECK(count.Sendable() == (records > 0 && (firstInvalid == 0 || firstInvalid > lastRecord)));
    return 0;
}
