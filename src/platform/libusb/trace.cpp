/*
 * Prints a trace line through the shared USB trace printer, and prints nothing when this trace was
 * made disabled.
 */
#include "platform/libusb/trace.h"

#include <cstdarg>

#include "usb/usb_trace.h"

namespace kalvi::usbx {

void Trace::Print(const char* format, ...) const {
    if (!enabled_) return;
    va_list args;
    va_start(args, format);
    UsbTraceVPrint(format, args);
    va_end(args);
}

bool Trace::RequestedByEnvironment() { return UsbTraceRequestedByEnvironment(); }

}  // namespace kalvi::usbx
