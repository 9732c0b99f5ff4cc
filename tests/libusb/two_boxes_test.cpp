// Two program boxes on one bus: the window lists the boxes, tries whether
// each can be opened and takes one, while another box is in the middle of
// its exchange on a thread of its own, as `kalvi-cli --all` and a window's
// "Program box..." do.
#include <future>
#include <thread>

#include "layer_fixture.h"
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
        UsbHandle first = INVALID_HANDLE_VALUE;
        ASSERT_EQ(OpenAt(*usb, "1-1", &first), USB_SUCCESS);
        EXPECT_EQ(CloseLink(link, first), USB_SUCCESS);
    }
    const bool ended = exchange.wait_for(HANG_GUARD) == std::future_status::ready;
    if (!ended) usb->Close(other);
    ASSERT_TRUE(ended);
    EXPECT_EQ(exchange.get(), kRounds);
    EXPECT_EQ(second.Received(), Bytes(kRounds, 0xD9));
    EXPECT_EQ(box.Received(), Bytes{}) << "trying a box sends it nothing";
    EXPECT_FALSE(box.Claimed());
    EXPECT_EQ(usb->Close(other), USB_SUCCESS);
}

}  // namespace
}  // namespace kalvi
