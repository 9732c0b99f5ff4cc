#include "platform/qt/progress_widget.h"

#include <QApplication>
#include <QPainter>
#include <cmath>

namespace kalvi::qt {

namespace {
QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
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
}

QColor ProgressWidget::FrameColour() const { return palette().color(QPalette::Shadow); }

void ProgressWidget::resizeEvent(QResizeEvent*) {
    // The shape depends on the size alone.
    setMask(RoundBoxRegion(width(), height(), PROGRESS_CORNER));
}

void ProgressWidget::paintEvent(QPaintEvent*) {
    if (!m_control) return;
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
