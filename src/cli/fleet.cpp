/*
 * Carries out the commands that work on several boxes at once. Each attached box gets a Session of
 * its own, pinned to its ID through a copy of the shared options. SideBySide runs one thread per
 * session and joins them all before anything reads the results. RunBoxes probes every box at once
 * and reports each box's version or why it cannot be opened. RunAll judges the update file once,
 * readies every box in parallel, hands only the ready sessions to RunStoppableSideBySide, and then
 * reads each session's messages and dialog to print a line per box and a count.
 */
#include "cli/fleet.h"

#include <algorithm>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/catalogue.h"
#include "app/guidance.h"
#include "app/journal_text.h"
#include "app/sentence.h"
#include "app/whole_file.h"
#include "box_update/flash_image.h"
#include "cli/console_board.h"
#include "cli/console_text.h"
#include "cli/json_output.h"
#include "cli/stopping.h"
#include "cli/terminal.h"
#include "usb/open_problem.h"

namespace kalvi::cli {

namespace {

// IDs come from the USB layer, which takes them from the device: shown
// with any control bytes escaped, never obeyed by the terminal.
std::string Listed(const std::vector<std::string>& ids) {
    // An empty list prints the translated "none", so the error still reads as a sentence.
    if (ids.empty()) return Tr("none");
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + EscapedForDisplay(id);
    return text;
}

// One session per box, each pinned to its box.
std::vector<std::unique_ptr<Session>> SessionsFor(UsbSetup& usb, const SessionOptions& options,
                                                  const std::vector<std::string>& ids) {
    std::vector<std::unique_ptr<Session>> sessions;
    for (const std::string& id : ids) {
        // Only device differs between the copies; every other option is shared by all sessions.
        SessionOptions pinned = options;
        pinned.device = id;
        sessions.push_back(std::make_unique<Session>(pinned, usb));
    }
    return sessions;
}

// Runs work(i) for every session at once, each on a thread of its own.
template <class Work>
void SideBySide(std::size_t count, Work work) {
    std::vector<std::thread> threads;
    // The callable is copied into each thread. Lambdas that capture by reference therefore share
    // the caller's vectors, and each thread must write only index i of them.
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work, i);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

bool FindChosenBox(UsbSetup& usb, const std::string& device, std::vector<std::string>* ids) {
    *ids = usb.BoxIds();
    // An empty device means no box was chosen, which is always accepted.
    if (device.empty() || std::find(ids->begin(), ids->end(), device) != ids->end()) return true;
    Tell(stderr, Tone::Error, Format(Tr("no program box '%s' is attached (attached: %s)"), {EscapedForDisplay(device), Listed(*ids)}),
         Tr("Run 'kalvi-cli boxes' to see the attached boxes and their IDs."));
    return false;
}

int RunBoxes(UsbSetup& usb, const SessionOptions& options, bool json, std::FILE* out) {
    const std::vector<std::string> ids = usb.BoxIds();
    struct Found {
        std::string version;
        bool opens = false;
        std::string problem;
    };
    std::vector<Found> found(ids.size());
    {
        // The block ends these sessions before any output is written.
        std::vector<std::unique_ptr<Session>> sessions = SessionsFor(usb, options, ids);
        SideBySide(sessions.size(), [&](std::size_t i) {
            Session& session = *sessions[i];
            found[i].opens = session.WaitForBox(kReadyTicks);
            if (!found[i].opens) {
                // Falls back to a generic sentence when the library names no open problem.
                found[i].problem = LastOpenProblem(usb.Library());
                if (found[i].problem.empty()) found[i].problem = Tr("it is attached but could not be opened");
                return;
            }
            // The version is read only when the box reaches its bootloader; otherwise it stays
            // empty and shows as null or "(none)".
            if (session.SelectAndWait(IDC_RADIO_BOX, 1, kReadyTicks)) found[i].version = session.Dialog().m_strBoxVersion;
            // Out of the bootloader that the probe called it into.
            session.Host().Click(IDC_RADIO_ESC);
        });
    }
    // A JSON run with no boxes still writes {"boxes": []} before the error on stderr.
    if (json) {
        using Json = nlohmann::ordered_json;
        Json boxes = Json::array();
        for (std::size_t i = 0; i < ids.size(); ++i)
            boxes.push_back({{"id", ids[i]},
                             {"firmware_version", found[i].version.empty() ? Json() : Json(found[i].version)},
                             {"opens", found[i].opens},
                             {"problem", found[i].opens ? Json() : Json(found[i].problem)}});
        WriteJson(out, Json{{"boxes", boxes}});
    } else {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::string version = found[i].version.empty() ? std::string(Tr("(none)")) : found[i].version;
            std::fprintf(out, "%s\n",
                         (found[i].opens ? Format(Tr("%s  firmware %s, can be opened"), {EscapedForDisplay(ids[i]), version})
                                         : Format(Tr("%s  cannot be opened: %s"), {EscapedForDisplay(ids[i]), found[i].problem}))
                             .c_str());
        }
    }
    // With no box, the list above is empty and the exit status is 1.
    if (ids.empty()) {
        Tell(stderr, Tone::Error, Format(Tr("no program box found (USB %s)"), {"10C4:EA61"}), HintText(Hint::NoBox, FrontEnd::CommandLine));
        return 1;
    }
    return 0;
}

int RunAll(UsbSetup& usb, const SessionOptions& options, const std::vector<std::string>& ids, const std::string& path,
           const AllRun& run, std::FILE* out) {
    // Read and judged once, before anything is written to any box: a file
    // that one box would refuse, every box refuses.
    std::string bytes, why;
    if (run.esc) {
        // The file check comes before the check for boxes, so a bad file is reported even when no
        // box is attached.
        if (!ReadWholeFile(path, &bytes, &why)) {
            Tell(stderr, Tone::Error, Tr("Read File Error!"), AsSentence(why));
            return 1;
        }
        UpdateFileJudgement judgement;
        if (const std::optional<EscRefusal> refusal = JudgeEscFile(bytes, &judgement, FrontEnd::CommandLine)) {
            Tell(stderr, Tone::Error, refusal->message, refusal->details);
            return 1;
        }
    } else {
        FlashImage image;
        PageFlags used;
        PrepareImage(image, used);
        std::optional<std::string> asRead;
        const HexReadResult read = ReadHexImageOnce(path, image, used, &asRead);
        // The bytes as read are kept even when parsing fails; every session later points at this
        // one buffer.
        if (asRead) bytes = std::move(*asRead);
        if (!read.ok) {
            Tell(stderr, Tone::Error, Tr("Error Getting Data From Hex File"),
                 HexFileFault(path, AsSentence(read.Describe()), FrontEnd::CommandLine));
            return 1;
        }
    }
    if (ids.empty()) {
        Tell(stderr, Tone::Error, Format(Tr("no program box found (USB %s)"), {"10C4:EA61"}), HintText(Hint::NoBox, FrontEnd::CommandLine));
        return 1;
    }

    // Zero columns makes the board print plain lines. The board is declared before the sessions so
    // that it outlives them, because each session keeps a pointer to it.
    ConsoleBoard board(stderr, run.plainProgress ? 0 : TerminalColumns(stderr), run.quiet);
    std::vector<std::unique_ptr<Session>> sessions = SessionsFor(usb, options, ids);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        sessions[i]->Host().SetQuiet(run.quiet);
        sessions[i]->Host().ShareConsole(&board, EscapedForDisplay(ids[i]));
        // Points into bytes, which is declared before the sessions and so outlives every one of
        // them.
        sessions[i]->Dialog().m_pFileAsRead = &bytes;
    }

    // Every box made ready at once: a silent one costs its own ticks only.
    std::vector<std::string> problem(ids.size());
    SideBySide(sessions.size(), [&](std::size_t i) {
        Session& session = *sessions[i];
        // problem[i] stays empty only for a box that is open and ready for the chosen target. It
        // is what decides which sessions go on to the update.
        if (!session.WaitForBox(kReadyTicks)) {
            problem[i] = Tr("it is attached but could not be opened");
        } else if (run.esc) {
            if (run.repair) session.Host().Click(IDC_CHK_REPAIR);
            if (!session.SelectAndWait(IDC_RADIO_ESC, 2, kReadyTicks)) problem[i] = Tr("the ESC is not answering");
        } else if (!session.SelectAndWait(IDC_RADIO_BOX, 1, kReadyTicks)) {
            problem[i] = Tr("the program box is not ready in its bootloader");
        }
        // Clears the messages left by the readiness probe, so the failure scan further down sees
        // only the update's own messages.
        session.Host().ClearMessages();
        session.Host().SetFileAnswer(path);
    });
    std::vector<Session*> ready;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (problem[i].empty()) ready.push_back(sessions[i].get());
    const std::vector<bool> finished =
        ready.empty() ? std::vector<bool>() : RunStoppableSideBySide(ready, run.esc ? kStopEsc : kStopBox);
    board.Finish();

    const char* success = run.esc ? N_("Update Successfull!") : N_("Successfully Loaded Image");
    const TextStyle style = StyleOf(stdout);
    int succeeded = 0;
    bool stopped = false, leftHalfWritten = false;
    // r counts only the sessions without a problem, which keeps finished[r] matched to the right
    // session within ready.
    for (std::size_t i = 0, r = 0; i < sessions.size(); ++i) {
        Session& session = *sessions[i];
        std::string text = problem[i];
        if (text.empty()) {
            const bool done = finished[r++];
            stopped = stopped || !done;
            // A box that was stopped while its writing flag was still set counts as left
            // half-written.
            leftHalfWritten = leftHalfWritten || (!done && session.Dialog().WritingFlag()->load() != 0);
            // A warning (the journal could not be written) is no failure.
            std::string failure;
            for (const auto& message : session.Host().Messages())
                if (failure.empty() && (message.flags & MB_ICONMASK) != MB_ICONWARNING) failure = message.text;
            if (!done) text = Tr("stopped");
            else if (session.Dialog().m_ctrlProcess.GetText() == Tr(success) && failure.empty()) text.clear();
            else text = failure.empty() ? std::string(Tr("failed")) : failure;
        }
        if (text.empty()) ++succeeded;
        // The failing step's first line: the whole message stood above.
        const std::string shown = text.empty() ? std::string(Tr(success)) : text.substr(0, text.find('\n'));
        Say(out, style, text.empty() ? Tone::Success : Tone::Error, EscapedForDisplay(ids[i]) + ": " + shown);
    }
    const std::string count = std::to_string(succeeded), all = std::to_string(sessions.size());
    Say(out, style, succeeded == static_cast<int>(sessions.size()) ? Tone::Success : Tone::Error,
        Format(run.esc ? Tr("%s of %s ESCs updated") : Tr("%s of %s program boxes updated"), {count, all}));
    // Once, after the summary that names the boxes it concerns.
    if (leftHalfWritten)
        Tell(stderr, Tone::Plain,
             HintText(run.esc ? Hint::EscInBootloader : Hint::BoxInBootloader, FrontEnd::CommandLine));
    // A stop takes precedence over the count: even when the other boxes succeeded, the exit status
    // is kExitStopped.
    if (stopped) return kExitStopped;
    return succeeded == static_cast<int>(sessions.size()) ? 0 : 1;
}

}  // namespace kalvi::cli
