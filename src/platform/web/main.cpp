// Kalvi in a browser tab: the same controller as the window, on the page's
// host, reaching the program box through WebUSB, or with ?simulate a
// simulated box and ESC inside the page. main() runs in a Worker of its
// own (the page's thread stays free for the page), which blocks in its
// waits as the desktop's thread does.
#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/kalvi_dialog.h"
#include "platform/web/browser_clock.h"
#include "platform/web/web_host.h"
#include "platform/web/webusb_library.h"
#include "sim/sim_words.h"
#include "sim/sim_world.h"
#include "usb/usb_trace.h"

using namespace kalvi;

// The browser's languages, most wanted first, as a gettext list
// ("de:zh_CN:en_US"), and the page's address, as words:
// "?simulate&sim-latency=3" gives "--simulate", "--sim-latency=3"; every
// other key is a word as well.
EM_JS(char*, km_languages, (), { return allocateUTF8(KalviPage.languages()); });
// The journal's folder kept in the browser's IndexedDB, loaded before the
// program goes on; the page writes it back whenever the program goes idle.
// 0 when the browser keeps nothing (the journal then lasts as long as the
// page).
EM_JS(int, km_mount_journal, (const char* folder), { return KalviPage.mountJournal(UTF8ToString(folder)) ? 1 : 0; });
EM_JS(char*, km_start_words, (), { return allocateUTF8(KalviPage.startWords().join('\n')); });

namespace {

// Everything lives as long as the page: a test may read the simulated
// devices after the window has closed.
std::unique_ptr<web::BrowserClock> g_clock;
std::unique_ptr<sim::SimWorld> g_world;
std::unique_ptr<web::WebUsbLibrary> g_webUsb;
std::unique_ptr<web::WebHost> g_host;
std::unique_ptr<CKalviforQXupdateonlyDlg> g_dialog;

std::vector<std::string> StartWords() {
    char* text = km_start_words();
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text; p && *p; ++p) {
        if (*p == '\n') {
            words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) words.push_back(word);
    std::free(text);
    return words;
}

}  // namespace

// For tests: the simulated box's flash and the records its ESC took, as
// box-flash.bin and esc-received.bin in /dump of the page's file system.
// Called on the page's thread (the file system lives there) while the
// program's worker waits for an event, its simulated devices idle.
extern "C" EMSCRIPTEN_KEEPALIVE int kalvi_sim_dump() {
    if (!g_world) return 0;
    std::string error;
    return g_world->Dump("/dump", &error) ? 1 : 0;
}

// For the benchmark: how many writes the simulated box has answered, the
// frames whose answers the protocol must wait for.
extern "C" EMSCRIPTEN_KEEPALIVE int kalvi_sim_answered_writes() {
    if (!g_world) return -1;
    int n = 0;
    for (const sim::SimWrite& w : g_world->library.Writes())
        if (w.replied > 0) ++n;
    return n;
}

int main() {
    {
        char* languages = km_languages();
        UseLanguage(PickLanguage(languages ? languages : ""));
        std::free(languages);
    }
    web::PageBegin(LanguageInUse());

    // Every word of the address counts, as every word of kalvi-cli's
    // command line does: a page asked to simulate must never reach a real
    // box because one of its words was mistyped, so a word not understood
    // stops the page before any USB layer exists.
    bool simulate = false;
    std::vector<std::string> simWords;
    for (const std::string& word : StartWords()) {
        if (word == "--simulate") simulate = true;
        else simWords.push_back(word);
    }
    sim::SimOptions options;
    std::string dumpDir, error;
    if (sim::ParseSimWords(simWords, &options, &dumpDir, &error) && !simWords.empty() && !simulate)
        error = simWords.front() + " needs simulate";
    if (!error.empty()) {
        web::PageStopped(Format(Tr("The page's address is not understood: %s. Nothing was started and no USB device "
                                   "was touched. Correct the address, or remove everything from the ? on, and load "
                                   "the page again."),
                                {error}));
        return 1;
    }

    // The journal's place, under the folder the browser keeps.
    constexpr const char* kStateFolder = "/kalvi-state";
    km_mount_journal(kStateFolder);
    setenv("XDG_STATE_HOME", kStateFolder, 1);

    // The latest USB transfers, for "Save report...".
    KeepUsbTraceTail(REPORT_TRACE_KEPT);
    g_clock = std::make_unique<web::BrowserClock>();
    VendorUsbLibrary* library = nullptr;
    if (simulate) {
        g_world = std::make_unique<sim::SimWorld>(options, *g_clock);
        library = &g_world->library;
    } else {
        g_webUsb = std::make_unique<web::WebUsbLibrary>();
        if (!g_webUsb->Available()) web::PageNotice(web::WebUsbLibrary::MissingText());
        library = g_webUsb.get();
    }

    g_host = std::make_unique<web::WebHost>("kalvi");
    library->SetDeviceChangeSink(g_host.get());
    g_dialog = std::make_unique<CKalviforQXupdateonlyDlg>(*g_host, *library, *g_clock);
    g_host->Attach(g_dialog.get());
    g_dialog->OnInitDialog();
    if (!g_dialog->IsClosed()) web::PageReady();
    g_host->Run();
    library->SetDeviceChangeSink(nullptr);
    g_host->Attach(nullptr);
    return 0;
}
