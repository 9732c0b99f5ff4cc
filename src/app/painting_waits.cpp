/*
 * Splits each wait into slices of at most kPaintPeriodMs and calls paint between them; m_painting
 * stops a wait made from inside paint from painting again.
 */
#include "app/painting_waits.h"

namespace kalvi {

PaintingTicks::PaintingTicks(TickSource& inner, std::function<void()> paint)
    : m_inner(inner), m_paint(std::move(paint)) {}

void PaintingTicks::WaitUntil(std::uint32_t t) {
    for (;;) {
        const std::uint32_t now = m_inner.GetTickCount();
        // The signed difference stays right across the 32-bit tick wrap: t = 5 with now =
        // 0xFFFFFFFE gives 7, still ahead.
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

}  // namespace kalvi
