// The progress control on the screen: a child window that paints, with
// GDI, what CProcessCtrlEx lays out.
#pragma once

#include <functional>

#include "ui/process_ctrl.h"
#include "platform/win32/windows_api.h"

namespace kalvi::win32 {

// The rounded box of a control of width x height: the system's rounded
// rectangle, which leaves the control's last column and row out. The
// caller deletes it.
HRGN ProgressBoxRegion(int width, int height, int cornerDiameter);

// The thin frame around the box: the system's dark shadow colour.
::COLORREF ProgressFrameColour();

// Paints the control into dc at its origin, clipped to its rounded box:
// the box, its frame, the bar and the text. Nothing outside the box is
// touched, so whatever lay there stays.
void PaintProgress(HDC dc, int width, int height, const ProgressPaint& paint);

// What a progress control paints, and who hears of every paint.
struct ProgressBinding {
    const CProcessCtrlEx* source = nullptr;  // null paints nothing
    std::function<void(const ProgressPaint&)> painted;
};

// A progress control, a child of parent with the given styles besides
// WS_CHILD; it paints nothing until it is bound.
HWND CreateProgressControl(HWND parent, int id, ::DWORD style);
// binding must outlive the control or be replaced; null unbinds. The
// control repaints.
void BindProgress(HWND control, const ProgressBinding* binding);

}  // namespace kalvi::win32
