#include "sim/sim_program_box.h"

#include <cstring>

#include "box_update/bootloader.h"
#include "sim/sim_crc.h"

namespace kalvi::sim {

namespace {

// The box's own protocol bytes, kept here rather than taken from the
// program: a wrong byte on the program's side must meet a box that does
// not share the mistake.
constexpr BYTE PROBE[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x15};  // application: into the bootloader
constexpr BYTE VERSION_QUERY = 0xD9;  // answered by application and bootloader alike
constexpr BYTE VERSION_MARK = 0xEE;
constexpr BYTE LEAVE_BOOTLOADER = 0x05;

constexpr BYTE GET_INFO = 0x00;
constexpr BYTE SET_PAGE = 0x01;
constexpr BYTE ERASE_PAGE = 0x02;
constexpr BYTE WRITE_HALF = 0x03;
constexpr BYTE FLASH_KEYS = 0x06;
constexpr BYTE WRITE_SIGNATURE = 0x07;

constexpr BYTE OK = 0x00;
constexpr BYTE REFUSED = 0x01;
constexpr BYTE BAD_SIGNATURE = 0x03;

constexpr std::size_t PAGE_BYTES = 512;
constexpr std::size_t HALF_BYTES = 256;
constexpr int FIRST_APP_PAGE = 10;          // pages 0-9 hold the bootloader itself
constexpr std::size_t FIRST_APP_ADDRESS = FIRST_APP_PAGE * PAGE_BYTES;
constexpr std::size_t ID_BLOCK = 507;       // device code, major, minor in the signature page

// The chips a box is built on. The signature page is the last page of
// application code; above it the chip keeps its lock byte and reserved
// flash.
struct Chip {
    BYTE deviceCode;
    int flashKb;
    int signaturePage;
};
constexpr Chip CHIPS[] = {
    {0x81, 16, 29}, {0x82, 16, 29}, {0x83, 32, 62}, {0x85, 32, 62}, {0x84, 64, 124}, {0x86, 64, 124},
};
constexpr bool SignaturePagesInsideTheirChips() {
    for (const Chip& chip : CHIPS)
        if ((chip.signaturePage + 1) * PAGE_BYTES > static_cast<std::size_t>(chip.flashKb) * 1024) return false;
    return true;
}
static_assert(SignaturePagesInsideTheirChips());
// A device code outside the table stands for a chip as large as the flash
// model.
constexpr int UNKNOWN_CHIP_SIGNATURE_PAGE = 124;

}  // namespace

SimProgramBox::SimProgramBox() : expectedSignature(VALIDATION_SIGNATURE), signature(VALIDATION_SIGNATURE) {
    flash.fill(0xFF);
    // Something that is plainly not erased flash where the bootloader lives.
    for (std::size_t a = 0; a < FIRST_APP_ADDRESS; ++a) flash[a] = static_cast<BYTE>((a * 7 + 3) & 0xFF);
}

int SimProgramBox::SignaturePage() const {
    for (const Chip& chip : CHIPS)
        if (chip.deviceCode == deviceCode) return chip.signaturePage;
    return UNKNOWN_CHIP_SIGNATURE_PAGE;
}

void SimProgramBox::OnPlug() {
    m_key1 = 0;
    m_key2 = 0;
    m_page = -1;
    m_readsBeforeUnplug = 0;
    // The bootloader starts the application only when the signature says
    // it was written whole; a box left by a failed update stays in its
    // bootloader.
    m_mode = signature == expectedSignature ? Mode::Application : Mode::Bootloader;
}

bool SimProgramBox::OnWrite(const BYTE* data, DWORD count, std::vector<BYTE>* reply) {
    if (refuseWrite && refuseWrite(data, count)) return false;
    if (count == sizeof PROBE && std::memcmp(data, PROBE, sizeof PROBE) == 0) {
        m_mode = Mode::Bootloader;
        return true;
    }
    // While the ESC sits in its bootloader every byte is its data: the box
    // passes everything through.
    if (m_mode == Mode::Application && esc != nullptr && esc->GetMode() != SimEsc::Mode::Application) {
        for (DWORD i = 0; i < count; ++i)
            if (!esc->OnByte(data[i], reply)) return false;
        return true;
    }
    if (count == 1 && data[0] == VERSION_QUERY) {
        if (!versionSilent) reply->insert(reply->end(), {VERSION_MARK, versionMajor, versionMinor, 0x00});
        return true;
    }
    if (count == 1 && data[0] == LEAVE_BOOTLOADER) {
        m_mode = Mode::Application;
        return true;
    }
    if (m_mode == Mode::Bootloader) {
        Bootloader(data, count, reply);
        return true;
    }
    if (esc == nullptr) return true;
    for (DWORD i = 0; i < count; ++i)
        if (!esc->OnByte(data[i], reply)) return false;
    return true;
}

void SimProgramBox::Bootloader(const BYTE* data, DWORD count, std::vector<BYTE>* reply) {
    const BYTE command = data[0];
    if (silentOnUpdate && command == FLASH_KEYS) bootloaderSilent = true;
    if (bootloaderSilent) return;
    if (Answer(command, data, count, reply)) return;
    // An unknown command or a frame of the wrong length is refused, never
    // met with silence, which a host takes for success: a host that builds
    // a wrong frame must fail. A half-page write refuses with both of its
    // acknowledgements.
    if (command == WRITE_HALF) reply->insert(reply->end(), {REFUSED, REFUSED});
    else reply->push_back(REFUSED);
}

bool SimProgramBox::Answer(BYTE command, const BYTE* data, DWORD count, std::vector<BYTE>* reply) {
    if (command == GET_INFO && count == 1) {
        reply->insert(reply->end(), bootloaderData, bootloaderData + 4);
        std::uint16_t reported = static_cast<std::uint16_t>(signature ^ misreportSignature);
        reply->insert(reply->end(), {versionMajor, versionMinor, static_cast<BYTE>(reported >> 8),
                                     static_cast<BYTE>(reported & 0xFF), deviceCode});
    } else if (command == SET_PAGE && count == 2) {
        // Refused with 0x01 and no page left selected: the bootloader's own
        // pages, and anything above the chip's signature page.
        const int page = data[1];
        const bool allowed = page >= FIRST_APP_PAGE && page <= SignaturePage();
        m_page = allowed ? page : -1;
        reply->push_back(allowed ? OK : REFUSED);
    } else if (command == ERASE_PAGE && count == 1) {
        if (!KeysSet() || m_page < 0) {
            reply->push_back(REFUSED);
            return true;
        }
        std::memset(flash.data() + m_page * PAGE_BYTES, 0xFF, PAGE_BYTES);
        m_pagesErased.push_back(m_page);
        if (m_page == SignaturePage()) signature = 0xFFFF;
        reply->push_back(OK);
    } else if (command == WRITE_HALF && count == 2 + HALF_BYTES) {
        const BYTE half = data[1];
        if (!KeysSet() || m_page < 0 || half > 1) {
            reply->insert(reply->end(), {REFUSED, REFUSED});
            return true;
        }
        BYTE* target = flash.data() + m_page * PAGE_BYTES + half * HALF_BYTES;
        // Programming flash can only clear bits: a page that was not erased
        // first keeps the marks of its old contents.
        for (std::size_t i = 0; i < HALF_BYTES; ++i) target[i] &= data[2 + i];
        reply->insert(reply->end(), {OK, OK});
        if (half == 1) {
            std::uint16_t crc = KermitCrc(flash.data() + m_page * PAGE_BYTES, PAGE_BYTES);
            if (m_page == crcFaultPage) crc = static_cast<std::uint16_t>(crc ^ 0x5A5A);
            reply->insert(reply->end(), {static_cast<BYTE>(crc >> 8), static_cast<BYTE>(crc & 0xFF)});
            m_pagesWritten.push_back(m_page);
            // Two acknowledgements and the CRC are read before it goes.
            if (m_page == unplugAfterPage) m_readsBeforeUnplug = 3;
        }
    } else if (command == FLASH_KEYS && count == 3) {
        m_key1 = data[1];
        m_key2 = data[2];
        reply->push_back(OK);
    } else if (command == WRITE_SIGNATURE && count == 3) {
        std::uint16_t value = static_cast<std::uint16_t>(data[1] | data[2] << 8);
        if (!KeysSet() || value != expectedSignature) {
            reply->push_back(BAD_SIGNATURE);
            return true;
        }
        signature = value;
        // The new application's version lives in its identification block.
        const std::size_t id = static_cast<std::size_t>(SignaturePage()) * PAGE_BYTES + ID_BLOCK;
        if (!(flash[id + 1] == 0xFF && flash[id + 2] == 0xFF)) {
            versionMajor = flash[id + 1];
            versionMinor = flash[id + 2];
        }
        reply->push_back(OK);
    } else {
        return false;
    }
    return true;
}

void SimProgramBox::AfterRead() {
    if (m_readsBeforeUnplug == 0) return;
    if (--m_readsBeforeUnplug == 0 && unplug) unplug();
}

}  // namespace kalvi::sim
