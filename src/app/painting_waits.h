// The window is drawn while the protocol waits. The controller runs on the
// window's one thread and its waits (a reply, a pause between records, a
// read that runs into its time-out) block that thread for up to seconds;
// a window that is not drawn meanwhile looks dead. This tick source cuts
// every wait into short slices and lets the window paint between them:
// paint only, never a click, a timer tick or a device change (the window
// front end holds those until the wait is over). Both window front ends
// use it, with the link's reads waiting on it (UsbLink::readsWaitOnTicks),
// so that no wait happens inside the library or under the USB lock.
#pragma once

#include <cstdint>
#include <functional>

#include "app/tick_source.h"

namespace kalvi {

// How often a waiting thread lets the window paint: about one frame.
inline constexpr std::uint32_t kPaintPeriodMs = 16;

// The controller's tick source: waits as the inner one does, calling paint
// at the start of a wait and then every kPaintPeriodMs.
class PaintingTicks : public TickSource {
public:
    PaintingTicks(TickSource& inner, std::function<void()> paint);
    std::uint32_t GetTickCount() override { return m_inner.GetTickCount(); }
    void WaitUntil(std::uint32_t t) override;

private:
    TickSource& m_inner;
    std::function<void()> m_paint;
    std::uint32_t m_lastPaint = 0;
    bool m_painted = false;
    bool m_painting = false;
};

}  // namespace kalvi
