#include "platform/libusb/open_problem_text.h"

#include <libusb.h>

#include <algorithm>

namespace kalvi::usbx {

std::string OpenProblemText(int libusbError, bool programBox, const std::string& path,
                            const std::vector<NodeHolder>& holders) {
    const std::string subject = programBox ? "The program box" : "The USB device " + path;
    const std::string it = programBox ? "the box" : "it";
    switch (libusbError) {
        case LIBUSB_ERROR_ACCESS:
            return subject + " was found but cannot be opened: no permission. Install the udev rule (see " +
                   PERMISSIONS_HELP + ") and plug " + it + " in again.";
        case LIBUSB_ERROR_BUSY: {
            if (holders.empty())
                return subject + " was found but another program is using it. Close that program and try again.";
            // Kalvi keeps the box claimed for as long as it runs, so a
            // second one, or kalvi-cli beside the window, finds it busy.
            const bool kalvi = std::any_of(holders.begin(), holders.end(), [](const NodeHolder& h) { return h.kalvi; });
            const bool one = holders.size() == 1;
            return subject + " was found but " + HoldersText(holders) + (one ? " is" : " are") + " using it." +
                   (kalvi ? " Kalvi keeps " + it + " while it runs." : std::string()) + (one ? " Close it" : " Close them") +
                   " and try again.";
        }
        case LIBUSB_ERROR_NO_DEVICE:
            return subject + " was unplugged while it was being opened.";
        case LIBUSB_ERROR_NOT_FOUND:
            return subject + " was found but does not offer the expected USB interface.";
        default:
            return subject + " was found but cannot be opened: " + libusb_strerror(libusbError) + ".";
    }
}

}  // namespace kalvi::usbx
