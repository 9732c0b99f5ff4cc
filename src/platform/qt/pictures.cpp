#include "platform/qt/pictures.h"

#include <QFile>
#include <QPainter>

#include "app/catalogue.h"
#include "app/resource_ids.h"

// The pictures live in a static library; nothing else would pull their
// registration into the program.
static void RegisterPictures() { Q_INIT_RESOURCE(kalvi); }

namespace kalvi::qt {

namespace {
struct Picture {
    int id;
    const char* path;
};
constexpr Picture kPictures[] = {
    {IDB_LED_BOX_OFF, ":/kalvi/pictures/lamp-box-dark.png"},
    {IDB_LED_BOX_ON, ":/kalvi/pictures/lamp-box-lit.png"},
    {IDB_LED_ESC_OFF, ":/kalvi/pictures/lamp-esc-dark.png"},
    {IDB_LED_ESC_ON, ":/kalvi/pictures/lamp-esc-lit.png"},
    {IDB_LED_USB_OFF, ":/kalvi/pictures/lamp-usb-dark.png"},
    {IDB_LED_USB_ON, ":/kalvi/pictures/lamp-usb-lit.png"},
    {IDB_BACKGROUND, ":/kalvi/pictures/background.png"},
    {IDB_CLOSE_DOWN, ":/kalvi/pictures/close-pressed.png"},
    {IDB_CLOSE_UP, ":/kalvi/pictures/close-normal.png"},
    {IDB_MIN_UP, ":/kalvi/pictures/min-normal.png"},
    {IDB_MIN_DOWN, ":/kalvi/pictures/min-pressed.png"},
    {IDB_UPDATE_DOWN, ":/kalvi/pictures/update-pressed.png"},
    {IDB_UPDATE_UP, ":/kalvi/pictures/update-normal.png"},
    {IDR_MAINFRAME, ":/kalvi/pictures/kalvi-128.png"},
};

// NAME.png at scale 1, NAME@2x.png at scale 2; null for other scales. A
// picture with words in it has a NAME-LANG.png beside it for each language
// the window speaks besides English.
QString ScaledPath(int pictureId, int scale) {
    const char* path = PicturePath(pictureId);
    if (!path || (scale != 1 && scale != 2)) return QString();
    QString p = QString::fromLatin1(path);
    const QString suffix = scale == 2 ? QStringLiteral("@2x") : QString();
    if (!LanguageInUse().empty()) {
        QString translated = p;
        translated.insert(translated.lastIndexOf(QLatin1Char('.')),
                          QLatin1Char('-') + QString::fromStdString(LanguageInUse()) + suffix);
        if (QFile::exists(translated)) return translated;
    }
    p.insert(p.lastIndexOf(QLatin1Char('.')), suffix);
    return p;
}
}  // namespace

const char* PicturePath(int pictureId) {
    static const bool registered = (RegisterPictures(), true);
    (void)registered;
    for (const Picture& p : kPictures)
        if (p.id == pictureId) return p.path;
    return nullptr;
}

QImage LoadPictureImage(int pictureId, int scale) {
    const QString path = ScaledPath(pictureId, scale);
    if (path.isNull()) return QImage();
    QImage image(path);
    if (!image.isNull()) image.setDevicePixelRatio(scale);
    return image;
}

QPixmap LoadPicture(int pictureId, int scale) {
    const QString path = ScaledPath(pictureId, scale);
    if (path.isNull()) return QPixmap();
    QPixmap pixmap(path);
    if (!pixmap.isNull()) pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

ScaledPicture::ScaledPicture(int pictureId)
    : m_single(LoadPicture(pictureId, 1)), m_double(LoadPicture(pictureId, 2)) {}

const QPixmap& ScaledPicture::For(qreal devicePixelRatio) const {
    return devicePixelRatio > 1.0 && !m_double.isNull() ? m_double : m_single;
}

void ScaledPicture::Draw(QPainter& painter, QPointF at, qreal devicePixelRatio) const {
    const QPixmap& pixmap = For(devicePixelRatio);
    if (pixmap.isNull()) return;
    // Where the pixmap's own ratio matches the screen's it lands pixel for
    // pixel; in between (a scale of 1.5, say) it is resampled, smoothly.
    const bool exact = qFuzzyCompare(pixmap.devicePixelRatio(), devicePixelRatio);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
    painter.drawPixmap(at, pixmap);
    painter.restore();
}

QIcon ProgramIcon() {
    // QIcon finds the @2x file beside the named one by itself.
    return QIcon(QString::fromLatin1(PicturePath(IDR_MAINFRAME)));
}

}  // namespace kalvi::qt
