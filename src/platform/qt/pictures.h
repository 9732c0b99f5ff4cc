// The program's pictures and icon, compiled in from src/res.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QSize>

class QPainter;

namespace kalvi::qt {

// The resource path of a picture or icon id, or null for an unknown id.
const char* PicturePath(int pictureId);

// Null when the id is unknown or the picture cannot be read. Scale 2 gives
// the picture drawn at twice the size, with a device pixel ratio of 2, so
// it covers the same logical area as the one of scale 1.
QImage LoadPictureImage(int pictureId, int scale = 1);
QPixmap LoadPicture(int pictureId, int scale = 1);

// A picture in both sizes the artwork comes in. A screen at a scale factor
// above 1 gets the larger one, so the window stays sharp there; every
// size and place is in logical pixels, the same at every scale.
class ScaledPicture {
public:
    ScaledPicture() = default;
    explicit ScaledPicture(int pictureId);

    bool IsNull() const { return m_single.isNull(); }
    QSize Size() const { return m_single.size(); }
    // The pixmap that shows best on a device of that pixel ratio.
    const QPixmap& For(qreal devicePixelRatio) const;
    // Draws the picture unscaled (in logical pixels) with its top-left
    // corner at `at`.
    void Draw(QPainter& painter, QPointF at, qreal devicePixelRatio) const;

private:
    QPixmap m_single;
    QPixmap m_double;
};

// The program's icon (resource 128) in the sizes it is drawn in.
QIcon ProgramIcon();

}  // namespace kalvi::qt
