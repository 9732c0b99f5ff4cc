// A real Win32 window on the simulated program box with its ESC, on a
// virtual clock, with message boxes and the file dialog answered by the
// test; and the pixels of what it shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kalvi_dialog.h"
#include "app/painting_waits.h"
#include "sim/sim_world.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/windows_api.h"

namespace kalvi::win32test {

// Colours as 0xRRGGBB.
constexpr std::uint32_t Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
}

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;  // rows top down
    std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
};

// A bitmap of width x height, every pixel the colour given, that a test
// paints into through dc.
class Canvas {
public:
    Canvas(int width, int height, std::uint32_t fill);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return m_dc; }
    Pixels Read() const;

private:
    int m_width, m_height;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    std::uint32_t* m_bits = nullptr;
};

// What a window shows in its client area, children included.
Pixels CaptureClient(HWND window);
// The pixels of a bitmap, which is deleted; none for null.
Pixels PixelsOf(HBITMAP picture);
// A picture of the program's resources.
Pixels Picture(int pictureId);

// Lets every pending message through.
void PumpPending();

// Where the controller puts a control: x, y, width, height in picture
// coordinates, at the picture's own size.
struct Place {
    int id;
    RECT rect;
};
const std::vector<Place>& ControlPlaces();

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
    win32::Win32Host host;
    // The controller waits as the window's does: painting between slices.
    PaintingTicks ticks;
    std::unique_ptr<CKalviforQXupdateonlyDlg> dialog;

    std::vector<Shown> messages;
    std::string fileAnswer;              // empty: the dialog is cancelled
    std::function<void()> onFileDialog;  // runs inside the file dialog
    int destroyed = 0;

    CKalviforQXupdateonlyDlg& Dlg() { return *dialog; }
    HWND Control(int id) const { return host.Control(id); }
    bool Visible(int id) const { return IsWindowVisible(Control(id)) != 0; }
    // The control's rectangle in picture coordinates (x, y, width, height).
    RECT PictureRect(int id) const;
    // The control's rectangle in the window (x, y, width, height).
    RECT WindowRect(int id) const;
    // The window moved to a monitor at dpi, as the system does it: asked
    // for its size there, then told the scale and where to go (the
    // screen's top left corner).
    void MoveToDpi(int dpi);
    // A click on a button, as the button itself reports it.
    void Click(int id);
    // A key as the message loop hands it over: the dialog keys first.
    void Key(HWND target, WPARAM key);
    // Ticks of timer 1, each a timer message to the window, until the link
    // state is reached; false when the ticks ran out.
    bool TickUntilLinkState(int state, int maxTicks = 3);
    // Paints whatever is invalid and returns the window's client area.
    Pixels Grab();
};

// An update file of the given number of 16-byte data records and its end.
std::string UpdateFile(int records);

// A device broadcast as the system sends it with WM_DEVICECHANGE: the
// header, the class and the name filling the rest of the announced size.
std::vector<unsigned char> Broadcast(const GUID& cls, const std::wstring& name, bool terminated = true);

// Runs act on another thread with the modal window that the test's thread
// shows over owner, once it is up; the modal loop runs on the test's
// thread. A window that never shows ends the modal loop, so that the test
// fails instead of waiting for ever.
class WhenModalShows {
public:
    WhenModalShows(HWND owner, std::function<void(HWND)> act);
    ~WhenModalShows();
    WhenModalShows(const WhenModalShows&) = delete;
    WhenModalShows& operator=(const WhenModalShows&) = delete;
    // Whether act ran to its end. The act's last message can end the modal
    // loop before the acting thread has returned from it: this waits for
    // that thread, so a slow machine cannot make it answer too early.
    bool Acted();
    // What the acting thread saw, for a failure's message: the window it
    // acted on, or every window of the test's thread when none was found.
    std::string Seen();

private:
    static BOOL CALLBACK Visit(HWND w, LPARAM self);
    HWND Find(::DWORD thread);
    void Finish();

    HWND m_owner;
    HWND m_found = nullptr;
    std::atomic<bool> m_stop{false};
    bool m_acted = false;
    std::string m_seen;
    std::thread m_thread;
};

}  // namespace kalvi::win32test
