// The journal's records as JSON lines, and the reading that forgives a
// damaged file.
#include "app/journal.h"
#include "app/catalogue.h"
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
// record torn by a crash, onto which the next record was appended.
constexpr std::string_view kRecordStart = "{\"time\":";

}  // namespace

std::string JournalLine(const JournalRecord& record) {
    Json line;
    line["time"] = record.time;
    line["target"] = record.target;
    line["file"] = record.path;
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
    // A torn record followed by a whole one: the whole one counts.
    for (std::size_t start = line.rfind(kRecordStart); start != std::string_view::npos;
         start = start == 0 ? std::string_view::npos : line.rfind(kRecordStart, start - 1)) {
        const Json object = Json::parse(line.substr(start), nullptr, false);
        if (!object.is_object()) continue;
        JournalRecord record;
        record.time = TextOf(object, "time");
        record.target = TextOf(object, "target");
        record.path = TextOf(object, "file");
        record.result = TextOf(object, "result");
        if (record.time.empty() || record.target.empty() || record.result.empty()) continue;
        if (const auto size = object.find("size"); size != object.end() && size->is_number_unsigned())
            record.size = size->get<std::uint64_t>();
        record.sha256 = TextOf(object, "sha256");
        record.fileVersion = TextOf(object, "file_version");
        record.versionBefore = TextOf(object, "version_before");
        record.versionAfter = TextOf(object, "version_after");
        record.message = TextOf(object, "message");
        return record;
    }
    return std::nullopt;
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
    std::deque<JournalRecord> kept;
    auto take = [&](std::string_view line) {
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
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        for (std::string_view rest(chunk, n); !rest.empty();) {
            const std::size_t end = rest.find('\n');
            line.append(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            take(line);
            line.clear();
            rest.remove_prefix(end + 1);
        }
    }
    take(line);
    if (std::ferror(in)) reading.problem = Format(Tr("cannot read %s"), {path});
    std::fclose(in);
    reading.records.assign(kept.rbegin(), kept.rend());
    return reading;
}

std::string JournalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace kalvi
