// Two program boxes through the maker's library at once: each opened by its
// own index and known by its own ID, and neither held up by the other, down
// to the simulated library that stands in for the maker's.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/kalvi_dialog.h"
#include "platform/vendor_dll/vendor_dll_library.h"
#include "rig.h"
#include "usb/box_list.h"
#include "windows_side.h"

namespace kalvi::test {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<VendorUsbLibrary> Simulated() {
    VendorDllOptions options;
    options.fileName = L"SiUSBXp.dll";
    return CreateVendorDllLibrary(options);
}

std::string PathAt(VendorUsbLibrary& usb, DWORD index) {
    char buffer[DEVICE_STRING_SIZE] = {};
    return usb.GetDeviceString(index, buffer, DEVICE_STRING_PATH) == USB_SUCCESS ? buffer : "(failed)";
}

// A read that waits on one box (nothing is coming: it waits out the
// library's time-out) holds up no exchange with the other.
TEST(TwoBoxes, EachHasItsOwnHandleAndNeitherWaitsForTheOther) {
    SimWordsVariable words("--sim-boxes 2");
    auto usb = Simulated();
    SteadyTickSource ticks;
    UsbLink link(*usb, ticks);
    const std::vector<std::string> ids = ListProgramBoxes(link);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(PathAt(*usb, 0), ids[0]);
    EXPECT_EQ(PathAt(*usb, 1), ids[1]);

    ASSERT_EQ(usb->SetTimeouts(3000, 3000), USB_SUCCESS);
    UsbHandle first = INVALID_HANDLE_VALUE, second = INVALID_HANDLE_VALUE;
    ASSERT_EQ(usb->Open(0, &first), USB_SUCCESS);
    ASSERT_EQ(usb->Open(1, &second), USB_SUCCESS);
    EXPECT_NE(first, second);

    std::promise<void> reading;
    auto waiting = std::async(std::launch::async, [&] {
        BYTE reply[4] = {};
        DWORD got = 0;
        reading.set_value();
        return usb->Read(first, reply, sizeof reply, &got);
    });
    reading.get_future().wait();
    // Into the library's wait, well before its time-out.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) {
        const BYTE query = CMD_BOX_VERSION;
        BYTE reply[BOX_VERSION_LENGTH] = {};
        DWORD done = 0;
        ASSERT_EQ(usb->Write(second, &query, 1, &done), USB_SUCCESS);
        ASSERT_EQ(usb->Read(second, reply, BOX_VERSION_LENGTH, &done), USB_SUCCESS);
        EXPECT_EQ(reply[0], BOX_VERSION_MARK);
    }
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the second box waited for the first one's read";
    EXPECT_NE(waiting.get(), USB_SUCCESS) << "nothing came from the first box";
    EXPECT_EQ(usb->Close(first), USB_SUCCESS);
    EXPECT_EQ(usb->Close(second), USB_SUCCESS);
}

// Two windows' controllers on one library, each given one box by its ID as
// kalvi-cli --all gives them, update their boxes side by side: each box
// gets the image, written through its own handle.
TEST(TwoBoxes, EachControllerUpdatesTheBoxItWasGiven) {
    TempFile image(HexBuilder().Pages({10, 11, 124}, 5).Identity(124, 0x86, 1, 1).Eof().text, ".hex");
    TempDir dump;
    std::vector<std::string> ids;
    {
        SimWordsVariable words("--sim-boxes 2 --sim-latency 2 --sim-dump \"" + dump.path() + "\"");
        auto usb = Simulated();
        SteadyTickSource ticks;
        {
            UsbLink link(*usb, ticks);
            ids = ListProgramBoxes(link);
        }
        ASSERT_EQ(ids.size(), 2u);
        struct Side {
            ScriptedHost host;
            std::unique_ptr<CKalviforQXupdateonlyDlg> dialog;
            std::string outcome;
            std::vector<std::string> messages;
            std::string device;
        };
        Side sides[2];
        for (int i = 0; i < 2; ++i) {
            sides[i].dialog = std::make_unique<CKalviforQXupdateonlyDlg>(sides[i].host, *usb, ticks);
            sides[i].host.Attach(sides[i].dialog.get());
            sides[i].dialog->m_strChosenDevice = ids[static_cast<std::size_t>(i)];
            sides[i].host.fileAnswer = image.path();
        }
        auto run = [&](int i) {
            Side& side = sides[i];
            side.dialog->OnInitDialog();
            side.host.Click(IDC_RADIO_BOX);
            for (int t = 0; t < 5 && side.dialog->m_nLinkState != 1; ++t) side.dialog->OnTimer(POLL_TIMER_ID);
            side.device = side.dialog->m_strDevicePath;
            side.host.Click(IDC_BTN_UPDATE);
            side.outcome = side.dialog->m_ctrlProcess.GetText();
            side.messages = side.host.MessageTexts();
        };
        std::thread other(run, 1);
        run(0);
        other.join();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sides[i].device, ids[static_cast<std::size_t>(i)]);
            EXPECT_EQ(sides[i].messages, std::vector<std::string>{});
            EXPECT_EQ(sides[i].outcome, "Successfully Loaded Image");
        }
    }
    // Unloaded: each box's flash is in the folder named by its ID.
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const std::string flash = Slurp(dump.PathOf(sim::FolderNameOfId(id)) + "/box-flash.bin");
        ASSERT_EQ(flash.size(), FLASH_SIZE);
        for (int page : {10, 11})
            for (int i = 0; i < 512; i += 101)
                EXPECT_EQ(static_cast<BYTE>(flash[static_cast<std::size_t>(page * 512 + i)]),
                          static_cast<BYTE>(page * 31 + i * 7 + 5));
    }
}

}  // namespace
}  // namespace kalvi::test
