// A window on the simulated program box with its ESC, on a virtual clock,
// with message boxes and the file dialog answered by the test.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kalvi_dialog.h"
#include "platform/qt/qt_host.h"
#include "app/painting_waits.h"
#include "sim/sim_world.h"
#include "../rig.h"

namespace kalvi::qttest {

struct Shown {
    std::string text;
    std::string caption;
    unsigned flags;
    std::string details;
};

class WindowRig {
public:
    explicit WindowRig(const sim::SimOptions& options = {});
    ~WindowRig();

    sim::VirtualClock clock;
    sim::SimWorld world;
    qt::QtHost host;
    // The controller waits as the window's does: painting between slices.
    PaintingTicks ticks;
    std::unique_ptr<CKalviforQXupdateonlyDlg> dialog;

    std::vector<Shown> messages;
    std::vector<FileDialogSpec> fileDialogs;
    std::string fileAnswer;              // empty: the dialog is cancelled
    std::function<void()> onFileDialog;  // runs when the dialog is answered
    int destroyed = 0;

    CKalviforQXupdateonlyDlg& Dlg() { return *dialog; }
    QWidget* Control(int id) { return host.Control(id); }
    bool Visible(int id) { return !Control(id)->isHidden(); }

    // A left click in the middle of a control, as the mouse would make it.
    void Click(int id);
    // Ticks of timer 1 until the link state is reached; false when the
    // ticks ran out.
    bool TickUntilLinkState(int state, int maxTicks = 3);
    // The window as it shows on the screen.
    QImage Grab();
};

// A picture as 32-bit RGB for pixel comparisons.
QImage Picture(int pictureId);

// Text of an Intel HEX image with the given 512-byte pages and the
// identification block (device code, version) at the end of page 124.
std::string HexImage(const std::vector<int>& pages, unsigned char code, unsigned char major, unsigned char minor);
// The bytes that HexImage puts at one address of a data page.
unsigned char HexImageByte(int page, int offset);
// An ESC update file of the given number of data records and its end record.
std::string UpdateFile(int records);

using test::TempFile;

// The ways a user can close the window: CLOSE, Escape, the window
// manager's close and the context menu's Close.
struct CloseWay {
    const char* what;
    std::function<void(WindowRig&)> close;
};
std::vector<CloseWay> CloseWays();

}  // namespace kalvi::qttest
