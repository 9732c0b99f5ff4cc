#include "rig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kalvi::test {

TempFile::TempFile(const std::string& content, const std::string& suffix) {
    std::string pattern = "/tmp/kalvi-test-XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    m_path = name.data();
}

TempFile::~TempFile() { unlink(m_path.c_str()); }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvi-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

Fifo::Fifo(const std::string& suffix) : m_suffix(suffix), m_path(m_dir.PathOf("pipe" + suffix)) {
    if (mkfifo(m_path.c_str(), 0600) != 0) std::abort();
    m_watchdog = std::thread([this] {
        for (int i = 0; i < 50 && !m_done; ++i) usleep(100 * 1000);
        // Every open that blocks from now on gets a writer that leaves at
        // once, so the reader sees an empty pipe and the test can end.
        while (!m_done) {
            int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                m_rescued = true;
                close(fd);
            }
            usleep(10 * 1000);
        }
    });
}

Fifo::~Fifo() {
    m_done = true;
    m_watchdog.join();
}

HexBuilder& HexBuilder::Record(unsigned type, unsigned address, const std::vector<BYTE>& bytes) {
    char buf[16];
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
        std::size_t n = std::min<std::size_t>(16, bytes.size() - i);
        Record(0, address + static_cast<unsigned>(i),
               std::vector<BYTE>(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n)));
    }
    return *this;
}

HexBuilder& HexBuilder::Pages(std::initializer_list<int> pages, BYTE seed) {
    for (int page : pages) {
        std::vector<BYTE> bytes(512);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(page * 31 + i * 7 + seed);
        Data(static_cast<unsigned>(page) * 512, bytes);
    }
    return *this;
}

HexBuilder& HexBuilder::Identity(int page, BYTE code, BYTE major, BYTE minor) {
    return Data(static_cast<unsigned>(page) * 512 + 507, {code, major, minor});
}

}  // namespace kalvi::test
