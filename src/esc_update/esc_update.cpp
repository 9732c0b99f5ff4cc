// Bringing the ESC into its bootloader and sending it the update file,
// record by record, through the program box.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/kalvi_dialog.h"
#include "app/sentence.h"
#include "esc_update/update_file.h"

namespace kalvi {

namespace {

constexpr BYTE ESC_ENTER_REPLY = 0xD7;
constexpr BYTE ESC_STEP2 = 0x39;
constexpr BYTE ESC_STEP2_REPLY = 0x61;
constexpr BYTE ESC_STEP3 = 0x31;
constexpr BYTE ESC_ACK = 0x01;
constexpr int ENTRY_RETRIES = 10;
constexpr int BYTE_WRITE_ATTEMPTS = 3;
constexpr int ACK_READS = 2;
constexpr int STEP3_READS = 3;

constexpr const char* kSuccess = "Update Successfull!";

// Why the counting pass refused the file, for the message's details.
std::string FormatFault(const TransferCount& count) {
    if (count.records == 0) return "The file holds no update record (a line of ':' and hexadecimal digits).";
    return AsSentence("line " + std::to_string(count.firstInvalidLine) + ": " + count.firstInvalidReason +
                      "; records follow it");
}

}  // namespace

void CKalviforQXupdateonlyDlg::UpdateEscFirmware() {
    std::string path;
    if (!m_host.GetOpenFileName({"qx", "Update Files (*.qx)|*.qx|All Files (*.*)|*.*|"}, &path)) return;
    // Where the file dialog was, before the entry sequence keeps the window
    // busy for seconds.
    m_host.UpdateWindow();
    m_host.KillTimer(POLL_TIMER_ID);

    std::string pending;
    std::string details;  // why, when the file is at fault
    UpdateFileReader file;

    auto endingR = [&](const char* message, unsigned flags) {
        m_host.MessageBox(message, nullptr, flags, details);
        m_host.SetTimer(POLL_TIMER_ID, POLL_PERIOD_AFTER_ESC_UPDATE_MS);
    };
    auto endingE = [&] {
        file.Close();
        EnableUpdateControls(TRUE);
        m_host.MessageBox(pending, nullptr, MB_OK, details);
        m_nLinkState = 0;
        m_bVersionShown = 0;
        m_host.SetTimer(POLL_TIMER_ID, POLL_PERIOD_AFTER_ESC_UPDATE_MS);
    };
    auto showSuccess = [&] {
        m_ctrlProcess.SetText(kSuccess);
        m_host.InvalidateControl(IDC_PROCESS, true);
    };
    // The ESC answers the first entry steps in its own time: whatever
    // status a read returns, only the byte counts.
    auto awaitEntryReply = [&](BYTE expected) {
        ReadLinkReply(1);
        for (int n = 0; m_rxBuf[0] != expected; ++n) {
            if (n >= ENTRY_RETRIES) return false;
            m_link.Pause(ESC_ENTRY_PAUSE_MS);
            ReadLinkReply(1);
        }
        return true;
    };

    TransferCount count;
    std::string why;
    if (!CountTransferBytes(path, &count, &why)) {
        details = AsSentence(why);
        return endingR("Read File Error!", MB_OK | MB_ICONERROR);
    }
    // A file already known to be bad must not put the ESC into its
    // bootloader and leave it half-written; a file without a single record
    // is no update file either, and would leave the ESC waiting in its
    // bootloader under a success.
    if (!count.Sendable()) {
        details = FormatFault(count);
        return endingR("Update Error: Update file format error!", MB_OK);
    }
    const DWORD total = count.total;
    if (m_hDevice == INVALID_HANDLE_VALUE) return endingR("error handle", MB_OK);

    // Entry step 1: into the ESC's bootloader.
    pending = "Update Error: TX=CMD_BOOTLOADER, TX Timeover!";
    std::memset(m_rxBuf, 0, sizeof m_rxBuf);
    if (SendLinkByte(CMD_BOOTLOADER) != USB_SUCCESS) return endingE();
    pending = "Update Error: TX=CMD_BOOTLOADER, RX Error!";
    if (!awaitEntryReply(ESC_ENTER_REPLY)) return endingE();
    // Entry step 2.
    pending = "Update Error: TX=0x39, RX Error!";
    if (SendLinkByte(ESC_STEP2) != USB_SUCCESS) return endingE();
    if (!awaitEntryReply(ESC_STEP2_REPLY)) return endingE();
    // Entry step 3.
    pending = "Update Error: TX=0x31, TX Timeover!";
    if (SendLinkByte(ESC_STEP3) != USB_SUCCESS) return endingE();
    std::memset(m_rxBuf, 0, sizeof m_rxBuf);
    {
        bool ready = false;
        for (int i = 0; i < STEP3_READS && !ready; ++i) {
            ReadLinkReply(1);
            ready = m_rxBuf[0] == ESC_ACK;
        }
        if (!ready) return endingE();
    }

    if (!file.Open(path, &why)) {
        details = AsSentence(why);
        return endingR("Read File Error!", MB_OK | MB_ICONERROR);
    }
    EnableUpdateControls(FALSE);
    DWORD sent = 0;
    std::string line;
    DWORD length = 0;
    UpdateRecord record;
    DWORD lineNumber = 0;
    while (file.NextLine(&line, &length)) {
        ++lineNumber;
        if (!LineToRecord(line, &record)) {
            pending = "Update Error: Update file format error!";
            details = AsSentence("line " + std::to_string(lineNumber) + ": " + WhyNotARecord(line, length) +
                                 " (the file changed since it was checked)");
            return endingE();
        }
        // The file changed since it was counted: without a total there is
        // no percentage to show, and nothing may be sent.
        if (total == 0) {
            pending = "Update Error: transfer bytes numb er error!";
            return endingE();
        }
        const DWORD pct = static_cast<DWORD>(static_cast<std::uint64_t>(sent) * 100 / total + 1);
        char progress[16];
        std::snprintf(progress, sizeof progress, "%d%%", static_cast<int>(pct));
        m_ctrlProcess.SetPos(static_cast<int>(pct));
        m_ctrlProcess.SetText(progress);
        PumpOneMessage();
        m_host.UpdateWindow();

        m_rxBuf[0] = 0;
        m_link.Pause(ESC_RECORD_PAUSE_MS);

        pending = std::string(progress) + " Update Error: Data transfer error!";
        for (DWORD i = 0; i < record.length; ++i) {
            bool written = false;
            for (int attempt = 0; attempt < BYTE_WRITE_ATTEMPTS && !written; ++attempt)
                written = SendLinkByte(record.bytes[i]) == USB_SUCCESS;
            if (!written) return endingE();
        }

        pending = std::string(progress) + " Update Error: Data receive error!";
        bool acknowledged = false;
        for (int i = 0; i < ACK_READS && !acknowledged; ++i)
            acknowledged = ReadLinkReply(1) == USB_SUCCESS && m_rxBuf[0] == ESC_ACK;
        if (!acknowledged) {
            if (pct != 100) return endingE();
            // The ESC restarts as soon as it has its last record and may
            // never acknowledge it: at 100% that counts as done.
            file.Close();
            showSuccess();
            EnableUpdateControls(TRUE);
            m_nLinkState = 0;
            m_bVersionShown = 0;
            m_host.SetTimer(POLL_TIMER_ID, POLL_PERIOD_AFTER_ESC_UPDATE_MS);
            return;
        }
        sent += record.length;
    }
    if (file.Failed()) {
        pending = "Read File Error!";
        details = "Reading the file failed after line " + std::to_string(lineNumber) + ".";
        return endingE();
    }
    file.Close();
    if (sent != total) {
        pending = "Update Error: transfer bytes numb er error!";
        return endingE();
    }
    showSuccess();
    m_bVersionShown = 0;
    m_host.SetTimer(POLL_TIMER_ID, POLL_PERIOD_AFTER_ESC_UPDATE_MS);
    EnableUpdateControls(TRUE);
}

}  // namespace kalvi
