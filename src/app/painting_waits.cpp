#include "app/painting_waits.h"

namespace kalvi {

PaintingTicks::PaintingTicks(TickSource& inner, std::function<void()> paint)
    : m_inner(inner), m_paint(std::move(paint)) {}

void PaintingTicks::WaitUntil(std::uint32_t t) {
    for (;;) {
        const std::uint32_t now = m_inner.GetTickCount();
        if (static_cast<std::int32_t>(t - now) <= 0) return;
        if (!m_painting && (!m_painted || now - m_lastPaint >= kPaintPeriodMs)) {
            m_painted = true;
            m_lastPaint = now;
            m_painting = true;
            if (m_paint) m_paint();
            m_painting = false;
            continue;
        }
        const std::uint32_t nextPaint = m_lastPaint + kPaintPeriodMs;
        m_inner.WaitUntil(static_cast<std::int32_t>(nextPaint - t) < 0 && !m_painting ? nextPaint : t);
    }
}

UsbStatus PaintingUsbLibrary::SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) {
    const UsbStatus status = m_inner.SetTimeouts(readTimeoutMs, writeTimeoutMs);
    m_readTimeoutMs = status == USB_SUCCESS ? readTimeoutMs : 0;
    return status;
}

UsbStatus PaintingUsbLibrary::Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) {
    if (m_readTimeoutMs == 0) return m_inner.Read(handle, buffer, count, got);
    const std::uint32_t start = m_ticks.GetTickCount();
    DWORD waiting = 0;
    for (;;) {
        DWORD queueStatus = 0;
        // A queue that cannot be asked: the library's own read says why.
        if (m_inner.CheckRXQueue(handle, &waiting, &queueStatus) != USB_SUCCESS)
            return m_inner.Read(handle, buffer, count, got);
        if (waiting >= count) return m_inner.Read(handle, buffer, count, got);
        const std::uint32_t now = m_ticks.GetTickCount();
        if (now - start >= m_readTimeoutMs) break;
        m_ticks.WaitUntil(now + 1);
    }
    // Timed out: what did arrive is taken, as the library's read takes it.
    // Nothing arrived, nothing to take: the chip maker's library is never
    // asked for no bytes, a call its own programs never made.
    DWORD taken = 0;
    if (waiting > 0) m_inner.Read(handle, buffer, waiting, &taken);
    *got = taken;
    return USB_FAILURE;
}

}  // namespace kalvi
