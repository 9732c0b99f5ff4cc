#include "platform/win32/dpi.h"

#include <vector>

namespace kalvi::win32 {

namespace {

// The per-monitor scaling functions came with Windows 10 1607: taken at
// run time, so that the program still starts on older systems, which then
// give every window the screen's scale.
template <class Function>
Function UserFunction(const char* name) {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    FARPROC address = user ? GetProcAddress(user, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, ::DWORD, BOOL, ::DWORD, UINT);

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : kBaseDpi;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kBaseDpi;
}

}  // namespace

int WindowDpi(HWND window) {
    static const auto getDpiForWindow = UserFunction<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow && window) {
        if (const UINT dpi = getDpiForWindow(window)) return static_cast<int>(dpi);
    }
    return ScreenDpi();
}

int SystemDpi() { return ScreenDpi(); }

HFONT MessageFontForDpi(int dpi) {
    static const auto forDpi = UserFunction<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi)))
        return CreateFontIndirectW(&metrics.lfMessageFont);
    // The system's own metrics are at its scale.
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
    const int system = SystemDpi();
    metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, system);
    metrics.lfMessageFont.lfWidth = MulDiv(metrics.lfMessageFont.lfWidth, dpi, system);
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

HFONT SurfaceFontForDpi(int dpi) {
    const int system = SystemDpi();
    if (dpi == kBaseDpi && system == kBaseDpi) return nullptr;
    LOGFONTW font{};
    if (!GetObjectW(GetStockObject(SYSTEM_FONT), sizeof font, &font)) return nullptr;
    // The stock font's height follows the system's scale, its width not
    // always (the letters come out narrow): the height scaled, the width
    // the face's own for it.
    font.lfHeight = MulDiv(font.lfHeight, dpi, system);
    font.lfWidth = 0;
    return CreateFontIndirectW(&font);
}

int SystemMetricForDpi(int index, int dpi) {
    static const auto forDpi = UserFunction<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    if (forDpi) return forDpi(index, static_cast<UINT>(dpi));
    return MulDiv(GetSystemMetrics(index), dpi, SystemDpi());
}

SIZE WindowSizeForClient(int width, int height, ::DWORD style, ::DWORD exStyle, int dpi) {
    static const auto forDpi = UserFunction<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    RECT frame{0, 0, width, height};
    if (!forDpi || !forDpi(&frame, style, 0, exStyle, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&frame, style, 0, exStyle);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

HRGN ScaleRegion(HRGN region, int dpi) {
    const ::DWORD bytes = GetRegionData(region, 0, nullptr);
    if (bytes == 0) return CreateRectRgn(0, 0, 0, 0);
    std::vector<unsigned char> buffer(bytes);
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    if (GetRegionData(region, bytes, data) == 0) return CreateRectRgn(0, 0, 0, 0);
    // Each band's edges scaled as every other edge of the window is, so
    // that the shape meets the scaled picture and controls exactly.
    auto* rects = reinterpret_cast<RECT*>(data->Buffer);
    for (::DWORD i = 0; i < data->rdh.nCount; ++i) {
        rects[i].left = ScaleToDpi(rects[i].left, dpi);
        rects[i].top = ScaleToDpi(rects[i].top, dpi);
        rects[i].right = ScaleToDpi(rects[i].right, dpi);
        rects[i].bottom = ScaleToDpi(rects[i].bottom, dpi);
    }
    RECT& bound = data->rdh.rcBound;
    bound = RECT{ScaleToDpi(bound.left, dpi), ScaleToDpi(bound.top, dpi), ScaleToDpi(bound.right, dpi),
                 ScaleToDpi(bound.bottom, dpi)};
    return ExtCreateRegion(nullptr, bytes, data);
}

}  // namespace kalvi::win32
