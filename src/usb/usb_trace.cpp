/*
 * Formats USB trace lines, each prefixed "kalvi-usb: " and cut to 511 characters, and routes them
 * under one mutex to a bounded in-memory ring and then to a sink or stderr. Ring lines are
 * numbered by a running counter. KeepUsbTraceTail resets the ring's storage and sets an atomic
 * flag. UsbTraceNote and the stderr decision read that flag without taking the lock.
 */
#include "usb/usb_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "app/calendar_time.h"

namespace kalvi {

namespace {

// Function-local statics are built on first use, so any caller at any point finds the lock and the
// sink ready.
std::mutex& TraceLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(std::string_view)>& Sink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

// The tail's ring; guarded by TraceLock().
struct Tail {
    std::vector<UsbTraceLine> lines;  // slots, reused in turn
    std::size_t capacity = 0;
    std::uint64_t last = 0;  // the number of the latest line
    std::uint64_t base = 0;  // the number of the line before the ring's first slot
    UsbTraceLine& Slot(std::uint64_t number) { return lines[(number - base - 1) % capacity]; }
};

Tail& TheTail() {
    static Tail tail;
    return tail;
}

// Mirrors capacity != 0 so that it can be read without taking TraceLock.
std::atomic<bool> g_tailKept{false};

std::string TimeOfDayNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds come from the same time point as the seconds, so the text is consistent, e.g.
    // "12:34:56.789".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm utc = UtcCalendar(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}

// The caller holds TraceLock().
void KeepInTail(const char* line) {
    Tail& tail = TheTail();
    // Without a tail nothing is stored and last does not advance.
    if (tail.capacity == 0) return;
    ++tail.last;
    // The vector grows until it holds capacity slots. After that every new line reuses the oldest
    // slot.
    if (tail.lines.size() < tail.capacity) tail.lines.emplace_back();
    UsbTraceLine& slot = tail.Slot(tail.last);
    slot.number = tail.last;
    slot.time = TimeOfDayNow();
    slot.text = line;
}

int FormatLine(char (&line)[512], const char* format, std::va_list args) {
    const int prefix = std::snprintf(line, sizeof line, "kalvi-usb: ");
    // vsnprintf truncates anything past the 512-byte buffer, so over-long messages are cut rather
    // than overflowing.
    std::vsnprintf(line + prefix, sizeof line - static_cast<std::size_t>(prefix), format, args);
    return prefix;
}

}  // namespace

bool UsbTraceRequestedByEnvironment() {
    const char* value = std::getenv("KALVI_USB_DEBUG");
    // Any non-empty value other than exactly "0" asks for the trace, including "00" or "false".
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void UsbTraceVPrint(const char* format, std::va_list args) {
    char line[512];
    // Formatting happens before locking, which keeps the locked section short.
    FormatLine(line, format, args);
    // A window keeps its tail whatever the environment says; stderr gets
    // the lines only when they were asked for.
    const bool onStderr = !g_tailKept.load(std::memory_order_relaxed) || UsbTraceRequestedByEnvironment();
    std::lock_guard lock(TraceLock());
    KeepInTail(line);
    // The sink runs under the non-recursive TraceLock, so it must not produce trace lines itself.
    if (Sink()) Sink()(line);
    else if (onStderr) std::fprintf(stderr, "%s\n", line);
}

void UsbTraceNote(const char* format, ...) {
    // Returns before formatting when no tail is kept, so notes cost almost nothing.
    if (!g_tailKept.load(std::memory_order_relaxed)) return;
    char line[512];
    std::va_list args;
    va_start(args, format);
    FormatLine(line, format, args);
    va_end(args);
    std::lock_guard lock(TraceLock());
    KeepInTail(line);
}

void KeepUsbTraceTail(std::size_t lines) {
    std::lock_guard lock(TraceLock());
    Tail& tail = TheTail();
    tail.lines.clear();
    // Frees the old slots' memory. Setting base to last keeps numbering continuous, and the next
    // line (last+1) lands in slot 0.
    tail.lines.shrink_to_fit();
    tail.lines.reserve(lines);
    tail.capacity = lines;
    tail.base = tail.last;
    g_tailKept.store(lines != 0, std::memory_order_relaxed);
}

bool UsbTraceTailKept() { return g_tailKept.load(std::memory_order_relaxed); }

std::vector<UsbTraceLine> UsbTraceTail(std::uint64_t after) {
    std::lock_guard lock(TraceLock());
    Tail& tail = TheTail();
    std::vector<UsbTraceLine> lines;
    const std::uint64_t kept = tail.lines.size();
    // The kept lines are last-kept+1 through last. With 3 kept and last 5, these are 3, 4 and 5,
    // and after=4 returns only 5. An empty ring yields nothing.
    for (std::uint64_t n = tail.last - kept + 1; n <= tail.last; ++n) {
        if (n <= after) continue;
        lines.push_back(tail.Slot(n));
    }
    return lines;
}

// Passing this value to UsbTraceTail later returns only lines made after the mark.
std::uint64_t UsbTraceMark() {
    std::lock_guard lock(TraceLock());
    return TheTail().last;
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
    // At most 16 bytes are shown. {1,2,3} gives " 01 02 03", and 20 bytes give sixteen values then
    // " ... (20 bytes)".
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
    // Swapped under the lock, so a line is never delivered mid-swap.
    Sink() = std::move(sink);
}

}  // namespace kalvi
