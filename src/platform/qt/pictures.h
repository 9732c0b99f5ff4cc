// The program's pictures and icon, compiled in from src/res.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace kalvi::qt {

// The resource path of a picture or icon id, or null for an unknown id.
const char* PicturePath(int pictureId);

// Null when the id is unknown or the picture cannot be read.
QImage LoadPictureImage(int pictureId);
QPixmap LoadPicture(int pictureId);

// The program's icon (resource 128) in the sizes it is drawn in.
QIcon ProgramIcon();

}  // namespace kalvi::qt
