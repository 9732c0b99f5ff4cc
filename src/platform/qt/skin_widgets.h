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

namespace kalvi::qt {

// A button that is one picture, unscaled from its top-left corner: the
// pressed picture while held down, otherwise the normal one. Focus and
// disabled states show the normal picture; no focus rectangle is drawn.
class PictureButton : public QAbstractButton {
public:
    explicit PictureButton(QWidget* parent = nullptr);
    void SetPictures(const QPixmap& normal, const QPixmap& pressed);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_normal;
    QPixmap m_pressed;
};

// One picture of a lamp. Presses go through to the window, which moves.
class LampPicture : public QWidget {
public:
    explicit LampPicture(const QPixmap& picture, QWidget* parent = nullptr);
    const QPixmap& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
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
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The client area: the background picture drawn unscaled at its origin.
// Its coordinates are the picture's, which are the controller's.
class SkinSurface : public QWidget {
public:
    explicit SkinSurface(QWidget* parent = nullptr);
    void SetBackground(const QPixmap& picture);
    const QPixmap& Background() const { return m_background; }

    std::function<void(QPoint)> onLeftButtonDown;
    std::function<void(QPoint globalPos)> onContextMenu;
    std::function<void()> onFirstPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPixmap m_background;
    bool m_painted = false;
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
