/*
 * OnByte runs a mode machine: 0xD6 moves Application to Entered (answered 0xD7), 0x39 moves
 * Entered to Unlocked (0x61), and 0x31 moves Unlocked to Receiving (0x01). In Receiving, each ':'
 * starts a record that is collected byte by byte until its declared length is reached. Every byte
 * is logged in m_heard before anything else. The fault fields are compared against m_started, the
 * count of records begun. Replies go through Answer, which drops them while silent is set.
 */
#include "sim/sim_esc.h"

namespace kalvi::sim {

namespace {
constexpr BYTE RECORD_START = 0x3A;
// ':' count, address high, address low, type, data, checksum.
constexpr std::size_t RECORD_OVERHEAD = 6;
constexpr BYTE RECORD_END_OF_FILE = 0x01;

// Every byte after the ':' (count, address, type, data and the checksum
// itself) sums to 0 modulo 256.
bool ChecksumHolds(const std::vector<BYTE>& record) {
    unsigned sum = 0;
    for (std::size_t i = 1; i < record.size(); ++i) sum += record[i];
    return (sum & 0xFF) == 0;
}

}  // namespace

bool SimEsc::OnByte(BYTE b, std::vector<BYTE>* reply) {
    m_heard.push_back(b);
    // From the first 0xD6 onward every answer is dropped, but the modes still change as before.
    if (silentOnUpdate && b == 0xD6) silent = true;
    if (m_inRecord) {
        m_record.push_back(b);
        // The size check keeps m_record[1] from being read too early. For example, a count of 16
        // ends the record at 22 bytes: ':', count, two address bytes, type, 16 data bytes and the
        // checksum.
        if (m_record.size() >= 2 && m_record.size() == m_record[1] + RECORD_OVERHEAD) {
            m_inRecord = false;
            // A damaged record is dropped without a word; the program hears
            // no acknowledgement.
            if (!ChecksumHolds(m_record)) return true;
            if (m_started == refuseRecord) {
                Answer(0x00, reply);
                return true;
            }
            if (m_started != noAckRecord) {
                m_received.push_back(m_record);
                Answer(0x01, reply);
            }
            // Index 4 is the type byte. An end-of-file record returns the ESC to Application even
            // when noAckRecord left it unacknowledged.
            if (m_record[4] == RECORD_END_OF_FILE) m_mode = Mode::Application;  // restarts into the new firmware
        }
        return true;
    }
    switch (m_mode) {
        case Mode::Application:
            if (b == 0xD5) Answer(0x26, reply);
            else if (b == 0xD7) for (BYTE v : version) Answer(v, reply);
            else if (b == 0xD6) {
                m_mode = Mode::Entered;
                Answer(0xD7, reply);
            }
            break;
        case Mode::Entered:
            if (b == 0xD6) Answer(0xD7, reply);
            else if (b == 0x39) {
                m_mode = Mode::Unlocked;
                Answer(0x61, reply);
            }
            break;
        case Mode::Unlocked:
            if (b == 0x31) {
                m_mode = Mode::Receiving;
                Answer(0x01, reply);
            } else if (b == 0xD6) {
                m_mode = Mode::Entered;
                Answer(0xD7, reply);
            }
            break;
        case Mode::Receiving:
            if (b == RECORD_START) {
                // m_started does not advance on a refusal, so the same record number is refused
                // again on every later ':'.
                if (m_started + 1 == writeFailRecord) return false;
                ++m_started;
                m_inRecord = true;
                m_record.assign(1, b);
            } else if (b == 0xD6) {
                m_mode = Mode::Entered;
                Answer(0xD7, reply);
            }
            break;
    }
    return true;
}

}  // namespace kalvi::sim
