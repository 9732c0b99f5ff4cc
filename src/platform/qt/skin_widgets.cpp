#include "platform/qt/skin_widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace kalvi::qt {

namespace {

// The radios leave their exclusion to the host (one of them may be
// unchecked on request), which makes Qt take them for check boxes; to a
// screen reader they are what the picture shows, radio buttons.
class RadioAccessible : public QAccessibleWidget {
public:
    explicit RadioAccessible(SkinRadioButton* radio) : QAccessibleWidget(radio, QAccessible::RadioButton) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Radio()->isChecked();
        s.pressed = Radio()->isDown();
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (Radio()->isEnabled()) names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            if (Radio()->isEnabled()) Radio()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* Radio() const { return static_cast<QAbstractButton*>(widget()); }
};

// A lamp is a picture to whoever sees it; to a screen reader it is an image
// whose name says which lamp and whose description whether it is lit. Where
// both pictures of a lamp show (until the first poll), the one on top is
// what the eye sees, and the one beneath counts as hidden.
class LampAccessible : public QAccessibleWidget {
public:
    explicit LampAccessible(LampPicture* lamp) : QAccessibleWidget(lamp, QAccessible::Graphic) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (!s.invisible && Covered()) s.invisible = true;
        return s;
    }

private:
    bool Covered() const {
        const QWidget* lamp = widget();
        const QWidget* parent = lamp->parentWidget();
        if (!parent) return false;
        // Siblings later in the list lie on top.
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(lamp)) + 1; i > 0 && i < siblings.size(); ++i) {
            auto* other = dynamic_cast<const LampPicture*>(siblings[i]);
            if (other && other->isVisible() && other->geometry().contains(lamp->geometry())) return true;
        }
        return false;
    }
};

// The skin's widgets have no meta-objects of their own, so the factory is
// asked with their Qt base classes' names and recognises the widgets
// themselves.
QAccessibleInterface* SkinAccessible(const QString&, QObject* object) {
    if (auto* lamp = dynamic_cast<LampPicture*>(object)) return new LampAccessible(lamp);
    if (auto* radio = dynamic_cast<SkinRadioButton*>(object)) return new RadioAccessible(radio);
    return nullptr;
}

void InstallSkinAccessible() {
    static const bool installed = (QAccessible::installFactory(SkinAccessible), true);
    (void)installed;
}

// One pixel wide, in logical pixels, so it scales with the window.
void FrameLines(QPainter& p, const QRect& r, const QColor& colour) {
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
    p.fillRect(QRect(r.left(), r.top() + 1, 1, r.height() - 2), colour);
    p.fillRect(QRect(r.right(), r.top() + 1, 1, r.height() - 2), colour);
}

// A light line outside a dark one: one of them stands out on the pale
// title strip and on the dark board alike.
const QColor kFocusOuter(255, 255, 255);
const QColor kFocusInner(16, 24, 48);
// Room between the control (with its label) and the frame's outer line.
constexpr int kFocusMargin = 3;

}  // namespace

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
}

void PictureButton::SetPictures(const ScaledPicture& normal, const ScaledPicture& pressed) {
    m_normal = normal;
    m_pressed = pressed;
    updateGeometry();
    update();
}

QSize PictureButton::sizeHint() const { return m_normal.IsNull() ? QSize(16, 16) : m_normal.Size(); }

void PictureButton::paintEvent(QPaintEvent*) {
    const ScaledPicture& picture = isDown() && !m_pressed.IsNull() ? m_pressed : m_normal;
    if (picture.IsNull()) return;
    QPainter p(this);
    // Disabled, the button fades into the picture under it.
    if (!isEnabled()) p.setOpacity(0.35);
    picture.Draw(p, QPointF(0, 0), devicePixelRatio());
}

LampPicture::LampPicture(const ScaledPicture& picture, bool lit, QWidget* parent)
    : QWidget(parent), m_picture(picture) {
    InstallSkinAccessible();
    resize(m_picture.Size());
    setAccessibleDescription(lit ? QStringLiteral("connected") : QStringLiteral("not connected"));
}

void LampPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_picture.Draw(p, QPointF(0, 0), devicePixelRatio());
}

SkinRadioButton::SkinRadioButton(QWidget* parent) : QRadioButton(parent) { InstallSkinAccessible(); }

SkinSurface::SkinSurface(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    // The frame lies on the surface, outside the control, so the control's
    // own repaint would not move it.
    m_focusChanged = QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        for (const QWidget* w : {old, now}) {
            const QRect frame = FocusFrame(w);
            if (!frame.isEmpty()) update(frame);
        }
    });
}

// The controls go after this destructor, in QWidget's, and the focus
// leaving them must not reach a surface that is no longer one.
SkinSurface::~SkinSurface() { QObject::disconnect(m_focusChanged); }

void SkinSurface::SetBackground(const ScaledPicture& picture) {
    m_background = picture;
    setAttribute(Qt::WA_OpaquePaintEvent, !picture.IsNull());
    update();
}

void SkinSurface::SetLabelBox(const QWidget* control, const QRect& box) {
    m_labelBoxes[control] = box;
    update(FocusFrame(control));
}

QRect SkinSurface::FocusFrame(const QWidget* control) const {
    if (!control || control->parentWidget() != this || !(control->focusPolicy() & Qt::TabFocus)) return QRect();
    QRect content = control->geometry();
    auto label = m_labelBoxes.find(control);
    if (label != m_labelBoxes.end()) content |= label->second;
    return content.adjusted(-kFocusMargin, -kFocusMargin, kFocusMargin, kFocusMargin);
}

bool SkinSurface::ShowsFocusFrame() const {
    // As on the desktop's own dialogs: no frame until the keyboard is used
    // to move between the controls.
    return window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void SkinSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_background.IsNull()) p.fillRect(rect(), palette().window());
    else m_background.Draw(p, QPointF(0, 0), devicePixelRatio());
    if (ShowsFocusFrame()) {
        const QRect frame = FocusFrame(QApplication::focusWidget());
        if (!frame.isEmpty()) {
            FrameLines(p, frame, kFocusOuter);
            FrameLines(p, frame.adjusted(1, 1, -1, -1), kFocusInner);
        }
    }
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
