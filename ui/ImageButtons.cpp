#include "ui/ImageButtons.h"

#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "ui/Dpi.h"
#include "win/Scoped.h"

#include <commctrl.h>
#include <objidl.h>

#include <gdiplus.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

const ImageButtonSpec kImageButtons[] = {
    {IDC_ADD, IDB_PNG_ADD, L"Add"},
    {IDC_REMOVE, IDB_PNG_REMOVE, L"Remove"},
    {IDC_CLEAR, IDB_PNG_CLEAR, L"Clear"},
    {IDC_CONVERT, IDB_PNG_CONVERT, L"Convert"},
    {0, 0, nullptr},
};

const ScaledImageSpec kScaledImages[] = {
    {IDC_ADD, 40, IDB_PNG_ADD_40},         {IDC_ADD, 48, IDB_PNG_ADD_48},
    {IDC_ADD, 64, IDB_PNG_ADD_64},         {IDC_REMOVE, 40, IDB_PNG_REMOVE_40},
    {IDC_REMOVE, 48, IDB_PNG_REMOVE_48},   {IDC_REMOVE, 64, IDB_PNG_REMOVE_64},
    {IDC_CLEAR, 40, IDB_PNG_CLEAR_40},     {IDC_CLEAR, 48, IDB_PNG_CLEAR_48},
    {IDC_CLEAR, 64, IDB_PNG_CLEAR_64},     {IDC_CONVERT, 40, IDB_PNG_CONVERT_40},
    {IDC_CONVERT, 48, IDB_PNG_CONVERT_48}, {IDC_CONVERT, 64, IDB_PNG_CONVERT_64},
    {0, 0, 0},
};

namespace {

constexpr int kBaseImageSize = 32;  // the table's PNG resources, drawn at 96 DPI
constexpr int kFocusInset = 3;      // pixels at 96 DPI, as push buttons draw theirs

// An image and the bytes it was decoded from. GDI+ may read its stream
// again long after decoding, so the block lives exactly as long as the image:
// members are destroyed in reverse order, the image first.
struct ButtonImage {
    int size = kBaseImageSize;
    win::UniqueGlobal bytes;
    std::unique_ptr<Gdiplus::Image> image;
};

// Static storage: empty before wWinMain runs, emptied by releaseButtonImages.
// Each button's images in ascending size, the 32-pixel one first.
std::map<UINT, std::vector<ButtonImage>> g_buttonImages;

struct StreamRelease {
    void operator()(IStream* stream) const { stream->Release(); }
};

// The PNG resource `id` as an image of `size` pixels; false when unusable.
bool loadImage(HINSTANCE module, int32_t id, int size, ButtonImage& into) {
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
    if (!resource)
        return false;
    HGLOBAL block = nullptr;
    std::unique_ptr<Gdiplus::Image> image(loadPngResource(resource, module, &block));
    win::UniqueGlobal bytes(block);
    if (!image)
        return false;
    into.size = size;
    into.bytes = std::move(bytes);
    into.image = std::move(image);
    return true;
}

}  // namespace

int imageSizeFor(UINT dpi, const std::vector<int>& sizes, int itemWidth, int itemHeight) {
    if (sizes.empty())
        return 0;
    const int wanted = dpi::scale(kBaseImageSize, dpi);
    int best = sizes.front();
    for (int size : sizes)
        if (std::abs(size - wanted) < std::abs(best - wanted))
            best = size;
    // Too big for the item: the largest that fits, or the smallest there is.
    const int room = std::min(itemWidth, itemHeight);
    if (best > room) {
        best = sizes.front();
        for (int size : sizes)
            if (size <= room)
                best = size;
    }
    return best;
}

Gdiplus::Image* loadPngResource(HRSRC resource, HINSTANCE module, HGLOBAL* block) {
    *block = nullptr;
    const DWORD size = SizeofResource(module, resource);
    if (size == 0)
        return nullptr;
    HGLOBAL loaded = LoadResource(module, resource);
    const void* source = loaded ? LockResource(loaded) : nullptr;
    if (!source)
        return nullptr;

    win::UniqueGlobal copy(GlobalAlloc(GMEM_MOVEABLE, size));
    if (!copy)
        return nullptr;
    void* target = GlobalLock(copy.get());
    if (!target)
        return nullptr;
    CopyMemory(target, source, size);

    IStream* rawStream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(copy.get(), FALSE, &rawStream))) {
        GlobalUnlock(copy.get());
        return nullptr;
    }
    std::unique_ptr<IStream, StreamRelease> stream(rawStream);
    // The status is not examined here: an undecodable PNG still gives an
    // object, which then draws nothing.
    Gdiplus::Image* image = Gdiplus::Image::FromStream(stream.get(), FALSE);
    stream.reset();
    GlobalUnlock(copy.get());
    if (image)
        *block = copy.release();
    return image;
}

bool loadButtonImages(HINSTANCE module) {
    for (const ImageButtonSpec* row = kImageButtons; row->controlId != 0; ++row) {
        // A button without its 32-pixel image stays without any, as before
        // the larger sizes existed.
        std::vector<ButtonImage> images(1);
        if (!loadImage(module, row->pngResourceId, kBaseImageSize, images.front()))
            continue;
        for (const ScaledImageSpec* scaled = kScaledImages; scaled->controlId != 0; ++scaled) {
            ButtonImage larger;
            if (scaled->controlId == row->controlId && loadImage(module, scaled->pngResourceId, scaled->size, larger))
                images.push_back(std::move(larger));
        }
        std::stable_sort(images.begin(), images.end(),
                         [](const ButtonImage& a, const ButtonImage& b) { return a.size < b.size; });
        g_buttonImages[static_cast<UINT>(row->controlId)] = std::move(images);
    }
    return true;
}

void releaseButtonImages() {
    for (auto& [id, images] : g_buttonImages) {
        for (ButtonImage& entry : images) {
            entry.image.reset();
            entry.bytes.reset();
        }
    }
    g_buttonImages.clear();
}

size_t buttonImageCount() {
    return g_buttonImages.size();
}

std::vector<int> buttonImageSizes(UINT controlId) {
    std::vector<int> sizes;
    auto found = g_buttonImages.find(controlId);
    if (found != g_buttonImages.end())
        for (const ButtonImage& entry : found->second)
            sizes.push_back(entry.size);
    return sizes;
}

void createTooltips() {
    g_hTooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, g_hMainDialog, nullptr, g_hInstance,
                                 nullptr);
    if (!g_hTooltip)
        return;
    for (const ImageButtonSpec* row = kImageButtons; row->controlId != 0; ++row) {
        HWND button = GetDlgItem(g_hMainDialog, row->controlId);
        if (!button)
            continue;
        TOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = g_hMainDialog;
        tool.uId = reinterpret_cast<UINT_PTR>(button);
        tool.lpszText = const_cast<wchar_t*>(row->tooltipText);
        SendMessageW(g_hTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void drawImageButton(const DRAWITEMSTRUCT* item) {
    drawImageButtonAt(item, dpi::windowDpi(item->hwndItem));
}

void drawImageButtonAt(const DRAWITEMSTRUCT* item, UINT dpi) {
    if (item->CtlType != ODT_BUTTON)
        return;
    auto found = g_buttonImages.find(item->CtlID);
    if (found == g_buttonImages.end() || found->second.empty())
        return;
    const RECT& rc = item->rcItem;
    const int size = imageSizeFor(dpi, buttonImageSizes(item->CtlID), rc.right - rc.left, rc.bottom - rc.top);
    const auto chosen = std::find_if(found->second.begin(), found->second.end(),
                                     [&](const ButtonImage& entry) { return entry.size == size; });
    if (chosen == found->second.end() || !chosen->image)
        return;
    Gdiplus::Image& image = *chosen->image;
    // Drawn at its own pixel size, never stretched to the scale.
    const int w = static_cast<int>(image.GetWidth());
    const int h = static_cast<int>(image.GetHeight());
    int dx = (rc.right - w - rc.left) / 2;
    int dy = (rc.bottom - h - rc.top) / 2;
    // Pressing and releasing both draw the image one pixel down and right.
    if ((item->itemAction & ODA_SELECT) || (item->itemState & ODS_SELECTED)) {
        ++dx;
        ++dy;
    }
    FillRect(item->hDC, &rc, GetSysColorBrush(COLOR_BTNFACE));
    {
        Gdiplus::Graphics graphics(item->hDC);
        graphics.DrawImage(&image, rc.left + dx, rc.top + dy, w, h);
    }
    // The system's focus cue, as on every button, unless the system hides
    // keyboard cues until the keyboard is used.
    if ((item->itemState & ODS_FOCUS) && !(item->itemState & ODS_NOFOCUSRECT)) {
        RECT focus = rc;
        const int inset = dpi::scale(kFocusInset, dpi);
        InflateRect(&focus, -inset, -inset);
        DrawFocusRect(item->hDC, &focus);
    }
}
