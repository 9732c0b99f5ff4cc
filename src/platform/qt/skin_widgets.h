// The widgets of the painted window: the window and its picture surface,
// picture buttons, lamps, and the check box and radios that sit on the
// picture. They know nothing of the controller; the host connects them.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QPixmap>
#include <QRadioButton>
#include <QWidget>
#include <functional>
#include <map>

#include "platform/qt/pictures.h"

namespace kalvi::qt {

// A button that is one picture, unscaled from its top-left corner: the
// pressed picture while held down, otherwise the normal one. Focus and
// disabled states show the normal picture; the surface beneath draws the
// focus frame around it. Space and Enter press it like a click.
class PictureButton : public QAbstractButton {
public:
    explicit PictureButton(QWidget* parent = nullptr);
    void SetPictures(const ScaledPicture& normal, const ScaledPicture& pressed);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScaledPicture m_normal;
    ScaledPicture m_pressed;
};

// One picture of a lamp, lit or dark; a lamp is a pair of them, of which
// the poll shows one, so each picture says to a screen reader whether its
// target is connected. Presses go through to the window, which moves.
class LampPicture : public QWidget {
public:
    LampPicture(const ScaledPicture& picture, bool lit, QWidget* parent = nullptr);
    const ScaledPicture& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScaledPicture m_picture;
};

// Check box and radio buttons on the picture: they fill nothing, so the
// picture under them shows, and the whole rectangle takes the click, so a
// press on it never moves the window.
class SkinCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class SkinRadioButton : public QRadioButton {
public:
    explicit SkinRadioButton(QWidget* parent = nullptr);

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The client area: the background picture drawn unscaled at its origin.
// Its coordinates are the picture's, which are the controller's.
//
// Once the keyboard has moved the focus, the surface draws a frame around
// the control that has it, and around the label the picture writes beside
// it: the controls themselves are pictures, or too small to carry one.
class SkinSurface : public QWidget {
public:
    explicit SkinSurface(QWidget* parent = nullptr);
    ~SkinSurface() override;
    void SetBackground(const ScaledPicture& picture);
    const ScaledPicture& Background() const { return m_background; }

    // The box, in picture coordinates, of the label that belongs to one of
    // the surface's controls.
    void SetLabelBox(const QWidget* control, const QRect& box);
    // Where the focus frame of a control lies; empty for a widget that is
    // not a control of this surface or takes no focus.
    QRect FocusFrame(const QWidget* control) const;

    std::function<void(QPoint)> onLeftButtonDown;
    std::function<void(QPoint globalPos)> onContextMenu;
    std::function<void()> onFirstPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool ShowsFocusFrame() const;

    ScaledPicture m_background;
    std::map<const QWidget*, QRect> m_labelBoxes;
    bool m_painted = false;
    QMetaObject::Connection m_focusChanged;
};

// The top-level window. Keys and the window manager's close go to the
// host, which asks the controller.
class KalviWindow : public QWidget {
public:
    KalviWindow();
    SkinSurface* Surface() { return m_surface; }

    std::function<void()> onCancel;
    // True when the window may go now.
    std::function<bool()> mayClose;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    SkinSurface* m_surface;
};

}  // namespace kalvi::qt
