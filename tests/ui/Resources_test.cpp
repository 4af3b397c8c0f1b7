// The program's resources as compiled: dialog templates field by field, the
// button images, the icon group, the manifest and the version.
#include "resources/resource.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One control entry of an extended dialog template as read back from the executable. Position and
// size are in dialog units. Class and text are given as names: an ordinal becomes "#<n>", or the
// name of its predefined class.
struct Control {
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    DWORD id;
    std::wstring className;
    std::wstring text;
};

// The header fields of an extended template, followed by its font and its controls in the order
// the template stores them.
struct Template {
    DWORD style;
    DWORD exStyle;
    short cx, cy;
    std::wstring caption;
    WORD pointSize;
    WORD weight;
    BYTE italic;
    std::wstring font;
    std::vector<Control> controls;
};

// A forward-only cursor over raw resource bytes. It does no bounds checks, so each read must match
// the template layout exactly. base_ is kept so that alignment is measured from the start of the
// resource, not from the address in memory.
class Reader {
public:
    explicit Reader(const BYTE* data) : base_(data), at_(data) {}
    template <typename T>
    T get() {
        T value;
        // memcpy rather than a pointer cast, because the cursor may sit on an odd address, for
        // example after the one-byte italic and charset fields.
        std::memcpy(&value, at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    // Reads UTF-16 units up to and including the terminating zero. A lone zero unit gives an empty
    // string and advances two bytes.
    std::wstring string() {
        std::wstring value;
        for (wchar_t c; (c = get<wchar_t>()) != 0;)
            value += c;
        return value;
    }
    // sz_Or_Ord: an ordinal becomes "#<n>", predefined classes their names.
    std::wstring nameOrOrdinal() {
        // Peeks without advancing: when the field is a string, this first unit is its first
        // character and string() must still read it.
        WORD first;
        std::memcpy(&first, at_, sizeof(first));
        // 0xFFFF is followed by a WORD ordinal. For example, 0xFFFF 0x0080 reads as "BUTTON",
        // 0xFFFF 0x0085 as "COMBOBOX" and 0xFFFF 0x0086 as "#134". Both words are consumed either
        // way.
        if (first == 0xFFFF) {
            get<WORD>();
            const WORD ordinal = get<WORD>();
            static const wchar_t* const kClasses[] = {L"BUTTON", L"EDIT", L"STATIC", L"LISTBOX", L"SCROLLBAR",
                                                      L"COMBOBOX"};
            if (ordinal >= 0x80 && ordinal <= 0x85)
                return kClasses[ordinal - 0x80];
            return L"#" + std::to_wstring(ordinal);
        }
        // A single zero unit here yields "", which is how a template says "no menu" or "standard
        // class".
        return string();
    }
    // Control entries of an extended template start on a 4-byte boundary. This skips the padding
    // the resource compiler inserted after the previous entry.
    void alignDword() {
        while ((at_ - base_) % 4)
            ++at_;
    }

private:
    const BYTE* base_;
    const BYTE* at_;
};

// Parses the DLGTEMPLATEEX resource of the running test executable. Each get() advances the
// cursor, so the reads must stay in the exact order of the format's fields.
Template loadTemplate(int id) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    EXPECT_NE(found, nullptr) << "template " << id;
    if (!found)
        return {};
    Reader in(static_cast<const BYTE*>(LockResource(LoadResource(module, found))));
    Template t;
    // The values read are checked but parsing goes on regardless. A non-extended template
    // therefore shows up as these failures plus mismatched fields further on.
    EXPECT_EQ(in.get<WORD>(), 1);       // dlgVer
    EXPECT_EQ(in.get<WORD>(), 0xFFFF);  // an extended template
    in.get<DWORD>();                    // helpID
    t.exStyle = in.get<DWORD>();
    t.style = in.get<DWORD>();
    // The number of control entries; the loop below reads exactly this many.
    const WORD count = in.get<WORD>();
    // The dialog's x and y are read only to move past them; the tests compare size alone.
    in.get<short>();
    in.get<short>();
    t.cx = in.get<short>();
    t.cy = in.get<short>();
    EXPECT_EQ(in.nameOrOrdinal(), L"");  // no menu
    EXPECT_EQ(in.nameOrOrdinal(), L"");  // the standard dialog class
    t.caption = in.string();
    // The font fields are present only when the style holds DS_SETFONT. The reader assumes they
    // are, and the tests check that bit for the main and progress templates.
    t.pointSize = in.get<WORD>();
    t.weight = in.get<WORD>();
    t.italic = in.get<BYTE>();
    in.get<BYTE>();  // charset
    t.font = in.string();
    for (WORD i = 0; i < count; ++i) {
        in.alignDword();
        Control c;
        in.get<DWORD>();  // helpID
        c.exStyle = in.get<DWORD>();
        c.style = in.get<DWORD>();
        c.x = in.get<short>();
        c.y = in.get<short>();
        c.cx = in.get<short>();
        c.cy = in.get<short>();
        // In the extended format the id is a DWORD, not a WORD.
        c.id = in.get<DWORD>();
        c.className = in.nameOrOrdinal();
        c.text = in.nameOrOrdinal();
        // A WORD count of creation-data bytes, which are skipped. Each entry's total length
        // depends on it, so the next alignDword starts from the right place.
        const WORD extra = in.get<WORD>();
        for (WORD b = 0; b < extra; ++b)
            in.get<BYTE>();
        t.controls.push_back(c);
    }
    return t;
}

// Ids that never change: templates, icon and images are found by these
// numbers, and a tool that drives the windows from outside finds the controls
// by them. Checked once here; the rest of this file uses the names.
TEST(Resources, FixedIdsHaveTheirNumbers) {
    struct Id {
        const char* name;
        int id;
        int number;
    };
// Stringizes the name for the failure message and keeps both its value and the expected number.
// FIXED(IDD_MAIN, 129) becomes {"IDD_MAIN", IDD_MAIN, 129}.
#define FIXED(name, number) {#name, name, number}
    const Id ids[] = {
        FIXED(IDI_APP, 107),
        FIXED(IDD_MAIN, 129),
        FIXED(IDD_PROGRESS, 130),
        FIXED(IDD_MAIN_SINGLE, 131),
        FIXED(IDB_PNG_ADD, 133),
        FIXED(IDB_PNG_CLEAR, 134),
        FIXED(IDB_PNG_CONVERT, 135),
        FIXED(IDB_PNG_REMOVE, 136),
        FIXED(IDC_CONVERT, 1001),
        FIXED(IDC_BROWSE, 1004),
        FIXED(IDC_OUTPUT_FOLDER, 1006),
        FIXED(IDC_PRESET, 1009),
        FIXED(IDC_ADD, 1010),
        FIXED(IDC_REMOVE, 1011),
        FIXED(IDC_CLEAR, 1012),
        FIXED(IDC_FILE_LIST, 1013),
        FIXED(IDC_OPEN_FOLDER, 1014),
        FIXED(IDC_FILE_LINE, 1016),
        FIXED(IDC_PROGRESS_BAR, 1017),
        FIXED(IDC_COUNTER_LINE, 1018),
        FIXED(IDC_STOP, 1020),
        FIXED(IDC_CLOSE, 1021),
        FIXED(IDC_PRESET_LABEL, 1022),
        FIXED(IDC_OUTPUT_LABEL, 1023),
    };
#undef FIXED
    for (const Id& id : ids)
        EXPECT_EQ(id.id, id.number) << id.name;
}

// Compared for equality, so any style bit added to or removed from a main template fails the test.
constexpr DWORD kMainStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_FIXEDSYS;

// Expected styles leave out WS_CHILD and WS_VISIBLE: expectControls adds WS_CHILD always and
// WS_VISIBLE when visible is true.
struct ExpectedControl {
    DWORD id;
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    short x, y, cx, cy;
    bool visible = true;  // shown from the start
};

// Controls are compared index by index, so the order of entries in the template, which is also the
// dialog's tab and z order, is part of what is checked.
void expectControls(const Template& t, const std::vector<ExpectedControl>& expected) {
    // An ASSERT failure returns only from this helper, and the caller's remaining checks still
    // run.
    ASSERT_EQ(t.controls.size(), expected.size());
    // GetDlgItem finds only the first of two controls with one id.
    std::vector<DWORD> ids;
    for (const Control& c : t.controls)
        ids.push_back(c.id);
    // After sorting, any repeated id sits next to its twin, which adjacent_find then reports.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two controls with one id";
    for (size_t i = 0; i < expected.size(); ++i) {
        const Control& c = t.controls[i];
        const ExpectedControl& e = expected[i];
        SCOPED_TRACE("control " + std::to_string(e.id));
        EXPECT_EQ(c.id, e.id);
        // Compared case-insensitively, so a class name written as text matches whatever case the
        // template stores.
        EXPECT_EQ(_wcsicmp(c.className.c_str(), e.className), 0) << std::string(c.className.begin(), c.className.end());
        EXPECT_EQ(c.text, e.text);
        // The actual style is printed in hex on failure, so it can be compared bit by bit with the
        // expected flags.
        EXPECT_EQ(c.style, e.style | WS_CHILD | (e.visible ? WS_VISIBLE : 0)) << std::hex << c.style;
        EXPECT_EQ(c.exStyle, 0u);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.cx, e.cx);
        EXPECT_EQ(c.cy, e.cy);
    }
}

// Both main templates and the progress and failures templates must use the 8-point, normal-weight,
// upright MS Shell Dlg and have no extended style.
void expectShellFont(const Template& t) {
    EXPECT_EQ(t.exStyle, 0u);
    EXPECT_EQ(t.font, L"MS Shell Dlg");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.weight, FW_NORMAL);
    EXPECT_EQ(t.italic, 0);
}

const DWORD kOwnerDraw = WS_TABSTOP | BS_OWNERDRAW;
const DWORD kListStyle =
    WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | LBS_EXTENDEDSEL;

// The two main templates: the same buttons and list; the one for a family of
// several presets has the preset selector below the list, which moves the
// output folder's row down.
TEST(Resources, MainTemplates) {
    struct Case {
        int id;
        short cy;
        bool presetSelector;
        short folderLabelY, folderRowY;
    };
    // IDD_MAIN is 26 units taller (219 against 193). The folder label and row sit 26 units lower
    // (185 and 198 against 159 and 172), which leaves room for the preset label at 159 and the
    // selector at 170.
    const Case cases[] = {{IDD_MAIN, 219, true, 185, 198}, {IDD_MAIN_SINGLE, 193, false, 159, 172}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Template t = loadTemplate(c.id);
        EXPECT_EQ(t.style, kMainStyle);
        EXPECT_EQ(t.cx, 372);
        EXPECT_EQ(t.cy, c.cy);
        expectShellFont(t);
        std::vector<ExpectedControl> controls = {
            {IDC_ADD, L"BUTTON", L"Add", kOwnerDraw, 0, 0, 36, 25},
            {IDC_REMOVE, L"BUTTON", L"Remove", kOwnerDraw, 35, 0, 36, 25},
            {IDC_CLEAR, L"BUTTON", L"Clear", kOwnerDraw, 71, 0, 36, 25},
            {IDC_CONVERT, L"BUTTON", L"Convert", kOwnerDraw, 107, 0, 36, 25},
            {IDC_FILE_LIST, L"LISTBOX", L"", kListStyle, 0, 25, 371, 129},
        };
        if (c.presetSelector) {
            // Appended before the folder row, because the order is compared and the preset
            // controls come between the list and the folder row.
            controls.push_back({IDC_PRESET_LABEL, L"STATIC", L"Preset:", WS_GROUP | SS_LEFT, 7, 159, 24, 8});
            controls.push_back(
                {IDC_PRESET, L"COMBOBOX", L"", WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 7, 170, 358, 30});
        }
        const std::vector<ExpectedControl> folderRow = {
            {IDC_OUTPUT_LABEL, L"STATIC", L"Output Folder:", WS_GROUP | SS_LEFT, 7, c.folderLabelY, 48, 8},
            {IDC_OUTPUT_FOLDER, L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, c.folderRowY, 295, 14},
            {IDC_BROWSE, L"BUTTON", L"...", WS_TABSTOP | BS_PUSHBUTTON, 305, c.folderRowY, 20, 14},
            {IDC_OPEN_FOLDER, L"BUTTON", L"Open", WS_TABSTOP | BS_PUSHBUTTON, 325, c.folderRowY, 40, 14},
        };
        controls.insert(controls.end(), folderRow.begin(), folderRow.end());
        expectControls(t, controls);
    }
}

// Unlike kMainStyle this has no WS_SYSMENU, so the window has no close box in its caption.
TEST(Resources, ProgressTemplate) {
    const Template t = loadTemplate(IDD_PROGRESS);
    EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT |
                                          DS_FIXEDSYS));
    EXPECT_EQ(t.caption, L"Progress");
    EXPECT_EQ(t.cx, 251);
    EXPECT_EQ(t.cy, 84);
    expectShellFont(t);
    // Stop and Close share one rectangle, at 101,62 and 50 by 14. Details is the only control not
    // visible from the start.
    expectControls(t, {
        // The file line shows a path as it is ("&" too) and on one line,
        // shortened in its middle so the name's end stays in sight.
        {IDC_FILE_LINE, L"STATIC", L"File Name", WS_GROUP | SS_CENTER | SS_NOPREFIX | SS_PATHELLIPSIS, 7, 22, 237, 8},
        {IDC_PROGRESS_BAR, L"msctls_progress32", L"", WS_BORDER, 7, 34, 237, 10},
        {IDC_COUNTER_LINE, L"STATIC", L"Total 1/10", WS_GROUP | SS_CENTER, 7, 7, 237, 8},
        // The pace line under the bar; the buttons below it.
        {IDC_PACE_LINE, L"STATIC", L"", WS_GROUP | SS_CENTER | SS_NOPREFIX, 7, 48, 237, 8},
        {IDC_STOP, L"BUTTON", L"Stop", WS_TABSTOP | BS_PUSHBUTTON, 101, 62, 50, 14},
        {IDC_CLOSE, L"BUTTON", L"Close", WS_TABSTOP | BS_PUSHBUTTON, 101, 62, 50, 14},
        {IDC_DETAILS, L"BUTTON", L"Details", WS_TABSTOP | BS_PUSHBUTTON, 194, 62, 50, 14, false},
    });
}

// Only the caption, font and controls are checked here, not the style or size.
TEST(Resources, FailuresTemplate) {
    const Template t = loadTemplate(IDD_FAILURES);
    EXPECT_EQ(t.caption, L"Files not converted");
    expectShellFont(t);
    expectControls(t, {
        {IDC_FAILURE_LIST, L"EDIT", L"",
         WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
             ES_AUTOHSCROLL,
         7, 7, 286, 126},
        {IDOK, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 243, 139, 50, 14},
    });
}

// The button images: PNG files of 32 x 32 pixels, 8-bit RGBA, and beside
// them the same pictures at 40, 48 and 64 pixels.
TEST(Resources, ButtonImagesAreRgbaPngOfTheirSize) {
    HMODULE module = GetModuleHandleW(nullptr);
    const std::pair<int, int> images[] = {
        {IDB_PNG_ADD, 32},        {IDB_PNG_CLEAR, 32},      {IDB_PNG_CONVERT, 32},    {IDB_PNG_REMOVE, 32},
        {IDB_PNG_ADD_40, 40},     {IDB_PNG_CLEAR_40, 40},   {IDB_PNG_CONVERT_40, 40}, {IDB_PNG_REMOVE_40, 40},
        {IDB_PNG_ADD_48, 48},     {IDB_PNG_CLEAR_48, 48},   {IDB_PNG_CONVERT_48, 48}, {IDB_PNG_REMOVE_48, 48},
        {IDB_PNG_ADD_64, 64},     {IDB_PNG_CLEAR_64, 64},   {IDB_PNG_CONVERT_64, 64}, {IDB_PNG_REMOVE_64, 64},
    };
    for (const auto& [id, size] : images) {
        SCOPED_TRACE(id);
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
        ASSERT_NE(found, nullptr);
        // More than 33 bytes ensures the reads below stay inside the resource. That is the 8-byte
        // signature, a 4-byte length, "IHDR", 13 bytes of header data and its 4-byte CRC.
        ASSERT_GT(SizeofResource(module, found), 33u);
        const auto* png = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
        EXPECT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
        // The first chunk's type follows the 8-byte signature and its own 4-byte length.
        EXPECT_EQ(std::memcmp(png + 12, "IHDR", 4), 0);
        // PNG stores integers big-endian, with width at offset 16 and height at offset 20.
        auto bigEndian = [&](int at) { return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]; };
        EXPECT_EQ(bigEndian(16), size);
        EXPECT_EQ(bigEndian(20), size);
        EXPECT_EQ(png[24], 8);  // bits per channel
        EXPECT_EQ(png[25], 6);  // colour type RGBA
    }
}

// Icon 107: 16, 32 and 48 pixels at 4 and 8 bits, 16 to 128 pixels at 32
// bits, and 256 pixels stored as PNG.
TEST(Resources, IconGroupHoldsEverySizeAndDepth) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDI_APP), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr);
    // A group icon directory has 6 header bytes (reserved, type, count), and the count is the WORD
    // at offset 4.
    const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    WORD count;
    std::memcpy(&count, group + 4, 2);
    std::vector<std::pair<int, int>> images;  // size, bits
    for (int i = 0; i < count; ++i) {
        // Each directory entry is 14 bytes, with the width byte at 0 and the bit count at offset
        // 6.
        const BYTE* entry = group + 6 + i * 14;  // GRPICONDIRENTRY
        WORD bits;
        std::memcpy(&bits, entry + 6, 2);
        // A width byte of 0 stands for 256, since 256 does not fit in a byte.
        images.emplace_back(entry[0] == 0 ? 256 : entry[0], bits);
    }
    const std::vector<std::pair<int, int>> expected = {{16, 4},  {32, 4},  {48, 4},   {16, 8},
                                                       {32, 8},  {48, 8},  {16, 32},  {32, 32},
                                                       {48, 32}, {64, 32}, {128, 32}, {256, 32}};
    // Compared as a sequence, so the order of images in the group must match too.
    EXPECT_EQ(images, expected);
    EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(IDI_APP)), nullptr);
}

// The manifest's text; empty when the executable has none.
std::string manifestText() {
    HMODULE module = GetModuleHandleW(nullptr);
    // The manifest is taken from resource id 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID).
    HRSRC found = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    if (!found)
        return {};
    // Resource data is not zero-terminated, so the length comes from SizeofResource.
    return std::string(static_cast<const char*>(LockResource(LoadResource(module, found))),
                       SizeofResource(module, found));
}

TEST(Resources, ManifestAsksForCommonControls6AsInvoker) {
    const std::string manifest = manifestText();
    ASSERT_FALSE(manifest.empty());
    // Plain substring searches: attribute order, quoting and spacing must appear exactly as
    // written here.
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
    // The expected architecture follows the test build's pointer size: 8 bytes means amd64,
    // otherwise x86.
    const std::string arch = sizeof(void*) == 8 ? "processorArchitecture=\"amd64\"" : "processorArchitecture=\"x86\"";
    EXPECT_NE(manifest.find(arch), std::string::npos);
}

// DPI awareness in the forms each Windows reads, and the Windows versions
// the program declares it supports.
TEST(Resources, ManifestDeclaresDpiAwarenessAndSupportedWindows) {
    const std::string manifest = manifestText();
    ASSERT_FALSE(manifest.empty());
    for (const char* text : {
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
             "PerMonitor</dpiAwareness>",
             "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">",
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
         })
        EXPECT_NE(manifest.find(text), std::string::npos) << text;
    // Windows read the settings only inside the asm.v3 application element.
    EXPECT_NE(manifest.find("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">"), std::string::npos);
}

TEST(Resources, VersionNamesTheProduct) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const DWORD size = GetFileVersionInfoSizeW(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
    // Returns an empty string when the entry is missing, so a missing field fails with a readable
    // comparison.
    auto value = [&](const wchar_t* name) {
        wchar_t* text = nullptr;
        UINT length = 0;
        // Strings are looked up in the single language and code-page block the resource is
        // expected to hold.
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            return std::wstring();
        return std::wstring(text);
    };
    EXPECT_EQ(value(L"ProductName"), L"Quandril");
    EXPECT_EQ(value(L"FileDescription"), L"Quandrix");
    EXPECT_EQ(value(L"FileVersion"), L"1.0.0.1");
    EXPECT_EQ(value(L"ProductVersion"), L"1.0.0.1");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
}

}  // namespace
