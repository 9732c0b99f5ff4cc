/*
 * Implements the shared test helpers: temporary files and folders with fresh names that are
 * removed with their objects, reading files and splitting words, capturing what a function writes
 * to two streams, a real-clock painting wait, and an Intel HEX builder with the catalogue of box
 * images made from it. Two static objects act while the program starts. One sets an English locale
 * in the environment. The other points the journal's state folder at a temporary folder that lasts
 * until exit. Each HexBuilder method appends to text and returns the builder, so chained calls
 * give records in call order.
 */
#include "rig.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <random>

#include "app/painting_waits.h"

namespace kalvi::test {

namespace {

// A name nobody else has: the process, a counter and a random part, so that
// parallel test processes never meet.
std::filesystem::path FreshName(const std::string& suffix) {
    // The counter is atomic, so threads in one process get distinct numbers. The 64-bit generator
    // is seeded once from random_device.
    static std::atomic<unsigned> counter{0};
    static std::mt19937_64 random{std::random_device{}()};
    char name[96];
    std::snprintf(name, sizeof name, "kalvi-test-%llx-%u", static_cast<unsigned long long>(random()),
                  counter.fetch_add(1));
    // Example: suffix ".hex" gives kalvi-test-<random hex>-<counter>.hex in the system temp
    // folder.
    return std::filesystem::temp_directory_path() / (name + suffix);
}

}  // namespace

TempFile::TempFile(const std::string& content, const std::string& suffix) {
    const std::filesystem::path path = FreshName(suffix);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Testing the stream after close catches a failed open, write or flush alike. Any of them
    // aborts the process instead of leaving a test without its file.
    if (!out) std::abort();
    m_path = path.string();
}

TempFile::~TempFile() {
    // Errors go to an ignored error_code, so the destructor does not throw when the file is
    // already gone.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

TempDir::TempDir() {
    const std::filesystem::path path = FreshName("");
    // False here means the path already existed. Other failures throw from create_directory
    // itself.
    if (!std::filesystem::create_directory(path)) std::abort();
    m_path = path.string();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::Folder(const std::string& name) const {
    const std::string path = PathOf(name);
    // Missing parents are made too, and a folder that already exists is left as it is.
    std::filesystem::create_directories(path);
    return path;
}

// Every test speaks English unless it asks for another language: the
// programs it starts inherit the environment, whatever the developer's is.
#ifndef _WIN32
namespace {
[[maybe_unused]] const bool kEnglish = [] {
    // These three variables take precedence over LANG, so they are removed. The lambda runs once,
    // during static initialisation.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    setenv("LANG", "C.UTF-8", 1);
    return true;
}();
}  // namespace
#endif

void PaintingWait(std::uint32_t ms, const std::function<void()>& paint) {
    SteadyTickSource steady;
    PaintingTicks ticks(steady, paint);
    ticks.WaitUntil(steady.GetTickCount() + ms);
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves both iterators at end, so the result is empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> WordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

CapturedOutput CaptureOutput(const std::function<int(std::FILE*, std::FILE*)>& run) {
    TempDir dir;
    const std::string outPath = dir.PathOf("out"), errPath = dir.PathOf("err");
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    std::FILE* err = std::fopen(errPath.c_str(), "wb");
    if (out == nullptr || err == nullptr) std::abort();
    CapturedOutput result;
    result.rc = run(out, err);
    // Closing flushes both files before they are read back. dir then removes them when the
    // function returns.
    std::fclose(out);
    std::fclose(err);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    const std::string path = PathOf(name);
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned. Write errors are not reported.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

HexBuilder& HexBuilder::Record(unsigned type, unsigned address, const std::vector<BYTE>& bytes) {
    char buf[16];
    // Example: Record(1, 0, {}) sums to 1, so the checksum is 0x100-1 = FF and the text is
    // ":00000001FF".
    unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()), address & 0xFFFF, type);
    text += buf;
    for (BYTE b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        text += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    text += buf;
    text += eol;
    return *this;
}

HexBuilder& HexBuilder::Data(unsigned address, const std::vector<BYTE>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        // Example: 20 bytes at 0x100 give a 16-byte record at 0x100 and a 4-byte record at 0x110.
        std::size_t n = std::min<std::size_t>(16, bytes.size() - i);
        Record(0, address + static_cast<unsigned>(i),
               std::vector<BYTE>(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n)));
    }
    return *this;
}

HexBuilder& HexBuilder::Pages(std::initializer_list<int> pages, BYTE seed) {
    for (int page : pages) {
        std::vector<BYTE> bytes(512);
        // Example: page 10, seed 0, byte 2 is 10*31+2*7 = 324, stored as 68.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(page * 31 + i * 7 + seed);
        Data(static_cast<unsigned>(page) * 512, bytes);
    }
    return *this;
}

HexBuilder& HexBuilder::Identity(int page, BYTE code, BYTE major, BYTE minor) {
    // The code, major and minor bytes go at offsets 507, 508 and 509 of the page.
    return Data(static_cast<unsigned>(page) * 512 + 507, {code, major, minor});
}

std::vector<BoxImageCase> BoxImageCases() {
    // The lambda takes the builder by value, so a case can put records before the pages and
    // identification. The start-address case appends its record after them instead.
    auto image = [](HexBuilder b) { return b.Pages({10, 11, 124}).Identity(124, 0x86, 1, 1); };
    std::vector<BoxImageCase> cases = {
        {"an image the box takes", image(HexBuilder()).Eof().text, "C8051F38x"},
        {"an address record first", image(HexBuilder().Record(4, 0, {0, 0})).Eof().text, "C8051F38x"},
        {"a segment address record first", image(HexBuilder().Record(2, 0, {0, 0})).Eof().text, "C8051F38x"},
        {"a start-address record", image(HexBuilder()).Record(3, 0, {0, 0, 0x14, 0}).Eof().text, "C8051F38x"},
        {"an identification no chip has",
         HexBuilder().Pages({10, 11, 124}).Identity(124, 0x90, 1, 1).Eof().text, "device code 0x90"},
        {"an identification on a page that is no signature page",
         HexBuilder().Pages({10, 11, 100}).Identity(100, 0x86, 1, 1).Eof().text, "device code 0x86"},
        {"data past the signature page", HexBuilder().Pages({10, 62, 63}).Identity(62, 0x85, 2, 0).Eof().text,
         "device code 0x85"},
    };
    // With this builder every record, including Eof, ends in CR LF. Byte 0x1A then follows the
    // last line.
    HexBuilder crlf{std::string(), std::string("\r\n")};
    cases.push_back({"CR LF and a DOS end-of-file mark", image(crlf).Eof().text + "\x1A", "C8051F38x"});
    return cases;
}

}  // namespace kalvi::test

namespace kalvi::test {
namespace {

// No update a test makes may land in the journal of whoever runs the
// tests: every test of this program keeps its records in a folder that
// goes with it (kalvi-cli started by a test inherits it).
struct JournalAside {
    // dir is constructed before this body runs, so its path exists when the variable is set. The
    // folder and its contents are removed at exit.
    JournalAside() {
#ifdef _WIN32
        _putenv_s("LOCALAPPDATA", dir.path().c_str());
#else
        // The final 1 replaces any value the developer already had.
        setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
#endif
    }
    TempDir dir;
} g_journalAside;

}  // namespace
}  // namespace kalvi::test
