#include "platform/qt/skin_widgets.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace kalvi::qt {

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
}

void PictureButton::SetPictures(const QPixmap& normal, const QPixmap& pressed) {
    m_normal = normal;
    m_pressed = pressed;
    updateGeometry();
    update();
}

QSize PictureButton::sizeHint() const { return m_normal.isNull() ? QSize(16, 16) : m_normal.size(); }

void PictureButton::paintEvent(QPaintEvent*) {
    const QPixmap& picture = isDown() && !m_pressed.isNull() ? m_pressed : m_normal;
    if (picture.isNull()) return;
    QPainter p(this);
    p.drawPixmap(0, 0, picture);
}

LampPicture::LampPicture(const QPixmap& picture, QWidget* parent) : QWidget(parent), m_picture(picture) {
    resize(m_picture.size());
}

void LampPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, m_picture);
}

SkinSurface::SkinSurface(QWidget* parent) : QWidget(parent) { setAutoFillBackground(false); }

void SkinSurface::SetBackground(const QPixmap& picture) {
    m_background = picture;
    setAttribute(Qt::WA_OpaquePaintEvent, !picture.isNull());
    update();
}

void SkinSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_background.isNull()) p.fillRect(rect(), palette().window());
    else p.drawPixmap(0, 0, m_background);
    p.end();
    if (!m_painted) {
        m_painted = true;
        if (onFirstPaint) onFirstPaint();
    }
}

void SkinSurface::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onLeftButtonDown) {
        event->accept();
        onLeftButtonDown(event->position().toPoint());
        return;
    }
    QWidget::mousePressEvent(event);
}

void SkinSurface::contextMenuEvent(QContextMenuEvent* event) {
    if (onContextMenu) {
        event->accept();
        onContextMenu(event->globalPos());
        return;
    }
    QWidget::contextMenuEvent(event);
}

KalviWindow::KalviWindow() : QWidget(nullptr, Qt::Window), m_surface(new SkinSurface(this)) {}

void KalviWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (onCancel) onCancel();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // Enter presses the focused button; where no button takes it, it
        // ends the dialog like Escape.
        if (auto* button = dynamic_cast<PictureButton*>(focusWidget())) {
            if (button->isEnabled()) button->click();
            return;
        }
        if (onCancel) onCancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KalviWindow::closeEvent(QCloseEvent* event) {
    if (mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace kalvi::qt
