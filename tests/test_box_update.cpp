// Flashing the program box from a HEX image through the UPDATE button.
#include <gtest/gtest.h>

#include <algorithm>

#include "rig.h"

namespace kalvi::test {
namespace {

using Bytes = std::vector<BYTE>;
// This is the second message shown after a step fails once the box has begun to be changed. The
// failures below that stop before that point show only their own message.
constexpr const char* kLoadFailed = "Failed to Load Image Properly\nPlease Check Settings and Try Again";

bool IsFrame(const Bytes& frame, std::initializer_list<BYTE> start) {
    // The test passes when the frame starts with the given bytes; the frame may be longer than
    // that prefix.
    return frame.size() >= start.size() && std::equal(start.begin(), start.end(), frame.begin());
}

// Commands that change the box's flash or its keys.
bool AnyFlashCommand(const std::vector<Bytes>& frames) {
    for (const Bytes& f : frames) {
        if (f.empty()) continue;
        // Frames are matched by first byte and exact length: 0x01 two bytes, 0x02 one, 0x03 258,
        // and 0x06 or 0x07 three. The 0x00 query and the 0x05 frame do not count.
        if ((f[0] == 0x01 && f.size() == 2) || (f[0] == 0x02 && f.size() == 1) || (f[0] == 0x03 && f.size() == 258) ||
            ((f[0] == 0x06 || f[0] == 0x07) && f.size() == 3))
            return true;
    }
    return false;
}

// A box ready in its bootloader and an image for it in pages 10, 11 and 124.
struct BoxRig : Rig {
    // Setup order matters: Init, then readiness, then the image, then clearing messages, writes
    // and the box log, so each test sees only what its update does.
    BoxRig() {
        Init();
        // Readiness is stored rather than asserted here, and the tests assert it themselves.
        ready = Ready(IDC_RADIO_BOX, 1);
        image = std::make_unique<TempFile>(HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 1, 1).Eof().text,
                                           ".hex");
        host.fileAnswer = image->path();
        host.ClearMessages();
        world.library.ClearWrites();
        world.box.ClearLog();
    }
    void Update() { host.Click(IDC_BTN_UPDATE); }
    bool Sent05Last() const {
        auto frames = Frames();
        // The check is true only if the very last frame sent is exactly {0x05}. An empty log gives
        // false.
        return !frames.empty() && frames.back() == Bytes{0x05};
    }
    bool ready = false;
    std::unique_ptr<TempFile> image;
};

TEST(BoxUpdate, WritesEveryPageWithDataAndTheSignature) {
    BoxRig rig;
    ASSERT_TRUE(rig.ready);
    // The expected flash starts as the box's current contents, so pages the image does not touch
    // must stay unchanged.
    FlashImage expected = rig.world.box.flash;
    for (int page : {10, 11, 124})
        for (int i = 0; i < 512; ++i)
            expected[static_cast<std::size_t>(page * 512 + i)] = static_cast<BYTE>(page * 31 + i * 7);
    // Bytes 507 to 509 of page 124 carry the device code and version given to Identity, here 0x86,
    // 1 and 1.
    expected[124 * 512 + 507] = 0x86;
    expected[124 * 512 + 508] = 1;
    expected[124 * 512 + 509] = 1;

    rig.Update();
    // The streamed text is evaluated only when the expectation fails, which is when a message
    // exists to index.
    EXPECT_TRUE(rig.host.Messages().empty()) << rig.host.Messages()[0].text;
    EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
    EXPECT_TRUE(rig.world.box.flash == expected);
    EXPECT_EQ(rig.world.box.PagesWritten(), (std::vector<int>{10, 11, 124}));
    EXPECT_FALSE(rig.world.box.KeysSet());
    EXPECT_EQ(rig.world.box.signature, VALIDATION_SIGNATURE);
    EXPECT_TRUE(rig.Sent05Last());
    // After a successful update the link state and version flag are reset, so the next poll reads
    // the box again.
    EXPECT_EQ(rig.dlg().m_nLinkState, 0);
    EXPECT_EQ(rig.dlg().m_bVersionShown, 0);
    for (int id : {IDC_BTN_UPDATE, IDC_RADIO_BOX, IDC_RADIO_ESC, IDC_CHK_REPAIR}) EXPECT_TRUE(rig.host.Control(id).enabled);
    ASSERT_EQ(rig.host.fileSpecs.size(), 1u);
    EXPECT_EQ(rig.host.fileSpecs[0].defaultExtension, "hex");
    EXPECT_EQ(rig.host.fileSpecs[0].filter, "Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|");
    // The box now runs the new firmware's version.
    rig.Tick();
    EXPECT_EQ(rig.host.Control(IDC_VERSION).text, "EE010100");
}

// Each case sets up a fault, then lists the exact messages expected and the state the simulated
// box must be left in.
struct FailureCase {
    const char* name;
    std::function<void(BoxRig&)> arrange;
    std::vector<std::string> messages;
    bool keysSet;
    bool signatureErased;
    std::vector<int> pagesWritten;
    bool sends05;
};

TEST(BoxUpdate, EachFailingStepShowsItsMessageAndLeavesTheBoxAsItWas) {
    // The refuse helper turns a frame predicate into a setup step that makes the box reject every
    // write matching it.
    auto refuse = [](std::function<bool(const Bytes&)> which) {
        return [which](BoxRig& rig) {
            rig.world.box.refuseWrite = [which](const BYTE* d, DWORD n) { return which(Bytes(d, d + n)); };
        };
    };
    // This counts 0x03 frames across the run. With two frames per 512-byte page, the third frame
    // is page 11's first, so page 10 alone is written.
    int halves = 0;
    const std::vector<FailureCase> cases = {
        {"unreadable file",
         [](BoxRig& rig) {
             // The file is static so it outlives the lambda and stays on disk when Update opens
             // it.
             static TempFile bad(":0214000001\n", ".hex");
             rig.host.fileAnswer = bad.path();
         },
         {"Error Getting Data From Hex File"}, false, false, {}, false},
        {"image for another chip",
         [](BoxRig& rig) {
             // The identity names device code 0x84 while the box is 0x86, so the image is refused
             // before anything is sent.
             static TempFile other(HexBuilder().Pages({10, 124}).Identity(124, 0x84, 1, 1).Eof().text, ".hex");
             rig.host.fileAnswer = other.path();
         },
         {"The device code in the hex file does not match the selected device!"}, false, false, {}, false},
        {"keys", refuse([](const Bytes& f) { return IsFrame(f, {0x06, 0xA5}); }),
         {"Error setting Flash key codes", kLoadFailed}, false, false, {}, true},
        {"signature page erase", refuse([](const Bytes& f) { return f == Bytes{0x02}; }),
         {"Error erasing Validation Signature page", kLoadFailed}, true, false, {}, true},
        {"page write", refuse([&halves](const Bytes& f) { return f[0] == 0x03 && ++halves == 3; }),
         {"Error Writing Page 11", kLoadFailed}, true, true, {10}, true},
        {"page CRC", [](BoxRig& rig) { rig.world.box.crcFaultPage = 11; },
         {"CRC Mismatch on Page 11", kLoadFailed}, true, true, {10, 11}, true},
        {"signature write", [](BoxRig& rig) { rig.world.box.expectedSignature ^= 0x0101; },
         {"Error writing Validation Signature", kLoadFailed}, true, true, {10, 11, 124}, true},
        {"signature comparison", [](BoxRig& rig) { rig.world.box.misreportSignature = 0x8000; },
         {"Validation Signature Mismatch", kLoadFailed}, true, false, {10, 11, 124}, true},
        {"signature refresh refused",
         [](BoxRig& rig) {
             // The 0x00 query is refused only once a page has been written, so the first query
             // succeeds and the one after writing fails.
             rig.world.box.refuseWrite = [&rig](const BYTE* d, DWORD n) {
                 return n == 1 && d[0] == 0x00 && !rig.world.box.PagesWritten().empty();
             };
         },
         {"Validation Signature Mismatch", kLoadFailed}, true, false, {10, 11, 124}, true},
        {"quiet after the last page",
         [](BoxRig& rig) {
             rig.world.box.refuseWrite = [&rig](const BYTE* d, DWORD n) {
                 // The 0x07 three-byte frame makes the bootloader go silent, and the box never
                 // refuses a write. Nothing answers after the last page, so the signature cannot
                 // be confirmed.
                 if (n == 3 && d[0] == 0x07) rig.world.box.bootloaderSilent = true;
                 return false;
             };
         },
         {"Validation Signature Mismatch", kLoadFailed}, true, true, {10, 11, 124}, true},
        {"clearing keys", refuse([](const Bytes& f) { return f == Bytes{0x06, 0x00, 0x00}; }),
         {"Error clearing Flash key codes", kLoadFailed}, true, false, {10, 11, 124}, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        BoxRig rig;
        ASSERT_TRUE(rig.ready);
        c.arrange(rig);
        rig.Update();
        EXPECT_EQ(rig.host.MessageTexts(), c.messages);
        EXPECT_EQ(rig.world.box.KeysSet(), c.keysSet);
        // A signature of 0xFFFF is taken as an erased signature page.
        EXPECT_EQ(rig.world.box.signature == 0xFFFF, c.signatureErased);
        EXPECT_EQ(rig.world.box.PagesWritten(), c.pagesWritten);
        EXPECT_EQ(rig.Sent05Last(), c.sends05);
        // When no 0x05 is expected the run stopped early, so the only frame sent is the 0x00
        // information query.
        if (!c.sends05) {
            EXPECT_FALSE(AnyFlashCommand(rig.Frames())) << "early stops write nothing";
            for (const Bytes& f : rig.Frames()) EXPECT_EQ(f, Bytes{0x00}) << "only the information query";
        }
        for (int id : {IDC_BTN_UPDATE, IDC_RADIO_BOX, IDC_RADIO_ESC, IDC_CHK_REPAIR})
            EXPECT_TRUE(rig.host.Control(id).enabled);
        EXPECT_EQ(rig.dlg().m_nLinkState, 0);
    }
}

TEST(BoxUpdate, PercentagesFollowThePagesWithData) {
    BoxRig rig;
    TempFile image(HexBuilder().Pages({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 124}).Identity(124, 0x86, 2, 0).Eof().text,
                   ".hex");
    rig.host.fileAnswer = image.path();
    std::vector<std::string> shown;
    rig.host.onPump = [&] { shown.push_back(rig.dlg().m_ctrlProcess.GetText()); };
    rig.Update();
    // The figures match page * 100 / 124, truncated. For example, page 16 gives 1600 / 124 = 12.9,
    // shown as 12%, and page 124 gives 100%.
    EXPECT_EQ(shown, (std::vector<std::string>{"8%", "8%", "9%", "10%", "11%", "12%", "12%", "13%", "14%", "15%", "16%",
                                               "100%"}));
    EXPECT_EQ(rig.world.box.PagesWritten(), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 124}));
}

TEST(BoxUpdate, VersionQuestions) {
    struct Case {
        BYTE imageMajor, imageMinor, boxMajor, boxMinor;
        const char* question;  // null: none asked
    } cases[] = {
        {0xFF, 0xFF, 1, 0,
         "It appears that the hex file you are trying to download does not have a valid version number.\nAre you sure "
         "you want to proceed?"},
        {1, 0, 1, 0, nullptr},
        {1, 2, 1, 10,
         "It appears that you are trying to update a newer version of the firmware with an older version.\nAre you sure "
         "you want to replace device firmware version 1.10 with 1.2?"},
        {0, 1, 0xFF, 0xFF, nullptr},
        {2, 0, 1, 10, nullptr},
    };
    for (const Case& c : cases) {
        for (int answer : {IDYES, IDNO}) {
            SCOPED_TRACE(std::to_string(c.imageMajor) + "." + std::to_string(c.imageMinor) + " answer " +
                         std::to_string(answer));
            sim::SimOptions options;
            options.boxVersionMajor = c.boxMajor;
            options.boxVersionMinor = c.boxMinor;
            BoxRig rig;
            rig.world.box.versionMajor = c.boxMajor;
            rig.world.box.versionMinor = c.boxMinor;
            // The box's version is changed after BoxRig's setup, so a poll is needed before the
            // dialog compares versions.
            rig.Tick();  // the poll reads the box's version afresh
            TempFile image(HexBuilder().Pages({10, 124}).Identity(124, 0x86, c.imageMajor, c.imageMinor).Eof().text,
                           ".hex");
            rig.host.fileAnswer = image.path();
            rig.host.yesNoAnswers = {answer};
            rig.host.ClearMessages();
            rig.world.library.ClearWrites();
            rig.Update();
            bool asked = c.question != nullptr;
            if (asked) {
                ASSERT_FALSE(rig.host.Messages().empty());
                EXPECT_EQ(rig.host.Messages()[0].text, c.question);
                EXPECT_EQ(rig.host.Messages()[0].flags, MB_YESNO);
            } else {
                EXPECT_TRUE(rig.host.Messages().empty());
            }
            // Pages are written unless a question was asked and answered No.
            bool written = !asked || answer == IDYES;
            EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText() == "Successfully Loaded Image", written);
            EXPECT_EQ(rig.world.box.PagesWritten().empty(), !written);
            EXPECT_TRUE(rig.Sent05Last()) << "0x05 ends the run also after a No";
        }
    }
}

TEST(BoxUpdate, CancellingTheFileDialogChangesNothing) {
    BoxRig rig;
    // An empty file answer acts as a cancelled dialog. Nothing is sent and no control is enabled
    // or disabled.
    rig.host.fileAnswer.reset();
    rig.host.ClearCalls();
    rig.Update();
    EXPECT_TRUE(rig.Frames().empty());
    for (const auto& call : rig.host.Calls()) EXPECT_EQ(call.rfind("EnableControl", 0), std::string::npos) << call;
    EXPECT_EQ(rig.dlg().m_nLinkState, 0);
}

TEST(BoxUpdate, UnpluggingInTheMiddleNamesThePageNotWritten) {
    BoxRig rig;
    // The box disappears once page 10 is written, so the error names page 11, the first page not
    // written.
    rig.world.box.unplugAfterPage = 10;
    rig.Update();
    EXPECT_EQ(rig.host.MessageTexts(), (std::vector<std::string>{"Error Writing Page 11", kLoadFailed}));
    EXPECT_EQ(rig.world.box.PagesWritten(), std::vector<int>{10});
    EXPECT_FALSE(rig.Sent05Last());
    // The lost box's handle is dropped and the dialog reports no connection.
    EXPECT_EQ(rig.dlg().m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 0);
}

TEST(BoxUpdate, ABoxPluggedBackInMidWriteIsNotTakenForTheOldOne) {
    BoxRig rig;
    rig.host.pumpAll = true;
    int newBox = -1;
    rig.world.box.unplugAfterPage = 10;
    // The unplug hook swaps in a new device with default settings, so a box is attached again
    // before the run ends.
    rig.world.box.unplug = [&] {
        rig.world.library.Unplug(rig.world.boxDevice);
        // Back at once, fresh from a reset: in its application, silent to
        // bootloader commands.
        sim::SimDeviceDesc desc;
        newBox = rig.world.library.Plug(desc);
    };
    rig.Update();
    EXPECT_EQ(rig.host.MessageTexts(), (std::vector<std::string>{"Error Writing Page 11", kLoadFailed}));
    EXPECT_EQ(rig.world.box.PagesWritten(), std::vector<int>{10});
    // The dialog is connected again, to the newly plugged box, but that box receives only the
    // closing 0x05.
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1);
    for (const auto& w : rig.world.library.Writes()) {
        if (w.device == newBox) {
            EXPECT_EQ(w.bytes, Bytes{0x05}) << "only the closing 0x05 reaches the new box";
        }
    }
}

// The box pulled and plugged back into the same port, as the dialog's
// nested loop would see it: a removal, then an arrival.
void Replug(Rig& rig, sim::SimProgramBox::Mode mode) {
    // The path and peer box are kept, so the replugged box is a new device at the same port, in
    // the mode given.
    const std::string path = rig.world.library.PathOf(rig.world.boxDevice);
    rig.world.library.Unplug(rig.world.boxDevice);
    sim::SimDeviceDesc desc;
    desc.path = path;
    desc.peer = &rig.world.box;
    rig.world.boxDevice = rig.world.library.Plug(desc);
    rig.world.box.SetMode(mode);
    rig.host.DeliverDeviceChanges();
}

TEST(BoxUpdate, ABoxReplacedBeforeTheWriteIsReadAfreshOrLeftAlone) {
    using Mode = sim::SimProgramBox::Mode;
    const std::string readError = "Error reading device bootloader version";
    struct Case {
        const char* name;
        bool duringQuestion;  // else during the file dialog
        std::function<void(BoxRig&)> change;
        std::vector<std::string> messages;  // after the question, if any
        bool written;
    };
    const std::vector<Case> cases = {
        {"pulled", false, [](BoxRig& r) {
             r.world.library.Unplug(r.world.boxDevice);
             r.host.DeliverDeviceChanges();
         },
         {readError}, false},
        {"plugged back in its application", false, [](BoxRig& r) { Replug(r, Mode::Application); }, {readError}, false},
        {"plugged back still in its bootloader", false, [](BoxRig& r) { Replug(r, Mode::Bootloader); }, {}, true},
        {"a 16 KB box in its place", false,
         [](BoxRig& r) {
             r.world.box.deviceCode = 0x81;
             Replug(r, Mode::Bootloader);
         },
         {"The device code in the hex file does not match the selected device!"}, false},
        {"the selected of two boxes pulled", false,
         [](BoxRig& r) {
             static sim::SimProgramBox other;
             sim::SimDeviceDesc desc;
             desc.peer = &other;
             r.world.library.Plug(desc);
             r.world.library.Unplug(r.world.boxDevice);
             r.host.DeliverDeviceChanges();
         },
         {readError}, false},
        {"plugged back in its application during the downgrade question", true,
         [](BoxRig& r) { Replug(r, Mode::Application); }, {readError}, false},
        {"plugged back in its bootloader during the downgrade question", true,
         [](BoxRig& r) { Replug(r, Mode::Bootloader); }, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxRig rig;
        ASSERT_TRUE(rig.ready);
        // With the box at version 2, the image's 1.1 causes the downgrade question. The change is
        // made while that Yes/No message is showing.
        if (c.duringQuestion) {
            rig.world.box.versionMajor = 2;
            rig.Tick();
            rig.host.onMessage = [&](const sim::ShownMessage& m) {
                if ((m.flags & MB_TYPEMASK) == MB_YESNO) c.change(rig);
            };
        } else {
            rig.host.onFileDialog = [&] { c.change(rig); };
        }
        rig.host.ClearMessages();
        rig.world.library.ClearWrites();
        rig.world.box.ClearLog();
        rig.Update();
        std::vector<std::string> messages = rig.host.MessageTexts();
        if (c.duringQuestion) {
            ASSERT_FALSE(messages.empty());
            // The downgrade question itself is dropped, so the list compares only what follows it.
            messages.erase(messages.begin());
        }
        EXPECT_EQ(messages, c.messages);
        if (c.written) {
            EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
            EXPECT_EQ(rig.world.box.PagesWritten(), (std::vector<int>{10, 11, 124}));
            EXPECT_EQ(rig.world.box.signature, VALIDATION_SIGNATURE);
        } else {
            EXPECT_FALSE(AnyFlashCommand(rig.Frames())) << "nothing may be written";
            EXPECT_TRUE(rig.world.box.PagesWritten().empty());
            EXPECT_NE(rig.dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
        }
    }
}

TEST(BoxUpdate, AnImageReachingPastItsChipIsRefusedWithNothingWritten) {
    // Data in pages 10-62, but the identification block names a 16 KB chip
    // whose last page is 29: 33 pages would silently be dropped.
    sim::SimOptions options;
    options.deviceCode = 0x81;
    Rig rig(options);
    rig.Init();
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    TempFile image(HexBuilder().Pages({10, 30, 62}).Identity(62, 0x81, 1, 1).Eof().text, ".hex");
    rig.host.fileAnswer = image.path();
    rig.host.ClearMessages();
    rig.world.library.ClearWrites();
    rig.host.Click(IDC_BTN_UPDATE);
    EXPECT_EQ(rig.host.MessageTexts(),
              std::vector<std::string>{IdentificationMessage(ImageChipMismatch)});
    EXPECT_FALSE(AnyFlashCommand(rig.Frames()));
    EXPECT_TRUE(rig.world.box.PagesWritten().empty());
}

TEST(BoxUpdate, TicksDuringTheWriteLeaveTheBoxAlone) {
    BoxRig rig;
    // The poll timer fires at each pump during the write. The test checks that no six-byte probe
    // frame goes out while the update runs.
    rig.host.onPump = [&] { rig.dlg().OnTimer(POLL_TIMER_ID); };
    rig.Update();
    EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
    for (const auto& frame : rig.Frames()) EXPECT_NE(frame.size(), 6u) << "no probe frame during the update";
}

TEST(BoxUpdate, ClosingDuringTheWriteWaitsForItsEnd) {
    BoxRig rig;
    bool destroyedInside = false;
    // Close is clicked at every pump. The window must not be destroyed until the run has finished,
    // with the signature written and the keys cleared.
    rig.host.onPump = [&] {
        rig.host.Click(IDC_BTN_CLOSE);
        destroyedInside = destroyedInside || rig.host.Destroyed();
    };
    rig.Update();
    EXPECT_FALSE(destroyedInside);
    EXPECT_TRUE(rig.host.Destroyed());
    EXPECT_EQ(rig.world.box.signature, VALIDATION_SIGNATURE);
    EXPECT_FALSE(rig.world.box.KeysSet());
}

TEST(BoxUpdate, ASilentBootloaderIsNotWritten) {
    // Silent from the start: it never tells who it is, so nothing is sent
    // after the information query.
    BoxRig rig;
    rig.world.box.bootloaderSilent = true;
    rig.Update();
    EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{"Error reading device bootloader version"});
    EXPECT_EQ(rig.Frames(), std::vector<Bytes>{{0x00}});
    // Silent once the flash keys arrive: the first page fails its CRC.
    BoxRig late;
    // This box answers until the flash keys arrive, then goes silent, so the first page's CRC
    // check fails.
    late.world.box.silentOnUpdate = true;
    late.Update();
    EXPECT_EQ(late.host.MessageTexts(), (std::vector<std::string>{"CRC Mismatch on Page 10", kLoadFailed}));
}

// Another box plugged in during the run leaves it alone: the box being
// written keeps its handle to the end, and stays the open one.
TEST(BoxUpdate, AnotherBoxArrivingDuringTheWriteLeavesTheRunAlone) {
    BoxRig rig;
    rig.host.pumpAll = true;
    sim::SimProgramBox other;
    int otherDevice = -1;
    rig.host.onPump = [&] {
        // The hook acts only at the first pump, claiming the box being written and plugging in one
        // other box.
        if (otherDevice >= 0) return;
        // The box being written is claimed: a second open of it fails, as
        // a busy device's does, and discovery would take the other.
        rig.world.library.Desc(rig.world.boxDevice).failOpen = true;
        sim::SimDeviceDesc desc;
        desc.peer = &other;
        otherDevice = rig.world.library.Plug(desc);
    };
    rig.Update();
    EXPECT_TRUE(rig.host.Messages().empty()) << rig.host.MessageTexts().front();
    EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
    EXPECT_EQ(rig.world.box.PagesWritten(), (std::vector<int>{10, 11, 124}));
    for (const auto& w : rig.world.library.Writes()) EXPECT_NE(w.device, otherDevice);
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1);
    EXPECT_FALSE(rig.world.library.IsOpen(otherDevice));
}

// On a busy computer the thread that waits for a reply can be kept off the
// processor past the end of its wait. A reply that arrived in time counts.
TEST(BoxUpdate, RepliesThatCameInTimeCountOnABusyComputer) {
    for (std::uint32_t every : {3u, 7u, 13u}) {
        SCOPED_TRACE(every);
        BoxRig rig;
        // Replies take 10 units, and every Nth wait wakes 120 units late. Each case must still
        // finish with no message and every page written.
        rig.world.library.SetReplyLatency(10);
        rig.clock.SetLateWakes(every, 120);
        rig.Update();
        EXPECT_TRUE(rig.host.Messages().empty()) << rig.host.MessageTexts().front();
        EXPECT_EQ(rig.world.box.PagesWritten(), (std::vector<int>{10, 11, 124}));
        EXPECT_EQ(rig.world.box.signature, VALIDATION_SIGNATURE);
    }
}

TEST(BoxUpdate, AnEscUpdateFileIsNamedForWhatItIs) {
    BoxRig rig;
    // The file is valid Intel HEX with a .qx extension. It is refused as unreadable, and the
    // details name it as an ESC update file.
    TempFile qx(":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", ".qx");
    rig.host.fileAnswer = qx.path();
    rig.Update();
    ASSERT_EQ(rig.host.Messages().size(), 1u);
    EXPECT_EQ(rig.host.Messages()[0].text, "Error Getting Data From Hex File");
    EXPECT_NE(rig.host.Messages()[0].details.find("This is an ESC update file (.qx)"), std::string::npos)
        << rig.host.Messages()[0].details;
    EXPECT_FALSE(AnyFlashCommand(rig.Frames()));
}

}  // namespace
}  // namespace kalvi::test
