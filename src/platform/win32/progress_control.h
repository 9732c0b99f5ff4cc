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

// The shape of a control of width x height device pixels on a display at
// dpi: the box of its size at 96 dpi, scaled. The caller deletes it.
HRGN ProgressShape(int width, int height, int dpi);

// Paints the control into dc at its origin, clipped to its rounded box:
// the box, its frame, the bar and the text. Nothing outside the box is
// touched, so whatever lay there stays.
void PaintProgress(HDC dc, int width, int height, const ProgressPaint& paint);
// The same for a control of width x height device pixels on a display at
// dpi: the box, frame and bar as at 96 dpi, enlarged pixel for pixel, and
// the text written at the display's own resolution in font (null: the
// surface's own). What PaintProgress would give at 96 dpi.
ProgressPaint PaintProgressScaled(HDC dc, int width, int height, const CProcessCtrlEx& source, int dpi,
                                  HFONT font);

// What a progress control paints, and who hears of every paint.
struct ProgressBinding {
    const CProcessCtrlEx* source = nullptr;  // null paints nothing
    std::function<void(const ProgressPaint&)> painted;
    int dpi = 96;          // the scale of the display it is on
    HFONT font = nullptr;  // its text's font at that scale; null: the surface's own
};

// A progress control, a child of parent with the given styles besides
// WS_CHILD; it paints nothing until it is bound.
HWND CreateProgressControl(HWND parent, int id, ::DWORD style);
// binding must outlive the control or be replaced; null unbinds. The
// control takes the binding's scale and repaints; bound again after its
// scale or font changed.
void BindProgress(HWND control, const ProgressBinding* binding);

}  // namespace kalvi::win32
