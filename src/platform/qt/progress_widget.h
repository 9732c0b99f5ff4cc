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

class ProgressWidget : public QWidget {
public:
    explicit ProgressWidget(QWidget* parent = nullptr);

    // The state to paint; null paints nothing.
    void SetControl(const CProcessCtrlEx* control) { m_control = control; }
    const CProcessCtrlEx* Control() const { return m_control; }

    // The dark frame around the box (the style's shadow colour).
    QColor FrameColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const CProcessCtrlEx* m_control = nullptr;
};

}  // namespace kalvi::qt
