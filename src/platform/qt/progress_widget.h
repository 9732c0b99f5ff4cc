// The progress control on screen: paints what CProcessCtrlEx lays out.
#pragma once

#include <QColor>
#include <QRegion>
#include <QWidget>

#include "ui/process_ctrl.h"

namespace kalvi::qt {

// The rounded box of a w x h control: one column and one row short of the
// control, with corners cut along an ellipse of the given diameter.
QRegion RoundBoxRegion(int width, int height, int cornerDiameter);

// The pixels of a region that touch its outside (a frame one pixel wide).
QRegion RegionFrame(const QRegion& region);

// Painted in logical pixels: on a screen at a scale factor of 2 every
// pixel of the layout covers two by two, and the text is drawn at the
// screen's resolution.
//
// To assistive technology it is a progress bar: its value is the control's
// position in its range, its value text the percentage the bar shows and
// its description the text on it. The widget's accessibleDescription
// follows that text as it is painted.
class ProgressWidget : public QWidget {
public:
    explicit ProgressWidget(QWidget* parent = nullptr);

    // The state to paint; null paints nothing.
    void SetControl(const CProcessCtrlEx* control);
    const CProcessCtrlEx* Control() const { return m_control; }

    // The dark frame around the box (the style's shadow colour).
    QColor FrameColour() const;

    // The whole percentage the bar stands for (0 without a control).
    int Percent() const;
    // Tells assistive technology of a new position or text since the last
    // call (the text through accessibleDescription).
    void AnnounceChanges();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const CProcessCtrlEx* m_control = nullptr;
    int m_announcedPos = 0;
};

}  // namespace kalvi::qt
