#include "box_update/flash_image.h"

#include "app/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/catalogue.h"
#include "app/intel_hex.h"
#include "box_update/chip_table.h"

namespace kalvi {

namespace {

constexpr BYTE kNotHex = 0xFF;

constexpr std::array<BYTE, 256> kHexValue = [] {
    std::array<BYTE, 256> table{};
    table.fill(kNotHex);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<BYTE>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<BYTE>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<BYTE>(c - 'a' + 10);
    return table;
}();

constexpr int kEnd = -1;

class MemorySource {
public:
    explicit MemorySource(std::string_view text)
        : m_next(text.data()), m_end(text.data() + text.size()) {}
    int Get() { return m_next == m_end ? kEnd : static_cast<unsigned char>(*m_next++); }

private:
    const char* m_next;
    const char* m_end;
};

// A fixed window over the file, so a HEX file of any size costs the same
// memory.
class FileSource {
public:
    explicit FileSource(std::FILE* file) : m_file(file) {}
    int Get() {
        if (m_pos == m_len && !Refill()) return kEnd;
        return static_cast<unsigned char>(m_buffer[m_pos++]);
    }

private:
    bool Refill() {
        m_len = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
        m_pos = 0;
        return m_len != 0;
    }

    std::FILE* m_file;
    std::array<char, 32 * 1024> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

template <class Source>
class HexParser {
public:
    HexParser(Source& source, FlashImage& image, PageFlags& pageUsed)
        : m_source(source), m_image(image), m_pageUsed(pageUsed) {}

    HexReadResult Run() {
        for (;;) {
            m_column = 0;
            int c = Next();
            if (c == kEnd) return Fail(HexFault::PrematureEnd);
            if (c != ':') return FailAt(HexFault::NoColon, c);

            BYTE count, high, low, type;
            if (!ReadPair(&count) || !ReadPair(&high) || !ReadPair(&low) || !ReadPair(&type))
                return m_result;

            // The end-of-file record ends the load on the spot: whatever
            // follows it, its own checksum included, is never looked at.
            if (type == 0x01) {
                m_result.ok = true;
                return m_result;
            }
            if (type != 0x00) {
                m_result.recordType = type;
                return Fail(HexFault::UnsupportedType);
            }

            const DWORD address = (DWORD{high} << 8) | low;
            unsigned sum = count + high + low + type;
            for (DWORD i = 0; i < count; ++i) {
                BYTE value;
                if (!ReadPair(&value)) return m_result;
                // 16-bit address plus 8-bit index, deliberately not wrapped
                // to 16 bits: a record running past 0xFFFF must not land in
                // the bootloader at 0x0000.
                const DWORD at = address + i;
                if (at < APP_START || at >= APP_END) {
                    m_result.address = at;
                    return Fail(HexFault::AddressOutOfRange);
                }
                sum += value;
                m_image[at] = value;
                m_pageUsed[at / FLASH_PAGE_SIZE] = 1;
            }

            BYTE checksum;
            if (!ReadPair(&checksum)) return m_result;
            if (((sum + checksum) & 0xFF) != 0) return Fail(HexFault::BadChecksum);

            c = Next();
            if (c == '\r') {
                c = Next();
                if (c != '\n' && c != kEnd) {
                    // Report the CR itself: a CR-only file is the usual cause.
                    --m_column;
                    return FailAt(HexFault::BadLineEnd, '\r');
                }
            }
            if (c == kEnd) return Fail(HexFault::PrematureEnd);
            if (c != '\n') return FailAt(HexFault::BadLineEnd, c);
            ++m_line;
        }
    }

private:
    int Next() {
        ++m_column;
        return m_source.Get();
    }

    bool ReadPair(BYTE* value) {
        BYTE digits[2];
        for (BYTE& digit : digits) {
            const int c = Next();
            if (c == kEnd) {
                Fail(HexFault::ShortField);
                return false;
            }
            digit = kHexValue[static_cast<unsigned>(c)];
            if (digit == kNotHex) {
                FailAt(HexFault::BadDigit, c);
                return false;
            }
        }
        *value = static_cast<BYTE>(digits[0] << 4 | digits[1]);
        return true;
    }

    const HexReadResult& Fail(HexFault fault) {
        m_result.ok = false;
        m_result.fault = fault;
        m_result.line = m_line;
        return m_result;
    }

    const HexReadResult& FailAt(HexFault fault, int c) {
        m_result.column = m_column;
        m_result.found = static_cast<BYTE>(c);
        return Fail(fault);
    }

    Source& m_source;
    FlashImage& m_image;
    PageFlags& m_pageUsed;
    HexReadResult m_result;
    unsigned m_line = 1;
    unsigned m_column = 0;
};

template <class Source>
HexReadResult ParseHex(Source& source, FlashImage& image, PageFlags& pageUsed) {
    return HexParser<Source>(source, image, pageUsed).Run();
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool IsLineEnd(BYTE c) { return c == '\r' || c == '\n'; }

std::string Hex4(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

void PrepareImage(FlashImage& image, PageFlags& pageUsed) {
    std::memset(image.data(), 0xFF, APP_END);
    pageUsed.fill(0);
}

bool ParseHexPair(char high, char low, BYTE* value) {
    const BYTE h = kHexValue[static_cast<unsigned char>(high)];
    const BYTE l = kHexValue[static_cast<unsigned char>(low)];
    if (h == kNotHex || l == kNotHex) return false;
    *value = static_cast<BYTE>(h << 4 | l);
    return true;
}

std::string HexReadResult::Describe() const {
    if (ok) return Tr("the file was read up to its end-of-file record without fault");
    if (fault == HexFault::None) return Tr("the file was not read");
    if (fault == HexFault::CannotOpen && !openProblem.empty())
        return Format(Tr("cannot open the file: %s"), {openProblem});
    if (fault == HexFault::CannotOpen)
        return osError != 0 ? Format(Tr("cannot open the file: %s"), {std::strerror(osError)})
                            : std::string(Tr("cannot open the file"));

    const std::string lineText = std::to_string(line);
    const std::string columnText = std::to_string(column);
    auto at = [&](const std::string& reason) { return Format(Tr("line %s: %s"), {lineText, reason}); };
    switch (fault) {
    case HexFault::None:
    case HexFault::CannotOpen:
        break;
    case HexFault::PrematureEnd:
        return at(Tr("the file ends before its end-of-file record (type 01)"));
    case HexFault::NoColon:
        if (IsLineEnd(found))
            return at(Tr("the line is empty, but every line must be a record starting with ':'"));
        if (line == 1 && found == 0xEF)
            return at(Tr("the file starts with a byte-order mark (byte 0xEF) instead of ':'"));
        return at(Format(Tr("the record starts with %s instead of ':'"), {HexCharacterName(found)}));
    case HexFault::BadDigit:
        if (IsLineEnd(found))
            return at(Format(Tr("the record ends at column %s before all of its fields are complete"), {columnText}));
        return at(Format(Tr("column %s holds %s, which is not a hexadecimal digit"),
                         {columnText, HexCharacterName(found)}));
    case HexFault::ShortField:
        return at(Tr("the file ends in the middle of a record"));
    case HexFault::UnsupportedType:
        return at(Format(Tr("%s, which files for this bootloader may not hold (only data, type 00, and end-of-file, "
                            "type 01)"),
                         {HexRecordTypeName(recordType)}));
    case HexFault::AddressOutOfRange:
        return at(Format(Tr("a data byte for address %s lies outside the application area %s to %s"),
                         {Hex4(static_cast<unsigned>(address)), Hex4(static_cast<unsigned>(APP_START)),
                          Hex4(static_cast<unsigned>(APP_END - 1))}));
    case HexFault::BadChecksum:
        return at(Tr("the record's checksum does not match its bytes"));
    case HexFault::BadLineEnd:
        if (found == '\r')
            return at(Tr("the record ends in a carriage return without a line feed"));
        return at(Format(Tr("column %s holds %s where the record should end (CR LF or LF)"),
                         {columnText, HexCharacterName(found)}));
    }
    return at(Tr("unknown fault"));
}

HexReadResult ReadHexImage(const std::string& path, FlashImage& image, PageFlags& pageUsed) {
    std::string why;
    std::unique_ptr<std::FILE, FileCloser> file(OpenRegularFile(path, &why));
    if (!file) {
        HexReadResult result;
        result.fault = HexFault::CannotOpen;
        result.osError = errno;
        result.openProblem = why;
        return result;
    }
    FileSource source(file.get());
    return ParseHex(source, image, pageUsed);
}

HexReadResult ParseHexImage(std::string_view text, FlashImage& image, PageFlags& pageUsed) {
    MemorySource source(text);
    return ParseHex(source, image, pageUsed);
}

ImageIdentification IdentifyImageData(const FlashImage& image, const PageFlags& pageUsed,
                                      BYTE boxDeviceCode, ImageIdentity* identity) {
    int last = 0;
    for (int page = PAGE_FLAG_COUNT - 1; page >= 1; --page) {
        if (pageUsed[page]) {
            last = page;
            break;
        }
    }
    ImageIdentity found;
    if (identity) found = *identity;
    found.lastPage = last;

    ImageIdentification outcome;
    if (!IsSignaturePage(last)) {
        outcome = ImageNotSupported;
    } else {
        const DWORD block = static_cast<DWORD>(last) * FLASH_PAGE_SIZE + ID_BLOCK_OFFSET;
        found.family = image[block];
        found.verMajor = image[block + 1];
        found.verMinor = image[block + 2];
        const ChipRow* chip = ChipTable(found.family);
        if (chip == nullptr)
            outcome = ImageNotRecognized;
        else if (chip->signaturePage != last)
            outcome = ImageChipMismatch;
        else if (found.family != boxDeviceCode)
            outcome = ImageWrongDevice;
        else
            outcome = ImageOk;
    }
    if (identity) *identity = found;
    return outcome;
}

const char* IdentificationMessage(ImageIdentification outcome) {
    switch (outcome) {
    case ImageOk:
        return nullptr;
    case ImageNotSupported:
        return Tr("The device specified by this hex file is not supported by this bootloader!");
    case ImageNotRecognized:
        return Tr("The selected hex file has a device code that is not recognized by this bootloader software!");
    case ImageWrongDevice:
        return Tr("The device code in the hex file does not match the selected device!");
    case ImageChipMismatch:
        return Tr("The hex file does not fit the chip named by its device code: its last page is not that chip's "
                  "last page!");
    }
    return nullptr;
}

std::string IdentificationDetails(ImageIdentification outcome, const ImageIdentity& identity, BYTE boxDeviceCode) {
    const ChipRow* file = ChipTable(identity.family);
    if (outcome != ImageWrongDevice || file == nullptr) return {};
    const ChipRow* box = ChipTable(boxDeviceCode);
    char text[320];
    if (box != nullptr)
        std::snprintf(text, sizeof text,
                      "The file is for device code 0x%02X (%s, %d KB); this program box has device code 0x%02X (%s, "
                      "%d KB). Choose the image made for the box's chip (kalvi-cli chips lists them).",
                      file->deviceCode, file->chip, file->flashKb, box->deviceCode, box->chip, box->flashKb);
    else
        std::snprintf(text, sizeof text,
                      "The file is for device code 0x%02X (%s, %d KB); this program box reports device code 0x%02X, "
                      "which is no chip this program knows (kalvi-cli chips lists them).",
                      file->deviceCode, file->chip, file->flashKb, boxDeviceCode);
    return text;
}

namespace {

// Reflected CRC-16 (polynomial 0x1021 bit-reversed), one table step per byte.
constexpr std::array<std::uint16_t, 256> kKermitTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408)
                            : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}();

}  // namespace

std::uint16_t Crc16Kermit(const BYTE* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kKermitTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

std::uint16_t PageCrc(int page, const FlashImage& image) {
    constexpr int kPages = static_cast<int>(FLASH_SIZE / FLASH_PAGE_SIZE);
    if (page < 0 || page >= kPages) return 0;
    return Crc16Kermit(image.data() + static_cast<std::size_t>(page) * FLASH_PAGE_SIZE,
                       FLASH_PAGE_SIZE);
}

}  // namespace kalvi
