// The once-a-second probe of the selected target, the lamps and the radios.
#include <cstring>
#include "app/catalogue.h"

#include "app/kalvi_dialog.h"

namespace kalvi {

namespace {
constexpr int BOX_VERSION_ATTEMPTS = 10;
constexpr DWORD PROBE_SETTLE_MS = 20;
}  // namespace

void CKalviforQXupdateonlyDlg::PollConnection() {
    // No tick may talk to the box while an update runs, and a tick that
    // arrives inside a message box of an earlier tick must not stack a
    // second one on top of it.
    if (IsUpdateRunning() || m_bInPoll || m_bDestroyed) return;
    m_bInPoll = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{m_bInPoll};
    const FineWaits fine;

    // A box that was there but could not be opened may become openable
    // without being plugged again (a permission granted meanwhile).
    if (IsBoxWaitingToOpen() && FindAndOpenLink()) {
        m_bUsbConnected = 1;
        m_bArrivalUnmatched = false;
        m_strOpenProblem.clear();
        OnBoxOpened();
    }

    if (m_bUsbConnected == 1 && m_nTarget == 1) {
        DWORD written = 0;
        if (m_link.Write(m_hDevice, BOX_PROBE_FRAME, sizeof BOX_PROBE_FRAME, &written) == USB_SUCCESS) {
            // The probe sends the box into its bootloader, which comes back
            // as a fresh device: reopen it.
            m_link.Pause(PROBE_SETTLE_MS);
            m_link.Close(m_hDevice);
            m_link.Pause(PROBE_SETTLE_MS);
            UsbHandle handle = INVALID_HANDLE_VALUE;
            if (ReopenBox(&handle) != USB_SUCCESS) {
                m_hDevice = INVALID_HANDLE_VALUE;
            } else {
                m_hDevice = handle;
                m_nLinkState = 1;
                ReadBootloaderVersion();
                if (!m_bVersionShown) {
                    bool answered = false;
                    for (int i = 0; i < BOX_VERSION_ATTEMPTS && !answered; ++i) answered = QueryBoxVersion();
                    if (answered) {
                        m_strBoxVersion = VersionText(m_rxBuf);
                        if (m_strDevicePath != "Invalid") m_boxVersions[m_strDevicePath] = m_strBoxVersion;
                        m_host.SetControlText(IDC_VERSION, m_strBoxVersion);
                    } else if (!SendCommand05(m_link, &m_hDevice)) {
                        m_host.SetControlText(IDC_VERSION, "");
                    }
                    m_bVersionShown = 1;
                }
            }
        }
    } else if (m_bUsbConnected == 1 && m_nTarget == 2 && m_host.GetCheck(IDC_CHK_REPAIR) == BST_CHECKED &&
               m_pDryRun != nullptr) {
        // The call into the bootloader takes a running ESC out of its
        // firmware, and a dry run changes nothing: it asks only the
        // firmware's check. Silence may be a bootloader waiting for that
        // call, which a real run makes, so the ESC counts as ready either
        // way and the plan says which it was.
        if (SendLinkByte(CMD_ESC_CHECK) == USB_SUCCESS) {
            const bool answered = WaitForReply(m_link, m_hDevice, 1, true) == ReplyWait::Ready &&
                                  ReadLinkReply(1) == USB_SUCCESS && m_rxBuf[0] == ESC_CHECK_REPLY;
            m_pDryRun->repair = true;
            m_pDryRun->escRunning = answered;
            m_nLinkState = 2;
        }
    } else if (m_bUsbConnected == 1 && m_nTarget == 2 && m_host.GetCheck(IDC_CHK_REPAIR) == BST_CHECKED) {
        if (SendLinkByte(CMD_BOOTLOADER) == USB_SUCCESS) {
            if (ReadLinkReply(1) != USB_SUCCESS) m_nLinkState = 0;
            else if (m_rxBuf[0] == CMD_ESC_VERSION) m_nLinkState = 2;
        }
    } else if (m_bUsbConnected == 1 && m_nTarget == 2) {
        if (SendLinkByte(CMD_ESC_CHECK) != USB_SUCCESS) {
            m_bVersionShown = 0;
        } else {
            if (WaitForReply(m_link, m_hDevice, 1, true) == ReplyWait::QueryFailed) return;
            if (ReadLinkReply(1) != USB_SUCCESS || m_rxBuf[0] != ESC_CHECK_REPLY) {
                m_nLinkState = 0;
            } else if (QueryEscVersion()) {
                m_nLinkState = 2;
                m_strEscVersion = VersionText(m_rxBuf);
                if (!m_bVersionShown) {
                    m_host.SetControlText(IDC_VERSION, m_strEscVersion);
                    m_host.ShowControl(IDC_VERSION, false);
                    m_host.ShowControl(IDC_VERSION, true);
                }
                if (m_rxBuf[1] == 'F' || (m_rxBuf[1] == 'A' && m_rxBuf[0] != 0x0B)) m_bVersionShown = 1;
            }
        }
    } else if (m_bUsbConnected == 0 && m_bArrivalUnmatched) {
        m_bArrivalUnmatched = false;
        m_bVersionShown = 1;
        m_host.SetControlText(IDC_VERSION, "");
        m_host.EnableControl(IDC_RADIO_BOX, false);
        // When the USB layer knows why the box could not be opened, that
        // reason helps the user more than the guess about old firmware.
        std::string message = m_strOpenProblem.empty()
                                  ? Tr("The current program box firmware version is too low! Please unplug the USB "
                                       "interface and upgrade to the latest version!")
                                  : m_strOpenProblem;
        m_strOpenProblem.clear();
        ShowMessage(message, "Kalvi", MB_OK | MB_ICONWARNING);
    }
    UpdateLamps();
}

void CKalviforQXupdateonlyDlg::ClearProgress() {
    m_ctrlProcess.SetPos(0);
    m_ctrlProcess.SetText("");
    m_host.InvalidateControl(IDC_PROCESS, true);
}

void CKalviforQXupdateonlyDlg::UpdateLamps() {
    if (m_bDestroyed) return;
    if (m_bUsbConnected == 0) {
        m_host.ShowControl(IDC_LED_USB_OFF, true);
        m_host.ShowControl(IDC_LED_USB_ON, false);
        m_host.ShowControl(IDC_LED_BOX_ON, false);
        m_host.ShowControl(IDC_LED_BOX_OFF, true);
        m_host.ShowControl(IDC_LED_ESC_OFF, true);
        m_host.ShowControl(IDC_LED_ESC_ON, false);
        ClearProgress();
        return;
    }
    m_host.ShowControl(IDC_LED_USB_ON, true);
    m_host.ShowControl(IDC_LED_USB_OFF, false);
    switch (m_nLinkState) {
        case 0:
            m_host.ShowControl(IDC_LED_ESC_OFF, true);
            m_host.ShowControl(IDC_LED_ESC_ON, false);
            m_host.ShowControl(IDC_LED_BOX_OFF, true);
            m_host.ShowControl(IDC_LED_BOX_ON, false);
            ClearProgress();
            break;
        case 1:
            m_host.ShowControl(IDC_LED_BOX_ON, true);
            m_host.ShowControl(IDC_LED_BOX_OFF, false);
            m_host.ShowControl(IDC_LED_ESC_OFF, true);
            m_host.ShowControl(IDC_LED_ESC_ON, false);
            break;
        case 2:
            m_host.ShowControl(IDC_LED_ESC_ON, true);
            m_host.ShowControl(IDC_LED_ESC_OFF, false);
            m_host.ShowControl(IDC_LED_BOX_OFF, true);
            m_host.ShowControl(IDC_LED_BOX_ON, false);
            break;
        default:
            break;
    }
}

void CKalviforQXupdateonlyDlg::OnBnClickedRadioBox() {
    m_host.SetCheck(IDC_RADIO_ESC, BST_UNCHECKED);
    m_bVersionShown = 0;
    m_nTarget = 1;
    if (m_hDevice != INVALID_HANDLE_VALUE) SendCommand05(m_link, &m_hDevice);
}

void CKalviforQXupdateonlyDlg::OnBnClickedRadioEsc() {
    m_host.SetCheck(IDC_RADIO_BOX, BST_UNCHECKED);
    m_bVersionShown = 0;
    m_nTarget = 2;
    if (m_hDevice != INVALID_HANDLE_VALUE) SendCommand05(m_link, &m_hDevice);
}

}  // namespace kalvi
