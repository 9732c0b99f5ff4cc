// Device arrivals and removals: from the system's broadcast to the
// controller, and from the USB layer's thread to the window's.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/win32/device_change.h"
#include "platform/win32/wide.h"
#include "win32_rig.h"

namespace kalvi::win32test {
namespace {

// A class GUID other than the box's: the filter must refuse it, and GuidText must spell it in
// upper case within braces.
constexpr GUID kOtherClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

TEST(DeviceChange, ClassTextIsTheProgramBoxInterfaceClass) {
    EXPECT_EQ(win32::GuidText(win32::kProgramBoxInterfaceClass), PROGRAM_BOX_INTERFACE_CLASS);
    EXPECT_EQ(win32::GuidText(kOtherClass), "{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
}

TEST(DeviceChange, OnlyArrivalsAndRemovalsOfTheBoxClassPass) {
    // An interface name in the form the system broadcasts; the passing cases expect it back,
    // narrowed.
    const std::wstring name = L"\\\\?\\USB#VID_10C4&PID_EA61#0001#{3c5e1462-5695-4e18-876b-f3f3d08aaf18}";
    std::vector<unsigned char> box = Broadcast(win32::kProgramBoxInterfaceClass, name);
    std::vector<unsigned char> other = Broadcast(kOtherClass, name);
    // Built without its closing NUL: the name must still come back as exactly "ABC", bounded by
    // the broadcast.
    std::vector<unsigned char> unterminated = Broadcast(win32::kProgramBoxInterfaceClass, L"ABC", false);
    // A volume broadcast is another device type, so it must be refused even as an arrival.
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << 4;
    auto data = [](const auto& bytes) { return reinterpret_cast<LPARAM>(bytes.data()); };

    struct Case {
        const char* what;
        WPARAM event;
        LPARAM data;
        bool passes;
        std::string name;
    };
    // Only arrival and removal-complete of the box's interface class pass; a query-remove of the
    // same box and a tree change with no data are refused.
    const Case cases[] = {
        {"arrival", DBT_DEVICEARRIVAL, data(box), true, win32::Narrow(name)},
        {"removal", DBT_DEVICEREMOVECOMPLETE, data(box), true, win32::Narrow(name)},
        {"name without its terminator", DBT_DEVICEARRIVAL, data(unterminated), true, "ABC"},
        {"another class", DBT_DEVICEARRIVAL, data(other), false, ""},
        {"a volume", DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume), false, ""},
        {"removal requested", DBT_DEVICEQUERYREMOVE, data(box), false, ""},
        {"device tree changed", DBT_DEVNODES_CHANGED, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceChange change;
        ASSERT_EQ(win32::DeviceChangeFromMessage(c.event, c.data, &change), c.passes);
        if (!c.passes) continue;
        EXPECT_EQ(change.event, c.event);
        // Each passing change comes out as a device interface, with the class in its text form.
        EXPECT_EQ(change.devicetype, DBT_DEVTYP_DEVICEINTERFACE);
        EXPECT_EQ(change.classGuid, PROGRAM_BOX_INTERFACE_CLASS);
        EXPECT_EQ(change.name, c.name);
    }
}

TEST(DeviceChange, SystemRemovalOfTheOpenBoxReachesTheController) {
    WindowRig rig;
    ASSERT_EQ(rig.Dlg().m_bUsbConnected, 1);
    // Pull the box without the simulated library's own notice: the
    // system's broadcast is the one that tells.
    const std::string path = rig.world.library.PathOf(rig.world.boxDevice);
    // With the sink cleared, Unplug tells the controller nothing, so only the WM_DEVICECHANGE
    // below can bring the removal.
    rig.world.library.SetDeviceChangeSink(nullptr);
    rig.world.library.Unplug(rig.world.boxDevice);
    std::vector<unsigned char> removal = Broadcast(win32::kProgramBoxInterfaceClass, win32::Widen(path));
    // SendMessageW runs the window procedure before it returns, so the controller's state can be
    // checked straight after.
    SendMessageW(rig.host.Window(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(removal.data()));
    EXPECT_EQ(rig.Dlg().m_bUsbConnected, 0);
    EXPECT_EQ(rig.Dlg().m_strDevicePath, "Invalid");
    EXPECT_TRUE(rig.Visible(IDC_LED_USB_OFF));
    EXPECT_FALSE(rig.Visible(IDC_LED_USB_ON));
}

TEST(DeviceChange, ChangesFromAnotherThreadRunOnTheWindowsThread) {
    WindowRig rig;
    ASSERT_EQ(rig.Dlg().m_bUsbConnected, 1);
    const std::string path = rig.world.library.PathOf(rig.world.boxDevice);
    rig.world.library.SetDeviceChangeSink(nullptr);
    rig.world.library.Unplug(rig.world.boxDevice);
    DeviceChange removal;
    removal.event = DBT_DEVICEREMOVECOMPLETE;
    removal.classGuid = PROGRAM_BOX_INTERFACE_CLASS;
    removal.name = path;
    // The change is posted from a thread of its own, as the USB layer's thread would post it, and
    // that thread is joined before any check.
    std::thread poster([&] { rig.host.PostDeviceChange(removal); });
    poster.join();
    // Nothing happens before the window's thread takes its messages.
    EXPECT_EQ(rig.Dlg().m_bUsbConnected, 1);
    // PumpPending lets this thread, the window's thread, handle what was queued; the controller
    // sees the removal only then.
    PumpPending();
    EXPECT_EQ(rig.Dlg().m_bUsbConnected, 0);
    EXPECT_TRUE(rig.Visible(IDC_LED_USB_OFF));

    // And back: the simulated library's own arrival, through the queue.
    rig.world.library.SetDeviceChangeSink(&rig.host);
    // The description is taken while the box is still known, so Plug brings back the same device;
    // with the sink set again, its arrival goes through the host's queue.
    const sim::SimDeviceDesc box = rig.world.library.Desc(rig.world.boxDevice);
    rig.world.library.Plug(box);
    PumpPending();
    EXPECT_EQ(rig.Dlg().m_bUsbConnected, 1);
    EXPECT_TRUE(rig.Visible(IDC_LED_USB_ON));
}

}  // namespace
}  // namespace kalvi::win32test
