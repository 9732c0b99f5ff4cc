// The link commands of the dialog: single bytes to the box (and through it
// to the ESC) and the two version queries.
#include <cstring>

#include "app/kalvi_dialog.h"

namespace kalvi {

int CKalviforQXupdateonlyDlg::SendLinkByte(BYTE b) {
    m_txBuf[0] = b;
    DWORD written = 0;
    return m_link.Write(m_hDevice, m_txBuf, 1, &written);
}

int CKalviforQXupdateonlyDlg::ReadLinkReply(DWORD n) {
    DWORD got = 0;
    return m_link.Read(m_hDevice, m_rxBuf, n, &got);
}

bool CKalviforQXupdateonlyDlg::QueryEscVersion() {
    KillPollTimer();
    // The first exchanges only flush whatever the ESC still had queued.
    for (int i = 0; i < 3; ++i) {
        SendLinkByte(CMD_ESC_VERSION);
        ReadLinkReply(ESC_VERSION_LENGTH);
    }
    std::memset(m_rxBuf, 0, sizeof m_rxBuf);
    if (SendLinkByte(CMD_ESC_VERSION) != USB_SUCCESS) {
        SetPollTimer(POLL_PERIOD_MS);
        return false;
    }
    int status = ReadLinkReply(ESC_VERSION_LENGTH);
    SetPollTimer(POLL_PERIOD_MS);
    return status == USB_SUCCESS;
}

bool CKalviforQXupdateonlyDlg::QueryBoxVersion() {
    std::memset(m_rxBuf, 0, sizeof m_rxBuf);
    if (SendLinkByte(CMD_BOX_VERSION) != USB_SUCCESS) return false;
    if (ReadLinkReply(BOX_VERSION_LENGTH) != USB_SUCCESS) return false;
    return m_rxBuf[0] == BOX_VERSION_MARK;
}

}  // namespace kalvi
