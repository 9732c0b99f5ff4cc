// The USB layers' trace, for bringing up a real box and for bug reports:
// one line per event ("kalvi-usb: ..."), from the system's layer and from
// the simulated one alike. Lines go to stderr unless a front end takes
// them (kalvi-cli's --verbose and --log). Asked for by KALVI_USB_DEBUG set
// to a non-empty value other than 0. A window also keeps the latest lines,
// with the link's every transfer, in a bounded tail for its report.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// line end), called under the trace's lock; empty: stderr again (only
// where the environment asks for the trace once a tail is kept).
void SetUsbTraceSink(std::function<void(std::string_view line)> sink);

// The tail: the latest lines of the trace kept in memory, each with the
// wall-clock time it was made, for a window's report. A ring of at most
// lines entries of at most 512 bytes each, never a growing log; 0 keeps
// none (the start). Lines of the USB layers enter it wherever else they
// go; transfers noted with UsbTraceNote enter it alone.
void KeepUsbTraceTail(std::size_t lines);
bool UsbTraceTailKept();
// A line for the tail alone (no sink, no stderr); nothing without a tail.
void UsbTraceNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct UsbTraceLine {
    std::uint64_t number = 0;  // counts every line since the start, from 1
    std::string time;          // UTC, "12:34:56.789"
    std::string text;          // "kalvi-usb: ..."
};
// The kept lines numbered above after, oldest first.
std::vector<UsbTraceLine> UsbTraceTail(std::uint64_t after = 0);
// The number the next line will get less one: a mark to read from later.
std::uint64_t UsbTraceMark();

}  // namespace kalvi
