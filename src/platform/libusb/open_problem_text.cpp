#include "platform/libusb/open_problem_text.h"

#include <libusb.h>

namespace kalvi::usbx {

std::string OpenProblemText(int libusbError, bool programBox, const std::string& path) {
    const std::string subject = programBox ? "The program box" : "The USB device " + path;
    switch (libusbError) {
        case LIBUSB_ERROR_ACCESS:
            return subject + " was found but cannot be opened: no permission. Install the udev rule (see README) and plug " +
                   (programBox ? "the box" : "it") + " in again.";
        case LIBUSB_ERROR_BUSY:
            return subject + " was found but another program is using it. Close that program and try again.";
        case LIBUSB_ERROR_NO_DEVICE:
            return subject + " was unplugged while it was being opened.";
        case LIBUSB_ERROR_NOT_FOUND:
            return subject + " was found but does not offer the expected USB interface.";
        default:
            return subject + " was found but cannot be opened: " + libusb_strerror(libusbError) + ".";
    }
}

}  // namespace kalvi::usbx
