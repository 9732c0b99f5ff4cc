// Whole updates against the simulated box on the real clock, timed against
// the protocol's own limit: the sum of the pauses and reply delays that the
// frames actually sent demand. A wait that oversleeps or a loop that burns
// the processor shows here, and nowhere in the test suite, which runs on a
// virtual clock.
//
//   kalvi_update_timing IMAGE.hex [LATENCY_MS]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/session.h"
#include "usb/link.h"

using namespace kalvi;

namespace {

// An update file of 16-byte Intel HEX data records (the shape the ESC
// takes) of at least size bytes, then an end record.
std::string UpdateFile(std::size_t size) {
    std::string text;
    char field[16];
    for (unsigned r = 0; text.size() < size; ++r) {
        const unsigned address = (r * 16) & 0xFFFF;
        std::snprintf(field, sizeof field, ":10%04X00", address);
        text += field;
        unsigned sum = 0x10 + (address >> 8) + (address & 0xFF);
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned byte = (r * 7 + i) & 0xFF;
            std::snprintf(field, sizeof field, "%02X", byte);
            text += field;
            sum += byte;
        }
        std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += field;
    }
    return text + ":00000001FF\r\n";
}

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Figures {
    bool ok = false;
    double wallMs = 0, cpuMs = 0, limitMs = 0;
    std::size_t frames = 0, answered = 0, records = 0;
};

Figures Run(const std::string& file, bool esc, std::uint32_t latencyMs) {
    std::FILE* quiet = std::fopen("/dev/null", "w");
    cli::SessionOptions options;
    options.simulate = true;
    options.simRealClock = true;
    options.sim.latencyMs = latencyMs;
    options.answer = cli::Answer::Yes;
    options.err = quiet;
    Figures f;
    {
        cli::Session session(options);
        sim::SimWorld& world = *session.World();
        if (session.WaitForBox(5) &&
            session.SelectAndWait(esc ? IDC_RADIO_ESC : IDC_RADIO_BOX, esc ? 2 : 1, 5)) {
            world.library.ClearWrites();
            const int recordsBefore = world.esc.RecordsStarted();
            session.Host().SetFileAnswer(file);

            const double cpu0 = CpuMs();
            const auto wall0 = std::chrono::steady_clock::now();
            session.Host().Click(IDC_BTN_UPDATE);
            session.Host().FinishProgress();
            f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
            f.cpuMs = CpuMs() - cpu0;

            const std::string text = session.Dialog().m_ctrlProcess.GetText();
            f.ok = esc ? text == "Update Successfull!" : text == "Successfully Loaded Image";
            // What the protocol itself demands of the frames that went out:
            // every answered frame waits for its answer, every ESC record
            // waits for the ESC's rest before it. Nothing less is possible.
            for (const sim::SimWrite& w : world.library.Writes()) {
                ++f.frames;
                if (w.replied > 0) ++f.answered;
            }
            f.records = static_cast<std::size_t>(world.esc.RecordsStarted() - recordsBefore);
            f.limitMs = static_cast<double>(f.answered) * latencyMs + static_cast<double>(f.records) * ESC_RECORD_PAUSE_MS;
        }
    }
    std::fclose(quiet);
    return f;
}

void Print(const char* what, const Figures& f) {
    if (!f.ok) {
        std::printf("%-44s FAILED\n", what);
        return;
    }
    std::printf("%-44s wall %8.1f ms  limit %8.1f ms  ratio %.4f  CPU %5.2f%% of wall  (%zu frames, %zu answered",
                what, f.wallMs, f.limitMs, f.limitMs > 0 ? f.wallMs / f.limitMs : 0.0, 100.0 * f.cpuMs / f.wallMs,
                f.frames, f.answered);
    if (f.records > 0) std::printf(", %zu records", f.records);
    std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s IMAGE.hex [LATENCY_MS]\n", argv[0]);
        return 2;
    }
    const std::uint32_t latency = argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;

    const std::filesystem::path qx = std::filesystem::temp_directory_path() / "kalvi-timing-48k.qx";
    const std::string content = UpdateFile(48 * 1024);
    if (std::FILE* out = std::fopen(qx.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
    }

    char title[96];
    std::snprintf(title, sizeof title, "box update, %s, latency %u ms",
                  std::filesystem::path(argv[1]).filename().c_str(), latency);
    const Figures box = Run(std::filesystem::absolute(argv[1]).string(), false, latency);
    Print(title, box);
    std::snprintf(title, sizeof title, "ESC update, %zu-byte file, latency %u ms", content.size(), latency);
    const Figures esc = Run(qx.string(), true, latency);
    Print(title, esc);
    std::filesystem::remove(qx);
    return box.ok && esc.ok ? 0 : 1;
}
