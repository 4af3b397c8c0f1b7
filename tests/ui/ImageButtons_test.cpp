// The owner-drawn command buttons: where the image lands, what else is
// painted, the image map, and the tooltips on the real main dialog.
#include "ui/ImageButtons.h"

#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "tests/ui/Canvas.h"
#include "tests/ui/DialogDriver.h"
#include "tests/ui/UiEnvironment.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <objidl.h>

#include <gdiplus.h>

#include <memory>
#include <vector>

namespace {

constexpr COLORREF kUntouched = RGB(255, 0, 255);

using uitest::Canvas;

// A canvas filled with a colour no drawing uses.
class Blank : public Canvas {
public:
    Blank(int width, int height) : Canvas(width, height, kUntouched) {}
};

// The image as GDI+ alone draws it over the face colour.
std::unique_ptr<Canvas> referenceImage(int resourceId = IDB_PNG_ADD, int size = 32) {
    auto reference = uitest::referenceImage(resourceId, size);
    EXPECT_NE(reference, nullptr) << resourceId;
    return reference;
}

DRAWITEMSTRUCT itemFor(const Canvas& canvas, RECT rect, UINT action, UINT state, UINT type = ODT_BUTTON,
                       UINT id = IDC_ADD) {
    DRAWITEMSTRUCT item = {};
    item.CtlType = type;
    item.CtlID = id;
    item.itemAction = action;
    item.itemState = state;
    item.hDC = canvas.dc();
    item.rcItem = rect;
    return item;
}

struct DrawCase {
    const char* name;
    RECT rect;
    UINT action;
    UINT state;
    int dx, dy;  // where the image's top-left corner lands, from rect's corner
};

// Draws each case at `dpi` and compares every pixel of the canvas with the
// reference image at its offset, the face colour elsewhere in the item, and
// untouched pixels outside it.
void expectDrawn(const std::vector<DrawCase>& cases, UINT dpi, const Canvas& reference, int size) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        Blank canvas(c.rect.right + 16, c.rect.bottom + 16);
        const DRAWITEMSTRUCT item = itemFor(canvas, c.rect, c.action, c.state);
        drawImageButtonAt(&item, dpi);
        int mismatches = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                const bool inItem = x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom;
                const int ix = x - c.rect.left - c.dx;
                const int iy = y - c.rect.top - c.dy;
                COLORREF expected = kUntouched;
                if (inItem)
                    expected = (ix >= 0 && ix < size && iy >= 0 && iy < size) ? reference.at(ix, iy) : face;
                if (canvas.at(x, y) != expected && mismatches++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << canvas.at(x, y)
                                  << ", expected " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(ImageButtons, DrawsTheImageCentredAndShiftedWhilePressed) {
    const auto reference = referenceImage();
    ASSERT_NE(reference, nullptr);
    const std::vector<DrawCase> cases = {
        {"54x41 at rest", {0, 0, 54, 41}, ODA_DRAWENTIRE, 0, 11, 4},
        {"54x41 pressed", {0, 0, 54, 41}, ODA_SELECT, ODS_SELECTED, 12, 5},
        {"54x41 released", {0, 0, 54, 41}, ODA_SELECT, 0, 12, 5},
        // The focus with keyboard cues hidden: no focus rectangle.
        {"54x41 focus change", {0, 0, 54, 41}, ODA_FOCUS, ODS_FOCUS | ODS_NOFOCUSRECT, 11, 4},
        {"54x41 selected, full repaint", {0, 0, 54, 41}, ODA_DRAWENTIRE, ODS_SELECTED, 12, 5},
        {"odd width drops the half pixel", {0, 0, 33, 41}, ODA_DRAWENTIRE, 0, 0, 4},
        {"item not at the origin", {10, 7, 64, 48}, ODA_DRAWENTIRE, ODS_FOCUS | ODS_NOFOCUSRECT, 11, 4},
    };
    expectDrawn(cases, 96, *reference, 32);
}

// At 200 % the button is twice as large and gets the 64-pixel drawing,
// centred by the same rule; the pressed shift stays one pixel.
TEST(ImageButtons, DrawsTheImageMadeForTheScaleCentred) {
    const auto reference = referenceImage(IDB_PNG_ADD_64, 64);
    ASSERT_NE(reference, nullptr);
    expectDrawn({{"108x82 at rest", {0, 0, 108, 82}, ODA_DRAWENTIRE, 0, 22, 9},
                 {"108x82 pressed", {0, 0, 108, 82}, ODA_SELECT, ODS_SELECTED, 23, 10}},
                192, *reference, 64);
    const auto at150 = referenceImage(IDB_PNG_ADD_48, 48);
    ASSERT_NE(at150, nullptr);
    expectDrawn({{"81x62 at rest", {0, 0, 81, 62}, ODA_DRAWENTIRE, 0, 16, 7}}, 144, *at150, 48);
}

// A focused button shows the system's focus cue, a dotted rectangle inside
// its edge, unless the system hides keyboard cues; nothing else changes.
TEST(ImageButtons, EachButtonShowsTheFocus) {
    const RECT rect = {0, 0, 54, 41};
    for (const ImageButtonSpec* row = kImageButtons; row->controlId != 0; ++row) {
        SCOPED_TRACE(row->controlId);
        auto draw = [&](UINT action, UINT state) {
            auto canvas = std::make_unique<Blank>(rect.right, rect.bottom);
            const DRAWITEMSTRUCT item =
                itemFor(*canvas, rect, action, state, ODT_BUTTON, static_cast<UINT>(row->controlId));
            drawImageButtonAt(&item, 96);
            return canvas;
        };
        const auto atRest = draw(ODA_DRAWENTIRE, 0);
        const auto focused = draw(ODA_FOCUS, ODS_FOCUS);
        const auto cueHidden = draw(ODA_FOCUS, ODS_FOCUS | ODS_NOFOCUSRECT);
        int differ = 0, offOutline = 0, hiddenDiffer = 0;
        for (int y = 0; y < rect.bottom; ++y) {
            for (int x = 0; x < rect.right; ++x) {
                hiddenDiffer += cueHidden->at(x, y) != atRest->at(x, y);
                if (focused->at(x, y) == atRest->at(x, y))
                    continue;
                ++differ;
                const bool onOutline = x >= 3 && x <= 50 && y >= 3 && y <= 37 && (x == 3 || x == 50 || y == 3 || y == 37);
                offOutline += !onOutline;
            }
        }
        EXPECT_GT(differ, 40) << "no focus cue";
        EXPECT_EQ(offOutline, 0) << "the focus cue is not a rectangle three pixels inside the edge";
        EXPECT_EQ(hiddenDiffer, 0);
    }
}

TEST(ImageButtons, ImageSizeIsTheNearestToTheScaleThatFits) {
    const std::vector<int> sizes = {32, 40, 48, 64};
    struct Case {
        UINT dpi;
        int width, height;
        int size;
    } cases[] = {
        {96, 54, 41, 32},   {120, 68, 51, 40},  {144, 81, 62, 48},  {192, 108, 82, 64},
        {72, 40, 31, 32},   // below 100 %: the smallest there is
        {108, 61, 46, 32},  // 36 pixels wanted: 32 and 40 as near, the smaller wins
        {168, 95, 72, 48},  // 56 wanted: 48 and 64 as near
        {288, 162, 123, 64},  // 96 wanted: the largest there is
        {192, 60, 50, 48},  // 64 would not fit the item: the largest that does
        {192, 20, 20, 32},  // nothing fits: the smallest
    };
    for (const Case& c : cases)
        EXPECT_EQ(imageSizeFor(c.dpi, sizes, c.width, c.height), c.size) << c.dpi << " dpi, " << c.width << "x" << c.height;
    EXPECT_EQ(imageSizeFor(192, {32}, 108, 82), 32);
    EXPECT_EQ(imageSizeFor(192, {}, 108, 82), 0);
}

TEST(ImageButtons, EveryButtonHasEverySize) {
    for (const ImageButtonSpec* row = kImageButtons; row->controlId != 0; ++row)
        EXPECT_EQ(buttonImageSizes(static_cast<UINT>(row->controlId)), (std::vector<int>{32, 40, 48, 64}))
            << row->controlId;
}

TEST(ImageButtons, DrawsNothingForOtherControlsOrUnknownButtons) {
    struct Case {
        const char* name;
        UINT type;
        UINT id;
    } cases[] = {
        {"a list box item", ODT_LISTBOX, IDC_ADD},
        {"a button without image", ODT_BUTTON, IDC_BROWSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blank canvas(60, 45);
        const DRAWITEMSTRUCT item = itemFor(canvas, {0, 0, 54, 41}, ODA_DRAWENTIRE, 0, c.type, c.id);
        drawImageButtonAt(&item, 192);
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                ASSERT_EQ(canvas.at(x, y), kUntouched) << x << "," << y;
    }
    EXPECT_EQ(buttonImageCount(), 4u);  // drawing added no entry
}

TEST(ImageButtons, LoadingSkipsMissingImagesAndReleaseEmptiesTheMap) {
    releaseButtonImages();
    EXPECT_EQ(buttonImageCount(), 0u);
    // A module without PNG resources: every row is skipped, without error.
    EXPECT_TRUE(loadButtonImages(GetModuleHandleW(L"kernel32.dll")));
    EXPECT_EQ(buttonImageCount(), 0u);
    EXPECT_TRUE(loadButtonImages(GetModuleHandleW(nullptr)));
    EXPECT_EQ(buttonImageCount(), 4u);
    // Loading again replaces, never duplicates.
    EXPECT_TRUE(loadButtonImages(GetModuleHandleW(nullptr)));
    EXPECT_EQ(buttonImageCount(), 4u);
}

TEST(ImageButtons, TableTiesButtonsToImagesAndTooltips) {
    struct Row {
        int controlId, pngId;
        const wchar_t* tip;
    } expected[] = {{1010, 133, L"Add"}, {1011, 136, L"Remove"}, {1012, 134, L"Clear"}, {1001, 135, L"Convert"}};
    size_t i = 0;
    for (; kImageButtons[i].controlId != 0; ++i) {
        ASSERT_LT(i, 4u);
        EXPECT_EQ(kImageButtons[i].controlId, expected[i].controlId);
        EXPECT_EQ(kImageButtons[i].pngResourceId, expected[i].pngId);
        EXPECT_STREQ(kImageButtons[i].tooltipText, expected[i].tip);
    }
    EXPECT_EQ(i, 4u);
}

std::wstring toolText(HWND tooltip, HWND dialog, HWND button) {
    wchar_t buffer[80] = {};
    TOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.hwnd = dialog;
    tool.uId = reinterpret_cast<UINT_PTR>(button);
    tool.lpszText = buffer;
    SendMessageW(tooltip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&tool));
    return buffer;
}

TEST(ImageButtons, MainDialogButtonsHaveTooltipsUntilItCloses) {
    uitest::MainDialogSession session;
    ASSERT_NE(session.dialog(), nullptr);
    HWND tooltip = g_hTooltip;
    ASSERT_NE(tooltip, nullptr);
    wchar_t className[40] = {};
    GetClassNameW(tooltip, className, 40);
    EXPECT_STREQ(className, L"tooltips_class32");
    EXPECT_EQ(GetWindowLongW(tooltip, GWL_STYLE) & TTS_ALWAYSTIP, TTS_ALWAYSTIP);
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0), 4);
    const std::pair<int, const wchar_t*> tips[] = {
        {IDC_ADD, L"Add"}, {IDC_REMOVE, L"Remove"}, {IDC_CLEAR, L"Clear"}, {IDC_CONVERT, L"Convert"}};
    for (const auto& [id, tip] : tips)
        EXPECT_EQ(toolText(tooltip, session.dialog(), session.item(id)), tip);

    session.close();
    EXPECT_EQ(g_hTooltip, nullptr);
    EXPECT_FALSE(IsWindow(tooltip));
}

}  // namespace
