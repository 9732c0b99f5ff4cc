// The USB layers' trace, for bringing up a real box and for bug reports:
// one line per event ("kalvi-usb: ..."), from the system's layer and from
// the simulated one alike. Lines go to stderr unless a front end takes
// them (kalvi-cli's --verbose and --log). Asked for by KALVI_USB_DEBUG set
// to a non-empty value other than 0.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kalvi {

bool UsbTraceRequestedByEnvironment();

// One line of the trace, printf-formatted, without its line end. From any
// thread: lines never mix.
void UsbTracePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void UsbTraceVPrint(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

// " 01 02 03": the first bytes of a transfer for a line of the trace,
// with " ... (N bytes)" after them when there are more.
std::string UsbTraceBytes(const std::uint8_t* bytes, std::size_t count);

// Where the lines go from now on: each whole line ("kalvi-usb: ...", no
// line end), called under the trace's lock; empty: stderr again.
void SetUsbTraceSink(std::function<void(std::string_view line)> sink);

}  // namespace kalvi
