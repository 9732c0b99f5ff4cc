// The program's pictures and icon, from the resources of the program file
// (kalvi.rc).
#pragma once

#include "platform/win32/windows_api.h"

namespace kalvi::win32 {

// A 24-bit DIB section of the picture id, or null for an unknown id; the
// caller deletes it.
HBITMAP LoadPicture(int pictureId);
// The same picture for a display at dpi, its size scaled to it: above 96
// dpi from the picture drawn at twice the size, which shows pixel for
// pixel at 192 dpi and is resampled smoothly at other scales.
HBITMAP LoadPicture(int pictureId, int dpi);

// Copies width x height pixels of picture from (fromX, fromY) to target
// at (x, y).
void BlitPicture(HDC target, int x, int y, int width, int height, HBITMAP picture, int fromX, int fromY);

// Width and height of a bitmap; 0 x 0 for null.
SIZE BitmapSize(HBITMAP bitmap);

// The program's icon (resource 128) at the given size in pixels; one per
// size for the whole run, never destroyed. Window thread only.
HICON ProgramIcon(int size);

}  // namespace kalvi::win32
