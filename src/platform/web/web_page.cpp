/*
 * Thin C++ wrappers over EM_JS bridges into the page's script. Each Page function turns strings
 * into C strings and bools into 0 or 1 and calls one bridge; the reading bridges turn JS results
 * back into ints, or into malloc'd UTF-8 text that the C++ side frees. NextPageEvent reads an
 * event's kind and then, before asking for another, its fields from KalviWorker.current. PageBegin
 * hands the page the whole translation catalogue and comes before the other calls.
 */
#include "platform/web/web_page.h"

#include <emscripten.h>

#include <cstdlib>

#include "app/catalogue.h"

// Each EM_JS body calls one function of the page (kalvi-page.js), which
// owns the DOM; the C++ side only says what the window asks. They run in
// the program's worker: KalviPage.f(...) runs f on the page and waits for
// its answer, KalviPage.tell.f(...) sends what needs none (worker_bridge.js).

EM_JS(void, kp_begin, (const char* language, const char* const* pairs, int count), {
    const list = [];
    for (let i = 0; i < 2 * count; ++i) list.push(UTF8ToString(HEAPU32[(pairs >> 2) + i]));
    KalviPage.tell.begin(UTF8ToString(language), list);
});
// Returns the event's kind as a number, 0 when nothing is queued; wait is turned into a JS boolean
// for the worker.
EM_JS(int, kp_next_event, (int wait), { return KalviWorker.nextEvent(wait !== 0); });
// Reads slot i of the current event's array (1 for a, 2 for b); the | 0 turns a missing or
// non-numeric slot into 0.
EM_JS(int, kp_event_int, (int i), { return KalviWorker.current[i] | 0; });
// Slot 3 is the text. allocateUTF8 copies it into the module heap, NextPageEvent frees that copy,
// and a missing text becomes an empty string.
EM_JS(char*, kp_event_text, (), { return allocateUTF8(KalviWorker.current[3] || ""); });
// Queues an entry in the same layout as an event: kind 3 matches EventKind::DeviceChange, the
// event code goes to a, b is 0 and the path becomes the text.
EM_JS(void, kp_queue_device, (int event, const char* path), {
    KalviPage.tell.post([3, event, 0, UTF8ToString(path)]);
});

EM_JS(void, kp_move, (int id, int x, int y, int w, int h), { KalviPage.tell.moveControl(id, x, y, w, h); });
EM_JS(void, kp_text, (int id, const char* text), { KalviPage.tell.setText(id, UTF8ToString(text)); });
EM_JS(void, kp_show, (int id, int show), { KalviPage.tell.showControl(id, show !== 0); });
EM_JS(void, kp_enable, (int id, int enable), { KalviPage.tell.enableControl(id, enable !== 0); });
EM_JS(int, kp_get_check, (int id), { return KalviPage.getCheck(id); });
EM_JS(void, kp_set_check, (int id, int state), { KalviPage.tell.setCheck(id, state); });
EM_JS(void, kp_pictures, (int id, int normal, int pressed), { KalviPage.tell.setButtonPictures(id, normal, pressed); });
EM_JS(void, kp_menu_separator, (), { KalviPage.tell.appendMenuSeparator(); });
EM_JS(void, kp_menu_item, (unsigned command, const char* text), {
    KalviPage.tell.appendMenuItem(command, UTF8ToString(text));
});
EM_JS(int, kp_apply_shape, (), { return KalviPage.applyShape() ? 1 : 0; });
EM_JS(void, kp_minimize, (), { KalviPage.tell.minimize(); });
EM_JS(int, kp_is_minimized, (), { return KalviPage.isMinimized() ? 1 : 0; });
EM_JS(void, kp_destroy, (), { KalviPage.tell.destroy(); });
EM_JS(void, kp_begin_move, (int x, int y), { KalviPage.tell.beginMove(x, y); });
EM_JS(void, kp_set_timer, (unsigned id, unsigned ms), { KalviPage.tell.setTimer(id, ms); });
EM_JS(void, kp_kill_timer, (unsigned id), { KalviPage.tell.killTimer(id); });
EM_JS(int, kp_message, (const char* text, const char* caption, unsigned flags, const char* details), {
    return KalviPage.showMessage(UTF8ToString(text), UTF8ToString(caption), flags, UTF8ToString(details));
});
// readLimit travels as a double, so a limit beyond the range of int still reaches the page as a JS
// number.
EM_JS(int, kp_file_choice, (const char* extension, const char* filter, double readLimit), {
    return KalviPage.showFileChoice(UTF8ToString(extension), UTF8ToString(filter), readLimit);
});
EM_JS(void, kp_updating, (int running), { KalviPage.tell.setUpdating(running !== 0); });
EM_JS(int, kp_about, (), { return KalviPage.showAbout(); });
EM_JS(int, kp_history, (const char* text, const char* caption, const char* path), {
    return KalviPage.showHistory(UTF8ToString(text), UTF8ToString(caption), UTF8ToString(path));
});
EM_JS(void, kp_download, (const char* path, const char* name), {
    KalviPage.downloadFile(UTF8ToString(path), UTF8ToString(name));
});
// items points to count C-string pointers. With 32-bit wasm pointers, HEAPU32 from items >> 2
// holds one per slot, and each string is copied into JS before the call returns.
EM_JS(int, kp_choice, (const char* caption, const char* prompt, const char* const* items, int count, int current), {
    const list = [];
    for (let i = 0; i < count; ++i) list.push(UTF8ToString(HEAPU32[(items >> 2) + i]));
    return KalviPage.showChoice(UTF8ToString(caption), UTF8ToString(prompt), list, current);
});
EM_JS(void, kp_box_count, (const char* text, int x, int y, int w, int h), {
    KalviPage.boxCount(UTF8ToString(text), x, y, w, h);
});
// lines points to four ints per bar line. HEAP32.subarray gives a view of 4 * lineCount of them
// over the module's memory, not a copy.
EM_JS(void, kp_progress, (unsigned box, int corner, const char* text, unsigned textColour, const int* lines,
                          int lineCount, int pos, int lower, int upper), {
    KalviPage.frame.paintProgress(box, corner, UTF8ToString(text), textColour,
                                 HEAP32.subarray(lines >> 2, (lines >> 2) + 4 * lineCount), pos, lower, upper);
});
EM_JS(void, kp_top_level, (int idle), { KalviPage.tell.topLevel(idle !== 0); });
EM_JS(void, kp_ready, (), { KalviPage.tell.ready(); });
EM_JS(void, kp_notice, (const char* text), { KalviPage.tell.notice(UTF8ToString(text)); });
EM_JS(void, kp_stopped, (const char* text), { KalviPage.tell.stopped(UTF8ToString(text)); });

namespace kalvi::web {

void PageBegin(const std::string& language) {
    // The whole catalogue: the page picks its own texts from it.
    std::vector<const char*> pairs;
    ForEachTranslation(
        [](void* context, const char* msgid, const char* translation) {
            // The lambda captures nothing, so the vector comes in through the context pointer.
            auto* list = static_cast<std::vector<const char*>*>(context);
            list->push_back(msgid);
            list->push_back(translation);
        },
        &pairs);
    // count is the number of pairs: with 3 translations, pairs holds 6 pointers, count is 3, and
    // kp_begin reads 2 * 3 slots, turning each into a JS string during the call.
    kp_begin(language.c_str(), pairs.data(), static_cast<int>(pairs.size() / 2));
}

PageEvent NextPageEvent(bool wait) {
    PageEvent event;
    const int kind = kp_next_event(wait ? 1 : 0);
    // The kind is 0 when nothing was returned; the default event goes back with kind None, a and b
    // 0, and no text.
    if (kind == 0) return event;
    // The page's kind numbers equal EventKind's values, so a cast is enough. a, b and text are
    // then read from the same current event.
    event.kind = static_cast<EventKind>(kind);
    event.a = kp_event_int(1);
    event.b = kp_event_int(2);
    char* text = kp_event_text();
    // The text is copied into the std::string before the malloc'd buffer is freed; a null return
    // leaves the text empty.
    if (text) {
        event.text = text;
        std::free(text);
    }
    return event;
}

// The change goes into the same queue as clicks and ticks, so NextPageEvent returns it in order
// with them.
void QueueDeviceChange(unsigned event, const std::string& path) { kp_queue_device(static_cast<int>(event), path.c_str()); }

void PageMoveControl(int id, int x, int y, int width, int height) { kp_move(id, x, y, width, height); }
void PageSetText(int id, const std::string& text) { kp_text(id, text.c_str()); }
void PageShowControl(int id, bool show) { kp_show(id, show ? 1 : 0); }
void PageEnableControl(int id, bool enable) { kp_enable(id, enable ? 1 : 0); }
int PageGetCheck(int id) { return kp_get_check(id); }
void PageSetCheck(int id, int state) { kp_set_check(id, state); }
void PageSetButtonPictures(int id, int normalPicture, int pressedPicture) { kp_pictures(id, normalPicture, pressedPicture); }
void PageAppendMenuSeparator() { kp_menu_separator(); }
void PageAppendMenuItem(unsigned commandId, const std::string& text) { kp_menu_item(commandId, text.c_str()); }
bool PageApplyShape() { return kp_apply_shape() != 0; }
void PageMinimize() { kp_minimize(); }
bool PageIsMinimized() { return kp_is_minimized() != 0; }
void PageDestroy() { kp_destroy(); }
void PageBeginMove(int x, int y) { kp_begin_move(x, y); }
void PageSetTimer(unsigned id, unsigned periodMs) { kp_set_timer(id, periodMs); }
void PageKillTimer(unsigned id) { kp_kill_timer(id); }

// Only the modal's token comes back here. The user's answer arrives later as an Answer event with
// this token in a and the result in b.
int PageShowMessage(const std::string& text, const std::string& caption, unsigned flags, const std::string& details) {
    return kp_message(text.c_str(), caption.c_str(), flags, details.c_str());
}

// The chosen file's path later arrives in the text of the Answer event that carries this token.
int PageShowFileChoice(const std::string& defaultExtension, const std::string& filter, double readLimit) {
    return kp_file_choice(defaultExtension.c_str(), filter.c_str(), readLimit);
}

void PageUpdating(bool running) { kp_updating(running ? 1 : 0); }

int PageShowAbout() { return kp_about(); }

int PageShowHistory(const std::string& text, const std::string& caption, const std::string& path) {
    return kp_history(text.c_str(), caption.c_str(), path.c_str());
}

void PageDownloadFile(const std::string& path, const std::string& name) { kp_download(path.c_str(), name.c_str()); }
// lines points into the items' own buffers, so items must stay unchanged until kp_choice has
// copied them.
int PageShowChoice(const std::string& caption, const std::string& prompt, const std::vector<std::string>& items,
                   int current) {
    std::vector<const char*> lines;
    for (const std::string& item : items) lines.push_back(item.c_str());
    return kp_choice(caption.c_str(), prompt.c_str(), lines.data(), static_cast<int>(lines.size()), current);
}

void PageShowBoxCount(const std::string& text, int x, int y, int width, int height) {
    kp_box_count(text.c_str(), x, y, width, height);
}

// Each bar line becomes four ints in the order y, xFrom, xTo, colour, the order the bridge reads
// them in fours. For example, two lines give eight ints and a lineCount of 2.
void PagePaintProgress(const ProgressPaint& paint, int pos, int lower, int upper) {
    std::vector<int> lines;
    lines.reserve(paint.bar.size() * 4);
    for (const BarLine& line : paint.bar) {
        lines.push_back(line.y);
        lines.push_back(line.xFrom);
        lines.push_back(line.xTo);
        lines.push_back(static_cast<int>(line.colour));
    }
    // The vector lives until this function returns, so the view that kp_progress takes over its
    // memory is valid for the whole call.
    kp_progress(paint.boxColour, paint.cornerDiameter, paint.text.c_str(), paint.textColour, lines.data(),
                static_cast<int>(paint.bar.size()), pos, lower, upper);
}

// These state calls pass their bool as 0 or 1, and the bridge turns it back into a JS boolean with
// !== 0.
void PageTopLevel(bool idle) { kp_top_level(idle ? 1 : 0); }
void PageReady() { kp_ready(); }
void PageNotice(const std::string& text) { kp_notice(text.c_str()); }
void PageStopped(const std::string& text) { kp_stopped(text.c_str()); }

}  // namespace kalvi::web
