/*
 * Drives Win32 dialogs from the test thread. It polls for visible "#32770" windows of one process
 * by exact caption, reads and writes control text through window messages, and posts clicks and
 * commands so that the dialog's own thread handles them. A file-level process id set by
 * setTargetProcess decides which process every caption lookup without an explicit id searches;
 * while it is zero, this process is searched. Every timed helper builds on waitFor's 20 ms
 * polling. The pixel helpers copy a window from the screen into a Canvas DIB and find a text by
 * matching thresholded ink masks against a drawing made in the window's own font.
 */
#include "tests/ui/DialogDriver.h"

#include <objidl.h>
#include <shellapi.h>

#include <gdiplus.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

namespace driver {

// `ready` is checked before the deadline, so it always runs at least once: with a timeout of 0,
// one false check returns false.
bool waitFor(const std::function<bool()>& ready, DWORD timeoutMs) {
    // GetTickCount64 does not wrap, so adding any DWORD timeout cannot overflow the deadline.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (ready())
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(20);
    }
}

namespace {

// State of one EnumWindows pass. matchDialog stores the latest match in `found` and counts the
// matches; while `all` is false, the pass stops at the first match.
struct Search {
    DWORD processId;
    const std::wstring* caption;
    HWND found;
    int count = 0;
    bool all = false;
};

BOOL CALLBACK matchDialog(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window))
        return TRUE;
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    if (wcscmp(className, L"#32770") != 0 || text(window) != *search->caption)
        return TRUE;
    search->found = window;
    ++search->count;
    // Returning FALSE ends EnumWindows, so findDialogOf gets the first match, while countDialogs
    // sets `all` and sees every window.
    return search->all ? TRUE : FALSE;
}

}  // namespace

HWND findDialogOf(DWORD processId, const std::wstring& caption) {
    Search search{processId, &caption, nullptr};
    EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {
// Zero means no target has been set; findDialog and countDialogs then search this process.
DWORD g_targetProcess = 0;
}

int countDialogs(const std::wstring& caption) {
    Search search{g_targetProcess ? g_targetProcess : GetCurrentProcessId(), &caption, nullptr, 0, true};
    EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&search));
    return search.count;
}

void setTargetProcess(DWORD processId) {
    g_targetProcess = processId;
}

HWND findDialog(const std::wstring& caption) {
    return findDialogOf(g_targetProcess ? g_targetProcess : GetCurrentProcessId(), caption);
}

// The handle is assigned inside the predicate, so the one found by the successful poll is
// returned, or null on timeout.
HWND waitForDialog(const std::wstring& caption, DWORD timeoutMs) {
    HWND found = nullptr;
    waitFor([&] { return (found = findDialog(caption)) != nullptr; }, timeoutMs);
    return found;
}

// A dialog that is only hidden counts as gone, just like a destroyed one.
bool dialogGone(HWND dialog) {
    return !IsWindow(dialog) || !IsWindowVisible(dialog);
}

std::wstring text(HWND window) {
    // WM_GETTEXT answers across threads and processes alike.
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    // One extra slot holds the NUL that WM_GETTEXT writes. The string is then cut to the
    // characters actually copied, which can be fewer if the text shrank between the two messages.
    std::wstring value(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(window, WM_GETTEXT, value.size(), reinterpret_cast<LPARAM>(value.data()));
    value.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return value;
}

std::wstring itemText(HWND dialog, int id) {
    return text(GetDlgItem(dialog, id));
}

void setItemText(HWND dialog, int id, const std::wstring& value) {
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
}

// Posted, not sent, so the test thread does not block while the dialog handles the command, for
// instance when the click opens a modal box. lParam carries the button's handle, as a real
// BN_CLICKED does.
void click(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool isShown(HWND dialog, int id) {
    return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE;
}

bool isEnabled(HWND dialog, int id) {
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

namespace {

// Takes the first Static child with text. Empty statics are passed over, so a text-less static
// earlier in the child order does not end the search.
BOOL CALLBACK findStaticText(HWND child, LPARAM param) {
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (_wcsicmp(className, L"Static") != 0)
        return TRUE;
    std::wstring value = text(child);
    if (value.empty())
        return TRUE;
    *reinterpret_cast<std::wstring*>(param) = value;
    return FALSE;
}

}  // namespace

std::wstring messageBoxText(HWND box) {
    std::wstring value;
    EnumChildWindows(box, findStaticText, reinterpret_cast<LPARAM>(&value));
    return value;
}

std::wstring answerMessageBox(int button, DWORD timeoutMs) {
    // Only a dialog captioned exactly "Quandril" in the target process is answered; after a
    // timeout an empty string comes back.
    HWND box = waitForDialog(L"Quandril", timeoutMs);
    if (!box)
        return {};
    std::wstring value;
    // The box fills its text while it initialises: wait until it is there.
    waitFor([&] { return !(value = messageBoxText(box)).empty(); }, 5000);
    // Pressed again until the box is gone. Under Wine a new box may not
    // answer for a second or two after it shows (it beeps first).
    HWND target = GetDlgItem(box, button);
    // Each round posts BM_CLICK and then waits up to 300 ms for the box to be destroyed. The outer
    // wait repeats this for up to kWaitMs. If the text never appeared within its 5 s, the box is
    // still answered and the empty text is returned.
    waitFor([&] {
        PostMessageW(target, BM_CLICK, 0, 0);
        return waitFor([&] { return !IsWindow(box); }, 300);
    });
    return value;
}

std::vector<std::wstring> listEntries(HWND list) {
    std::vector<std::wstring> entries;
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
        // LB_GETTEXTLEN returns LB_ERR (-1) for an index that no longer exists.
        if (length < 0)
            continue;  // deleted meanwhile
        std::wstring entry(static_cast<size_t>(length) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(entry.data()));
        // Cut to the length reported beforehand, which drops the NUL slot.
        entry.resize(static_cast<size_t>(length));
        entries.push_back(entry);
    }
    return entries;
}

std::vector<int> selectedIndexes(HWND list) {
    std::vector<int> selected;
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (SendMessageW(list, LB_GETSEL, i, 0) > 0)
            selected.push_back(i);
    return selected;
}

namespace {

constexpr int kFileNameCombo = 0x47C;

BOOL CALLBACK findEdit(HWND child, LPARAM param) {
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    if (_wcsicmp(className, L"Edit") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(param) = child;
    return FALSE;
}

}  // namespace

HWND openDialogNameEdit(HWND dialog) {
    HWND edit = nullptr;
    waitFor([&] {
        // EnumChildWindows also visits grandchildren, so an edit nested inside the combo's own
        // combo box is found. Control 0x480 is tried only when no such edit exists.
        EnumChildWindows(GetDlgItem(dialog, kFileNameCombo), findEdit, reinterpret_cast<LPARAM>(&edit));
        if (!edit)
            edit = GetDlgItem(dialog, 0x480);
        return edit != nullptr;
    }, 5000);
    return edit;
}

namespace {

// The text is sent, so it is in place before the OK command. The command is posted, so this call
// does not wait for the dialog to close.
void typeAndOpen(HWND dialog, const std::wstring& value) {
    HWND edit = openDialogNameEdit(dialog);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

}  // namespace

void chooseInOpenDialog(const std::wstring& fullPath) {
    HWND dialog = waitForDialog(L"Select Files");
    if (!dialog)
        return;
    typeAndOpen(dialog, fullPath);
    waitFor([&] { return dialogGone(dialog); });
}

void chooseInOpenDialog(const std::wstring& folder, const std::vector<std::wstring>& names) {
    HWND dialog = waitForDialog(L"Select Files");
    if (!dialog)
        return;
    // First into the folder (the dialog navigates and stays), then the names.
    HWND edit = openDialogNameEdit(dialog);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
    // Sent, not posted, so the dialog has handled the folder before typeAndOpen replaces the
    // edit's text with the names.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    std::wstring quoted;
    // Each name is quoted and followed by a space; for example, {a.flv, b c.flv} gives "a.flv" "b
    // c.flv" . This is the form a multi-select open dialog reads as several files of its current
    // folder.
    for (const std::wstring& name : names)
        quoted += L"\"" + name + L"\" ";
    typeAndOpen(dialog, quoted);
    waitFor([&] { return dialogGone(dialog); });
}

void cancelOpenDialog() {
    HWND dialog = waitForDialog(L"Select Files");
    if (!dialog)
        return;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    waitFor([&] { return dialogGone(dialog); });
}


namespace {

// Finds the CLSID of GDI+'s PNG encoder by its MIME type. It returns false when no encoders are
// listed or none of them is PNG. `size` covers the ImageCodecInfo array together with the strings
// its pointers refer to, so the whole buffer must outlive the search.
bool pngEncoder(CLSID* clsid) {
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    if (size == 0)
        return false;
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.get());
    Gdiplus::GetImageEncoders(count, size, encoders);
    for (UINT i = 0; i < count; ++i) {
        if (wcscmp(encoders[i].MimeType, L"image/png") == 0) {
            *clsid = encoders[i].Clsid;
            return true;
        }
    }
    return false;
}

}  // namespace

// Copies from the screen DC, so it saves whatever is visible in the window's rectangle, including
// any window overlapping it. A null window captures the whole desktop.
bool saveScreenshot(HWND window, const std::wstring& path) {
    RECT rect = {};
    if (window)
        GetWindowRect(window, &rect);
    else
        GetWindowRect(GetDesktopWindow(), &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // The bitmap is taken out of the memory DC before GDI+ builds an image from the HBITMAP.
    SelectObject(memory, old);
    bool saved = false;
    CLSID png;
    if (pngEncoder(&png)) {
        Gdiplus::Bitmap image(bitmap, nullptr);
        saved = image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return saved;
}

Canvas::Canvas(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    // At 32 bits per pixel each pixel is one DWORD and rows have no padding, which at() relies on:
    // pixel (x, y) is bits_[y * width + x].
    info.bmiHeader.biBitCount = 32;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
}

Canvas::~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
}

void Canvas::fill(COLORREF colour) {
    RECT all = {0, 0, width_, height_};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
}

COLORREF Canvas::at(int x, int y) const {
    // Flushes drawing that GDI may still be batching, so it reaches the DIB bits before they are
    // read.
    GdiFlush();
    const DWORD p = bits_[y * width_ + x];
    // A DIB pixel holds red in bits 16-23 and blue in the low byte, the reverse of COLORREF; for
    // example, 0x00FF8000 becomes RGB(255, 128, 0).
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

namespace {

// The colour most pixels have.
COLORREF backgroundOf(const Canvas& pixels) {
    std::map<COLORREF, int> counts;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            ++counts[pixels.at(x, y)];
    // On a tie the smaller COLORREF wins, because the map iterates in key order and only a
    // strictly larger count replaces the current choice.
    COLORREF most = 0;
    int mostCount = 0;
    for (const auto& [colour, count] : counts)
        if (count > mostCount)
            most = colour, mostCount = count;
    return most;
}

// Ink: a pixel that stands clearly apart from the background. The faint
// edges of smoothed glyphs do not count, so that two drawings of the same
// text compare equal whatever their exact shades.
std::vector<std::vector<bool>> inkOf(const Canvas& pixels) {
    const COLORREF background = backgroundOf(pixels);
    std::vector<std::vector<bool>> ink(static_cast<size_t>(pixels.height()),
                                       std::vector<bool>(static_cast<size_t>(pixels.width())));
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const COLORREF p = pixels.at(x, y);
            const int distance = std::abs(GetRValue(p) - GetRValue(background)) +
                                 std::abs(GetGValue(p) - GetGValue(background)) +
                                 std::abs(GetBValue(p) - GetBValue(background));
            // Ink needs a summed RGB distance above 192. For example, black on (240, 240, 240)
            // gives 720 and counts, while a smoothed edge at (180, 180, 180) gives 180 and does
            // not.
            ink[static_cast<size_t>(y)][static_cast<size_t>(x)] = distance > 3 * 64;
        }
    }
    return ink;
}

}  // namespace

int findShownText(HWND window, const std::wstring& text, int fromX) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    Canvas shown(rect.right - rect.left, rect.bottom - rect.top);
    HDC screen = GetDC(nullptr);
    BitBlt(shown.dc(), 0, 0, shown.width(), shown.height(), screen, rect.left, rect.top, SRCCOPY);
    ReleaseDC(nullptr, screen);

    // The same text as the window's own drawing would put it, "&" as it is,
    // on the background the window shows.
    auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    HGDIOBJ oldFont = SelectObject(shown.dc(), font);
    SIZE size = {};
    GetTextExtentPoint32W(shown.dc(), text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(shown.dc(), oldFont);
    // As tall as the capture, and 8 pixels wider than the text's extent with the text drawn 4
    // pixels in, so background surrounds the glyphs on both sides.
    Canvas drawn(size.cx + 8, shown.height());
    // Filled with the capture's most common colour, so both masks measure ink against the same
    // background.
    drawn.fill(backgroundOf(shown));
    oldFont = SelectObject(drawn.dc(), font);
    SetBkMode(drawn.dc(), TRANSPARENT);
    SetTextColor(drawn.dc(), GetSysColor(COLOR_WINDOWTEXT));
    RECT place = {4, 0, drawn.width(), drawn.height()};
    DrawTextW(drawn.dc(), text.c_str(), static_cast<int>(text.size()), &place, DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(drawn.dc(), oldFont);

    const auto shownInk = inkOf(shown);
    const auto drawnInk = inkOf(drawn);
    // The drawing cut to its ink's columns, with the whole height of the
    // line: the blank above and below counts too, so that small marks such
    // as "..." match only where they stand alone.
    int left = drawn.width(), right = -1, inkCount = 0;
    // Finds the leftmost and rightmost ink columns and counts the ink pixels. With no ink, `left`
    // stays at the width and `right` stays at -1.
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (drawnInk[static_cast<size_t>(y)][static_cast<size_t>(x)]) {
                left = std::min(left, x), right = std::max(right, x);
                ++inkCount;
            }
    // Nothing to look for, for example with empty text or text too faint to count as ink.
    if (inkCount == 0)
        return -1;
    const int top = 0, w = right - left + 1, h = drawn.height();
    // Every place it could stand; a few stray pixels are forgiven.
    const int allowed = inkCount / 20;
    // `h` equals the capture's height, so `dy` only ever takes 0 and the search runs along columns
    // alone.
    for (int dy = 0; dy + h <= shown.height(); ++dy) {
        // Ink missing in the capture and ink that only the capture has both count as mismatches.
        // The inner loops stop once the tolerance is exceeded.
        for (int dx = std::max(fromX, 0); dx + w <= shown.width(); ++dx) {
            int mismatches = 0;
            for (int y = 0; y < h && mismatches <= allowed; ++y)
                for (int x = 0; x < w && mismatches <= allowed; ++x)
                    if (drawnInk[static_cast<size_t>(top + y)][static_cast<size_t>(left + x)] !=
                        shownInk[static_cast<size_t>(dy + y)][static_cast<size_t>(dx + x)])
                        ++mismatches;
            if (mismatches <= allowed)
                return dx;
        }
    }
    return -1;
}

}  // namespace driver
