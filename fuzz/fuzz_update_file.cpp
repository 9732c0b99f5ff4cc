// Runs both passes over arbitrary bytes in memory: the counting pass, and
// the line reader. A plain split of the same bytes is the reference for the
// lines and a plain reading of the form for which of them are records; a
// record that converts must spell its line back exactly. A file feeds the
// same splitter through a window; fuzz_file_paths holds the two to the
// same lines.
#include <cstdint>
#include <string>
#include <string_view>

#include "esc_update/update_file.h"
#include "fuzz_support.h"

using namespace kalvi;

namespace {

// Lines end at LF, a CR right before the LF goes with it, the last line
// needs no line end. False when no line is left.
bool NextExpectedLine(std::string_view* text, std::string_view* line) {
    if (text->empty()) return false;
    const std::size_t lf = text->find('\n');
    *line = text->substr(0, lf);
    if (lf != std::string_view::npos && !line->empty() && line->back() == '\r') line->remove_suffix(1);
    *text = lf == std::string_view::npos ? std::string_view() : text->substr(lf + 1);
    return true;
}

bool LooksValid(std::string_view line) {
    if (line.empty() || line.size() > MAX_UPDATE_LINE || line[0] != ':' || line.size() % 2 == 0)
        return false;
    for (char c : line.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool SpellsLine(const UpdateRecord& record, std::string_view line) {
    static const char digits[] = "0123456789ABCDEF";
    if (line.size() != 2 * record.length - 1 || line[0] != ':') return false;
    for (DWORD i = 1; i < record.length; ++i) {
        if (line[2 * i - 1] != digits[record.bytes[i] >> 4]) return false;
        if (line[2 * i] != digits[record.bytes[i] & 0xF]) return false;
    }
    return true;
}

void CheckLine(std::string_view line) {
    UpdateRecord record;
    const bool valid = LineToRecord(line, &record);
    CHECK(valid == LooksValid(line));
    // A refused line always has a reason to show, a taken one never.
    CHECK(WhyNotARecord(line, static_cast<DWORD>(line.size())).empty() == valid);
    if (valid) {
        CHECK(record.length == (line.size() + 1) / 2);
        CHECK(record.length <= MAX_UPDATE_RECORD);
        CHECK(record.bytes[0] == 0x3A);
        CHECK(SpellsLine(record, line));
    } else {
        CHECK(record.length == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The conversion depends on nothing but its line, so the whole input as
    // one line, however long, tries it on every kind of line. Converting
    // each line once more below cost a fifth of every run and could find
    // nothing this does not.
    CheckLine(text);

    const TransferCount count = CountTransferBytesInMemory(text);

    UpdateFileReader reader;
    reader.OpenMemory(text);
    CHECK(reader.IsOpen());
    std::string_view rest = text, want;
    static std::string line;  // its room kept from run to run
    DWORD length = 0;
    DWORD total = 0, lines = 0, records = 0, firstInvalid = 0, lastRecord = 0;
    while (reader.NextLine(&line, &length)) {
        CHECK(NextExpectedLine(&rest, &want));
        ++lines;
        CHECK(length == want.size());
        CHECK(line == want.substr(0, MAX_UPDATE_LINE + 1));
        total += (length + 1) / 2;
        // Judged on the whole line: what the reader keeps of a long one
        // must come out invalid just the same.
        if (LooksValid(want)) {
            ++records;
            lastRecord = lines;
        } else if (firstInvalid == 0) {
            firstInvalid = lines;
        }
    }
    CHECK(!NextExpectedLine(&rest, &want));
    CHECK(!reader.Failed());
    CHECK(count.lines == lines && count.total == total);
    // The counting pass judges every line as the sending pass will.
    CHECK(records == count.records && firstInvalid == count.firstInvalidLine && lastRecord == count.lastRecordLine);
    CHECK(count.Sendable() == (records > 0 && (firstInvalid == 0 || firstInvalid > lastRecord)));
    return 0;
}
