#include "platform/win32/progress_control.h"

#include "platform/win32/dpi.h"
#include "platform/win32/wide.h"

namespace kalvi::win32 {

namespace {

constexpr const wchar_t* kClassName = L"KalviProgress";

const ProgressBinding* Binding(HWND control) {
    return reinterpret_cast<const ProgressBinding*>(GetWindowLongPtrW(control, GWLP_USERDATA));
}

int BindingDpi(HWND control) {
    const ProgressBinding* binding = Binding(control);
    return binding ? binding->dpi : kBaseDpi;
}

// The text, centred on one line over the whole control.
void DrawProgressText(HDC dc, int width, int height, const ProgressPaint& paint, HFONT font) {
    if (paint.text.empty()) return;
    const std::wstring text = Widen(paint.text);
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, paint.textColour);
    RECT all{0, 0, width, height};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &all,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
    if (oldFont) SelectObject(dc, oldFont);
}

void Paint(HWND control) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(control, &ps);
    RECT client;
    GetClientRect(control, &client);
    const int w = client.right, h = client.bottom;
    const ProgressBinding* binding = Binding(control);
    if (binding && binding->source && w > 0 && h > 0) {
        // Drawn off the screen and copied in one block, so that the frequent
        // repaints of an update never flicker. The buffer's corners are
        // never seen: the window region cuts them away.
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP buffer = CreateCompatibleBitmap(dc, w, h);
        HGDIOBJ old = SelectObject(memory, buffer);
        ProgressPaint paint;
        if (binding->dpi == kBaseDpi) {
            paint = binding->source->Layout(w, h);
            PaintProgress(memory, w, h, paint);
        } else {
            paint = PaintProgressScaled(memory, w, h, *binding->source, binding->dpi, binding->font);
        }
        BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(buffer);
        DeleteDC(memory);
        EndPaint(control, &ps);
        if (binding->painted) binding->painted(paint);
        return;
    }
    EndPaint(control, &ps);
}

LRESULT CALLBACK ProgressProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCHITTEST:
            // A press on the bar goes to the window beneath, which moves.
            return HTTRANSPARENT;
        case WM_ERASEBKGND:
            // The paint covers the box; erasing first would flash.
            return 1;
        case WM_SIZE:
            // The shape depends on the size and the scale alone; the
            // picture beneath shows at the cut corners.
            SetWindowRgn(control, ProgressShape(LOWORD(lParam), HIWORD(lParam), BindingDpi(control)), 1);
            return 0;
        case WM_PAINT:
            Paint(control);
            return 0;
        default:
            return DefWindowProcW(control, message, wParam, lParam);
    }
}

void RegisterProgressClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ProgressProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

}  // namespace

HRGN ProgressBoxRegion(int width, int height, int cornerDiameter) {
    return CreateRoundRectRgn(0, 0, width, height, cornerDiameter, cornerDiameter);
}

HRGN ProgressShape(int width, int height, int dpi) {
    if (dpi == kBaseDpi) return ProgressBoxRegion(width, height, PROGRESS_CORNER);
    HRGN box = ProgressBoxRegion(UnscaleFromDpi(width, dpi), UnscaleFromDpi(height, dpi), PROGRESS_CORNER);
    HRGN scaled = ScaleRegion(box, dpi);
    DeleteObject(box);
    return scaled;
}

::COLORREF ProgressFrameColour() { return GetSysColor(COLOR_3DDKSHADOW); }

void PaintProgress(HDC dc, int width, int height, const ProgressPaint& paint) {
    if (width <= 0 || height <= 0) return;
    const int saved = SaveDC(dc);
    HRGN box = ProgressBoxRegion(width, height, paint.cornerDiameter);
    SelectClipRgn(dc, box);

    HBRUSH boxBrush = CreateSolidBrush(paint.boxColour);
    FillRgn(dc, box, boxBrush);
    DeleteObject(boxBrush);
    HBRUSH frameBrush = CreateSolidBrush(ProgressFrameColour());
    FrameRgn(dc, box, frameBrush, 1, 1);
    DeleteObject(frameBrush);

    // Each line ends before its xTo, as a line drawn to that point would.
    SelectObject(dc, GetStockObject(DC_BRUSH));
    for (const BarLine& line : paint.bar) {
        if (line.xTo <= line.xFrom) continue;
        SetDCBrushColor(dc, line.colour);
        const RECT r{line.xFrom, line.y, line.xTo, line.y + 1};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }

    // No font is chosen: the text comes out in the drawing surface's own
    // default font.
    DrawProgressText(dc, width, height, paint, nullptr);
    RestoreDC(dc, saved);
    DeleteObject(box);
}

ProgressPaint PaintProgressScaled(HDC dc, int width, int height, const CProcessCtrlEx& source, int dpi,
                                  HFONT font) {
    const int w = UnscaleFromDpi(width, dpi), h = UnscaleFromDpi(height, dpi);
    const ProgressPaint paint = source.Layout(w, h);
    if (w <= 0 || h <= 0) return paint;
    // The box, the frame and the bar at their own size, then enlarged with
    // every pixel a block: the one-pixel lines stay sharp bands.
    ProgressPaint shapes = paint;
    shapes.text.clear();
    HDC small = CreateCompatibleDC(dc);
    HBITMAP buffer = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ old = SelectObject(small, buffer);
    PaintProgress(small, w, h, shapes);
    const int saved = SaveDC(dc);
    HRGN box = ProgressShape(width, height, dpi);
    SelectClipRgn(dc, box);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, 0, 0, width, height, small, 0, 0, w, h, SRCCOPY);
    SelectObject(small, old);
    DeleteObject(buffer);
    DeleteDC(small);
    DrawProgressText(dc, width, height, paint, font);
    RestoreDC(dc, saved);
    DeleteObject(box);
    return paint;
}

HWND CreateProgressControl(HWND parent, int id, ::DWORD style) {
    RegisterProgressClass();
    return CreateWindowExW(0, kClassName, L"", WS_CHILD | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

void BindProgress(HWND control, const ProgressBinding* binding) {
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(binding));
    RECT client;
    GetClientRect(control, &client);
    SetWindowRgn(control, ProgressShape(client.right, client.bottom, BindingDpi(control)), 1);
    InvalidateRect(control, nullptr, 0);
}

}  // namespace kalvi::win32
