// Re-flashing the program box from an Intel HEX image through its
// bootloader, page by page.
#include "app/catalogue.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "app/guidance.h"
#include "app/kalvi_dialog.h"
#include "app/regular_file.h"
#include "app/sentence.h"
#include "box_update/chip_table.h"

namespace kalvi {

namespace {
constexpr const char* kLoadFailed = N_("Failed to Load Image Properly\nPlease Check Settings and Try Again");
constexpr const char* kBoxRecordMissing =
    N_("The program box did not answer the request for its device code and firmware version.");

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
    bool replied = false;
    if (!GetBootloaderInfo(m_link, m_hDevice, &m_bootInfo, &replied)) {
        ShowMessage(Tr("Error reading device bootloader version"), nullptr, MB_OK);
        return false;
    }
    m_bBootInfoRead = m_bBootInfoRead || replied;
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
    if (m_hDevice == INVALID_HANDLE_VALUE || !GetBootloaderInfo(m_link, m_hDevice, &fresh, &replied)) {
        Tell(Tr("Error reading device bootloader version"), nullptr, MB_OK);
        return false;
    }
    if (!replied) {
        Tell(Tr("Error reading device bootloader version"), nullptr, MB_OK,
             JoinSentences(Tr(kBoxRecordMissing), HintText(Hint::BoxSilent, m_host.FrontEndKind())));
        return false;
    }
    m_bootInfo = fresh;
    m_bBootInfoRead = true;
    const ChipRow* row = ChipTable(fresh.deviceCode);
    m_nSignaturePage = row != nullptr ? row->signaturePage : static_cast<BYTE>(APP_FIRST_PAGE);
    return true;
}

std::string HexFileFault(const std::string& path, const std::string& why, FrontEnd frontEnd) {
    if (!IsUpdateFileName(path)) return why;
    return JoinSentences(JoinSentences(why, Tr("This is an ESC update file (.qx), not a program box image.")),
                         HintText(Hint::EscFileForBox, frontEnd));
}

bool CKalviforQXupdateonlyDlg::ReadHexFile(std::string* why) {
    // Read once, so that the journal's digest is of the very bytes written.
    HexReadResult result;
    if (m_pFileAsRead != nullptr) {
        m_strHexBytes = *m_pFileAsRead;
        result = ParseHexImage(*m_strHexBytes, m_image, m_pageUsed);
    } else {
        result = ReadHexImageOnce(m_strHexPath, m_image, m_pageUsed, &m_strHexBytes);
    }
    if (!result.ok && why != nullptr) *why = AsSentence(result.Describe(m_strHexPath));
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
    if (const char* message = IdentificationMessage(outcome))
        Tell(message, nullptr, MB_OK, IdentificationDetails(outcome, identity, boxDeviceCode));
    return outcome;
}

BoxRunVerdict CKalviforQXupdateonlyDlg::CheckBoxRun(bool* identified) {
    *identified = false;
    PrepareImage(m_image, m_pageUsed);
    if (std::string why; !ReadHexFile(&why)) {
        Tell(Tr("Error Getting Data From Hex File"), nullptr, MB_OK, HexFileFault(m_strHexPath, why, m_host.FrontEndKind()));
        return BoxRunRefused;
    }
    if (!ReadBoxToWrite() || IdentifyImage(m_bootInfo.deviceCode) != ImageOk) return BoxRunRefused;
    *identified = true;
    m_ctrlProcess.SetPos(0);
    return ConfirmImageVersion();
}

BoxRunVerdict CKalviforQXupdateonlyDlg::ConfirmImageVersion() {
    m_ctrlProcess.SetPos(0);
    std::string question;
    if (m_imgVerMajor == 0xFF && m_imgVerMinor == 0xFF) {
        question = Tr("It appears that the hex file you are trying to download does not have a valid version "
                      "number.\nAre you sure you want to proceed?");
    } else {
        unsigned device = m_bootInfo.verMajor * 256u + m_bootInfo.verMinor;
        unsigned image = m_imgVerMajor * 256u + m_imgVerMinor;
        if (image < device && device != 0xFFFF) {
            question = Format(Tr("It appears that you are trying to update a newer version of the firmware with an "
                                 "older version.\nAre you sure you want to replace device firmware version %d.%d "
                                 "with %d.%d?"),
                              {std::to_string(m_bootInfo.verMajor), std::to_string(m_bootInfo.verMinor),
                               std::to_string(m_imgVerMajor), std::to_string(m_imgVerMinor)});
        }
    }
    if (question.empty()) return BoxRunGo;
    const bool yes = ShowMessage(question, nullptr, MB_YESNO) == IDYES;
    if (m_pDryRun != nullptr) {
        m_pDryRun->question = question;
        m_pDryRun->answeredYes = yes;
    }
    if (!yes) return BoxRunDeclined;
    // A question lets the box be pulled or swapped while it waits for the
    // answer: read the box again and check the image against it.
    if (!(ReadBoxToWrite() && IdentifyImage(m_bootInfo.deviceCode) == ImageOk)) return BoxRunRefused;
    return BoxRunGo;
}

namespace {

std::string VersionText(BYTE major, BYTE minor) {
    if (major == 0xFF && minor == 0xFF) return "none";
    return std::to_string(major) + "." + std::to_string(minor);
}

// What a run would send to the box, as WriteImage sends it.
void PlanPages(const PageFlags& pageUsed, int signaturePage, DryRunPlan* plan) {
    constexpr unsigned kSetPage = 2, kErase = 1, kKeys = 3, kSignature = 3, kInfo = 1;
    plan->pages.clear();
    for (int page = APP_FIRST_PAGE; page <= signaturePage; ++page)
        if (pageUsed[static_cast<std::size_t>(page)]) plan->pages.push_back(page);
    const auto pages = static_cast<unsigned>(plan->pages.size());
    // Keys, the signature page erased, every page erased and written in two
    // halves, the signature, the record read back, the keys cleared.
    plan->commands = 1 + 2 + pages * 4 + 1 + 1 + 1;
    plan->frameBytes = kKeys + (kSetPage + kErase) + pages * (kSetPage + kErase + 2 * HALF_PAGE_FRAME) + kSignature +
                       kInfo + kKeys;
    // Every command waits for its reply; a page waits for its set, its
    // erase, two acknowledgements of each half and the CRC.
    const unsigned waits = 1 + 2 + pages * 7 + 1 + 1 + 1;
    plan->longestMs = waits * REPLY_TIMEOUT_MS;
}

}  // namespace

void CKalviforQXupdateonlyDlg::UpdateBoxFromHex() {
    std::string path;
    if (!m_host.GetOpenFileName(
            {"hex",
             // TRANSLATORS: name|pattern pairs of the file dialog; keep the patterns and the bars.
             Tr("Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|")},
            &path)) return;
    // Where the file dialog was, before anything can keep the window busy.
    m_host.UpdateWindow();
    EnableUpdateControls(FALSE);
    m_strHexPath = path;
    m_strRunProblem.clear();
    DryRunPlan* const dryRun = m_pDryRun;

    // Written however the run ends, a stop half way included; a dry run
    // keeps none.
    JournalRecord record;
    record.target = JOURNAL_TARGET_BOX;
    record.path = path;
    record.result = JOURNAL_STOPPED;
    const JournalKeeper keeper{*this, record, dryRun == nullptr};

    bool identified = false;
    const BoxRunVerdict verdict = CheckBoxRun(&identified);
    if (m_strHexBytes) {
        record.size = m_strHexBytes->size();
        record.sha256 = Sha256Hex(*m_strHexBytes);
    }
    if (identified) {
        record.fileVersion = VersionText(m_imgVerMajor, m_imgVerMinor);
        record.versionBefore = VersionText(m_bootInfo.verMajor, m_bootInfo.verMinor);
    }
    record.result = verdict == BoxRunDeclined ? JOURNAL_DECLINED : JOURNAL_FAILED;
    if (verdict == BoxRunGo && dryRun != nullptr) {
        // The first write would be next: the run ends here, having sent
        // nothing but its requests for the box's record.
        dryRun->wouldWrite = true;
        dryRun->box = m_bootInfo;
        dryRun->signaturePage = m_nSignaturePage;
        dryRun->imageFamily = m_imgFamily;
        dryRun->imageVerMajor = m_imgVerMajor;
        dryRun->imageVerMinor = m_imgVerMinor;
        PlanPages(m_pageUsed, m_nSignaturePage, dryRun);
    } else if (verdict == BoxRunGo && !BeginWriting()) {
        record.result = JOURNAL_STOPPED;
    } else if (verdict == BoxRunGo) {
        if (WriteImage()) {
            record.result = JOURNAL_SUCCESS;
            record.versionAfter = VersionText(m_bootInfo.verMajor, m_bootInfo.verMinor);
            m_ctrlProcess.SetText(Tr("Successfully Loaded Image"));
            m_host.InvalidateControl(IDC_PROCESS, true);
            m_host.UpdateWindow();
        } else if (!m_bStoppedWhileWriting) {
            Tell(Tr(kLoadFailed), nullptr, MB_OK, HintText(Hint::BoxInBootloader, m_host.FrontEndKind()));
        }
    }
    // The poll's probe left the box in its bootloader; once the image was
    // read against it, every run lets it out again, a dry one included. A
    // run stopped half way sends nothing more: its front end is ending.
    if (identified && !m_bStoppedWhileWriting && m_hDevice != INVALID_HANDLE_VALUE) SendCommand05(m_link, &m_hDevice);
    EnableUpdateControls(TRUE);
    m_bVersionShown = 0;
}

bool CKalviforQXupdateonlyDlg::WriteImage() {
    auto fail = [this](const std::string& message) {
        Tell(message, nullptr, MB_OK);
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
        return fail(Tr("Error setting Flash key codes"));
    // The box's last page, as it reported it before the run. A removal
    // handled inside the pump sets m_nSignaturePage back to the first page;
    // read afresh, it would end the loop early and blame the signature for
    // a page that was never written.
    const int lastPage = m_nSignaturePage;
    if (!EraseFlashPage(m_link, box(), m_nSignaturePage)) return fail(Tr("Error erasing Validation Signature page"));
    for (int page = APP_FIRST_PAGE; page <= lastPage; ++page) {
        if (!m_pageUsed[static_cast<std::size_t>(page)]) continue;
        std::uint32_t crc = 0;
        if (!WriteFlashPage(m_link, box(), static_cast<BYTE>(page), m_image, &crc))
            return fail(Format(Tr("Error Writing Page %d"), {std::to_string(page)}));
        if (PageCrc(page, m_image) != crc) return fail(Format(Tr("CRC Mismatch on Page %d"), {std::to_string(page)}));
        int percent = page * 100 / lastPage;
        m_ctrlProcess.SetPos(percent);
        m_ctrlProcess.SetText(Percent(percent));
        if (!PumpBetweenWrites()) return false;
        m_host.UpdateWindow();
    }
    if (!WriteValidationSignature(m_link, box())) return fail(Tr("Error writing Validation Signature"));
    // Compare what the box reports now, not what it reported before the
    // update: a stale record would pass a signature that never landed, so
    // no answer counts as a mismatch.
    BootloaderInfo fresh = m_bootInfo;
    bool replied = false;
    if (GetBootloaderInfo(m_link, box(), &fresh, &replied) && replied) m_bootInfo = fresh;
    if (!replied || m_bootInfo.signature != VALIDATION_SIGNATURE) return fail(Tr("Validation Signature Mismatch"));
    if (box() == INVALID_HANDLE_VALUE || !SetFlashKeys(m_link, box(), 0x00, 0x00))
        return fail(Tr("Error clearing Flash key codes"));
    return true;
}

}  // namespace kalvi
