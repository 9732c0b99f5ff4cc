// The one target that goes through real files: the input is written to a
// scratch file and read back by the HEX reader or by the whole-file
// read of the ESC road, which must give exactly what its in-memory path gives for the
// same bytes. What any answer must satisfy is for fuzz_hex_reader and
// fuzz_update_file to check.
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "box_update/flash_image.h"
#include "app/whole_file.h"
#include "fuzz_support.h"

using namespace kalvi;

namespace {

// One file for the whole process, its descriptor kept open: rewriting it in
// place costs one or two system calls where writing it anew took four. In
// TMPDIR, else in /dev/shm when there is one, so that no disk is involved.
class ScratchFile {
public:
    ScratchFile() {
        const char* dir = std::getenv("TMPDIR");
        struct stat info;
        if (!dir || !*dir) dir = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
        m_path = std::string(dir) + "/kalvi-fuzz-XXXXXX";
        m_fd = mkstemp(m_path.data());
        CHECK(m_fd >= 0);
    }

    // A crash skips this; scripts/fuzz gives TMPDIR a folder of its own and
    // removes it afterwards.
    ~ScratchFile() {
        close(m_fd);
        unlink(m_path.c_str());
    }

    static ScratchFile& Instance() {
        static ScratchFile file;
        return file;
    }

    // Makes the file hold exactly these bytes; returns its path.
    const std::string& Replace(const std::uint8_t* data, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t wrote = pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
            CHECK(wrote > 0);
            done += static_cast<std::size_t>(wrote);
        }
        // Writing grows the file by itself; only a shorter input needs the
        // system call that cuts it.
        if (size < m_size) CHECK(ftruncate(m_fd, static_cast<off_t>(size)) == 0);
        m_size = size;
        return m_path;
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::size_t m_size = 0;
};

void CompareHex(const std::string& path, std::string_view text) {
    static fuzz::PreparedImage fromText, fromFile;
    PageFlags textPages{}, filePages{};
    const HexReadResult want = ParseHexImage(text, fromText.image, textPages);
    const HexReadResult got = ReadHexImage(path, fromFile.image, filePages);

    CHECK(got.ok == want.ok && got.fault == want.fault);
    CHECK(got.line == want.line && got.column == want.column && got.found == want.found);
    CHECK(got.recordType == want.recordType && got.address == want.address);
    CHECK(filePages == textPages);
    // Both images start pristine; equal afterwards means the file path
    // wrote what the memory path wrote and nothing else. What the memory
    // path may write at all is fuzz_hex_reader's to check.
    CHECK(std::memcmp(fromFile.image.data(), fromText.image.data(), FLASH_SIZE) == 0);
    fromText.EraseFlagged(textPages);
    fromFile.EraseFlagged(filePages);
}

// The ESC road reads its file whole and judges the copy in memory: that
// copy must be the file's bytes, no more and no fewer.
void CompareUpdateFile(const std::string& path, std::string_view text) {
    static std::string bytes;  // its room kept from run to run
    std::string why;
    CHECK(ReadWholeFile(path, &bytes, &why));
    CHECK(why.empty());
    CHECK(bytes == text);
}

}  // namespace

// Every run allocates and frees a stdio stream and its buffer. With the
// usual 256 MB of freed memory held back to catch late use, each new buffer
// landed on a page the kernel had to supply and clear again. A use after
// free within a run, or within the last few thousand, is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = ScratchFile::Instance().Replace(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each reader's open and reads cost about a dozen system calls, most of
    // a run; with both readers on every input, runs took twice as long. So
    // an input takes one reader, chosen by the parity of its bits: a crash
    // replays the same way, and flipping any one bit moves an input to the
    // other reader. The empty file goes to both.
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < size; ++i) bits ^= data[i];
    const bool even = std::popcount(bits) % 2 == 0;
    if (size == 0 || even) CompareHex(path, text);
    if (size == 0 || !even) CompareUpdateFile(path, text);
    return 0;
}
