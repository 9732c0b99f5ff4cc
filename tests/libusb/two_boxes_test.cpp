// Two program boxes on one bus: the window lists the boxes, tries whether
// each can be opened and takes one, while another box is in the middle of
// its exchange on a thread of its own, as `kalvi-cli --all` and a window's
// "Program box..." do.
#include <future>
#include <thread>

#include "layer_fixture.h"
#include "../rig.h"
#include "app/tick_source.h"
#include "usb/box_list.h"
#include "usb/link.h"

namespace kalvi {
namespace {

TEST_F(LibusbLayer, ListingAndTryingBoxesGoesOnBesideAnotherBoxsExchange) {
    EmulatedDevice& second = bed.Plug(testing::ProgramBoxSetup("1-3", 4));
    SteadyTickSource ticks;
    constexpr int kRounds = 20;

    UsbHandle other = INVALID_HANDLE_VALUE;
    ASSERT_EQ(OpenAt(*usb, "1-3", &other), USB_SUCCESS);
    auto exchange = std::async(std::launch::async, [&] {
        int answered = 0;
        for (int i = 0; i < kRounds; ++i) {
            Bytes answer;
            if (Ask(other, {0xD9}, {0xEE, 0x01, 0x00, static_cast<BYTE>(i)}, &answer, &second) == USB_SUCCESS &&
                answer == Bytes({0xEE, 0x01, 0x00, static_cast<BYTE>(i)}))
                ++answered;
        }
        return answered;
    });

    UsbLink link(*usb, ticks);
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(ListProgramBoxes(link), (std::vector<std::string>{"1-1", "1-3"}));
        const std::vector<ProgramBoxEntry> tried = TryProgramBoxes(link, "1-3");
        ASSERT_EQ(tried.size(), 2u);
        EXPECT_TRUE(tried[0].opens) << tried[0].problem;
        EXPECT_TRUE(tried[1].opens) << "the box in use counts as one that opens";
        // Taken, and turned away from for the other box.
        UsbHandle first = INVALID_HANDLE_VALUE;
        ASSERT_EQ(OpenAt(*usb, "1-1", &first), USB_SUCCESS);
        EXPECT_EQ(link.CloseAndLetGo(first), USB_SUCCESS);
    }
    const bool ended = exchange.wait_for(HANG_GUARD) == std::future_status::ready;
    if (!ended) usb->Close(other);
    ASSERT_TRUE(ended);
    EXPECT_EQ(exchange.get(), kRounds);
    EXPECT_EQ(second.Received(), Bytes(kRounds, 0xD9));
    EXPECT_EQ(box.Received(), Bytes{}) << "trying a box sends it nothing";
    EXPECT_FALSE(box.Claimed()) << "a box let go is not kept from other programs";
    EXPECT_EQ(usb->Close(other), USB_SUCCESS);
}

// The window's "Program box...": the boxes it only tried, and the one it
// turned away from, are free for other programs again (the layer keeps a
// closed box claimed for the poll's next open); the one chosen is held.
TEST_F(LibusbLayer, TheWindowLetsGoOfTheBoxesItTriedAndOfTheOneItLeft) {
    EmulatedDevice& second = bed.Plug(testing::ProgramBoxSetup("1-3", 4));
    SteadyTickSource ticks;
    test::ScriptedHost host;
    CKalviforQXupdateonlyDlg dialog(host, *usb, ticks);
    host.Attach(&dialog);
    dialog.OnInitDialog();
    ASSERT_EQ(dialog.m_strDevicePath, "1-1");

    host.choiceAnswers = {-1};
    dialog.OnSysCommand(IDM_PROGRAM_BOX);
    ASSERT_EQ(host.Choices().size(), 1u);
    EXPECT_EQ(host.Choices()[0].items, (std::vector<std::string>{"1-1  can be opened (in use)", "1-3  can be opened"}));
    EXPECT_TRUE(box.Claimed());
    EXPECT_FALSE(second.Claimed()) << "tried, not kept";

    host.choiceAnswers = {1};
    dialog.OnSysCommand(IDM_PROGRAM_BOX);
    EXPECT_EQ(dialog.m_strDevicePath, "1-3");
    EXPECT_TRUE(second.Claimed());
    EXPECT_FALSE(box.Claimed()) << "the box left is free for other programs";
    EXPECT_EQ(box.Received(), Bytes{CMD_05}) << "told to leave its bootloader first";
}

}  // namespace
}  // namespace kalvi
