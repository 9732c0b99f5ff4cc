// The program's pictures and icon, from the resources of the program file
// (kalvi.rc). The pictures are kept there as PNG, about a tenth of the room
// they take as bitmaps, and the system's imaging component decodes them.
#pragma once

#include <cstddef>

#include "platform/win32/windows_api.h"

namespace kalvi::win32 {

// The PNG picture of size bytes at png as a 24-bit DIB section, bottom row
// first; null when the bytes are not one whole PNG picture. The caller
// deletes it. Any thread, with or without COM started on it.
HBITMAP DecodePicture(const void* png, std::size_t size);
// The PNG picture of the program file's data resource resourceId, decoded
// as DecodePicture does; null when there is no such resource or it cannot
// be decoded (the reason goes to the debugger output).
HBITMAP LoadPictureResource(int resourceId);

// A 24-bit DIB section of the picture id, in the language of the texts
// where the picture has words, or null for an unknown id or a picture that
// cannot be decoded: the window then goes on without it (without the
// background it keeps its frame and caption; a picture button or a lamp
// without its picture draws nothing).
// The caller deletes it.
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
