// The layer's trace on stderr, for bringing up a real box: every control
// request with its outcome, every open failure with its step. Off unless
// KALVI_USB_DEBUG is set to a non-empty value other than 0.
#pragma once

namespace kalvi::usbx {

class Trace {
public:
    explicit Trace(bool enabled) : enabled_(enabled) {}
    bool Enabled() const { return enabled_; }
    void Print(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    static bool RequestedByEnvironment();

private:
    bool enabled_;
};

}  // namespace kalvi::usbx
