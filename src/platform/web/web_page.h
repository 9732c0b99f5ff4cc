// The page's side of the window: what the C++ front end asks of the HTML
// controls, and the queue of what the user and the browser did. Each call
// is one function of kalvi-page.js, reached from the program's worker.
#pragma once

#include <string>
#include <vector>

#include "ui/process_ctrl.h"

namespace kalvi::web {

// What happened on the page, in the order it happened.
enum class EventKind {
    None = 0,
    Click = 1,         // a: control id
    Timer = 2,         // a: timer id
    DeviceChange = 3,  // a: DBT_... event, text: the device's path
    Answer = 4,        // a: token of the modal it answers, b: its result, text: a chosen file's path
    SysCommand = 5,    // a: command id (the About item, minimise, close)
    Cancel = 6,        // Escape
    LeftButton = 7,    // a, b: where the picture was pressed
};

struct PageEvent {
    EventKind kind = EventKind::None;
    int a = 0;
    int b = 0;
    std::string text;
};

// First of all: the language the page speaks ("" for English), with the
// translations of that language for the page's own texts; the page builds
// the window then.
void PageBegin(const std::string& language);

// The next event: waits for one when wait is true, else returns
// EventKind::None when nothing is queued.
PageEvent NextPageEvent(bool wait);
// Puts a device change into the page's queue (any time, from C++).
void QueueDeviceChange(unsigned event, const std::string& path);

void PageMoveControl(int id, int x, int y, int width, int height);
void PageSetText(int id, const std::string& text);
void PageShowControl(int id, bool show);
void PageEnableControl(int id, bool enable);
int PageGetCheck(int id);
void PageSetCheck(int id, int state);
void PageSetButtonPictures(int id, int normalPicture, int pressedPicture);
void PageAppendMenuSeparator();
void PageAppendMenuItem(unsigned commandId, const std::string& text);
bool PageApplyShape();
void PageMinimize();
bool PageIsMinimized();
void PageDestroy();
void PageBeginMove(int x, int y);
void PageSetTimer(unsigned id, unsigned periodMs);
void PageKillTimer(unsigned id);
// Modal dialogs: each returns the token that its Answer event carries.
int PageShowMessage(const std::string& text, const std::string& caption, unsigned flags, const std::string& details);
// readLimit: the most bytes of the file the program ever reads; the page
// copies no more than that of a larger file.
int PageShowFileChoice(const std::string& defaultExtension, const std::string& filter, double readLimit);
int PageShowAbout();
// The journal's text, and a button that saves the journal's file at path.
int PageShowHistory(const std::string& text, const std::string& caption, const std::string& path);
// Hands the file at path (the program's own file system) to the browser as
// a download named name, and removes it there.
void PageDownloadFile(const std::string& path, const std::string& name);
// A list to choose one line from; its Answer carries the chosen index in b,
// -1 when none was chosen.
int PageShowChoice(const std::string& caption, const std::string& prompt, const std::vector<std::string>& items,
                   int current);
// The line with the number of attached boxes; empty takes it away.
void PageShowBoxCount(const std::string& text, int x, int y, int width, int height);
// Paints the progress control from its layout; pos, lower and upper are
// what assistive technology is told.
void PagePaintProgress(const ProgressPaint& paint, int pos, int lower, int upper);
// Whether the controller waits at the top level, nothing of it running
// (no procedure, no modal dialog): what a test waits for.
void PageTopLevel(bool idle);
// Whether an update runs: the page asks before it is left meanwhile.
void PageUpdating(bool running);
// The window is drawn and ready for the user.
void PageReady();
// A notice beside the window (no WebUSB, no box granted yet...).
void PageNotice(const std::string& text);
// The program does not start at all: text says why and what to do.
void PageStopped(const std::string& text);

}  // namespace kalvi::web
