// Pixels to compare: a memory canvas to draw buttons on, and a button image
// drawn by GDI+ alone, which is what a button must show at its offset.
#pragma once

#include "ui/ImageButtons.h"

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <memory>

namespace uitest {

// A 32-bit top-down DIB on a memory DC, filled with `fill`.
class Canvas {
public:
    Canvas(int width, int height, COLORREF fill) : width_(width), height_(height) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        RECT all = {0, 0, width, height};
        HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return dc_; }
    COLORREF at(int x, int y) const {
        GdiFlush();
        const DWORD p = bits_[y * width_ + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    DWORD* bits_ = nullptr;
};

// The PNG resource `resourceId` of this executable, `size` pixels square,
// drawn at 0,0 over the button-face colour; null when it cannot be loaded.
inline std::unique_ptr<Canvas> referenceImage(int resourceId, int size) {
    HMODULE module = GetModuleHandleW(nullptr);
    HGLOBAL block = nullptr;
    std::unique_ptr<Gdiplus::Image> image(
        loadPngResource(FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"PNG"), module, &block));
    if (!image || image->GetWidth() != static_cast<UINT>(size) || image->GetHeight() != static_cast<UINT>(size)) {
        image.reset();
        GlobalFree(block);
        return nullptr;
    }
    auto canvas = std::make_unique<Canvas>(size, size, GetSysColor(COLOR_BTNFACE));
    {
        Gdiplus::Graphics graphics(canvas->dc());
        graphics.DrawImage(image.get(), 0, 0, size, size);
    }
    image.reset();  // before the bytes it reads
    GlobalFree(block);
    return canvas;
}

}  // namespace uitest
