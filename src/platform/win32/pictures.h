// The program's pictures and icon, from the resources of the program file
// (kalvi.rc).
#pragma once

#include "platform/win32/windows_api.h"

namespace kalvi::win32 {

// A 24-bit DIB section of the picture id, or null for an unknown id; the
// caller deletes it.
HBITMAP LoadPicture(int pictureId);

// Width and height of a bitmap; 0 x 0 for null.
SIZE BitmapSize(HBITMAP bitmap);

// The program's icon (resource 128) at the given size in pixels; one per
// size for the whole run, never destroyed. Window thread only.
HICON ProgramIcon(int size);

}  // namespace kalvi::win32
