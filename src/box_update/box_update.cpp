// Re-flashing the program box from an Intel HEX image through its
// bootloader, page by page.
#include <cctype>
#include <cstdio>
#include <string>

#include "app/guidance.h"
#include "app/kalvi_dialog.h"
#include "app/sentence.h"
#include "box_update/chip_table.h"

namespace kalvi {

namespace {
constexpr const char* kLoadFailed = "Failed to Load Image Properly\nPlease Check Settings and Try Again";

// The update files of the ESC road carry this extension; one picked here
// by mistake deserves more than the reader's complaint about its first
// address.
bool IsUpdateFileName(const std::string& path) {
    if (path.size() < 3) return false;
    std::string tail = path.substr(path.size() - 3);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".qx";
}

std::string Percent(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", value);
    return text;
}
}  // namespace

bool CKalviforQXupdateonlyDlg::ReadBootloaderVersion() {
    if (m_hDevice == INVALID_HANDLE_VALUE) return false;
    if (!GetBootloaderInfo(m_link, m_hDevice, &m_bootInfo)) {
        m_host.MessageBox("Error reading device bootloader version", nullptr, MB_OK);
        return false;
    }
    const ChipRow* row = ChipTable(m_bootInfo.deviceCode);
    if (row == nullptr) return false;
    m_nSignaturePage = row->signaturePage;
    return true;
}

bool CKalviforQXupdateonlyDlg::ReadBoxToWrite() {
    // The record the poll read may belong to a box that has since been
    // pulled, or re-plugged out of its bootloader while a dialog was open.
    // Only a complete reply from the handle about to be written counts.
    BootloaderInfo fresh;
    bool replied = false;
    if (m_hDevice == INVALID_HANDLE_VALUE || !GetBootloaderInfo(m_link, m_hDevice, &fresh, &replied) || !replied) {
        m_host.MessageBox("Error reading device bootloader version", nullptr, MB_OK);
        return false;
    }
    m_bootInfo = fresh;
    const ChipRow* row = ChipTable(fresh.deviceCode);
    m_nSignaturePage = row != nullptr ? row->signaturePage : static_cast<BYTE>(APP_FIRST_PAGE);
    return true;
}

bool CKalviforQXupdateonlyDlg::ReadHexFile(std::string* why) {
    const HexReadResult result = ReadHexImage(m_strHexPath, m_image, m_pageUsed);
    if (!result.ok && why != nullptr) *why = AsSentence(result.Describe());
    return result.ok;
}

ImageIdentification CKalviforQXupdateonlyDlg::IdentifyImage(BYTE boxDeviceCode) {
    ImageIdentity identity;
    ImageIdentification outcome = IdentifyImageData(m_image, m_pageUsed, boxDeviceCode, &identity);
    if (outcome != ImageNotSupported) {
        m_imgFamily = identity.family;
        m_imgVerMajor = identity.verMajor;
        m_imgVerMinor = identity.verMinor;
    }
    if (const char* message = IdentificationMessage(outcome)) m_host.MessageBox(message, nullptr, MB_OK);
    return outcome;
}

void CKalviforQXupdateonlyDlg::UpdateBoxFromHex() {
    std::string path;
    if (!m_host.GetOpenFileName({"hex", "Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|"}, &path)) return;
    // Where the file dialog was, before anything can keep the window busy.
    m_host.UpdateWindow();
    EnableUpdateControls(FALSE);
    m_strHexPath = path;
    PrepareImage(m_image, m_pageUsed);
    if (std::string why; !ReadHexFile(&why)) {
        if (IsUpdateFileName(path))
            why += " This is an ESC update file (.qx), not a program box image: select ESC to send it to the ESC.";
        m_host.MessageBox("Error Getting Data From Hex File", nullptr, MB_OK, why);
    } else if (ReadBoxToWrite() && IdentifyImage(m_bootInfo.deviceCode) == ImageOk) {
        m_ctrlProcess.SetPos(0);
        LoadImage();
        if (m_hDevice != INVALID_HANDLE_VALUE) SendCommand05(m_link, &m_hDevice);
    }
    EnableUpdateControls(TRUE);
    m_bVersionShown = 0;
}

void CKalviforQXupdateonlyDlg::LoadImage() {
    m_ctrlProcess.SetPos(0);
    bool asked = false;
    if (m_imgVerMajor == 0xFF && m_imgVerMinor == 0xFF) {
        asked = true;
        if (m_host.MessageBox("It appears that the hex file you are trying to download does not have a valid version "
                              "number.\nAre you sure you want to proceed?",
                              nullptr, MB_YESNO) != IDYES)
            return;
    } else {
        unsigned device = m_bootInfo.verMajor * 256u + m_bootInfo.verMinor;
        unsigned image = m_imgVerMajor * 256u + m_imgVerMinor;
        if (image < device && device != 0xFFFF) {
            char question[256];
            std::snprintf(question, sizeof question,
                          "It appears that you are trying to update a newer version of the firmware with an older "
                          "version.\nAre you sure you want to replace device firmware version %d.%d with %d.%d?",
                          m_bootInfo.verMajor, m_bootInfo.verMinor, m_imgVerMajor, m_imgVerMinor);
            asked = true;
            if (m_host.MessageBox(question, nullptr, MB_YESNO) != IDYES) return;
        }
    }
    // A question lets the box be pulled or swapped while it waits for the
    // answer: read the box again and check the image against it.
    if (asked && !(ReadBoxToWrite() && IdentifyImage(m_bootInfo.deviceCode) == ImageOk)) return;
    if (!BeginWriting()) return;
    if (WriteImage()) {
        m_ctrlProcess.SetText("Successfully Loaded Image");
        m_host.InvalidateControl(IDC_PROCESS, true);
        m_host.UpdateWindow();
    } else {
        m_host.MessageBox(kLoadFailed, nullptr, MB_OK, kHintBoxInBootloader);
    }
}

bool CKalviforQXupdateonlyDlg::WriteImage() {
    auto fail = [this](const std::string& message) {
        m_host.MessageBox(message, nullptr, MB_OK);
        return false;
    };
    // The box this run writes to. A removal handled inside the pump may be
    // followed at once by a new arrival with a fresh handle: that box never
    // got the keys or the erased signature page, and its silence must not
    // pass for success. Once the handle has changed, every command fails
    // as on an invalid handle.
    const UsbHandle runHandle = m_hDevice;
    auto box = [&] { return m_hDevice == runHandle ? m_hDevice : INVALID_HANDLE_VALUE; };

    if (box() == INVALID_HANDLE_VALUE || !SetFlashKeys(m_link, box(), FLASH_KEY1, FLASH_KEY2))
        return fail("Error setting Flash key codes");
    // The box's last page, as it reported it before the run. A removal
    // handled inside the pump sets m_nSignaturePage back to the first page;
    // read afresh, it would end the loop early and blame the signature for
    // a page that was never written.
    const int lastPage = m_nSignaturePage;
    if (!EraseFlashPage(m_link, box(), m_nSignaturePage)) return fail("Error erasing Validation Signature page");
    for (int page = APP_FIRST_PAGE; page <= lastPage; ++page) {
        if (!m_pageUsed[static_cast<std::size_t>(page)]) continue;
        std::uint32_t crc = 0;
        if (!WriteFlashPage(m_link, box(), static_cast<BYTE>(page), m_image, &crc))
            return fail("Error Writing Page " + std::to_string(page));
        if (PageCrc(page, m_image) != crc) return fail("CRC Mismatch on Page " + std::to_string(page));
        int percent = page * 100 / lastPage;
        m_ctrlProcess.SetPos(percent);
        m_ctrlProcess.SetText(Percent(percent));
        PumpOneMessage();
        m_host.UpdateWindow();
    }
    if (!WriteValidationSignature(m_link, box())) return fail("Error writing Validation Signature");
    // Compare what the box reports now, not what it reported before the
    // update: a stale record would pass a signature that never landed, so
    // no answer counts as a mismatch.
    BootloaderInfo fresh = m_bootInfo;
    bool replied = false;
    if (GetBootloaderInfo(m_link, box(), &fresh, &replied) && replied) m_bootInfo = fresh;
    if (!replied || m_bootInfo.signature != VALIDATION_SIGNATURE) return fail("Validation Signature Mismatch");
    if (box() == INVALID_HANDLE_VALUE || !SetFlashKeys(m_link, box(), 0x00, 0x00))
        return fail("Error clearing Flash key codes");
    return true;
}

}  // namespace kalvi
