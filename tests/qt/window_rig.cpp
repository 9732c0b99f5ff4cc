/*
 * Builds a live Qt window over a simulated world on a virtual clock, with the helpers the window
 * tests use: Intel HEX text for box images and update files, pictures as RGB32 for pixel
 * comparisons, and the ways to close the window. The rig's constructor hooks the library's device
 * changes to the host and makes the dialog on painting ticks. It then installs message-box and
 * file-dialog answers that record what was shown, initialises the dialog and shows the window. The
 * destructor unhooks the sink and the dialog before the members are destroyed. Clicks reach
 * widgets as QTest mouse events, and poll ticks arrive through the host's timer.
 */
#include "window_rig.h"

#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/pictures.h"
#include "platform/qt/skin_widgets.h"

namespace kalvi::qttest {

// Members are initialised in declaration order (clock, world, host, ticks), so clock already
// exists when world and ticks take it. The ticks' callback only repaints the host, which keeps the
// window painted between slices of a wait.
WindowRig::WindowRig(const sim::SimOptions& options) : world(options, clock), host(QStringLiteral("kalvi")),
      ticks(clock, [this] { host.PaintOnly(); }) {
    world.library.SetDeviceChangeSink(&host);
    dialog = std::make_unique<CKalviforQXupdateonlyDlg>(host, world.library, ticks);
    dialog->Link().readsWaitOnTicks = true;
    host.Attach(dialog.get());
    host.SetMessageBoxAnswer([this](const std::string& text, const std::string& caption, unsigned flags) {
        messages.push_back({text, caption, flags, host.LastMessageDetails()});
        // A Yes/No box is answered Yes and any other type OK. Each box's text, caption, flags and
        // the host's last details are kept in order.
        return (flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    });
    host.SetFileDialogAnswer([this](const FileDialogSpec& spec, std::string* path) {
        fileDialogs.push_back(spec);
        // The spec is recorded either way. An empty fileAnswer cancels the dialog, and
        // onFileDialog runs only once a path has been handed back.
        if (fileAnswer.empty()) return false;
        *path = fileAnswer;
        if (onFileDialog) onFileDialog();
        return true;
    });
    host.SetOnDestroyed([this] { ++destroyed; });
    // OnInitDialog runs after all the answers are installed, so any box shown during it is
    // recorded.
    dialog->OnInitDialog();
    host.Show();
}

WindowRig::~WindowRig() {
    // Members are destroyed in reverse order, host before world, so the library must stop sending
    // device changes to the host here.
    world.library.SetDeviceChangeSink(nullptr);
    host.Attach(nullptr);
}

void WindowRig::Click(int id) {
    QWidget* w = Control(id);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

bool WindowRig::TickUntilLinkState(int state, int maxTicks) {
    for (int i = 0; i < maxTicks; ++i) {
        clock.Advance(POLL_PERIOD_MS);
        // A false from FireTimer ends the loop at once. For example, with maxTicks 3 and the state
        // reached on the second tick, the clock has advanced two poll periods and the result is
        // true.
        if (!host.FireTimer(POLL_TIMER_ID)) return false;
        if (dialog->m_nLinkState == state) return true;
    }
    return false;
}

QImage WindowRig::Grab() { return host.Window()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

QImage Picture(int pictureId) { return qt::LoadPictureImage(pictureId).convertToFormat(QImage::Format_RGB32); }

namespace {
std::string Record(unsigned type, unsigned address, const std::vector<unsigned char>& bytes) {
    return test::HexBuilder().Record(type, address, bytes).text;
}
}  // namespace

// Example: page 10, offset 3 gives 10*13+3*7+1 = 152. Larger values wrap in the cast.
unsigned char HexImageByte(int page, int offset) { return static_cast<unsigned char>(page * 13 + offset * 7 + 1); }

std::string HexImage(const std::vector<int>& pages, unsigned char code, unsigned char major, unsigned char minor) {
    // Page 124 stops at offset 507: 31 records of 16 bytes, then one of 11 bytes (496..506). The
    // identification record at 124*512+507 = 63995 follows.
    constexpr int kPage = 512, kIdPage = 124, kIdOffset = 507;
    std::string text;
    for (int page : pages) {
        // The identification block of the last page comes from its own
        // record below.
        const int length = page == kIdPage ? kIdOffset : kPage;
        for (int at = 0; at < length; at += 16) {
            std::vector<unsigned char> bytes;
            for (int i = at; i < std::min(at + 16, length); ++i) bytes.push_back(HexImageByte(page, i));
            text += Record(0, static_cast<unsigned>(page * kPage + at), bytes);
        }
    }
    // The identification record is written whether or not 124 is among pages, and the end-of-file
    // record follows it.
    text += Record(0, kIdPage * kPage + kIdOffset, {code, major, minor});
    text += Record(1, 0, {});
    return text;
}

std::string UpdateFile(int records) {
    std::string text;
    for (int r = 0; r < records; ++r) {
        std::vector<unsigned char> bytes;
        for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<unsigned char>(r * 16 + i));
        text += Record(0, static_cast<unsigned>(r * 16), bytes);
    }
    // Example: 2 records put bytes 0..31 at 0x0000 and 0x0010. The byte values wrap after 16
    // records.
    return text + ":00000001FF\n";
}


std::vector<CloseWay> CloseWays() {
    return {
        {"CLOSE", [](WindowRig& r) { r.Click(IDC_BTN_CLOSE); }},
        {"Escape", [](WindowRig& r) { QTest::keyClick(r.host.Window(), Qt::Key_Escape); }},
        {"window manager", [](WindowRig& r) { r.host.Window()->close(); }},
        {"menu",
         [](WindowRig& r) {
             // Every system-menu action whose text is exactly "Close" is triggered.
             for (QAction* a : r.host.SystemMenu()->actions())
                 if (a->text() == QStringLiteral("Close")) a->trigger();
         }},
    };
}

}  // namespace kalvi::qttest
