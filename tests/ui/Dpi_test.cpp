// Dialogs at another display scale: the layout a dialog takes when its
// window's DPI changes (a move to a monitor of another scale), and back.
#include "ui/Dpi.h"

#include "resources/resource.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Layout {
    SIZE client = {};
    std::vector<RECT> children;  // client coordinates, in z order
    std::vector<bool> combo;     // whether the child is a combo box
    LONG fontHeight = 0;         // of the list's font
};

Layout layoutOf(HWND dialog) {
    Layout layout;
    RECT client = {};
    GetClientRect(dialog, &client);
    layout.client = {client.right, client.bottom};
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect = {};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        layout.children.push_back(rect);
        wchar_t className[16] = {};
        GetClassNameW(child, className, 16);
        layout.combo.push_back(_wcsicmp(className, L"ComboBox") == 0);
    }
    LOGFONTW font = {};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(dialog, IDC_FILE_LIST), WM_GETFONT, 0, 0)),
               sizeof(font), &font);
    layout.fontHeight = font.lfHeight;
    return layout;
}

bool same(const RECT& a, const RECT& b) {
    return EqualRect(&a, &b) != FALSE;
}

// Sent as Windows sends it: the new DPI and the suggested window rectangle.
void changeDpi(HWND dialog, UINT to) {
    RECT now = {};
    GetWindowRect(dialog, &now);
    RECT suggested = {now.left, now.top, now.left + 10, now.top + 10};  // only its corner is used
    SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
}

TEST(Dpi, ScalingRoundsEdgesSoThatNeighboursKeepTouching) {
    struct Case {
        RECT rect;
        UINT from, to;
        RECT expected;
    } cases[] = {
        {{0, 0, 54, 41}, 96, 192, {0, 0, 108, 82}},
        {{53, 0, 107, 41}, 96, 144, {80, 0, 161, 62}},  // 79.5 and 160.5 round alike
        {{80, 0, 161, 62}, 144, 96, {53, 0, 107, 41}},
        {{7, 198, 302, 222}, 96, 96, {7, 198, 302, 222}},
    };
    for (const Case& c : cases) {
        const RECT scaled = dpi::scaleRect(c.rect, c.from, c.to);
        EXPECT_TRUE(same(scaled, c.expected)) << scaled.left << "," << scaled.top << "," << scaled.right << ","
                                              << scaled.bottom;
    }
    EXPECT_EQ(dpi::scale(32, 96), 32);
    EXPECT_EQ(dpi::scale(32, 144), 48);
    EXPECT_EQ(dpi::scale(32, 192), 64);
}

// The main dialog moved to a monitor at 200 %, then back to 100 %: every
// control, the window and the font double, and come back exactly.
TEST(Dpi, MainDialogFollowsItsWindowsDpiAndComesBackExactly) {
    uitest::MainDialogSession session;
    HWND dialog = session.dialog();
    ASSERT_NE(dialog, nullptr);
    if (dpi::systemScalesDialogs(dialog))
        GTEST_SKIP() << "per-monitor v2: the system lays dialogs out anew itself";
    const UINT start = dpi::windowDpi(dialog);
    const Layout before = layoutOf(dialog);

    changeDpi(dialog, start * 2);
    const Layout doubled = layoutOf(dialog);
    EXPECT_EQ(doubled.client.cx, before.client.cx * 2);
    EXPECT_EQ(doubled.client.cy, before.client.cy * 2);
    ASSERT_EQ(doubled.children.size(), before.children.size());
    for (size_t i = 0; i < before.children.size(); ++i) {
        const RECT expected = dpi::scaleRect(before.children[i], start, start * 2);
        const RECT& got = doubled.children[i];
        // A closed combo box takes the height its font gives its field.
        EXPECT_TRUE(got.left == expected.left && got.top == expected.top && got.right == expected.right &&
                    (before.combo[i] || got.bottom == expected.bottom))
            << "child " << i << ": " << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    }
    EXPECT_EQ(doubled.fontHeight, before.fontHeight * 2);

    changeDpi(dialog, start);
    const Layout back = layoutOf(dialog);
    EXPECT_EQ(back.client.cx, before.client.cx);
    EXPECT_EQ(back.client.cy, before.client.cy);
    for (size_t i = 0; i < before.children.size(); ++i)
        EXPECT_TRUE(same(back.children[i], before.children[i])) << "child " << i;
    EXPECT_EQ(back.fontHeight, before.fontHeight);
}

}  // namespace
