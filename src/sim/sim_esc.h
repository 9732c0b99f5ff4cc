// A simulated ESC behind the program box: it identifies itself, gives its
// version, and has a bootloader that takes update records one by one.
#pragma once

#include <vector>

#include "app/types.h"

namespace kalvi::sim {

class SimEsc {
public:
    enum class Mode { Application, Entered, Unlocked, Receiving };

    // Version reply to 0xD7 (7 bytes).
    BYTE version[7] = {0x0B, 0x46, 0x02, 0x05, 0x00, 0x00, 0x00};

    // Faults.
    bool silent = false;     // answers nothing at all
    bool silentOnUpdate = false;  // falls silent when asked into its bootloader
    int noAckRecord = 0;     // record number (from 1) that is not acknowledged
    int writeFailRecord = 0; // record number whose bytes the link refuses
    int refuseRecord = 0;    // record number answered with 0x00 instead of 0x01, and not kept

    // Starts in the bootloader, as an ESC that needs repair does.
    void StartInBootloader() { m_mode = Mode::Entered; }
    Mode GetMode() const { return m_mode; }

    // One byte from the program. False: the link refuses the byte.
    bool OnByte(BYTE b, std::vector<BYTE>* reply);

    // Every record that was acknowledged, in order. A record whose checksum
    // fails is neither acknowledged nor kept.
    const std::vector<std::vector<BYTE>>& Received() const { return m_received; }
    int RecordsStarted() const { return m_started; }
    // Every byte that reached it, whatever its mode made of it: what a
    // test holds against the promise that nothing changed the ESC.
    const std::vector<BYTE>& Heard() const { return m_heard; }

private:
    void Answer(BYTE b, std::vector<BYTE>* reply) {
        if (!silent) reply->push_back(b);
    }

    Mode m_mode = Mode::Application;
    std::vector<BYTE> m_record;
    bool m_inRecord = false;
    int m_started = 0;
    std::vector<std::vector<BYTE>> m_received;
    std::vector<BYTE> m_heard;
};

}  // namespace kalvi::sim
