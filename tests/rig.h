// A dialog on a scripted host and a simulated program box with its ESC,
// all on a virtual clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kalvi_dialog.h"
#include "sim/headless_host.h"
#include "sim/sim_world.h"

namespace kalvi::test {

class ScriptedHost : public sim::HeadlessHost {
public:
    ScriptedHost() : HeadlessHost("kalvi") {}

    std::deque<int> yesNoAnswers;            // answers to Yes/No boxes, in order (default: IDYES)
    std::optional<std::string> fileAnswer;   // the file dialog's answer; none: cancelled
    std::function<void()> onFileDialog;      // runs inside the file dialog, before it answers
    std::function<void()> onPump;            // runs inside PumpOneMessage
    std::function<void(const sim::ShownMessage&)> onMessage;  // runs inside a message box
    std::deque<int> choiceAnswers;           // answers to lists, in order (default: none chosen)
    std::function<void(const sim::ShownChoice&)> onChoice;  // runs inside a list, before it answers
    bool pumpAll = false;  // the pump lets every pending change through, as Qt's does
    int fileDialogs = 0;
    std::vector<FileDialogSpec> fileSpecs;
    std::optional<std::string> saveAnswer;  // the save dialog's answer; none: cancelled
    std::vector<std::string> suggestedNames;  // what each save dialog offered

    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : Messages()) texts.push_back(m.text);
        return texts;
    }

    void PumpOneMessage() override {
        if (!pumpAll) return HeadlessHost::PumpOneMessage();
        DeliverDeviceChanges();
        OnPump();
    }

    // When a clock is given: the time at which each running timer ticks
    // next, as a window system keeps it (see Rig::RunEventLoop).
    sim::VirtualClock* clock = nullptr;
    std::map<unsigned, std::uint32_t> due;
    void SetTimer(unsigned id, unsigned periodMs) override {
        HeadlessHost::SetTimer(id, periodMs);
        if (clock) due[id] = clock->Now() + periodMs;
    }
    void KillTimer(unsigned id) override {
        HeadlessHost::KillTimer(id);
        due.erase(id);
    }

protected:
    int AnswerMessageBox(const sim::ShownMessage& message) override {
        if (onMessage) onMessage(message);
        if ((message.flags & MB_TYPEMASK) != MB_YESNO) return IDOK;
        if (yesNoAnswers.empty()) return IDYES;
        int a = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return a;
    }
    int AnswerChoice(const sim::ShownChoice& choice) override {
        if (onChoice) onChoice(choice);
        if (choiceAnswers.empty()) return -1;
        int a = choiceAnswers.front();
        choiceAnswers.pop_front();
        return a;
    }
    bool AnswerFileDialog(const FileDialogSpec& spec, std::string* path) override {
        ++fileDialogs;
        fileSpecs.push_back(spec);
        if (onFileDialog) onFileDialog();
        if (!fileAnswer) return false;
        *path = *fileAnswer;
        return true;
    }
    bool AnswerSaveDialog(const FileDialogSpec&, const std::string& suggestedName, std::string* path) override {
        suggestedNames.push_back(suggestedName);
        if (!saveAnswer) return false;
        *path = *saveAnswer;
        return true;
    }
    void OnPump() override {
        if (onPump) onPump();
    }
};

struct Rig {
    explicit Rig(sim::SimOptions options = {}) : world(options, clock) {
        world.library.SetDeviceChangeSink(&host);
        dialog = std::make_unique<CKalviforQXupdateonlyDlg>(host, world.library, clock);
        host.Attach(dialog.get());
    }
    ~Rig() { world.library.SetDeviceChangeSink(nullptr); }

    void Init() {
        dialog->OnInitDialog();
        host.DeliverDeviceChanges();
    }
    void Tick() {
        clock.Advance(1000);
        host.DeliverDeviceChanges();
        dialog->OnTimer(POLL_TIMER_ID);
    }
    // Selects a target and ticks until its state is reached (or 5 ticks).
    bool Ready(int radio, int state) {
        host.Click(radio);
        for (int i = 0; i < 5; ++i) {
            Tick();
            if (dialog->m_nLinkState == state) return true;
        }
        return false;
    }
    CKalviforQXupdateonlyDlg& dlg() { return *dialog; }

    // Something the user does at a moment of the virtual clock.
    struct TimedInput {
        std::uint32_t at;
        std::function<void()> run;
    };
    // The window's event loop on the virtual clock until `until` (or the
    // window is gone), for a host told the clock before Init: timer 1
    // ticks a period after its last tick was taken, and a tick that is due
    // goes before input, as Qt's loop on X11 takes them. Each input runs
    // once its moment has come and no tick is due. Returns the ticks
    // delivered.
    int RunEventLoop(std::uint32_t until, std::deque<TimedInput> inputs) {
        auto reached = [this](std::uint32_t t) { return static_cast<std::int32_t>(clock.Now() - t) >= 0; };
        int ticks = 0;
        while (!reached(until) && !host.Destroyed()) {
            auto tick = host.due.find(POLL_TIMER_ID);
            if (tick != host.due.end() && reached(tick->second)) {
                tick->second = clock.Now() + host.TimerPeriod(POLL_TIMER_ID);
                ++ticks;
                host.DeliverDeviceChanges();
                dialog->OnTimer(POLL_TIMER_ID);
                continue;
            }
            if (!inputs.empty() && reached(inputs.front().at)) {
                const auto run = std::move(inputs.front().run);
                inputs.pop_front();
                run();
                continue;
            }
            std::uint32_t next = until;
            auto sooner = [&](std::uint32_t t) {
                if (static_cast<std::int32_t>(t - next) < 0) next = t;
            };
            if (tick != host.due.end()) sooner(tick->second);
            if (!inputs.empty()) sooner(inputs.front().at);
            clock.WaitUntil(next);
        }
        return ticks;
    }

    // Every byte string written to the program box since the last clear.
    std::vector<std::vector<BYTE>> Frames() const {
        std::vector<std::vector<BYTE>> frames;
        for (const auto& w : world.library.Writes()) frames.push_back(w.bytes);
        return frames;
    }

    sim::VirtualClock clock;
    sim::SimWorld world;
    ScriptedHost host;
    std::unique_ptr<CKalviforQXupdateonlyDlg> dialog;
};

// A temporary file that is removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& content, const std::string& suffix = ".tmp");
    ~TempFile();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A temporary folder that is removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    // Writes a file into the folder; returns its path.
    std::string Write(const std::string& name, const std::string& content) const;
    std::string PathOf(const std::string& name) const { return m_path + "/" + name; }
    // A folder inside, made on the way; returns its path.
    std::string Folder(const std::string& name) const;

private:
    std::string m_path;
};

// A file's whole content, bytes as they are; empty when it cannot be read.
std::string Slurp(const std::string& path);

// The words of text, as white space parts them, in order.
std::vector<std::string> WordsOf(const std::string& text);

// A wait of ms milliseconds on the real clock as a window's controller
// waits: paint is called between slices of it.
void PaintingWait(std::uint32_t ms, const std::function<void()>& paint);

// What a function that writes to an output and an error stream wrote, and
// what it returned. Files rather than memory streams: ThreadSanitizer's
// interception of open_memstream trips over a stream address used twice.
struct CapturedOutput {
    int rc = -1;
    std::string out, err;
};
CapturedOutput CaptureOutput(const std::function<int(std::FILE* out, std::FILE* err)>& run);

// Intel HEX text for data bytes at addresses (16 bytes a record), CR LF or LF.
struct HexBuilder {
    std::string text;
    std::string eol = "\n";
    HexBuilder& Data(unsigned address, const std::vector<BYTE>& bytes);
    HexBuilder& Record(unsigned type, unsigned address, const std::vector<BYTE>& bytes);
    HexBuilder& Eof() { return Record(1, 0, {}); }
    // Fills whole pages with a pattern, and the identification block.
    HexBuilder& Pages(std::initializer_list<int> pages, BYTE seed = 0);
    HexBuilder& Identity(int page, BYTE code, BYTE major, BYTE minor);
};

// Program box images as tool chains and mix-ups make them, each with the
// chip its identification names: none of them may reach an ESC.
struct BoxImageCase {
    const char* name;
    std::string text;
    const char* described;  // in the description of the image
};
std::vector<BoxImageCase> BoxImageCases();

}  // namespace kalvi::test
