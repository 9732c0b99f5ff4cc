#include "usb/usb_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kalvi {

namespace {

std::mutex& TraceLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(std::string_view)>& Sink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

}  // namespace

bool UsbTraceRequestedByEnvironment() {
    const char* value = std::getenv("KALVI_USB_DEBUG");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void UsbTraceVPrint(const char* format, std::va_list args) {
    char line[512];
    const int prefix = std::snprintf(line, sizeof line, "kalvi-usb: ");
    std::vsnprintf(line + prefix, sizeof line - static_cast<std::size_t>(prefix), format, args);
    std::lock_guard lock(TraceLock());
    if (Sink()) Sink()(line);
    else std::fprintf(stderr, "%s\n", line);
}

void UsbTracePrint(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    UsbTraceVPrint(format, args);
    va_end(args);
}

std::string UsbTraceBytes(const std::uint8_t* bytes, std::size_t count) {
    constexpr std::size_t kShown = 16;
    std::string text;
    char byte[8];
    for (std::size_t i = 0; i < count && i < kShown; ++i) {
        std::snprintf(byte, sizeof byte, " %02X", bytes[i]);
        text += byte;
    }
    if (count > kShown) {
        char more[48];
        std::snprintf(more, sizeof more, " ... (%zu bytes)", count);
        text += more;
    }
    return text;
}

void SetUsbTraceSink(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(TraceLock());
    Sink() = std::move(sink);
}

}  // namespace kalvi
