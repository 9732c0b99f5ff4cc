// Throughput of the parsers: a full program box image from text and from a
// file, the page CRC, and the ESC road's judgement and conversion of an
// update file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "box_update/flash_image.h"
#include "app/intel_hex.h"
#include "app/whole_file.h"
#include "esc_update/update_file.h"
#include "esc_update/update_judgement.h"

namespace kalvi {
namespace {

// Builds one Intel HEX data record (type 00) with its checksum: the two's complement of the low
// byte of count, both address bytes and every data byte. For example, count 16 at address 0x1234
// starts the sum at 16 + 0x12 + 0x34 = 86.
std::string Record(unsigned address, const BYTE* data, unsigned count) {
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X00", count & 0xFF, address & 0xFFFF);
    std::string record = text;
    unsigned sum = count + (address >> 8) + (address & 0xFF);
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%02X", data[i]);
        record += text;
        sum += data[i];
    }
    // The outer mask turns a sum whose low byte is 0 into checksum 00 rather than 100; a low byte
    // of 0x56 gives 0xAA.
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return record + text + "\r\n";
}

// Pages 10..124 in 16-byte records, as a 64 KB chip's release file.
const std::string& FullImageText() {
    // Built once on the first call and shared by every benchmark that uses it.
    static const std::string text = [] {
        std::string out;
        BYTE data[16];
        for (unsigned address = 10 * FLASH_PAGE_SIZE; address < 125 * FLASH_PAGE_SIZE;
             address += 16) {
            // 131 is odd, so multiplying by it is one-to-one modulo 256: the 16 consecutive
            // addresses of a record give 16 different bytes.
            for (unsigned i = 0; i < 16; ++i) data[i] = static_cast<BYTE>((address + i) * 131);
            out += Record(address, data, 16);
        }
        return out + ":00000001FF\r\n";
    }();
    return text;
}

// mkdtemp replaces the XXXXXX in the string's own buffer with a unique name and creates the
// directory; failure aborts the run. The destructor removes the directory and everything written
// into it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalvi-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(m_path); }
    std::string Path(const char* name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Function-local static: the directory is created on first use and removed at program exit, after
// the files that HexFile and UpdateFile wrote are no longer needed.
ScratchDir& Scratch() {
    static ScratchDir dir;
    return dir;
}

const std::string& HexFile() {
    static const std::string path = [] {
        const std::string p = Scratch().Path("full.hex");
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is handed out.
        std::ofstream(p, std::ios::binary) << FullImageText();
        return p;
    }();
    return path;
}

// A 43-character line: the 22-byte record of 16 data bytes.
const std::string kUpdateLine = ":10C000000102030405060708090A0B0C0D0E0F10A8";

// About 10 MB of such lines, CR LF ended, and the end record.
const std::string& UpdateFile() {
    // The loop stops once 10,000,000 bytes are reached: each line is 45 bytes with CR LF, so it
    // writes 222,223 lines (10,000,035 bytes) before the 13-byte end record.
    static const std::string path = [] {
        const std::string p = Scratch().Path("big.qx");
        std::ofstream out(p, std::ios::binary);
        const std::string line = kUpdateLine + "\r\n";
        for (std::size_t written = 0; written < 10 * 1000 * 1000; written += line.size())
            out << line;
        out << ":00000001FF\r\n";
        return p;
    }();
    return path;
}

// Each pass resets the image and the page flags with PrepareImage before parsing, so every parse
// starts from the same state; that reset is inside the timed loop and counted. DoNotOptimize on
// the image keeps the parser's writes from being dropped.
void BM_ParseHexImage(benchmark::State& state) {
    const std::string& text = FullImageText();
    auto image = std::make_unique<FlashImage>();
    PageFlags pages;
    for (auto _ : state) {
        PrepareImage(*image, pages);
        const HexReadResult result = ParseHexImage(text, *image, pages);
        if (!result.ok) state.SkipWithError(result.Describe().c_str());
        benchmark::DoNotOptimize(image->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseHexImage);

void BM_ReadHexImage(benchmark::State& state) {
    const std::string& path = HexFile();
    auto image = std::make_unique<FlashImage>();
    PageFlags pages;
    for (auto _ : state) {
        PrepareImage(*image, pages);
        const HexReadResult result = ReadHexImage(path, *image, pages);
        if (!result.ok) state.SkipWithError(result.Describe().c_str());
        benchmark::DoNotOptimize(image->data());
    }
    // The bytes counted are the text's size, since the file holds exactly that text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FullImageText().size()));
}
BENCHMARK(BM_ReadHexImage);

// The image is parsed once outside the timed loop; the page index runs 10..124 and wraps, so
// successive iterations take the CRC of each of the 115 filled pages in turn.
void BM_PageCrc(benchmark::State& state) {
    auto image = std::make_unique<FlashImage>();
    PageFlags pages;
    PrepareImage(*image, pages);
    ParseHexImage(FullImageText(), *image, pages);
    int page = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PageCrc(page, *image));
        page = page == 124 ? 10 : page + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FLASH_PAGE_SIZE));
}
BENCHMARK(BM_PageCrc);

void BM_LineToRecord(benchmark::State& state) {
    UpdateRecord record;
    for (auto _ : state) {
        const bool valid = LineToRecord(kUpdateLine, &record);
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(record.bytes.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));  // records
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUpdateLine.size()));
}
BENCHMARK(BM_LineToRecord);

// What the ESC road does before the entry sequence: the file read whole
// and judged line by line.
void BM_ReadAndJudgeUpdateFile(benchmark::State& state) {
    // The file size is taken once; the string is declared outside the loop and handed to every
    // read.
    const std::string& path = UpdateFile();
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    std::string bytes, why;
    for (auto _ : state) {
        if (!ReadWholeFile(path, &bytes, &why)) state.SkipWithError(why.c_str());
        const UpdateFileJudgement judgement = JudgeUpdateFile(bytes);
        if (judgement.Refusal()) state.SkipWithError(judgement.Refusal()->reason.c_str());
        benchmark::DoNotOptimize(judgement.count.total);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ReadAndJudgeUpdateFile)->Unit(benchmark::kMillisecond);

// The sending pass without the link: every line of the judged copy
// converted.
void BM_ConvertUpdateFile(benchmark::State& state) {
    std::string bytes, why;
    // Read once, outside the timed loop, so only line splitting and conversion are measured.
    if (!ReadWholeFile(UpdateFile(), &bytes, &why)) std::abort();
    UpdateRecord record;
    for (auto _ : state) {
        // A new splitter on each pass starts again at the first line.
        HexLines lines(bytes);
        std::string_view line;
        DWORD sent = 0;
        while (lines.Next(&line))
            if (LineToRecord(line, &record)) sent += record.length;
        benchmark::DoNotOptimize(sent);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ConvertUpdateFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalvi
