#include "platform/libusb/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kalvi::usbx {

void Trace::Print(const char* format, ...) const {
    if (!enabled_) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "kalvi-usb: %s\n", line);
}

bool Trace::RequestedByEnvironment() {
    const char* value = std::getenv("KALVI_USB_DEBUG");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace kalvi::usbx
