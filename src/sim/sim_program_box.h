// A simulated program box: its application answers the version query and
// relays everything else to the ESC; the probe frame sends it into its
// bootloader, which programs a 64 KiB flash model page by page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "box_update/flash_image.h"
#include "sim/sim_esc.h"
#include "sim/sim_usb_library.h"

namespace kalvi::sim {

class SimProgramBox : public SimPeer {
public:
    enum class Mode { Application, Bootloader };

    SimProgramBox();

    BYTE deviceCode = 0x86;
    BYTE versionMajor = 1;
    BYTE versionMinor = 0;
    std::uint16_t expectedSignature;  // what command 0x07 must carry
    std::uint16_t signature;          // as the information block reports it
    BYTE bootloaderData[4] = {'K', 'B', 'L', 0x01};
    SimEsc* esc = nullptr;

    // Faults.
    bool bootloaderSilent = false;  // the bootloader answers nothing
    bool silentOnUpdate = false;    // falls silent once the flash keys arrive
    bool versionSilent = false;     // 0xD9 gets no answer
    int crcFaultPage = -1;          // reports a wrong CRC for this page
    int unplugAfterPage = -1;       // pulled out once this page's CRC was read
    std::uint16_t misreportSignature = 0;  // XORed into the signature it reports
    std::function<void()> unplug;   // how to pull it out
    // Frames for which the link write fails (true: refuse).
    std::function<bool(const BYTE* data, DWORD count)> refuseWrite;

    FlashImage flash{};
    Mode GetMode() const { return m_mode; }
    void SetMode(Mode mode) { m_mode = mode; }
    bool KeysSet() const { return m_key1 == 0xA5 && m_key2 == 0xF1; }
    // The last page the bootloader lets a host select: the signature page
    // of its chip.
    int SignaturePage() const;
    // Pages written (erased and programmed) since the last reset of the log.
    const std::vector<int>& PagesWritten() const { return m_pagesWritten; }
    const std::vector<int>& PagesErased() const { return m_pagesErased; }
    void ClearLog() {
        m_pagesWritten.clear();
        m_pagesErased.clear();
    }

    bool OnWrite(const BYTE* data, DWORD count, std::vector<BYTE>* reply) override;
    void AfterRead() override;
    // Power returns: the keys and the selected page are gone, the flash
    // stays, and the box restarts.
    void OnPlug() override;

private:
    void Bootloader(const BYTE* data, DWORD count, std::vector<BYTE>* reply);
    bool Answer(BYTE command, const BYTE* data, DWORD count, std::vector<BYTE>* reply);

    Mode m_mode = Mode::Application;
    BYTE m_key1 = 0;
    BYTE m_key2 = 0;
    int m_page = -1;
    int m_readsBeforeUnplug = 0;
    std::vector<int> m_pagesWritten;
    std::vector<int> m_pagesErased;
};

}  // namespace kalvi::sim
