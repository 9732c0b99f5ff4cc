#include "platform/win32/pictures.h"

#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "app/catalogue.h"
#include "app/resource_ids.h"
#include "platform/win32/dpi.h"
#include "platform/win32/rc_ids.h"

namespace kalvi::win32 {

static_assert(KALVI_RC_ICON == IDR_MAINFRAME);
static_assert(KALVI_RC_LED_BOX_OFF == IDB_LED_BOX_OFF && KALVI_RC_LED_BOX_ON == IDB_LED_BOX_ON);
static_assert(KALVI_RC_LED_ESC_OFF == IDB_LED_ESC_OFF && KALVI_RC_LED_ESC_ON == IDB_LED_ESC_ON);
static_assert(KALVI_RC_LED_USB_OFF == IDB_LED_USB_OFF && KALVI_RC_LED_USB_ON == IDB_LED_USB_ON);
static_assert(KALVI_RC_BACKGROUND == IDB_BACKGROUND);
static_assert(KALVI_RC_CLOSE_DOWN == IDB_CLOSE_DOWN && KALVI_RC_CLOSE_UP == IDB_CLOSE_UP);
static_assert(KALVI_RC_MIN_UP == IDB_MIN_UP && KALVI_RC_MIN_DOWN == IDB_MIN_DOWN);
static_assert(KALVI_RC_UPDATE_DOWN == IDB_UPDATE_DOWN && KALVI_RC_UPDATE_UP == IDB_UPDATE_UP);
// Each picture drawn at twice the size is the picture's number plus
// KALVI_RC_DOUBLE.
constexpr bool DoublesFollowTheirPictures() {
    constexpr int pairs[][2] = {
        {KALVI_RC_LED_BOX_OFF, KALVI_RC_LED_BOX_OFF_2X}, {KALVI_RC_LED_BOX_ON, KALVI_RC_LED_BOX_ON_2X},
        {KALVI_RC_LED_ESC_OFF, KALVI_RC_LED_ESC_OFF_2X}, {KALVI_RC_LED_ESC_ON, KALVI_RC_LED_ESC_ON_2X},
        {KALVI_RC_LED_USB_OFF, KALVI_RC_LED_USB_OFF_2X}, {KALVI_RC_LED_USB_ON, KALVI_RC_LED_USB_ON_2X},
        {KALVI_RC_BACKGROUND, KALVI_RC_BACKGROUND_2X},   {KALVI_RC_CLOSE_DOWN, KALVI_RC_CLOSE_DOWN_2X},
        {KALVI_RC_CLOSE_UP, KALVI_RC_CLOSE_UP_2X},       {KALVI_RC_MIN_UP, KALVI_RC_MIN_UP_2X},
        {KALVI_RC_MIN_DOWN, KALVI_RC_MIN_DOWN_2X},       {KALVI_RC_UPDATE_DOWN, KALVI_RC_UPDATE_DOWN_2X},
        {KALVI_RC_UPDATE_UP, KALVI_RC_UPDATE_UP_2X},
    };
    for (const auto& pair : pairs)
        if (pair[1] != pair[0] + KALVI_RC_DOUBLE) return false;
    return true;
}
static_assert(DoublesFollowTheirPictures());

namespace {

// An empty 24-bit DIB section, bottom row first, as the resource compiler's
// bitmaps were; bits receives its pixels.
HBITMAP NewPicture(SIZE size, void** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Bytes in one row of a 24-bit DIB: each row starts on a 4-byte boundary.
UINT RowBytes(UINT width) { return (width * 3 + 3) & ~3u; }

// A COM interface held for a scope.
template <class Interface>
class Held {
  public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (m_p) m_p->Release();
    }
    Interface* operator->() const { return m_p; }
    Interface* get() const { return m_p; }
    Interface** out() { return &m_p; }

  private:
    Interface* m_p = nullptr;
};

// COM on this thread for one decoding. The thread may have it already, in
// either model (the file dialog starts it on the window thread): every
// start that succeeds here is ended here, and a thread already in the
// multithreaded model is used as it is, since the imaging factory lives in
// both.
class ComForDecoding {
  public:
    ComForDecoding() : m_started(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComForDecoding(const ComForDecoding&) = delete;
    ComForDecoding& operator=(const ComForDecoding&) = delete;
    ~ComForDecoding() {
        if (SUCCEEDED(m_started)) CoUninitialize();
    }
    HRESULT Result() const { return m_started == RPC_E_CHANGED_MODE ? S_OK : m_started; }

  private:
    HRESULT m_started;
};

// The picture of a PNG in memory as a 24-bit DIB section; the reason when
// it is not a whole PNG.
HRESULT Decode(const void* png, std::size_t size, HBITMAP* picture) {
    *picture = nullptr;
    if (!png || size == 0 || size > MAXDWORD) return WINCODEC_ERR_BADHEADER;
    ComForDecoding com;
    HRESULT hr = com.Result();
    // The first imaging factory: the one of every Windows since 7.
    Held<IWICImagingFactory> factory;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.out()));
    Held<IWICStream> stream;
    if (SUCCEEDED(hr)) hr = factory->CreateStream(stream.out());
    // The stream only reads: the bytes may be the program file's own,
    // mapped read-only.
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(png)), static_cast<DWORD>(size));
    // PNG and nothing else, whatever else the system could decode.
    Held<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(hr)) hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out());
    if (SUCCEEDED(hr)) hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
    Held<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
    Held<IWICFormatConverter> converter;
    if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(converter.out());
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame.get(), GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr)) hr = converter->GetSize(&width, &height);
    // Far beyond any picture of the window, and the byte counts below stay
    // well within 32 bits.
    if (SUCCEEDED(hr) && (width == 0 || height == 0 || width > 0x4000 || height > 0x4000))
        hr = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // The rows as the decoder gives them, top first, then into the DIB
    // bottom first.
    const UINT stride = RowBytes(width);
    std::vector<BYTE> rows;
    if (SUCCEEDED(hr)) {
        rows.resize(static_cast<std::size_t>(stride) * height);
        hr = converter->CopyPixels(nullptr, stride, static_cast<UINT>(rows.size()), rows.data());
    }
    if (FAILED(hr)) return hr;
    void* bits = nullptr;
    HBITMAP target = NewPicture(SIZE{static_cast<LONG>(width), static_cast<LONG>(height)}, &bits);
    if (!target) return E_OUTOFMEMORY;
    for (UINT y = 0; y < height; ++y)
        std::memcpy(static_cast<BYTE*>(bits) + static_cast<std::size_t>(height - 1 - y) * stride,
                    rows.data() + static_cast<std::size_t>(y) * stride, stride);
    *picture = target;
    return S_OK;
}

// The reason a picture is missing, for whoever watches the debugger
// output: the window goes on without it.
void Report(int resourceId, HRESULT hr) {
    wchar_t line[96];
    std::swprintf(line, sizeof line / sizeof *line, L"kalvi: picture %d cannot be decoded (0x%08lX)\n", resourceId,
                  static_cast<unsigned long>(hr));
    OutputDebugStringW(line);
}

// A 24-bit picture of the given size, resampled smoothly from source.
HBITMAP Resampled(HBITMAP source, SIZE size) {
    void* bits = nullptr;
    HBITMAP target = NewPicture(size, &bits);
    if (!target) return nullptr;
    const SIZE from = BitmapSize(source);
    HDC in = CreateCompatibleDC(nullptr);
    HDC out = CreateCompatibleDC(nullptr);
    HGDIOBJ oldIn = SelectObject(in, source);
    HGDIOBJ oldOut = SelectObject(out, target);
    SetStretchBltMode(out, HALFTONE);
    SetBrushOrgEx(out, 0, 0, nullptr);
    StretchBlt(out, 0, 0, size.cx, size.cy, in, 0, 0, from.cx, from.cy, SRCCOPY);
    SelectObject(in, oldIn);
    SelectObject(out, oldOut);
    DeleteDC(in);
    DeleteDC(out);
    return target;
}

}  // namespace

HBITMAP DecodePicture(const void* png, std::size_t size) {
    HBITMAP picture = nullptr;
    Decode(png, size, &picture);
    return picture;
}

HBITMAP LoadPictureResource(int resourceId) {
    HMODULE program = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(resourceId), RT_RCDATA);
    if (!found) return nullptr;
    HGLOBAL loaded = LoadResource(program, found);
    const void* png = loaded ? LockResource(loaded) : nullptr;
    HBITMAP picture = nullptr;
    const HRESULT hr = Decode(png, png ? SizeofResource(program, found) : 0, &picture);
    if (FAILED(hr)) Report(resourceId, hr);
    return picture;
}

HBITMAP LoadPicture(int pictureId) {
    // The words drawn into a picture in the language of the texts, where
    // the picture has words.
    if (LanguageInUse() == "zh_CN")
        if (HBITMAP chinese = LoadPictureResource(pictureId + KALVI_RC_CHINESE)) return chinese;
    return LoadPictureResource(pictureId);
}

HBITMAP LoadPicture(int pictureId, int dpi) {
    if (dpi == kBaseDpi) return LoadPicture(pictureId);
    int drawnAt = 2;
    HBITMAP source = dpi > kBaseDpi ? LoadPicture(pictureId + KALVI_RC_DOUBLE) : nullptr;
    if (!source) {
        drawnAt = 1;
        source = LoadPicture(pictureId);
    }
    if (!source) return nullptr;
    const SIZE drawn = BitmapSize(source);
    const SIZE wanted{ScaleToDpi(drawn.cx / drawnAt, dpi), ScaleToDpi(drawn.cy / drawnAt, dpi)};
    if (wanted.cx == drawn.cx && wanted.cy == drawn.cy) return source;
    HBITMAP scaled = Resampled(source, wanted);
    DeleteObject(source);
    return scaled;
}

void BlitPicture(HDC target, int x, int y, int width, int height, HBITMAP picture, int fromX, int fromY) {
    HDC memory = CreateCompatibleDC(target);
    HGDIOBJ old = SelectObject(memory, picture);
    BitBlt(target, x, y, width, height, memory, fromX, fromY, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
}

SIZE BitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    if (!bitmap || GetObjectW(bitmap, sizeof info, &info) == 0) return SIZE{0, 0};
    return SIZE{info.bmWidth, info.bmHeight};
}

HICON ProgramIcon(int size) {
    // One icon of each size for the whole run: the window class, the
    // window and the minimised paint share them.
    static std::map<int, HICON> icons;
    HICON& icon = icons[size];
    if (!icon)
        icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
    return icon;
}

}  // namespace kalvi::win32
