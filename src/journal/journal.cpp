// The journal's records as JSON lines, and the reading that forgives a
// damaged file.
#include "app/journal.h"
#include "app/calendar_time.h"
#include "app/catalogue.h"
#include "app/journal_text.h"
#include "app/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>

#include <nlohmann/json.hpp>

namespace kalvi {

namespace {

using Json = nlohmann::ordered_json;

Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

std::string TextOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Every record starts so: what comes before it on a line is the rest of a
// record torn by a crash, onto which the next record was appended. Inside
// a record's strings a quote is always escaped, so the last place on a
// line where this stands is the only one a whole record can start at.
constexpr std::string_view kRecordStart = "{\"time\":";

// The longest line a record can make: a path of a few thousand bytes, each
// perhaps escaped, twice, and a message of a few sentences. A longer line
// is damage, however it came about, and is never held whole.
constexpr std::size_t kLongestRecord = 64 * 1024;
// A record is one flat object; its strings nest nothing.
constexpr int kDeepestRecord = 2;

bool IsUtf8(std::string_view bytes) {
    for (std::size_t n; !bytes.empty(); bytes.remove_prefix(n))
        if ((n = Utf8SequenceLength(bytes)) == 0) return false;
    return true;
}

// A name that is not UTF-8, as a JSON string can hold it and it can be
// given back: every byte outside a valid UTF-8 sequence, and every '%',
// as %XX.
std::string PercentEscaped(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t n; !bytes.empty(); bytes.remove_prefix(n)) {
        n = Utf8SequenceLength(bytes);
        if (n == 0 || bytes[0] == '%') {
            const auto b = static_cast<unsigned char>(bytes[0]);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
            n = 1;
        } else {
            out.append(bytes.substr(0, n));
        }
    }
    return out;
}

std::optional<std::string> PercentUnescaped(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = digit(text[i + 1]), low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// How deep arrays and objects nest in text, strings skipped; stops
// counting past limit, so a line nested a million deep costs one pass.
int NestingDepth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest && (deepest = depth) > limit) return deepest;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

bool SeekTo(std::FILE* file, std::uint64_t offset, int origin) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), origin) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), origin) == 0;
#endif
}

std::uint64_t SizeOf(std::FILE* file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) return 0;
    const long long size = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t size = ftello(file);
#endif
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

}  // namespace

std::string JournalLine(const JournalRecord& record) {
    Json line;
    line["time"] = record.time;
    line["target"] = record.target;
    if (!record.device.empty()) line["device"] = record.device;
    line["file"] = record.path;
    if (!IsUtf8(record.path)) line["file_bytes"] = PercentEscaped(record.path);
    line["size"] = record.size ? Json(*record.size) : Json(nullptr);
    line["sha256"] = TextOrNull(record.sha256);
    line["file_version"] = TextOrNull(record.fileVersion);
    line["version_before"] = TextOrNull(record.versionBefore);
    line["version_after"] = TextOrNull(record.versionAfter);
    line["result"] = record.result;
    line["message"] = TextOrNull(record.message);
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<JournalRecord> ParseJournalLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.size() > kLongestRecord) return std::nullopt;
    // A torn record followed by a whole one: the whole one counts.
    const std::size_t start = line.rfind(kRecordStart);
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    // The parser recurses once for every level: a line nested deep enough
    // would end the program.
    if (NestingDepth(line, kDeepestRecord) > kDeepestRecord) return std::nullopt;
    const Json object = Json::parse(line, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    JournalRecord record;
    record.time = TextOf(object, "time");
    record.target = TextOf(object, "target");
    record.path = TextOf(object, "file");
    record.result = TextOf(object, "result");
    if (record.time.empty() || record.target.empty() || record.result.empty()) return std::nullopt;
    if (const std::string bytes = TextOf(object, "file_bytes"); !bytes.empty()) {
        if (std::optional<std::string> path = PercentUnescaped(bytes)) record.path = std::move(*path);
    }
    if (const auto size = object.find("size"); size != object.end() && size->is_number_unsigned())
        record.size = size->get<std::uint64_t>();
    record.device = TextOf(object, "device");
    record.sha256 = TextOf(object, "sha256");
    record.fileVersion = TextOf(object, "file_version");
    record.versionBefore = TextOf(object, "version_before");
    record.versionAfter = TextOf(object, "version_after");
    record.message = TextOf(object, "message");
    return record;
}

bool AppendToJournal(const JournalRecord& record, std::string* why) {
    const std::string path = JournalPath();
    if (path.empty()) {
        if (why != nullptr) *why = Tr("no folder for it (neither XDG_STATE_HOME nor HOME is set)");
        return false;
    }
    return AppendJournalLine(path, JournalLine(record), why);
}

JournalReading ReadJournal(const std::string& path, std::size_t last) {
    JournalReading reading;
    // The platform's own open: on Windows a narrow path is taken in the
    // ANSI code page, where a profile folder like C:\Users\Jürgen is
    // another name and the journal written there would never be found.
    std::string why;
    std::FILE* in = OpenRegularFile(path, &why);
    if (in == nullptr) {
        if (errno == ENOENT) reading.missing = true;
        else reading.problem = Format(Tr("cannot open %s: %s"), {path, why});
        return reading;
    }
    // Only the newest part of a journal too large to read at once; the
    // line it starts inside is the end of an older record, not damage.
    bool skipFirst = false;
    if (const std::uint64_t size = SizeOf(in); size > JOURNAL_LARGEST_READ) {
        skipFirst = SeekTo(in, size - JOURNAL_LARGEST_READ, SEEK_SET);
        reading.older = skipFirst;
    }
    if (!skipFirst) SeekTo(in, 0, SEEK_SET);
    std::deque<JournalRecord> kept;
    bool overlong = false;
    auto take = [&](std::string_view line) {
        if (skipFirst) {
            skipFirst = false;
            return;
        }
        if (overlong) {
            ++reading.skipped;
            return;
        }
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
        std::optional<JournalRecord> record = ParseJournalLine(line);
        if (!record) {
            ++reading.skipped;
            return;
        }
        kept.push_back(std::move(*record));
        if (last != 0 && kept.size() > last) kept.pop_front();
    };
    std::string line;
    char chunk[4096];
    std::uint64_t read = 0;
    for (std::size_t n; read < JOURNAL_LARGEST_READ && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        read += n;
        for (std::string_view rest(chunk, n); !rest.empty();) {
            const std::size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            // A line longer than any record is damage: only its end is
            // looked for, never its bytes kept.
            if (!overlong && line.size() + part.size() > kLongestRecord) {
                overlong = true;
                line.clear();
                line.shrink_to_fit();
            }
            if (!overlong) line.append(part);
            if (end == std::string_view::npos) break;
            take(line);
            line.clear();
            overlong = false;
            rest.remove_prefix(end + 1);
        }
    }
    if (!line.empty() || overlong) take(line);
    if (std::ferror(in)) reading.problem = Format(Tr("cannot read %s"), {path});
    std::fclose(in);
    reading.records.assign(kept.rbegin(), kept.rend());
    return reading;
}

std::string JournalTimeNow() {
    const std::tm utc = UtcCalendar(std::time(nullptr));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace kalvi
