#include "platform/libusb/open_problem_text.h"

#include <libusb.h>

#include <algorithm>

#include "app/catalogue.h"

namespace kalvi::usbx {

std::string OpenProblemText(int libusbError, bool programBox, const std::string& path,
                            const std::vector<NodeHolder>& holders) {
    const std::string subject = programBox ? std::string(Tr("The program box"))
                                           : Format(Tr("The USB device %s"), {path});
    const std::string it = programBox ? Tr("the box") : Tr("it");
    switch (libusbError) {
        case LIBUSB_ERROR_ACCESS:
            // Said in a window as well as in a terminal: the rule by its
            // name; where to read about it is the front end's hint.
            return Format(Tr("%1$s was found but cannot be opened: no permission. Install the udev rule %2$s and "
                             "plug %3$s in again."),
                          {subject, UDEV_RULE_NAME, it});
        case LIBUSB_ERROR_BUSY: {
            if (holders.empty())
                return Format(Tr("%s was found but another program is using it. Close that program and try again."),
                              {subject});
            // Kalvi keeps the box claimed for as long as it runs, so a
            // second one, or kalvi-cli beside the window, finds it busy.
            const bool kalvi = std::any_of(holders.begin(), holders.end(), [](const NodeHolder& h) { return h.kalvi; });
            const bool one = holders.size() == 1;
            std::string text = Format(Tr(one ? N_("%s was found but %s is using it.") : N_("%s was found but %s are using it.")),
                                      {subject, HoldersText(holders)});
            if (kalvi) {
                text += ' ';
                text += Format(Tr("Kalvi keeps %s while it runs."), {it});
            }
            text += ' ';
            text += Tr(one ? N_("Close it and try again.") : N_("Close them and try again."));
            return text;
        }
        case LIBUSB_ERROR_NO_DEVICE:
            return Format(Tr("%s was unplugged while it was being opened."), {subject});
        case LIBUSB_ERROR_NOT_FOUND:
            return Format(Tr("%s was found but does not offer the expected USB interface."), {subject});
        default:
            return Format(Tr("%s was found but cannot be opened: %s."), {subject, libusb_strerror(libusbError)});
    }
}

}  // namespace kalvi::usbx
