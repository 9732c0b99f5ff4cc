// The simulated program box with its ESC as a bare USB device, for the
// stand-in that the browser tests put in place of navigator.usb: the
// stand-in cuts what the page writes into packets and hands each whole
// write here, and returns the answer in packets. The same simulated
// devices as everywhere else; only the USB around them is the stand-in's.
#include <emscripten.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_words.h"
#include "sim/sim_world.h"

using namespace kalvi;

namespace {
std::unique_ptr<sim::VirtualClock> g_clock;
std::unique_ptr<sim::SimWorld> g_world;
std::vector<BYTE> g_reply;
sim::SimOptions g_options;
bool g_unplugRequested = false;

std::vector<std::string> Lines(const char* text) {
    std::vector<std::string> out;
    std::string word;
    for (const char* p = text; p && *p; ++p) {
        if (*p == '\n') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}
}  // namespace

extern "C" {

// words: --sim-... words, one a line. 0 when they are not understood.
EMSCRIPTEN_KEEPALIVE int sd_create(const char* words) {
    g_options = sim::SimOptions();
    std::string dumpDir, error;
    if (!sim::ParseSimWords(Lines(words), &g_options, &dumpDir, &error)) return 0;
    g_clock = std::make_unique<sim::VirtualClock>();
    g_world = std::make_unique<sim::SimWorld>(g_options, *g_clock);
    g_unplugRequested = false;
    g_world->box.unplug = [] { g_unplugRequested = true; };
    return 1;
}

// One whole write as the device took it. The answer's length, or -1 when
// the device refuses the write.
EMSCRIPTEN_KEEPALIVE int sd_write(const BYTE* data, int count) {
    g_reply.clear();
    if (!g_world || !g_world->box.OnWrite(data, static_cast<DWORD>(count), &g_reply)) return -1;
    return static_cast<int>(g_reply.size());
}

EMSCRIPTEN_KEEPALIVE const BYTE* sd_reply() { return g_reply.data(); }

// After the host has read from the device; 1 when the device is to be
// pulled out now (a fault asked for it).
EMSCRIPTEN_KEEPALIVE int sd_after_read() {
    if (g_world) g_world->box.AfterRead();
    const bool pull = g_unplugRequested;
    g_unplugRequested = false;
    return pull ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void sd_plug() {
    if (g_world) g_world->box.OnPlug();
}

EMSCRIPTEN_KEEPALIVE int sd_latency() { return static_cast<int>(g_options.latencyMs); }

// box-flash.bin and esc-received.bin into dir of the module's file system.
EMSCRIPTEN_KEEPALIVE int sd_dump(const char* dir) {
    std::string error;
    return g_world && g_world->Dump(dir, &error) ? 1 : 0;
}

}  // extern "C"
