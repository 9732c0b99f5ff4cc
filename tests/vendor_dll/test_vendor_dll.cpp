// The Windows USB layer against libraries with the vendor library's
// ordinals, found beside this program as the real one would be: the
// simulated SiUSBXp.dll with the controller on top, and a fake that hands
// out handles and strings as a real library may.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/kalvi_dialog.h"
#include "platform/vendor_dll/vendor_dll_library.h"
#include "rig.h"
#include "usb/layer_facts.h"
#include "usb/open_problem.h"
#include "windows_side.h"

namespace kalvi::test {
namespace {

constexpr wchar_t kSimulated[] = L"SiUSBXp.dll";
constexpr wchar_t kFake[] = L"kalvi_fake_usbxp.dll";

std::unique_ptr<VendorUsbLibrary> Library(const std::wstring& fileName) {
    VendorDllOptions options;
    options.fileName = fileName;
    return CreateVendorDllLibrary(options);
}

std::string DeviceString(VendorUsbLibrary& usb, DWORD index, DWORD option) {
    char buffer[DEVICE_STRING_SIZE];
    return usb.GetDeviceString(index, buffer, option) == USB_SUCCESS ? buffer : "(failed)";
}

// The controller on a windowless host over a library. The simulated
// library replies on the real clock, so the poll is ticked at once and
// its own waits take the time they need.
struct DllRig {
    explicit DllRig(const std::wstring& fileName) : library(Library(fileName)) {
        library->SetDeviceChangeSink(&host);
        dialog = std::make_unique<CKalviforQXupdateonlyDlg>(host, *library, ticks);
        host.Attach(dialog.get());
    }
    ~DllRig() { library->SetDeviceChangeSink(nullptr); }

    void Init() {
        dialog->OnInitDialog();
        host.DeliverDeviceChanges();
    }
    void Tick() {
        host.DeliverDeviceChanges();
        dialog->OnTimer(POLL_TIMER_ID);
    }
    bool Ready(int radio, int state) {
        host.Click(radio);
        for (int i = 0; i < 5; ++i) {
            Tick();
            if (dialog->m_nLinkState == state) return true;
        }
        return false;
    }
    bool Shows(int shown, int hidden) { return host.Control(shown).visible && !host.Control(hidden).visible; }

    SteadyTickSource ticks;
    ScriptedHost host;
    std::unique_ptr<VendorUsbLibrary> library;
    std::unique_ptr<CKalviforQXupdateonlyDlg> dialog;
};

TEST(VendorDll, FindsTheSimulatedBoxWithOneHandlePerDevice) {
    SimWordsVariable words("");
    auto usb = Library(kSimulated);
    DWORD count = 0;
    ASSERT_EQ(usb->GetNumDevices(&count), USB_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(DeviceString(*usb, 0, DEVICE_STRING_VID), "10C4");
    EXPECT_EQ(DeviceString(*usb, 0, DEVICE_STRING_PID), "EA61");
    EXPECT_NE(DeviceString(*usb, 0, DEVICE_STRING_PATH), "");
    EXPECT_EQ(DeviceString(*usb, 1, DEVICE_STRING_VID), "(failed)");
    EXPECT_EQ(LastOpenProblem(*usb), "");

    UsbHandle handle = INVALID_HANDLE_VALUE, again = INVALID_HANDLE_VALUE;
    ASSERT_EQ(usb->Open(0, &handle), USB_SUCCESS);
    ASSERT_EQ(usb->Open(0, &again), USB_SUCCESS);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(again, handle);
    // The box answers its version query through the handle.
    const BYTE query = CMD_BOX_VERSION;
    BYTE reply[BOX_VERSION_LENGTH] = {};
    DWORD done = 0;
    ASSERT_EQ(usb->Write(handle, &query, 1, &done), USB_SUCCESS);
    EXPECT_EQ(done, 1u);
    ASSERT_EQ(usb->Read(handle, reply, BOX_VERSION_LENGTH, &done), USB_SUCCESS);
    EXPECT_EQ(reply[0], BOX_VERSION_MARK);

    EXPECT_EQ(usb->Close(handle), USB_SUCCESS);
    EXPECT_NE(usb->Close(handle), USB_SUCCESS);
    EXPECT_NE(usb->Write(handle, &query, 1, &done), USB_SUCCESS);
    EXPECT_NE(usb->Close(INVALID_HANDLE_VALUE), USB_SUCCESS);
}

TEST(VendorDll, AReopenGivesTheHandleItHasAndAPulledDeviceANewOne) {
    auto usb = Library(kFake);
    DWORD count = 0;
    ASSERT_EQ(usb->GetNumDevices(&count), USB_SUCCESS);
    ASSERT_EQ(count, 2u);
    auto readsFrom = [&](UsbHandle handle) {
        BYTE b = 0;
        DWORD got = 0;
        return usb->Read(handle, &b, 1, &got) == USB_SUCCESS && got == 1 ? b - 0x40 : -1;
    };

    // The fake hands out a new handle for every open, above 4 GiB on 64-bit.
    UsbHandle first = INVALID_HANDLE_VALUE, again = INVALID_HANDLE_VALUE, other = INVALID_HANDLE_VALUE;
    ASSERT_EQ(usb->Open(0, &first), USB_SUCCESS);
    ASSERT_EQ(usb->Open(0, &again), USB_SUCCESS);
    ASSERT_EQ(usb->Open(1, &other), USB_SUCCESS);
    EXPECT_EQ(again, first);
    EXPECT_NE(other, first);
    EXPECT_EQ(readsFrom(first), 0);
    EXPECT_EQ(readsFrom(other), 1);

    // Pulled and plugged in again while open: a new handle, the old one
    // dead but still to be closed.
    PullFakeDevice(0);
    UsbHandle fresh = INVALID_HANDLE_VALUE;
    ASSERT_EQ(usb->Open(0, &fresh), USB_SUCCESS);
    EXPECT_NE(fresh, first);
    EXPECT_NE(fresh, other);
    EXPECT_EQ(readsFrom(fresh), 0);
    EXPECT_EQ(readsFrom(first), -1);
    EXPECT_EQ(usb->Close(first), USB_SUCCESS);
    EXPECT_EQ(readsFrom(fresh), 0) << "closing the dead handle left the new one alone";

    // A closed handle is unknown; the next open is a new one.
    EXPECT_EQ(usb->Close(fresh), USB_SUCCESS);
    EXPECT_NE(usb->Close(fresh), USB_SUCCESS);
    EXPECT_EQ(readsFrom(fresh), -1);
    UsbHandle reopened = INVALID_HANDLE_VALUE;
    ASSERT_EQ(usb->Open(0, &reopened), USB_SUCCESS);
    EXPECT_EQ(readsFrom(reopened), 0);
}

TEST(VendorDll, ADeviceStringThatFillsTheBufferIsCutInsideIt) {
    auto usb = Library(kFake);
    DWORD count = 0;
    ASSERT_EQ(usb->GetNumDevices(&count), USB_SUCCESS);
    // The fake writes 256 digits and no terminator.
    char buffer[DEVICE_STRING_SIZE + 16];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(usb->GetDeviceString(1, buffer, DEVICE_STRING_VID), USB_SUCCESS);
    EXPECT_EQ(std::string(buffer), std::string(DEVICE_STRING_SIZE - 1, '7'));
    EXPECT_EQ(std::string(buffer + DEVICE_STRING_SIZE, 16), std::string(16, 'x'));
}

TEST(VendorDll, AMissingLibraryOrFunctionIsToldOnceAndTheLampsStayDark) {
    const std::string partialPath = ProgramFolder() + "\\kalvi_fake_usbxp_partial.dll";
    struct Case {
        std::wstring file;
        std::string text;
    } cases[] = {
        {L"kalvi-no-such-library.dll",
         "The program box's USB library kalvi-no-such-library.dll was not found. Install the program box's USB "
         "driver package (it puts kalvi-no-such-library.dll in the Windows system folder), or copy "
         "kalvi-no-such-library.dll beside kalvi_vendor_dll_tests.exe."},
        {L"kalvi_fake_usbxp_partial.dll",
         "The program box's USB library kalvi_fake_usbxp_partial.dll (" + partialPath +
             ") lacks functions 10 (set time-outs) and 12 (receive queue), which Kalvi needs: it is another "
             "library of that name, or too old a version. Install the program box's USB driver package again, or "
             "copy its kalvi_fake_usbxp_partial.dll beside kalvi_vendor_dll_tests.exe."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        {
            // Every operation fails, present functions or not.
            auto usb = Library(c.file);
            DWORD count = 7;
            UsbHandle handle = INVALID_HANDLE_VALUE;
            EXPECT_NE(usb->GetNumDevices(&count), USB_SUCCESS);
            EXPECT_EQ(count, 0u);
            EXPECT_NE(usb->Open(0, &handle), USB_SUCCESS);
            EXPECT_EQ(LastOpenProblem(*usb), c.text);
        }
        DllRig rig(c.file);
        rig.Init();
        ASSERT_EQ(rig.host.MessageTexts(), std::vector<std::string>{c.text});
        EXPECT_EQ(rig.host.Messages()[0].caption, "Kalvi");
        EXPECT_EQ(rig.host.Messages()[0].flags, MB_OK | MB_ICONWARNING);
        EXPECT_FALSE(rig.Ready(IDC_RADIO_BOX, 1));
        EXPECT_FALSE(rig.Ready(IDC_RADIO_ESC, 2));
        EXPECT_EQ(rig.host.Messages().size(), 1u) << "told once, at start";
        EXPECT_TRUE(rig.Shows(IDC_LED_USB_OFF, IDC_LED_USB_ON));
        EXPECT_TRUE(rig.Shows(IDC_LED_BOX_OFF, IDC_LED_BOX_ON));
        EXPECT_TRUE(rig.Shows(IDC_LED_ESC_OFF, IDC_LED_ESC_ON));
        // UPDATE keeps its short text, and says what to do in the details.
        rig.host.ClearMessages();
        rig.host.Click(IDC_BTN_UPDATE);
        ASSERT_EQ(rig.host.MessageTexts(), std::vector<std::string>{"error handle"});
        EXPECT_EQ(rig.host.Messages()[0].details, c.text);
    }
}

// What a report says of the layer: the library's file and its version
// resource once it is loaded, why not when it cannot be.
TEST(VendorDll, TheReportNamesTheLibraryLoadedAndItsVersion) {
    struct Case {
        std::wstring file;
        std::string facts;
    } cases[] = {
        {kFake, "maker's library " + ProgramFolder() + "\\kalvi_fake_usbxp.dll, file version 3.1.0.7"},
        {kSimulated, "maker's library " + ProgramFolder() + "\\SiUSBXp.dll, file version not given"},
        {L"kalvi-no-such-library.dll", "maker's library not usable: The program box's USB library "
                                       "kalvi-no-such-library.dll was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.facts);
        auto usb = Library(c.file);
        EXPECT_EQ(UsbLayerFactsOf(*usb), "maker's library, not loaded yet");
        DWORD count = 0;
        usb->GetNumDevices(&count);
        const std::string facts = UsbLayerFactsOf(*usb);
        EXPECT_EQ(facts.substr(0, c.facts.size()), c.facts);
    }
}

TEST(VendorDll, ALibraryInstalledWhileTheProgramRunsIsTakenAtTheNextArrival) {
    // As the box's driver package puts the library in place: after start.
    const std::string late = ProgramFolder() + "\\kalvi-late-SiUSBXp.dll";
    std::filesystem::remove(late);
    {
        SimWordsVariable words("");
        DllRig rig(L"kalvi-late-SiUSBXp.dll");
        rig.Init();
        ASSERT_EQ(rig.host.Messages().size(), 1u);
        EXPECT_EQ(rig.dialog->m_bUsbConnected, 0);
        std::filesystem::copy_file(ProgramFolder() + "\\SiUSBXp.dll", late);
        DeviceChange arrival;
        arrival.event = DBT_DEVICEARRIVAL;
        arrival.classGuid = PROGRAM_BOX_INTERFACE_CLASS;
        arrival.name = "arrived";
        rig.dialog->OnDeviceChange(DBT_DEVICEARRIVAL, &arrival);
        EXPECT_EQ(rig.dialog->m_bUsbConnected, 1);
        EXPECT_EQ(LastOpenProblem(*rig.library), "");
        EXPECT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    }
    std::filesystem::remove(late);
}

TEST(VendorDll, ALibraryInTheCurrentFolderOnlyIsNotTaken) {
    // Where a user last opened a file from is no place to take code from.
    TempDir folder;
    std::filesystem::copy_file(ProgramFolder() + "\\kalvi_fake_usbxp.dll", folder.PathOf("kalvi-stray.dll"));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    auto usb = Library(L"kalvi-stray.dll");
    DWORD count = 0;
    EXPECT_NE(usb->GetNumDevices(&count), USB_SUCCESS);
    EXPECT_NE(LastOpenProblem(*usb).find("kalvi-stray.dll was not found"), std::string::npos);
    usb.reset();
    // The same on a system without the safe search flags, where the
    // program's folder and the system folder are named in full.
    EXPECT_EQ(FolderOfLibrary(L"kalvi-stray.dll"), "");
    EXPECT_EQ(FolderOfLibrary(L"kalvi_fake_usbxp.dll"), ProgramFolder());
    EXPECT_NE(FolderOfLibrary(L"kernel32.dll"), "") << "the system folder is the second place";
    std::filesystem::current_path(before);
}

TEST(SimulatedDll, UpdatesThroughTheLibraryAreByteExact) {
    // A box image of three pages, with the box's own device code.
    TempFile image(HexBuilder().Pages({10, 11, 124}, 3).Identity(124, 0x86, 1, 1).Eof().text, ".hex");
    std::vector<BYTE> expectedFlash;
    for (int page : {10, 11, 124})
        for (int i = 0; i < 512; ++i) expectedFlash.push_back(static_cast<BYTE>(page * 31 + i * 7 + 3));
    expectedFlash[2 * 512 + 507] = 0x86;
    expectedFlash[2 * 512 + 508] = 1;
    expectedFlash[2 * 512 + 509] = 1;
    // An update file of a few records, and the bytes the ESC must take.
    std::string qx, expectedRecords;
    for (unsigned r = 0; r < 6; ++r) {
        std::vector<BYTE> data(16);
        for (unsigned i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(r * 13 + i * 5);
        qx += HexBuilder().Record(0, r * 16, data).text;
    }
    qx += ":00000001FF\n";
    for (std::size_t at = 0; at < qx.size();) {
        const std::size_t end = qx.find('\n', at);
        expectedRecords += ':';
        for (std::size_t i = at + 1; i + 1 < end; i += 2)
            expectedRecords += static_cast<char>(std::stoi(qx.substr(i, 2), nullptr, 16));
        at = end + 1;
    }
    TempFile updateFile(qx, ".qx");

    // Replies a little late, as over USB. The program never closes the box;
    // the layer does as it goes, and the dump comes with that close.
    TempDir boxDump, escDump;
    {
        SimWordsVariable words("--sim-latency 2 --sim-dump \"" + boxDump.path() + "\"");
        DllRig rig(kSimulated);
        rig.Init();
        ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
        rig.host.fileAnswer = image.path();
        rig.host.Click(IDC_BTN_UPDATE);
        EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{});
        EXPECT_EQ(rig.dialog->m_ctrlProcess.GetText(), "Successfully Loaded Image");
    }
    {
        SimWordsVariable words("--sim-latency 2 --sim-dump \"" + escDump.path() + "\"");
        DllRig rig(kSimulated);
        rig.Init();
        ASSERT_TRUE(rig.Ready(IDC_RADIO_ESC, 2));
        rig.host.ClearMessages();
        rig.host.fileAnswer = updateFile.path();
        rig.host.Click(IDC_BTN_UPDATE);
        EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{});
        EXPECT_EQ(rig.dialog->m_ctrlProcess.GetText(), "Update Successfull!");
    }
    const std::string flash = Slurp(boxDump.PathOf("box-flash.bin"));
    ASSERT_EQ(flash.size(), FLASH_SIZE);
    std::vector<BYTE> written;
    for (int page : {10, 11, 124}) written.insert(written.end(), flash.begin() + page * 512, flash.begin() + page * 512 + 512);
    EXPECT_TRUE(written == expectedFlash);
    EXPECT_TRUE(Slurp(escDump.PathOf("esc-received.bin")) == expectedRecords);
}

TEST(SimulatedDll, DumpsWhenUnloadedWithTheBoxStillOpen) {
    TempDir dump;
    SimWordsVariable words("--sim-dump \"" + dump.path() + "\"");
    ASSERT_TRUE(OpenSimulatedBoxAndUnload());
    EXPECT_EQ(Slurp(dump.PathOf("box-flash.bin")).size(), FLASH_SIZE);
}

TEST(SimulatedDll, WordsSetTheBoxUpAndWrongOnesFailEveryCall) {
    struct Case {
        const char* words;
        bool works;
    } cases[] = {
        {"--sim-device-code 0x84 --sim-box-version 2.3", true},
        {"--sim-latency 5000", false},
        {"--sim-dump Z:\\kalvi\\no\\such\\folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        SimWordsVariable words(c.words);
        DllRig rig(kSimulated);
        rig.Init();
        EXPECT_EQ(rig.dialog->m_bUsbConnected, c.works ? 1 : 0);
        if (!c.works) continue;
        ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
        EXPECT_EQ(rig.dialog->m_bootInfo.deviceCode, 0x84);
        EXPECT_EQ(rig.dialog->m_strBoxVersion, "EE020300");
    }
}

}  // namespace
}  // namespace kalvi::test
