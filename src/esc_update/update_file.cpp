#include "esc_update/update_file.h"

#include <cstdio>

#include "app/regular_file.h"
#include "esc_update/update_judgement.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kalvi {

namespace {

// One character more than a valid line may have, so that an over-long line
// is still seen as over-long by LineToRecord.
constexpr std::size_t kKeptPerLine = MAX_UPDATE_LINE + 1;
constexpr std::size_t kBufferSize = 64 * 1024;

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

UpdateFileReader::~UpdateFileReader() { Close(); }

bool UpdateFileReader::Open(const std::string& path, std::string* why) {
    Close();
    m_failed = false;
    m_file = OpenRegularFile(path, why);
    if (!m_file) return false;
    // The reader's own window is stdio's buffer already; a second one would
    // only be allocated and copied through.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    if (!m_buffer) m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    m_open = true;
    return true;
}

void UpdateFileReader::OpenMemory(std::string_view bytes) {
    Close();
    m_failed = false;
    m_unread = bytes;
    m_open = true;
}

void UpdateFileReader::Close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_open = false;
    m_unread = {};
    m_window = nullptr;
    m_pos = 0;
    m_len = 0;
}

bool UpdateFileReader::Refill() {
    m_pos = 0;
    m_len = 0;
    if (!m_file) {
        // Memory is one window, handed out whole the first time.
        m_window = m_unread.data();
        m_len = m_unread.size();
        m_unread = {};
        return m_len != 0;
    }
    // Without a buffer stdio would ask the system again after the end.
    if (std::feof(m_file)) return false;
    m_window = m_buffer.get();
    m_len = std::fread(m_buffer.get(), 1, kBufferSize, m_file);
    if (m_len == 0 && std::ferror(m_file)) m_failed = true;
    return m_len != 0;
}

bool UpdateFileReader::NextLine(std::string* line, DWORD* fullLength) {
    if (line) line->clear();
    if (!m_open) return false;

    std::uint64_t length = 0;
    bool endsInCr = false;
    bool started = false;
    bool sawLineFeed = false;
    while (!sawLineFeed) {
        if (m_pos == m_len && !Refill()) {
            if (!started || m_failed) return false;
            break;  // the last line needs no line end
        }
        started = true;
        const char* begin = m_window + m_pos;
        const std::size_t available = m_len - m_pos;
        const char* lineFeed = static_cast<const char*>(std::memchr(begin, '\n', available));
        const std::size_t piece = lineFeed ? static_cast<std::size_t>(lineFeed - begin) : available;
        if (piece != 0) {
            if (line && line->size() < kKeptPerLine)
                line->append(begin, std::min(piece, kKeptPerLine - line->size()));
            length += piece;
            endsInCr = begin[piece - 1] == '\r';
        }
        m_pos += piece;
        if (lineFeed) {
            ++m_pos;
            sawLineFeed = true;
        }
    }

    // Only a CR right before the LF belongs to the line end; a CR at the
    // very end of the file stays a character of the last line.
    if (sawLineFeed && endsInCr) --length;
    if (line && line->size() > length) line->resize(static_cast<std::size_t>(length));
    if (fullLength)
        *fullLength = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(length);
    return true;
}

bool CountTransferBytes(const std::string& path, TransferCount* count, std::string* why) {
    *count = TransferCount{};
    std::string bytes;
    if (!ReadUpdateFile(path, &bytes, why)) return false;
    *count = JudgeUpdateFile(bytes).count;
    return true;
}

TransferCount CountTransferBytesInMemory(std::string_view bytes) { return JudgeUpdateFile(bytes).count; }

}  // namespace kalvi
