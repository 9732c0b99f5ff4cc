// Bringing the ESC into its bootloader and sending it the update file,
// record by record, through the program box.
#include "app/catalogue.h"
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/guidance.h"
#include "app/intel_hex.h"
#include "app/kalvi_dialog.h"
#include "app/sentence.h"
#include "box_update/flash_image.h"
#include "esc_update/update_file.h"
#include "app/whole_file.h"
#include "esc_update/update_judgement.h"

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

constexpr const char* kSuccess = N_("Update Successfull!");
constexpr const char* kFormatError = N_("Update Error: Update file format error!");

std::string LineFault(const UpdateFileFault& fault) {
    return AsSentence(fault.line != 0 ? Format(Tr("line %s: %s"), {std::to_string(fault.line), fault.reason}) : fault.reason);
}

}  // namespace

std::optional<EscRefusal> JudgeEscFile(const std::string& bytes, UpdateFileJudgement* judgement, FrontEnd frontEnd) {
    auto refuse = [](std::string message, unsigned flags, std::string details) {
        return std::optional<EscRefusal>(EscRefusal{std::move(message), nullptr, flags, std::move(details)});
    };
    // One mixed-up file must not brick an ESC, and a file known to be bad
    // must not put the ESC into its bootloader and leave it half-written.
    const EscFileDecision decision = DecideEscFile(bytes);
    if (decision.boxImage)
        return refuse(Tr("This file is a program box image, not an ESC update file."), MB_OK | MB_ICONERROR,
                      JoinSentences(AsSentence(Format(Tr("%s; nothing was sent to the ESC"),
                                                      {DescribeBoxImage(*decision.boxImage)})),
                                    HintText(Hint::BoxImageForEsc, frontEnd)));
    *judgement = decision.judgement;
    if (const std::optional<UpdateFileFault>& fault = judgement->Refusal())
        return refuse(Tr(kFormatError), MB_OK, LineFault(*fault));
    return std::nullopt;
}

std::optional<EscRefusal> CKalviforQXupdateonlyDlg::CheckEscRun(const std::string& path, UsbHandle runHandle,
                                                                  std::string* bytes, UpdateFileJudgement* judgement) {
    auto refuse = [](std::string message, const char* caption, unsigned flags, std::string details = {}) {
        return std::optional<EscRefusal>(EscRefusal{std::move(message), caption, flags, std::move(details)});
    };
    // Read once: what is checked below is exactly what is sent, whatever
    // happens to the file on disk once the ESC is in its bootloader.
    if (m_pFileAsRead != nullptr) {
        *bytes = *m_pFileAsRead;
    } else if (std::string why; !ReadWholeFile(path, bytes, &why)) {
        std::optional<EscRefusal> refusal = refuse(Tr("Read File Error!"), nullptr, MB_OK | MB_ICONERROR,
                                                   AsSentence(Format(Tr("file %s: %s"), {path, why})));
        refusal->unread = true;
        return refusal;
    }
    if (std::optional<EscRefusal> refusal = JudgeEscFile(*bytes, judgement, m_host.FrontEndKind())) return refusal;
    if (m_hDevice == INVALID_HANDLE_VALUE) return refuse(Tr("error handle"), nullptr, MB_OK);
    if (m_hDevice != runHandle || m_nLinkState != 2)
        return refuse(Tr("Device Connection Error!"), "Kalvi", MB_OK | MB_ICONERROR,
                      Tr("The program box or its ESC changed while the file was being chosen. Wait for the ESC lamp "
                         "to light, then press UPDATE again."));
    return std::nullopt;
}

void CKalviforQXupdateonlyDlg::UpdateEscFirmware() {
    // The box whose ESC the poll found ready. Another box can take its
    // place while a dialog is open or a record is out (a removal and an
    // arrival handled in a pump): its ESC was never probed, never entered
    // its bootloader, and must get nothing.
    const UsbHandle runHandle = m_hDevice;
    std::string path;
    if (!m_host.GetOpenFileName(
            {"qx",
             // TRANSLATORS: name|pattern pairs of the file dialog; keep the patterns and the bars.
             Tr("Update Files (*.qx)|*.qx|All Files (*.*)|*.*|")},
            &path)) return;
    // Where the file dialog was, before the entry sequence keeps the window
    // busy for seconds.
    m_host.UpdateWindow();
    KillPollTimer();

    m_strRunProblem.clear();
    DryRunPlan* const dryRun = m_pDryRun;
    // Written however the run ends, a stop half way included; a dry run
    // keeps none.
    JournalRecord journal;
    journal.target = JOURNAL_TARGET_ESC;
    journal.path = path;
    journal.result = JOURNAL_STOPPED;
    journal.versionBefore = m_strEscVersion;
    const JournalKeeper keeper{*this, journal, dryRun == nullptr};

    std::string pending;
    std::string details;  // why, when the file or the box is at fault

    auto endingR = [&](const std::string& message, const char* caption, unsigned flags) {
        Tell(message, caption, flags, details);
        SetPollTimer(POLL_PERIOD_AFTER_ESC_UPDATE_MS);
    };
    bool called = false;   // the call into its bootloader went out to the ESC
    bool entered = false;  // the ESC answered the call into its bootloader
    auto endingE = [&] {
        // From here on the ESC waits in its bootloader: say how to reach it.
        // Before, it never answered the call at all.
        if (entered) details = JoinSentences(details, HintText(Hint::EscInBootloader, m_host.FrontEndKind()));
        else if (called && m_host.GetCheck(IDC_CHK_REPAIR) == BST_CHECKED)
            details = JoinSentences(details, HintText(Hint::EscRepairSilent, m_host.FrontEndKind()));
        else if (called) details = JoinSentences(details, HintText(Hint::EscSilent, m_host.FrontEndKind()));
        EnableUpdateControls(TRUE);
        Tell(pending, nullptr, MB_OK, details);
        m_nLinkState = 0;
        m_bVersionShown = 0;
        SetPollTimer(POLL_PERIOD_AFTER_ESC_UPDATE_MS);
    };
    // The run is done with the ESC: the controls and the poll come back.
    auto wrapUp = [&] {
        EnableUpdateControls(TRUE);
        m_nLinkState = 0;
        m_bVersionShown = 0;
        SetPollTimer(POLL_PERIOD_AFTER_ESC_UPDATE_MS);
    };
    auto showSuccess = [&] {
        journal.result = JOURNAL_SUCCESS;
        m_ctrlProcess.SetText(Tr(kSuccess));
        m_host.InvalidateControl(IDC_PROCESS, true);
    };
    auto pinned = [&] { return m_hDevice == runHandle; };
    auto send = [&](BYTE b) { return pinned() ? SendLinkByte(b) : USB_FAILURE; };
    auto read = [&] {
        if (pinned()) return ReadLinkReply(1);
        m_rxBuf[0] = 0;
        return USB_FAILURE;
    };
    // The ESC answers the first entry steps in its own time: whatever
    // status a read returns, only the byte counts.
    auto awaitEntryReply = [&](BYTE expected) {
        read();
        for (int n = 0; m_rxBuf[0] != expected; ++n) {
            if (n >= ENTRY_RETRIES) return false;
            m_link.Pause(ESC_ENTRY_PAUSE_MS);
            read();
        }
        return true;
    };

    std::string bytes;
    UpdateFileJudgement judgement;
    const std::optional<EscRefusal> refusal = CheckEscRun(path, runHandle, &bytes, &judgement);
    // An empty file was read too: the journal says so, with its digest.
    if (!refusal || !refusal->unread) {
        journal.size = bytes.size();
        journal.sha256 = Sha256Hex(bytes);
    }
    journal.result = JOURNAL_FAILED;
    if (refusal) {
        details = refusal->details;
        return endingR(refusal->message, refusal->caption, refusal->flags);
    }
    const DWORD total = judgement.count.total;
    const DWORD lastRecordLine = judgement.count.lastRecordLine;
    if (dryRun != nullptr) {
        // The entry sequence would be next: the run ends here, the ESC
        // never asked to leave its firmware.
        dryRun->wouldWrite = true;
        dryRun->escVersion = m_strEscVersion;
        dryRun->records = judgement.count.records;
        dryRun->recordBytes = total;
        dryRun->pausesMs = judgement.count.records * ESC_RECORD_PAUSE_MS;
        SetPollTimer(POLL_PERIOD_AFTER_ESC_UPDATE_MS);
        return;
    }

    if (!BeginWriting()) {
        journal.result = JOURNAL_STOPPED;
        return SetPollTimer(POLL_PERIOD_AFTER_ESC_UPDATE_MS);
    }

    // Entry step 1: into the ESC's bootloader.
    pending = Tr("Update Error: TX=CMD_BOOTLOADER, TX Timeover!");
    std::memset(m_rxBuf, 0, sizeof m_rxBuf);
    if (send(CMD_BOOTLOADER) != USB_SUCCESS) return endingE();
    called = true;
    pending = Tr("Update Error: TX=CMD_BOOTLOADER, RX Error!");
    if (!awaitEntryReply(ESC_ENTER_REPLY)) return endingE();
    entered = true;
    // Entry step 2.
    pending = Tr("Update Error: TX=0x39, RX Error!");
    if (send(ESC_STEP2) != USB_SUCCESS) return endingE();
    if (!awaitEntryReply(ESC_STEP2_REPLY)) return endingE();
    // Entry step 3.
    pending = Tr("Update Error: TX=0x31, TX Timeover!");
    if (send(ESC_STEP3) != USB_SUCCESS) return endingE();
    std::memset(m_rxBuf, 0, sizeof m_rxBuf);
    {
        bool ready = false;
        for (int i = 0; i < STEP3_READS && !ready; ++i) {
            read();
            ready = m_rxBuf[0] == ESC_ACK;
        }
        if (!ready) return endingE();
    }

    // Only the records up to the end record go out; what the judgement
    // let pass after it is never sent.
    HexLines lines(std::string_view(bytes).substr(0, judgement.sendBytes));
    EnableUpdateControls(FALSE);
    DWORD sent = 0;
    std::string_view line;
    UpdateRecord record;
    DWORD lineNumber = 0;
    while (lines.Next(&line)) {
        ++lineNumber;
        if (!LineToRecord(line, &record)) {
            pending = Tr(kFormatError);
            return endingE();
        }
        const DWORD pct = static_cast<DWORD>(static_cast<std::uint64_t>(sent) * 100 / total + 1);
        char progress[16];
        std::snprintf(progress, sizeof progress, "%d%%", static_cast<int>(pct));
        m_ctrlProcess.SetPos(static_cast<int>(pct));
        m_ctrlProcess.SetText(progress);
        // Stopped here at the front end's request, it has told the user:
        // nothing more goes to the ESC, and no message box.
        if (!PumpBetweenWrites()) return wrapUp();
        m_host.UpdateWindow();

        pending = Format(Tr("%s Update Error: Data transfer error!"), {progress});
        if (!pinned()) {
            details = Tr("The program box was unplugged or replaced during the update; the ESC is left in its "
                         "bootloader.");
            return endingE();
        }
        m_rxBuf[0] = 0;
        m_link.Pause(ESC_RECORD_PAUSE_MS);

        for (DWORD i = 0; i < record.length; ++i) {
            bool written = false;
            for (int attempt = 0; attempt < BYTE_WRITE_ATTEMPTS && !written; ++attempt)
                written = send(record.bytes[i]) == USB_SUCCESS;
            if (!written) return endingE();
        }

        pending = Format(Tr("%s Update Error: Data receive error!"), {progress});
        bool acknowledged = false;
        std::optional<BYTE> refusedWith;  // a reply that was not the acknowledgement
        for (int i = 0; i < ACK_READS && !acknowledged; ++i) {
            if (read() != USB_SUCCESS) continue;
            acknowledged = m_rxBuf[0] == ESC_ACK;
            if (!acknowledged) refusedWith = m_rxBuf[0];
        }
        if (!acknowledged) {
            if (refusedWith) {
                char reply[8];
                std::snprintf(reply, sizeof reply, "0x%02X", *refusedWith);
                details = AsSentence(Format(Tr("the ESC answered the record on line %s with %s instead of 0x01: it "
                                               "refused the record"),
                                            {std::to_string(lineNumber), reply}));
                return endingE();
            }
            // The ESC restarts as soon as it has its last record and may
            // never acknowledge it; silence there is its restart. Any other
            // record unanswered is a half-written ESC, however near the end.
            if (pct != 100 || lineNumber != lastRecordLine) return endingE();
            showSuccess();
            return wrapUp();
        }
        sent += record.length;
        // The ESC has its whole firmware and restarts into it.
        if (lineNumber == lastRecordLine) entered = false;
    }
    showSuccess();
    m_bVersionShown = 0;
    SetPollTimer(POLL_PERIOD_AFTER_ESC_UPDATE_MS);
    EnableUpdateControls(TRUE);
}

}  // namespace kalvi
