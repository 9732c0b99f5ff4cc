// Finding the program box among the attached devices and following it
// being plugged in and pulled out.
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "app/catalogue.h"
#include "app/kalvi_dialog.h"
#include "usb/box_list.h"
#include "usb/open_problem.h"

namespace kalvi {

namespace {

const char* const g_strLinkVid = "10C4";
const char* const g_strLinkPid = "EA61";

std::string UpperCase(const char* text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) { return UpperCase(a.c_str()) == UpperCase(b.c_str()); }

// A device string, always NUL-terminated whatever the library left.
bool DeviceString(UsbLink& link, DWORD index, DWORD option, std::string* out) {
    char buffer[DEVICE_STRING_SIZE] = {};
    if (link.GetDeviceString(index, buffer, option) != USB_SUCCESS) return false;
    buffer[DEVICE_STRING_SIZE - 1] = '\0';
    *out = buffer;
    return true;
}

// Whether device index of the last count is a program box; its path
// too when path is given.
bool IsProgramBoxAt(UsbLink& link, DWORD index, std::string* path) {
    std::string vid, pid;
    if (!DeviceString(link, index, DEVICE_STRING_VID, &vid) || UpperCase(vid.c_str()) != g_strLinkVid) return false;
    if (!DeviceString(link, index, DEVICE_STRING_PID, &pid) || UpperCase(pid.c_str()) != g_strLinkPid) return false;
    if (path != nullptr && !DeviceString(link, index, DEVICE_STRING_PATH, path)) path->clear();
    return true;
}

}  // namespace

std::vector<std::string> ListProgramBoxes(UsbLink& link) {
    std::vector<std::string> ids;
    const std::lock_guard<std::recursive_mutex> pass(g_usbLock);
    DWORD count = 0;
    if (link.GetNumDevices(&count) != USB_SUCCESS) return ids;
    for (DWORD i = 0; i < count; ++i) {
        std::string path;
        if (IsProgramBoxAt(link, i, &path) && !path.empty()) ids.push_back(path);
    }
    return ids;
}

std::vector<ProgramBoxEntry> TryProgramBoxes(UsbLink& link, const std::string& openId) {
    std::vector<ProgramBoxEntry> boxes;
    const std::lock_guard<std::recursive_mutex> pass(g_usbLock);
    DWORD count = 0;
    if (link.GetNumDevices(&count) != USB_SUCCESS) return boxes;
    for (DWORD i = 0; i < count; ++i) {
        ProgramBoxEntry box;
        if (!IsProgramBoxAt(link, i, &box.id) || box.id.empty()) continue;
        UsbHandle handle = INVALID_HANDLE_VALUE;
        if (!openId.empty() && box.id == openId) {
            box.opens = true;
        } else if (link.Open(i, &handle) == USB_SUCCESS) {
            box.opens = true;
            link.CloseAndLetGo(handle);
        } else {
            box.problem = LastOpenProblem(link.library);
        }
        boxes.push_back(std::move(box));
    }
    return boxes;
}

void CKalviforQXupdateonlyDlg::RegisterLinkNotification() { m_hDevNotify = m_host.RegisterDeviceNotification(); }

int CKalviforQXupdateonlyDlg::FindAndOpenLink() {
    const std::lock_guard<std::recursive_mutex> pass(g_usbLock);
    m_nDeviceCount = 0;
    m_bBoxUnopened = false;
    if (m_link.GetNumDevices(&m_nDeviceCount) != USB_SUCCESS) return 0;
    for (DWORD i = 0; i < m_nDeviceCount; ++i) {
        std::string id;
        if (!IsProgramBoxAt(m_link, i, m_strChosenDevice.empty() ? nullptr : &id)) continue;
        // A box chosen by its ID is the only one this dialog may take.
        if (!m_strChosenDevice.empty() && id != m_strChosenDevice) continue;
        m_nDeviceIndex = i;
        UsbHandle handle = INVALID_HANDLE_VALUE;
        if (m_link.Open(i, &handle) == USB_SUCCESS) {
            // Another box in the place of the open one (a claimed box's
            // second open fails, so discovery passes over it): the first is
            // let go, and nothing read from it counts for this one.
            if (m_hDevice != INVALID_HANDLE_VALUE && m_hDevice != handle) {
                CloseLink(m_link, m_hDevice);
                ForgetBox();
            }
            m_hDevice = handle;
            // Removal notifications name the device by this path; without it
            // a pulled box could never be told apart from another device.
            std::string path;
            m_strDevicePath = DeviceString(m_link, i, DEVICE_STRING_PATH, &path) && !path.empty() ? path : "Invalid";
            m_bBoxUnopened = false;
            return 1;
        }
        m_bBoxUnopened = true;
    }
    return 0;
}

UsbStatus CKalviforQXupdateonlyDlg::ReopenBox(UsbHandle* handle) {
    if (m_strChosenDevice.empty()) return m_link.Open(m_nDeviceIndex, handle);
    // Another box's thread may have counted the devices since this one
    // did: its index is looked up afresh.
    const std::lock_guard<std::recursive_mutex> pass(g_usbLock);
    DWORD count = 0;
    if (m_link.GetNumDevices(&count) != USB_SUCCESS) return USB_FAILURE;
    for (DWORD i = 0; i < count; ++i) {
        std::string id;
        if (!IsProgramBoxAt(m_link, i, &id) || id != m_strChosenDevice) continue;
        m_nDeviceIndex = i;
        return m_link.Open(i, handle);
    }
    return USB_FAILURE;
}

void CKalviforQXupdateonlyDlg::OnBoxOpened() {
    // An arrival that found no box it could open disabled PROGRAM BOX; a
    // running update holds the controls itself and gives them back.
    if (!IsUpdateRunning() && !m_bDestroyed) m_host.EnableControl(IDC_RADIO_BOX, true);
}

void CKalviforQXupdateonlyDlg::ForgetBox() {
    m_hDevice = INVALID_HANDLE_VALUE;
    m_strDevicePath = "Invalid";
    m_nSignaturePage = APP_FIRST_PAGE;
    // The lamps and the UPDATE road follow these: a box plugged in next
    // must be probed and read before anything counts as ready.
    m_nLinkState = 0;
    m_bVersionShown = 0;
    m_bootInfo = BootloaderInfo{};
    m_bBootInfoRead = false;
}

BOOL CKalviforQXupdateonlyDlg::OnDeviceChange(UINT event, const DeviceChange* data) {
    // While an update runs, the box it writes to is the only one that
    // counts: discovery would put another box's handle in its place in the
    // middle of the run. Other devices coming and going are left alone
    // while the run holds its box; once the box is gone there is nothing
    // left to lose, and discovery runs as ever. After the run the box it
    // wrote stays the open one.
    auto holdingRunBox = [this] { return IsUpdateRunning() && m_hDevice != INVALID_HANDLE_VALUE; };
    UpdateBoxCount();
    if (event == DBT_DEVICEARRIVAL && holdingRunBox()) return TRUE;
    if (event == DBT_DEVICEARRIVAL) {
        int r = FindAndOpenLink();
        m_bArrivalUnmatched = (r == 0);
        m_strOpenProblem = r == 0 ? LastOpenProblem(m_link.library) : std::string();
        m_bUsbConnected = r;
        if (r) OnBoxOpened();
    } else if (event == DBT_DEVICEREMOVECOMPLETE && data != nullptr && data->devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
               EqualIgnoringCase(data->classGuid, PROGRAM_BOX_INTERFACE_CLASS)) {
        if (EqualIgnoringCase(data->name, m_strDevicePath)) {
            if (m_hDevice != INVALID_HANDLE_VALUE) {
                if (CloseLink(m_link, m_hDevice) != USB_SUCCESS)
                    ShowMessage(Tr("Unable to close device handle!"), nullptr, MB_OK);
            }
            ForgetBox();
        }
        std::erase_if(m_boxVersions, [data](const auto& known) { return EqualIgnoringCase(known.first, data->name); });
        // A box chosen in the window holds only while it stays: after it,
        // the first box found is used, as with a single box.
        if (m_bBoxChosenHere && EqualIgnoringCase(data->name, m_strChosenDevice)) {
            m_strChosenDevice.clear();
            m_bBoxChosenHere = false;
        }
        if (holdingRunBox()) return TRUE;
        // After the recorded box has gone, another may still be attached;
        // without one the lamps go dark.
        m_bUsbConnected = FindAndOpenLink();
        if (m_bUsbConnected) OnBoxOpened();
    }
    UpdateLamps();
    return TRUE;
}

}  // namespace kalvi
