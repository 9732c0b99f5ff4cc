// The host's own time for whole updates against the simulated box with no
// device latency. The protocol's waits (the 5 ms pause before each ESC
// record) run on a virtual clock here, so what is measured is our code.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/kalvi_dialog.h"
#include "sim/headless_host.h"
#include "sim/sim_world.h"

namespace kalvi {
namespace {

class QuietHost : public sim::HeadlessHost {
public:
    QuietHost() : HeadlessHost("bench") {}
    std::string file;

protected:
    int AnswerMessageBox(const sim::ShownMessage&) override { return IDYES; }
    bool AnswerFileDialog(const FileDialogSpec&, std::string* path) override {
        *path = file;
        return true;
    }
};

struct Setup {
    Setup() : world({}, clock), dlg(host, world.library, clock) {
        world.library.SetDeviceChangeSink(&host);
        host.Attach(&dlg);
        dlg.OnInitDialog();
        host.DeliverDeviceChanges();
    }
    bool Ready(int radio, int state) {
        host.Click(radio);
        for (int i = 0; i < 5 && dlg.m_nLinkState != state; ++i) {
            clock.Advance(1000);
            dlg.OnTimer(POLL_TIMER_ID);
        }
        return dlg.m_nLinkState == state;
    }
    sim::VirtualClock clock;
    sim::SimWorld world;
    QuietHost host;
    CKalviforQXupdateonlyDlg dlg;
};

std::string WriteTemp(const std::string& content, const char* suffix) {
    std::string name = std::string("/tmp/kalvi-bench-XXXXXX") + suffix;
    int fd = mkstemps(name.data(), static_cast<int>(std::string(suffix).size()));
    if (fd < 0) return {};
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    return ok ? name : std::string();
}

// Data in pages 10 to 124 with the identification block: 115 pages.
void BM_WriteImage115Pages(benchmark::State& state) {
    Setup s;
    if (!s.Ready(IDC_RADIO_BOX, 1)) {
        state.SkipWithError("box not ready");
        return;
    }
    PrepareImage(s.dlg.m_image, s.dlg.m_pageUsed);
    for (int page = APP_FIRST_PAGE; page <= 124; ++page) {
        for (DWORD i = 0; i < FLASH_PAGE_SIZE; ++i) s.dlg.m_image[page * FLASH_PAGE_SIZE + i] = static_cast<BYTE>(page + i);
        s.dlg.m_pageUsed[static_cast<std::size_t>(page)] = 1;
    }
    for (auto _ : state) {
        bool ok = s.dlg.WriteImage();
        if (!ok) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * 115);
}
BENCHMARK(BM_WriteImage115Pages)->Unit(benchmark::kMillisecond);

// One 22-byte record, host time: conversion, the progress, the byte writes
// and the acknowledgement, for a file of 2,000 records.
void BM_EscUpdatePerRecord(benchmark::State& state) {
    const int records = 2000;
    std::string content;
    char line[64];
    for (int r = 0; r < records; ++r) {
        std::snprintf(line, sizeof line, ":10%04X00", (r * 16) & 0xFFFF);
        content += line;
        unsigned sum = 0x10 + (((r * 16) >> 8) & 0xFF) + ((r * 16) & 0xFF);
        for (int i = 0; i < 16; ++i) {
            std::snprintf(line, sizeof line, "%02X", (r + i) & 0xFF);
            content += line;
            sum += static_cast<unsigned>((r + i) & 0xFF);
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        content += line;
    }
    content += ":00000001FF\n";
    std::string path = WriteTemp(content, ".qx");
    Setup s;
    s.host.file = path;
    if (path.empty() || !s.Ready(IDC_RADIO_ESC, 2)) {
        state.SkipWithError("ESC not ready");
        return;
    }
    for (auto _ : state) {
        s.host.Click(IDC_BTN_UPDATE);
        if (s.dlg.m_ctrlProcess.GetText() != "Update Successfull!") state.SkipWithError("update failed");
        state.PauseTiming();
        s.dlg.m_nLinkState = 2;  // the success ending keeps it; be sure
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (records + 1));
    unlink(path.c_str());
}
BENCHMARK(BM_EscUpdatePerRecord)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalvi
