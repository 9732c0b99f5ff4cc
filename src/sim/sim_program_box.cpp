#include "sim/sim_program_box.h"

#include <cstring>

#include "box_update/bootloader.h"
#include "box_update/chip_table.h"

namespace kalvi::sim {

namespace {
constexpr BYTE OK = 0x00;
constexpr BYTE REFUSED = 0x01;
constexpr BYTE BAD_SIGNATURE = 0x03;
constexpr int LAST_APP_PAGE = 125;
}  // namespace

SimProgramBox::SimProgramBox() : expectedSignature(VALIDATION_SIGNATURE), signature(VALIDATION_SIGNATURE) {
    flash.fill(0xFF);
    // Something that is plainly not erased flash where the bootloader lives.
    for (DWORD a = 0; a < APP_START; ++a) flash[a] = static_cast<BYTE>((a * 7 + 3) & 0xFF);
}

BYTE SimProgramBox::SignaturePage() const {
    const ChipRow* row = ChipTable(deviceCode);
    return row ? row->signaturePage : static_cast<BYTE>(APP_FIRST_PAGE);
}

bool SimProgramBox::OnWrite(const BYTE* data, DWORD count, std::vector<BYTE>* reply) {
    if (refuseWrite && refuseWrite(data, count)) return false;
    if (count == 6 && std::memcmp(data, BOX_PROBE_FRAME, 6) == 0) {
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
    if (count == 1 && data[0] == CMD_BOX_VERSION) {
        if (!versionSilent) reply->insert(reply->end(), {BOX_VERSION_MARK, versionMajor, versionMinor, 0x00});
        return true;
    }
    if (count == 1 && data[0] == CMD_05) {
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
    if (silentOnUpdate && command == CMD_FLASH_KEYS) bootloaderSilent = true;
    if (bootloaderSilent) return;
    if (command == CMD_GET_INFO && count == 1) {
        reply->insert(reply->end(), bootloaderData, bootloaderData + 4);
        std::uint16_t reported = static_cast<std::uint16_t>(signature ^ misreportSignature);
        reply->insert(reply->end(), {versionMajor, versionMinor, static_cast<BYTE>(reported >> 8),
                                     static_cast<BYTE>(reported & 0xFF), deviceCode});
    } else if (command == CMD_SET_PAGE && count == 2) {
        // The bootloader's own pages and the area above the application
        // can never be selected.
        bool allowed = data[1] >= APP_FIRST_PAGE && data[1] <= LAST_APP_PAGE;
        m_page = allowed ? data[1] : -1;
        reply->push_back(allowed ? OK : REFUSED);
    } else if (command == CMD_ERASE_PAGE && count == 1) {
        if (!KeysSet() || m_page < 0) {
            reply->push_back(REFUSED);
            return;
        }
        std::memset(flash.data() + m_page * FLASH_PAGE_SIZE, 0xFF, FLASH_PAGE_SIZE);
        m_pagesErased.push_back(m_page);
        if (m_page == SignaturePage()) signature = 0xFFFF;
        reply->push_back(OK);
    } else if (command == CMD_WRITE_HALF_PAGE && count == HALF_PAGE_FRAME) {
        const BYTE half = data[1];
        if (!KeysSet() || m_page < 0 || half > 1) {
            reply->insert(reply->end(), {REFUSED, REFUSED});
            return;
        }
        BYTE* target = flash.data() + m_page * FLASH_PAGE_SIZE + half * HALF_PAGE_SIZE;
        // Programming flash can only clear bits: a page that was not erased
        // first keeps the marks of its old contents.
        for (DWORD i = 0; i < HALF_PAGE_SIZE; ++i) target[i] &= data[2 + i];
        reply->insert(reply->end(), {OK, OK});
        if (half == 1) {
            std::uint16_t crc = Crc16Kermit(flash.data() + m_page * FLASH_PAGE_SIZE, FLASH_PAGE_SIZE);
            if (m_page == crcFaultPage) crc = static_cast<std::uint16_t>(crc ^ 0x5A5A);
            reply->insert(reply->end(), {static_cast<BYTE>(crc >> 8), static_cast<BYTE>(crc & 0xFF)});
            m_pagesWritten.push_back(m_page);
            // Two acknowledgements and the CRC are read before it goes.
            if (m_page == unplugAfterPage) m_readsBeforeUnplug = 3;
        }
    } else if (command == CMD_FLASH_KEYS && count == 3) {
        m_key1 = data[1];
        m_key2 = data[2];
        reply->push_back(OK);
    } else if (command == CMD_WRITE_SIGNATURE && count == 3) {
        std::uint16_t value = static_cast<std::uint16_t>(data[1] | data[2] << 8);
        if (!KeysSet() || value != expectedSignature) {
            reply->push_back(BAD_SIGNATURE);
            return;
        }
        signature = value;
        // The new application's version lives in its identification block.
        const std::size_t id = SignaturePage() * FLASH_PAGE_SIZE + ID_BLOCK_OFFSET;
        if (!(flash[id + 1] == 0xFF && flash[id + 2] == 0xFF)) {
            versionMajor = flash[id + 1];
            versionMinor = flash[id + 2];
        }
        reply->push_back(OK);
    }
}

void SimProgramBox::AfterRead() {
    if (m_readsBeforeUnplug == 0) return;
    if (--m_readsBeforeUnplug == 0 && unplug) unplug();
}

}  // namespace kalvi::sim
