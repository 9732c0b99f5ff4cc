#include "app/catalogue.h"
#include "platform/qt/progress_widget.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPainter>
#include <cmath>

namespace kalvi::qt {

namespace {
QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(ProgressWidget* widget) : QAccessibleWidget(widget, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name: {
                const QString name = widget()->accessibleName();
                return name.isEmpty() ? QString::fromUtf8(Tr("Progress")) : name;
            }
            case QAccessible::Value: return QStringLiteral("%1%").arg(Progress()->Percent());
            // Read afresh: the control takes a new text without telling
            // anyone, and shows it at its next repaint.
            case QAccessible::Description: {
                const CProcessCtrlEx* c = Progress()->Control();
                return c ? QString::fromStdString(c->GetText()) : widget()->accessibleDescription();
            }
            default: return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

    // Only the update moves the bar.
    void setCurrentValue(const QVariant&) override {}
    QVariant currentValue() const override { return Progress()->Control() ? Progress()->Control()->GetPos() : 0; }
    QVariant minimumValue() const override { return Progress()->Control() ? Progress()->Control()->GetLower() : 0; }
    QVariant maximumValue() const override { return Progress()->Control() ? Progress()->Control()->GetUpper() : 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    const ProgressWidget* Progress() const { return static_cast<const ProgressWidget*>(widget()); }
};

// The widget has no meta-object of its own, so the factory is asked with
// QWidget's class name and recognises the widget itself.
QAccessibleInterface* ProgressAccessibleFactory(const QString&, QObject* object) {
    if (auto* progress = dynamic_cast<ProgressWidget*>(object)) return new ProgressAccessible(progress);
    return nullptr;
}
}  // namespace

QRegion RoundBoxRegion(int width, int height, int cornerDiameter) {
    // The box leaves the control's last column and row uncovered; the bar
    // geometry is laid out for exactly that.
    const int w = width - 1, h = height - 1;
    QRegion region;
    if (w <= 0 || h <= 0) return region;
    const double r = cornerDiameter / 2.0;
    for (int y = 0; y < h; ++y) {
        // Distance of the row's centre into the corner band, top or bottom.
        double centre = y + 0.5;
        double into = std::min(centre, h - centre);
        int inset = 0;
        if (into < r) {
            double dy = r - into;
            inset = static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
        }
        if (w - 2 * inset > 0) region += QRect(inset, y, w - 2 * inset, 1);
    }
    return region;
}

QRegion RegionFrame(const QRegion& region) {
    QRegion inner = region & region.translated(1, 0) & region.translated(-1, 0) & region.translated(0, 1) &
                    region.translated(0, -1);
    return region - inner;
}

ProgressWidget::ProgressWidget(QWidget* parent) : QWidget(parent) {
    // The dialog's picture shows at the cut corners, so the widget paints
    // over its parent instead of filling itself; the backing store makes
    // every paint a single flush, so the bar never flickers.
    setAutoFillBackground(false);
    static const bool factoryInstalled = (QAccessible::installFactory(ProgressAccessibleFactory), true);
    (void)factoryInstalled;
}

void ProgressWidget::SetControl(const CProcessCtrlEx* control) {
    m_control = control;
    // What the control holds now is where assistive technology starts from.
    m_announcedPos = control ? control->GetPos() : 0;
    setAccessibleDescription(control ? QString::fromStdString(control->GetText()) : QString());
}

int ProgressWidget::Percent() const {
    if (!m_control || m_control->GetUpper() == m_control->GetLower()) return 0;
    // Truncated from a double, as the bar's length is.
    const double fraction = static_cast<double>(m_control->GetPos() - m_control->GetLower()) /
                            static_cast<double>(m_control->GetUpper() - m_control->GetLower());
    return static_cast<int>(fraction * 100);
}

void ProgressWidget::AnnounceChanges() {
    if (!m_control) return;
    // Through the widget's description, which tells of its change itself.
    const QString text = QString::fromStdString(m_control->GetText());
    if (accessibleDescription() != text) setAccessibleDescription(text);
    if (m_control->GetPos() != m_announcedPos) {
        m_announcedPos = m_control->GetPos();
        QAccessibleValueChangeEvent event(this, m_announcedPos);
        QAccessible::updateAccessibility(&event);
    }
}

QColor ProgressWidget::FrameColour() const { return palette().color(QPalette::Shadow); }

void ProgressWidget::resizeEvent(QResizeEvent*) {
    // The shape depends on the size alone.
    setMask(RoundBoxRegion(width(), height(), PROGRESS_CORNER));
}

void ProgressWidget::paintEvent(QPaintEvent*) {
    if (!m_control) return;
    // A new text shows with the next repaint, and is told about then.
    AnnounceChanges();
    const ProgressPaint paint = m_control->Layout(width(), height());
    const QRegion box = RoundBoxRegion(width(), height(), paint.cornerDiameter);
    QPainter p(this);
    for (const QRect& r : box) p.fillRect(r, ToQColor(paint.boxColour));
    const QColor frame = FrameColour();
    for (const QRect& r : RegionFrame(box)) p.fillRect(r, frame);
    for (const BarLine& line : paint.bar)
        if (line.xTo > line.xFrom) p.fillRect(QRect(line.xFrom, line.y, line.xTo - line.xFrom, 1), ToQColor(line.colour));
    if (!paint.text.empty()) {
        // Plain, unsmoothed text in the application's font, as a fresh
        // drawing surface would give it.
        QFont font = QApplication::font();
        font.setStyleStrategy(QFont::NoAntialias);
        p.setFont(font);
        p.setPen(ToQColor(paint.textColour));
        p.drawText(QRect(0, 0, width(), height()), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
                   QString::fromStdString(paint.text));
    }
}

}  // namespace kalvi::qt
