// Pixels to compare: a memory canvas to draw buttons on, and a button image
// drawn by GDI+ alone, which is what a button must show at its offset.
#pragma once

#include "tests/ui/DialogDriver.h"
#include "ui/ImageButtons.h"

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <memory>

namespace uitest {

// The drawing canvas of the dialog tests, filled with `colour` from the start.
class Canvas : public driver::Canvas {
public:
    Canvas(int width, int height, COLORREF colour) : driver::Canvas(width, height) { fill(colour); }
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
