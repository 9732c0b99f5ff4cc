// The display scale of the window. The program is aware of each monitor's
// scale (its manifest says so): the system never stretches the window, so
// the window scales its geometry, pictures and fonts itself. Sizes at 96
// dots per inch are the picture's own pixels.
#pragma once

#include "platform/win32/windows_api.h"

namespace kalvi::win32 {

inline constexpr int kBaseDpi = 96;

// The window's own scale where the system tells it (Windows 10 1607 on),
// else the screen's.
int WindowDpi(HWND window);
// The scale the system's fonts and metrics are given in.
int SystemDpi();

// v pixels at 96 dpi, at dpi (rounded to the nearest pixel).
inline int ScaleToDpi(int v, int dpi) { return MulDiv(v, dpi, kBaseDpi); }
// The other way: a pixel at dpi in pixels at 96 dpi.
inline int UnscaleFromDpi(int v, int dpi) { return MulDiv(v, kBaseDpi, dpi); }

// The message font (the one dialogs use) at dpi; the caller deletes it.
HFONT MessageFontForDpi(int dpi);
// The font a fresh drawing surface writes in at 96 dpi, at dpi; null where
// that very font is the one (96 dpi on a system at 96 dpi). The caller
// deletes it.
HFONT SurfaceFontForDpi(int dpi);
// A system metric (SM_CXICON, ...) at dpi.
int SystemMetricForDpi(int index, int dpi);
// The outer size of a window of that style whose client area is width x
// height, at dpi.
SIZE WindowSizeForClient(int width, int height, ::DWORD style, ::DWORD exStyle, int dpi);

// A copy of region scaled from 96 dpi to dpi; the caller deletes it.
HRGN ScaleRegion(HRGN region, int dpi);

}  // namespace kalvi::win32
