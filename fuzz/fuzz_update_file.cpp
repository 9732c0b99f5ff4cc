// The ESC road's judgement of arbitrary bytes, against a plain reading of
// the rule: a file it lets through is Intel HEX record after record up to
// one end record, with only leftovers after it, and what it says goes out
// is exactly those records; a file it refuses always has a reason. The
// line conversion itself is checked against the form a line must have and
// must spell its line back.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/intel_hex.h"
#include "esc_update/update_file.h"
#include "esc_update/update_judgement.h"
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

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool LooksValid(std::string_view line) {
    if (line.empty() || line.size() > MAX_UPDATE_LINE || line[0] != ':' || line.size() % 2 == 0) return false;
    for (char c : line.substr(1))
        if (Digit(c) < 0) return false;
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

// A whole Intel HEX record, read plainly: count, address, type, data and a
// checksum that brings the sum to zero; the known types keep their lengths.
// type gets the record's type.
bool IsWholeRecord(std::string_view line, int* type) {
    if (!LooksValid(line) || line.size() < 11) return false;
    unsigned sum = 0;
    std::size_t n = (line.size() - 1) / 2;
    std::uint8_t bytes[128];
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(Digit(line[1 + 2 * i]) * 16 + Digit(line[2 + 2 * i]));
        sum += bytes[i];
    }
    if (bytes[0] + 5u != n || (sum & 0xFF) != 0) return false;
    *type = bytes[3];
    static const int kFixed[] = {-1, 0, 2, 4, 2, 4};
    return *type > 5 || kFixed[*type] < 0 || kFixed[*type] == bytes[0];
}

bool OnlyLeftovers(std::string_view rest) {
    for (char c : rest)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t' && c != '\v' && c != '\f' && c != 0x1A && c != '\0')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The conversion depends on nothing but its line, so the whole input as
    // one line, however long, tries it on every kind of line.
    CheckLine(text);

    // The splitter every reader of these files shares.
    {
        HexLines lines(text);
        std::string_view rest = text, got, want;
        while (lines.Next(&got)) {
            CHECK(NextExpectedLine(&rest, &want));
            CHECK(got.data() == want.data() && got.size() == want.size());
        }
        CHECK(!NextExpectedLine(&rest, &want));
    }

    // A box image is refused before its lines are judged; judged anyway
    // here, so that every input tries the judgement.
    const EscFileDecision decision = DecideEscFile(text);
    const UpdateFileJudgement judgement = decision.boxImage ? JudgeUpdateFile(text) : decision.judgement;
    const TransferCount& count = judgement.count;
    if (judgement.Refusal()) {
        const UpdateFileFault& fault = *judgement.Refusal();
        CHECK(!fault.reason.empty());
        CHECK(fault.line <= count.lines);
        // A refused file sends nothing at all.
        CHECK(judgement.sendBytes == 0 && count.total == 0 && count.records == 0);
        return 0;
    }
    // Let through: every line of what is sent is a whole record and goes to
    // the ESC as it stands, the last one the only end record.
    CHECK(judgement.sendBytes > 0 && judgement.sendBytes <= size);
    const std::string_view sent = text.substr(0, judgement.sendBytes);
    std::string_view rest = sent, line;
    DWORD records = 0, total = 0;
    int type = -1;
    UpdateRecord record;
    while (NextExpectedLine(&rest, &line)) {
        CHECK(type != 0x01);  // nothing after the end record
        CHECK(IsWholeRecord(line, &type));
        CHECK(LineToRecord(line, &record));
        ++records;
        total += record.length;
    }
    CHECK(type == 0x01);
    CHECK(records == count.records && total == count.total);
    CHECK(count.lastRecordLine == records);
    CHECK(OnlyLeftovers(text.substr(judgement.sendBytes)));
    return 0;
}
