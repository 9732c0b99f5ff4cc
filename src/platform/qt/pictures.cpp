#include "platform/qt/pictures.h"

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
}  // namespace

const char* PicturePath(int pictureId) {
    static const bool registered = (RegisterPictures(), true);
    (void)registered;
    for (const Picture& p : kPictures)
        if (p.id == pictureId) return p.path;
    return nullptr;
}

QImage LoadPictureImage(int pictureId) {
    const char* path = PicturePath(pictureId);
    return path ? QImage(QString::fromLatin1(path)) : QImage();
}

QPixmap LoadPicture(int pictureId) {
    const char* path = PicturePath(pictureId);
    return path ? QPixmap(QString::fromLatin1(path)) : QPixmap();
}

QIcon ProgramIcon() {
    return QIcon(QString::fromLatin1(PicturePath(IDR_MAINFRAME)));
}

}  // namespace kalvi::qt
