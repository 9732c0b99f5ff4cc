// The simulated box, ESC and library hold the program to what real ones
// would accept: their CRC, page limits, refusals, restarts, enumeration,
// notifications and reply latency.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "rig.h"
#include "sim/sim_crc.h"

namespace kalvi::test {
namespace {

using Bytes = std::vector<BYTE>;
using Mode = sim::SimProgramBox::Mode;

// Sent first in each raw exchange, before the keys; its reply is never checked.
const Bytes kProbe = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x15};
// The keys frame is 0x06 followed by the two keys the link tests also use.
const Bytes kKeys = {0x06, 0xA5, 0xF1};
const Bytes kErase = {0x02};

// Counts the devices and opens the first, straight through the library.
UsbHandle OpenFirst(sim::SimUsbLibrary& library) {
    // Open takes an index from the last count, so GetNumDevices has to come first.
    DWORD count = 0;
    UsbHandle handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(library.GetNumDevices(&count), USB_SUCCESS);
    EXPECT_EQ(library.Open(0, &handle), USB_SUCCESS);
    return handle;
}

// Writes a frame and takes whatever it answered, without the program's
// bootloader code in between.
Bytes Exchange(sim::SimUsbLibrary& library, UsbHandle handle, const Bytes& frame) {
    // Only what is queued right after the write is read, so under SimOptions::latencyMs a reply
    // still on its way comes back empty.
    DWORD written = 0, waiting = 0, status = 0, got = 0;
    EXPECT_EQ(library.Write(handle, frame.data(), static_cast<DWORD>(frame.size()), &written), USB_SUCCESS);
    EXPECT_EQ(library.CheckRXQueue(handle, &waiting, &status), USB_SUCCESS);
    Bytes reply(waiting);
    // When nothing is queued, no zero-count Read is made.
    if (waiting > 0) {
        EXPECT_EQ(library.Read(handle, reply.data(), waiting, &got), USB_SUCCESS);
    }
    return reply;
}

// Members are built in declaration order, so the clock exists before world takes it, and the
// library exists before OpenFirst opens its first device.
struct RawBox {
    explicit RawBox(sim::SimOptions options = {}) : world(options, clock), handle(OpenFirst(world.library)) {}
    Bytes Send(const Bytes& frame) { return Exchange(world.library, handle, frame); }
    sim::VirtualClock clock;
    sim::SimWorld world;
    UsbHandle handle;
};

// Keeps every posted change in order, so tests can check removal before arrival.
struct Recorder : DeviceChangeSink {
    std::vector<DeviceChange> changes;
    void PostDeviceChange(const DeviceChange& change) override { changes.push_back(change); }
};

// Answers every write with one byte and counts its power-ups.
struct EchoPeer : sim::SimPeer {
    // Lets a test see that Plug and each Replug power the peer up once.
    int plugs = 0;
    bool OnWrite(const BYTE*, DWORD, std::vector<BYTE>* reply) override {
        reply->push_back(0x42);
        return true;
    }
    void OnPlug() override { ++plugs; }
};

// The peer defaults to null for devices that are only counted and enumerated.
sim::SimDeviceDesc Device(const char* vid, const char* pid, sim::SimPeer* peer = nullptr) {
    sim::SimDeviceDesc d;
    d.vid = vid;
    d.pid = pid;
    d.peer = peer;
    return d;
}

std::optional<std::string> PathAt(sim::SimUsbLibrary& library, DWORD index) {
    char buffer[DEVICE_STRING_SIZE] = {};
    // A failing index gives nullopt rather than a string, so a pulled or newly plugged device can
    // be told apart from a path.
    if (library.GetDeviceString(index, buffer, DEVICE_STRING_PATH) != USB_SUCCESS) return std::nullopt;
    return std::string(buffer);
}

TEST(SimCrc, GivesTheKermitCheckValue) {
    const char* check = "123456789";
    // 0x2189 is the standard CRC-16/KERMIT check value for the nine ASCII digits, and no bytes at
    // all give 0.
    EXPECT_EQ(sim::KermitCrc(reinterpret_cast<const BYTE*>(check), std::strlen(check)), 0x2189);
    EXPECT_EQ(sim::KermitCrc(nullptr, 0), 0x0000);
}

TEST(SimBox, PageSelectStopsAtTheChipsSignaturePage) {
    struct Case {
        BYTE deviceCode;
        int page;
        bool allowed;
    } cases[] = {
        {0x86, 9, false},  {0x86, 10, true},  {0x86, 124, true}, {0x86, 125, false}, {0x86, 255, false},
        {0x84, 125, false}, {0x81, 29, true}, {0x82, 30, false}, {0x83, 62, true},   {0x85, 63, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("device code " + std::to_string(c.deviceCode) + " page " + std::to_string(c.page));
        sim::SimOptions options;
        options.deviceCode = c.deviceCode;
        RawBox box(options);
        box.Send(kProbe);
        // Page 10 is selected first and accepted, so the erase below shows whether a refused
        // select also dropped it.
        ASSERT_EQ(box.Send(kKeys), Bytes{0x00});
        ASSERT_EQ(box.Send({0x01, 10}), Bytes{0x00});
        EXPECT_EQ(box.Send({0x01, static_cast<BYTE>(c.page)}), Bytes{static_cast<BYTE>(c.allowed ? 0x00 : 0x01)});
        // A refusal also drops the page selected before it.
        EXPECT_EQ(box.Send(kErase), Bytes{static_cast<BYTE>(c.allowed ? 0x00 : 0x01)});
        // For code 0x86, pages 10 to 124 pass: page 9 and page 125 leave nothing erased, while
        // page 124 is erased alone.
        EXPECT_EQ(box.world.box.PagesErased(), c.allowed ? std::vector<int>{c.page} : std::vector<int>{});
    }
}

TEST(SimBox, MalformedFramesAreRefusedAndChangeNothing) {
    // Builds a frame of the given length from its head padded with zeros, giving the 257- and
    // 259-byte half pages on either side of the 258 a half needs.
    auto frame = [](std::initializer_list<BYTE> head, std::size_t length) {
        Bytes f(head);
        f.resize(length, 0x00);
        return f;
    };
    struct Case {
        const char* name;
        Bytes frame;
        Bytes reply;
    } cases[] = {
        {"information with a byte too many", {0x00, 0x00}, {0x01}},
        {"page select without its page", {0x01}, {0x01}},
        {"page select with a byte too many", {0x01, 0x0B, 0x00}, {0x01}},
        {"erase with a page", {0x02, 0x0B}, {0x01}},
        {"half page one byte short", frame({0x03, 0x00}, 257), {0x01, 0x01}},
        {"half page one byte long", frame({0x03, 0x00}, 259), {0x01, 0x01}},
        {"keys with one key", {0x06, 0x00}, {0x01}},
        {"keys with a byte too many", {0x06, 0x00, 0x00, 0x00}, {0x01}},
        {"signature one byte short", {0x07, 0xAA}, {0x01}},
        {"signature with a byte too many", {0x07, 0xAA, 0x55, 0x00}, {0x01}},
        {"unknown command", {0x42}, {0x01}},
        {"version query with a byte too many", {0xD9, 0x00}, {0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawBox box;
        box.Send(kProbe);
        ASSERT_EQ(box.Send(kKeys), Bytes{0x00});
        ASSERT_EQ(box.Send({0x01, 11}), Bytes{0x00});
        // Flash and signature are snapshot after page 11 was selected. A refused frame must leave
        // them, the keys, the mode and the erased pages as they were.
        const FlashImage flash = box.world.box.flash;
        const std::uint16_t signature = box.world.box.signature;
        // Half-page refusals answer with two bytes; every other refusal answers with one.
        EXPECT_EQ(box.Send(c.frame), c.reply);
        EXPECT_TRUE(box.world.box.KeysSet());
        EXPECT_EQ(box.world.box.GetMode(), Mode::Bootloader);
        EXPECT_EQ(box.world.box.signature, signature);
        EXPECT_TRUE(box.world.box.flash == flash);
        EXPECT_TRUE(box.world.box.PagesErased().empty());
    }
}

TEST(SimBox, ARestartComesUpWhereTheSignatureLeftIt) {
    struct Case {
        const char* name;
        int crcFaultPage;
        Mode after;
    } cases[] = {
        {"after a full update", -1, Mode::Application},
        {"after an update that failed at a page", 11, Mode::Bootloader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Init();
        ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
        TempFile image(HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 1, 1).Eof().text, ".hex");
        rig.host.fileAnswer = image.path();
        // With -1 no page faults. With 11 the box fails the CRC of that page, and the restart then
        // comes up in the bootloader.
        rig.world.box.crcFaultPage = c.crcFaultPage;
        rig.host.Click(IDC_BTN_UPDATE);
        const FlashImage flash = rig.world.box.flash;
        ASSERT_EQ(rig.world.box.KeysSet(), c.after == Mode::Bootloader) << "a failed update leaves the keys set";

        // Replug is the power cycle; the mode, keys and flash are checked against what the update
        // left.
        rig.world.library.Replug(rig.world.boxDevice);
        EXPECT_EQ(rig.world.box.GetMode(), c.after);
        EXPECT_FALSE(rig.world.box.KeysSet());
        EXPECT_TRUE(rig.world.box.flash == flash) << "flash outlives the power";
        if (c.after == Mode::Bootloader) {
            // The page selected before the restart is gone with the keys.
            const UsbHandle h = OpenFirst(rig.world.library);
            EXPECT_EQ(Exchange(rig.world.library, h, kKeys), Bytes{0x00});
            EXPECT_EQ(Exchange(rig.world.library, h, kErase), Bytes{0x01});
        }
    }
}

TEST(SimUsbLibrary, ReplugPostsRemovalThenArrivalAndKillsTheHandle) {
    sim::VirtualClock clock;
    sim::SimUsbLibrary library(clock);
    Recorder recorder;
    library.SetDeviceChangeSink(&recorder);
    EchoPeer peer;
    // Plug powers the peer up once. The path is taken now to compare with the notifications and
    // with the path after the replug.
    const int id = library.Plug(Device("10C4", "EA61", &peer));
    const std::string path = library.PathOf(id);
    EXPECT_EQ(peer.plugs, 1);

    DWORD count = 0, written = 0, waiting = 0, status = 0;
    UsbHandle before = INVALID_HANDLE_VALUE;
    ASSERT_EQ(library.GetNumDevices(&count), USB_SUCCESS);
    ASSERT_EQ(library.Open(0, &before), USB_SUCCESS);
    const BYTE b = 0x00;
    // EchoPeer answers the one-byte write, which leaves one byte pending before the replug.
    ASSERT_EQ(library.Write(before, &b, 1, &written), USB_SUCCESS);
    ASSERT_EQ(library.Pending(id), 1u);

    recorder.changes.clear();
    library.Replug(id);
    EXPECT_EQ(peer.plugs, 2);
    ASSERT_EQ(recorder.changes.size(), 2u);
    EXPECT_EQ(recorder.changes[0].event, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(recorder.changes[1].event, DBT_DEVICEARRIVAL);
    // Both notifications name the same path, and the replug keeps that path.
    for (const DeviceChange& change : recorder.changes) EXPECT_EQ(change.name, path);
    EXPECT_EQ(library.PathOf(id), path);
    EXPECT_EQ(library.Pending(id), 0u) << "what it had to say went with the power";
    EXPECT_NE(library.Write(before, &b, 1, &written), USB_SUCCESS);
    EXPECT_NE(library.CheckRXQueue(before, &waiting, &status), USB_SUCCESS);
    UsbHandle after = INVALID_HANDLE_VALUE;
    EXPECT_NE(library.Open(0, &after), USB_SUCCESS) << "the count before the re-plug saw another attachment";
    ASSERT_EQ(library.GetNumDevices(&count), USB_SUCCESS);
    ASSERT_EQ(library.Open(0, &after), USB_SUCCESS);
    EXPECT_NE(after, before);
    EXPECT_EQ(library.Close(before), USB_SUCCESS) << "a dead handle can still be released";
    EXPECT_NE(library.Close(before), USB_SUCCESS);
    // Unsetting the sink leaves the library with no pointer to the recorder, which is destroyed
    // before it.
    library.SetDeviceChangeSink(nullptr);
}

TEST(SimUsbLibrary, IndexesHoldUntilTheNextCount) {
    sim::VirtualClock clock;
    sim::SimUsbLibrary library(clock);
    const int a = library.Plug(Device("10C4", "EA61"));
    const int b = library.Plug(Device("10C4", "EA61"));
    DWORD count = 0;
    UsbHandle h = INVALID_HANDLE_VALUE;
    ASSERT_EQ(library.GetNumDevices(&count), USB_SUCCESS);
    ASSERT_EQ(count, 2u);
    // Plugging c and pulling a after the count leaves the indexes from that count in place.
    const int c = library.Plug(Device("10C4", "EA61"));
    library.Unplug(a);
    EXPECT_EQ(PathAt(library, 0), std::nullopt) << "pulled since the count";
    EXPECT_NE(library.Open(0, &h), USB_SUCCESS);
    EXPECT_EQ(PathAt(library, 1), library.PathOf(b)) << "not renumbered";
    EXPECT_EQ(PathAt(library, 2), std::nullopt) << "plugged since the count";
    ASSERT_EQ(library.Open(1, &h), USB_SUCCESS);
    EXPECT_TRUE(library.IsOpen(b));

    // A new count renumbers: b moves to index 0 and c takes index 1.
    ASSERT_EQ(library.GetNumDevices(&count), USB_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(PathAt(library, 0), library.PathOf(b));
    EXPECT_EQ(PathAt(library, 1), library.PathOf(c));
}

TEST(SimUsbLibrary, FailingCountOrDeviceStringFindsNoBox) {
    struct Case {
        const char* name;
        void (sim::SimUsbLibrary::*fail)(bool);
    } cases[] = {
        {"count", &sim::SimUsbLibrary::SetFailCount},
        {"device string", &sim::SimUsbLibrary::SetFailDeviceString},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Were the box reached at all, opening it would complain.
        rig.world.library.Desc(rig.world.boxDevice).openProblem = "cannot be opened";
        (rig.world.library.*c.fail)(true);
        rig.Init();
        EXPECT_EQ(rig.dlg().m_bUsbConnected, 0);
        EXPECT_FALSE(rig.world.library.IsOpen(rig.world.boxDevice));
        // With no message shown, the open that would report openProblem was never reached.
        EXPECT_TRUE(rig.host.Messages().empty());
    }
}

TEST(SimUsbLibrary, OnlyTheBoxVendorsDevicesPostArrivalsAndRemovals) {
    struct Case {
        const char* vid;
        const char* pid;
        bool posts;
    } cases[] = {
        {"10C4", "EA61", true},  {"10c4", "ea61", true},  {"10C4", "8A31", true},
        {"046D", "C077", false}, {"0781", "5567", false}, {"10C5", "EA61", false},
        // The maker's USB-serial bridges are never a box.
        {"10C4", "EA60", false}, {"10c4", "ea70", false}, {"10C4", "EA71", false},
    };
    // Vendor and product match in either letter case. The bridges share vendor 10C4 but are
    // filtered out by product, while EA61 and 8A31 post.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vid) + ":" + c.pid);
        sim::VirtualClock clock;
        sim::SimUsbLibrary library(clock);
        Recorder recorder;
        library.SetDeviceChangeSink(&recorder);
        const int id = library.Plug(Device(c.vid, c.pid));
        DWORD count = 0;
        ASSERT_EQ(library.GetNumDevices(&count), USB_SUCCESS);
        EXPECT_EQ(count, 1u) << "counted whatever its vendor";
        EXPECT_EQ(PathAt(library, 0), library.PathOf(id));
        library.Unplug(id);
        // The sink is unset only after the unplug, so both posts have already been made before the
        // checks.
        library.SetDeviceChangeSink(nullptr);
        if (!c.posts) {
            EXPECT_TRUE(recorder.changes.empty());
            continue;
        }
        ASSERT_EQ(recorder.changes.size(), 2u);
        EXPECT_EQ(recorder.changes[0].event, DBT_DEVICEARRIVAL);
        EXPECT_EQ(recorder.changes[1].event, DBT_DEVICEREMOVECOMPLETE);
        for (const DeviceChange& change : recorder.changes) {
            EXPECT_EQ(change.classGuid, PROGRAM_BOX_INTERFACE_CLASS);
            EXPECT_EQ(change.devicetype, DBT_DEVTYP_DEVICEINTERFACE);
            EXPECT_EQ(change.name, library.PathOf(id));
        }
    }
}

TEST(SimEsc, AcknowledgesOnlyRecordsWhoseChecksumHolds) {
    struct Case {
        const char* name;
        Bytes record;
        bool acknowledged;
        sim::SimEsc::Mode after;
    } cases[] = {
        {"data record", {0x3A, 0x02, 0x12, 0x34, 0x00, 0xAB, 0xCD, 0x40}, true, sim::SimEsc::Mode::Receiving},
        {"checksum one off", {0x3A, 0x02, 0x12, 0x34, 0x00, 0xAB, 0xCD, 0x41}, false, sim::SimEsc::Mode::Receiving},
        {"a data byte damaged", {0x3A, 0x02, 0x12, 0x34, 0x00, 0xAB, 0xCC, 0x40}, false, sim::SimEsc::Mode::Receiving},
        {"end record", {0x3A, 0x00, 0x00, 0x00, 0x01, 0xFF}, true, sim::SimEsc::Mode::Application},
        {"damaged end record", {0x3A, 0x00, 0x00, 0x00, 0x01, 0xFE}, false, sim::SimEsc::Mode::Receiving},
    };
    // Checksum example: 02 + 12 + 34 + 00 + AB + CD = 0x1C0, whose low byte is 0xC0, and 0x100 −
    // 0xC0 = 0x40, the byte that makes the data record hold; the end record's 00 + 00 + 00 + 01
    // needs 0xFF.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimEsc esc;
        Bytes reply;
        // Three bytes come before any record. Their answer is checked and cleared, so only the
        // record's acknowledgement remains in the reply.
        for (BYTE b : {0xD6, 0x39, 0x31}) ASSERT_TRUE(esc.OnByte(b, &reply));
        ASSERT_EQ(reply, (Bytes{0xD7, 0x61, 0x01}));
        reply.clear();
        for (BYTE b : c.record) ASSERT_TRUE(esc.OnByte(b, &reply));
        // An acknowledgement is the single byte 0x01; a bad checksum gets no reply and stores
        // nothing.
        EXPECT_EQ(reply, c.acknowledged ? Bytes{0x01} : Bytes{});
        EXPECT_EQ(esc.Received(), c.acknowledged ? std::vector<Bytes>{c.record} : std::vector<Bytes>{});
        // Among these cases, only an acknowledged end record moves the ESC to Application.
        EXPECT_EQ(esc.GetMode(), c.after);
    }
}

TEST(SimFaults, BoxPageFaultsOnlyForPagesAnUpdateCanWrite) {
    struct Case {
        const char* fault;
        bool valid;
    } cases[] = {
        {"box-crc:10", true},   {"box-crc:124", true},     {"box-crc:125", false},
        {"box-unplug:9", false}, {"box-unplug:124", true}, {"box-unplug:125", false},
    };
    // Here the accepted pages run from 10 to 124, the same bounds the 0x86 box allows a select;
    // box-crc:125, box-unplug:9 and box-unplug:125 are rejected.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(sim::ValidateSimFault(c.fault, &error), c.valid) << c.fault;
    }
}

TEST(SimLatency, RepliesArriveThatLongAfterTheirFrame) {
    sim::SimOptions options;
    options.latencyMs = 20;
    RawBox box(options);
    // A version query, whose four-byte reply appears only once the latency has run.
    const BYTE query = 0xD9;
    DWORD written = 0, waiting = 0, status = 0;
    ASSERT_EQ(box.world.library.Write(box.handle, &query, 1, &written), USB_SUCCESS);
    // At 19 ms nothing is queued; one more millisecond makes exactly 20, and the whole reply is
    // there.
    box.clock.Advance(19);
    ASSERT_EQ(box.world.library.CheckRXQueue(box.handle, &waiting, &status), USB_SUCCESS);
    EXPECT_EQ(waiting, 0u);
    box.clock.Advance(1);
    ASSERT_EQ(box.world.library.CheckRXQueue(box.handle, &waiting, &status), USB_SUCCESS);
    EXPECT_EQ(waiting, 4u);
}

TEST(SimLatency, ParsesWholeMillisecondsUpToOneSecond) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> ms;
    } cases[] = {
        {"0", 0u},        {"20", 20u},          {"1000", 1000u},      {"010", 10u},         {"1001", std::nullopt},
        {"", std::nullopt}, {"-1", std::nullopt}, {"+5", std::nullopt}, {"0x10", std::nullopt}, {"5 ", std::nullopt},
        {"4294967316", std::nullopt},
    };
    // Only plain decimal digits from 0 to 1000 pass, with leading zeros allowed. Signs, hex, a
    // trailing space and the empty string fail, and 4294967316, which is 2^32 + 20, fails rather
    // than wrapping to 20.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset 12345 matters only on failure, where ms is not compared.
        std::uint32_t ms = 12345;
        const bool ok = sim::ParseSimLatency(c.text, &ms);
        EXPECT_EQ(ok ? std::optional<std::uint32_t>(ms) : std::nullopt, c.ms);
    }
}

TEST(SimLatency, FullUpdatesStayByteExact) {
    // Records of a .qx file with their checksums, and the bytes the ESC
    // must take from them.
    std::string qx;
    Bytes expectedRecords;
    // Twelve records of 16 bytes sit at addresses 0, 16, … 176. Byte i of record r holds r × 13 +
    // i × 5, so record 1 starts 13, 18, 23.
    for (unsigned r = 0; r < 12; ++r) {
        Bytes data(16);
        for (unsigned i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(r * 13 + i * 5);
        HexBuilder line;
        line.Record(0, r * 16, data);
        qx += line.text;
    }
    // The end record's bytes also go into expectedRecords by the loop below.
    qx += ":00000001FF\n";
    // Each line becomes 0x3A for its colon followed by its hex pairs as bytes. The test i + 1 <
    // end stops before the newline, so the expected records are the text in binary.
    for (std::size_t at = 0; at < qx.size();) {
        const std::size_t end = qx.find('\n', at);
        expectedRecords.push_back(0x3A);
        for (std::size_t i = at + 1; i + 1 < end; i += 2)
            expectedRecords.push_back(static_cast<BYTE>(std::stoi(qx.substr(i, 2), nullptr, 16)));
        at = end + 1;
    }
    TempFile updateFile(qx, ".qx");
    TempFile image(HexBuilder().Pages({10, 11, 124}, 3).Identity(124, 0x86, 1, 1).Eof().text, ".hex");

    // Latencies of 1, 3 and 20 ms each run a whole box update and a whole ESC update in fresh
    // rigs.
    for (std::uint32_t latency : {1u, 3u, 20u}) {
        SCOPED_TRACE("latency " + std::to_string(latency) + " ms");
        sim::SimOptions options;
        options.latencyMs = latency;
        {
            Rig rig(options);
            FlashImage expected = rig.world.box.flash;
            // In the image, byte i of pages 10, 11 and 124 is page × 31 + i × 7 + 3; for example,
            // page 10 byte 0 is 313, which is 0x39 as a BYTE. Bytes 507 to 509 of page 124 then
            // take the identity values.
            for (int page : {10, 11, 124})
                for (int i = 0; i < 512; ++i)
                    expected[static_cast<std::size_t>(page * 512 + i)] = static_cast<BYTE>(page * 31 + i * 7 + 3);
            expected[124 * 512 + 507] = 0x86;
            expected[124 * 512 + 508] = 1;
            expected[124 * 512 + 509] = 1;
            rig.Init();
            ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
            rig.host.fileAnswer = image.path();
            rig.host.Click(IDC_BTN_UPDATE);
            // No message boxes at all: a reply that arrives late must not be read as a failure.
            EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{});
            EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
            EXPECT_TRUE(rig.world.box.flash == expected);
        }
        {
            Rig rig(options);
            rig.Init();
            ASSERT_TRUE(rig.Ready(IDC_RADIO_ESC, 2));
            // Messages from Ready are cleared, so only the update's own messages count.
            rig.host.ClearMessages();
            rig.host.fileAnswer = updateFile.path();
            rig.host.Click(IDC_BTN_UPDATE);
            EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{});
            EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Update Successfull!");
            Bytes received;
            for (const Bytes& record : rig.world.esc.Received()) received.insert(received.end(), record.begin(), record.end());
            // The ESC must have received every record, in order, byte for byte.
            EXPECT_EQ(received, expectedRecords);
        }
    }
}

}  // namespace
}  // namespace kalvi::test
