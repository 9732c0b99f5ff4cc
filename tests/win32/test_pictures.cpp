// The pictures as the program file holds them, PNG, and as the window gets
// them: 24-bit bitmaps with the PNG's own pixels, or nothing, and no crash,
// when the bytes are no picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "app/resource_ids.h"
#include "platform/win32/pictures.h"
#include "platform/win32/rc_ids.h"
#include "test_pictures.h"
#include "win32_rig.h"

// After the system headers as the Windows edition includes them.
#include <objbase.h>

namespace kalvi::win32test {
namespace {

using Bytes = std::vector<unsigned char>;

void PutBig32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

std::uint32_t Crc32(const unsigned char* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBig32(out, Crc32(out.data() + start, out.size() - start));
}

// An 8-bit RGB PNG of the given pixels (0xRRGGBB, rows top down), written
// here without compression so that the test knows every byte of it.
Bytes Png(int width, int height, const std::vector<std::uint32_t>& rgb) {
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = rgb[static_cast<std::size_t>(y * width + x)];
            raw.push_back(static_cast<unsigned char>(c >> 16));
            raw.push_back(static_cast<unsigned char>(c >> 8));
            raw.push_back(static_cast<unsigned char>(c));
        }
    }
    // zlib: one stored block, then the Adler-32 of the data.
    Bytes zlib = {0x78, 0x01, 0x01};
    const auto length = static_cast<std::uint16_t>(raw.size());
    for (std::uint16_t v : {length, static_cast<std::uint16_t>(~length)}) {
        zlib.push_back(static_cast<unsigned char>(v));
        zlib.push_back(static_cast<unsigned char>(v >> 8));
    }
    zlib.insert(zlib.end(), raw.begin(), raw.end());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(zlib, (b << 16) | a);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBig32(header, static_cast<std::uint32_t>(width));
    PutBig32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    return png;
}

// The bytes of the program file's data resource id.
Bytes ResourceBytes(int id) {
    HMODULE program = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(id), RT_RCDATA);
    if (!found) return {};
    const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(program, found)));
    return Bytes(p, p + SizeofResource(program, found));
}

// Three columns, so that each row of the bitmap is padded, and rows that
// differ, so that an upside-down picture shows.
const std::vector<std::uint32_t> kSample = {Rgb(0xFF, 0, 0),    Rgb(0, 0xFF, 0),    Rgb(0, 0, 0xFF),
                                            Rgb(0x12, 0x34, 0x56), Rgb(0xFE, 0xDC, 0xBA), Rgb(0x80, 0x80, 0x80)};

TEST(Pictures, DecodedAreTheirPngPixelsInABottomUp24BitBitmap) {
    const Bytes png = Png(3, 2, kSample);
    HBITMAP picture = win32::DecodePicture(png.data(), png.size());
    ASSERT_NE(picture, nullptr);
    // The kind of bitmap the resource compiler's bitmaps were.
    DIBSECTION dib{};
    ASSERT_EQ(GetObjectW(picture, sizeof dib, &dib), static_cast<int>(sizeof dib));
    EXPECT_EQ(dib.dsBmih.biBitCount, 24);
    EXPECT_EQ(dib.dsBmih.biWidth, 3);
    EXPECT_EQ(dib.dsBmih.biHeight, 2);
    EXPECT_EQ(PixelsOf(picture).rgb, kSample);
}

// Every picture of the program, at its size and at twice it, and in
// Chinese where it has words, is a PNG that decodes at the PNG's size.
TEST(Pictures, EveryPictureResourceDecodesAtTheSizeOfItsPng) {
    struct Picture {
        int id, width, height;
        bool words;
    };
    const Picture pictures[] = {
        {IDB_BACKGROUND, 600, 332, true}, {IDB_UPDATE_UP, 65, 25, true},    {IDB_UPDATE_DOWN, 65, 25, true},
        {IDB_MIN_UP, 28, 23, false},      {IDB_MIN_DOWN, 28, 23, false},    {IDB_CLOSE_UP, 40, 23, false},
        {IDB_CLOSE_DOWN, 40, 23, false},  {IDB_LED_BOX_ON, 16, 16, false},  {IDB_LED_BOX_OFF, 16, 16, false},
        {IDB_LED_ESC_ON, 16, 16, false},  {IDB_LED_ESC_OFF, 16, 16, false}, {IDB_LED_USB_ON, 16, 16, false},
        {IDB_LED_USB_OFF, 16, 16, false}};
    for (const Picture& p : pictures) {
        for (int scale : {1, 2}) {
            const int id = scale == 1 ? p.id : p.id + KALVI_RC_DOUBLE;
            std::vector<int> ids = {id};
            if (p.words) ids.push_back(id + KALVI_RC_CHINESE);
            std::vector<Pixels> decoded;
            for (int resource : ids) {
                SCOPED_TRACE(resource);
                HBITMAP picture = win32::LoadPictureResource(resource);
                ASSERT_NE(picture, nullptr);
                DIBSECTION dib{};
                ASSERT_EQ(GetObjectW(picture, sizeof dib, &dib), static_cast<int>(sizeof dib));
                EXPECT_EQ(dib.dsBmih.biBitCount, 24);
                EXPECT_EQ(dib.dsBm.bmWidth, p.width * scale);
                EXPECT_EQ(dib.dsBm.bmHeight, p.height * scale);
                decoded.push_back(PixelsOf(picture));
            }
            // The Chinese picture is its own, not the English one again.
            if (decoded.size() == 2) {
                EXPECT_NE(decoded[0].rgb, decoded[1].rgb) << id;
            }
        }
    }
}

TEST(Pictures, WhatIsNoWholePngGivesNoPictureAndNoCrash) {
    const Bytes sample = Png(3, 2, kSample);
    const Bytes background = ResourceBytes(KALVI_RC_BACKGROUND);
    ASSERT_GT(background.size(), 1000u);
    Bytes wrongCrc = sample;
    wrongCrc[wrongCrc.size() - 20] ^= 0x01;  // a pixel of the IDAT chunk
    const Bytes text = ResourceBytes(KALVI_TEST_NOT_A_PICTURE);
    ASSERT_FALSE(text.empty());
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"text", text},
        {"signature alone", Bytes(sample.begin(), sample.begin() + 8)},
        {"cut in the header", Bytes(sample.begin(), sample.begin() + 20)},
        {"cut in the pixels", Bytes(background.begin(), background.begin() + background.size() / 2)},
        {"a pixel changed", wrongCrc},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::DecodePicture(c.bytes.data(), c.bytes.size()), nullptr) << c.what;
    }
    EXPECT_EQ(win32::DecodePicture(nullptr, 100), nullptr);
    // Through the resources: one that is text, one that is not there.
    EXPECT_EQ(win32::LoadPictureResource(KALVI_TEST_NOT_A_PICTURE), nullptr);
    EXPECT_EQ(win32::LoadPicture(KALVI_TEST_NOT_A_PICTURE), nullptr);
    EXPECT_EQ(win32::LoadPicture(KALVI_TEST_NOT_A_PICTURE, 192), nullptr);
    EXPECT_EQ(win32::LoadPictureResource(9999), nullptr);
    // And the decoding still works after all that.
    HBITMAP picture = win32::DecodePicture(sample.data(), sample.size());
    EXPECT_EQ(PixelsOf(picture).rgb, kSample);
}

// A thread may come with COM started in either model, or without it: the
// picture decodes all the same, and the thread's COM is as it was before.
TEST(Pictures, DecodeOnAnyThreadLeavesItsComAsItWas) {
    const Bytes png = Png(3, 2, kSample);
    struct Case {
        const char* what;
        bool started;
        DWORD model;
    };
    const Case cases[] = {{"no COM", false, COINIT_APARTMENTTHREADED},
                          {"single-threaded", true, COINIT_APARTMENTTHREADED},
                          {"multithreaded", true, COINIT_MULTITHREADED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool decoded = false;
        HRESULT after = E_FAIL;
        std::thread thread([&] {
            if (c.started && FAILED(CoInitializeEx(nullptr, c.model))) return;
            HBITMAP picture = win32::DecodePicture(png.data(), png.size());
            decoded = picture && PixelsOf(picture).rgb == kSample;
            // S_OK: COM was not left started; S_FALSE: the thread's own
            // start is still in force.
            after = CoInitializeEx(nullptr, c.model);
            if (SUCCEEDED(after)) CoUninitialize();
            if (c.started) CoUninitialize();
        });
        thread.join();
        EXPECT_TRUE(decoded);
        EXPECT_EQ(after, c.started ? S_FALSE : S_OK);
    }
}

}  // namespace
}  // namespace kalvi::win32test
