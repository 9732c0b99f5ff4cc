// Message boxes, the open-file dialog and the About box: what the
// controller asks for, as the system shows it.
#include <windows.h>
#include <dbt.h>

namespace {
// The system's own values, read before windows_api.h takes the names back
// for the core.
constexpr unsigned kSystemOk = MB_OK, kSystemYesNo = MB_YESNO, kSystemIconError = MB_ICONERROR,
                   kSystemIconWarning = MB_ICONWARNING, kSystemIdOk = IDOK, kSystemIdYes = IDYES,
                   kSystemIdNo = IDNO, kSystemChecked = BST_CHECKED, kSystemArrival = DBT_DEVICEARRIVAL,
                   kSystemRemoval = DBT_DEVICEREMOVECOMPLETE;
}  // namespace

#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/win32/dialogs.h"
#include "platform/win32/rc_ids.h"
#include "platform/win32/wide.h"
#include "win32_rig.h"
#include "../rig.h"

namespace kalvi::win32test {
namespace {

// The core's names, restored by windows_api.h, must hold the values the system gave them above; if
// any differs, the build stops here rather than a box or broadcast being read with the wrong
// numbers.
static_assert(kSystemOk == MB_OK && kSystemYesNo == MB_YESNO && kSystemIconError == MB_ICONERROR &&
              kSystemIconWarning == MB_ICONWARNING);
static_assert(kSystemIdOk == IDOK && kSystemIdYes == IDYES && kSystemIdNo == IDNO && kSystemChecked == BST_CHECKED);
static_assert(kSystemArrival == DBT_DEVICEARRIVAL && kSystemRemoval == DBT_DEVICEREMOVECOMPLETE);

// CharUpperW changes the string in place; the paths below are compared through it, so letter case
// does not matter.
std::wstring Upper(std::wstring text) {
    CharUpperW(text.data());
    return text;
}

// Reads at most 511 characters; the zeroed buffer gives an empty text when the window has none or
// the read fails.
std::wstring Text(HWND window) {
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, 512);
    return buffer;
}

// Each '|' becomes a NUL and the whole ends in two NULs, with or without a trailing '|': "Hex
// Files (*.hex)|*.hex" gives "Hex Files (*.hex)\0*.hex\0\0". The input is UTF-8, so 'é' arrives as
// U+00E9.
TEST(Dialogs, FileDialogFilterIsPairsOfNulTerminatedTexts) {
    struct FilterCase {
        std::string filter;
        std::wstring expected;
    };
    using namespace std::string_literals;
    const FilterCase cases[] = {
        {"Update Files (*.qx)|*.qx|All Files (*.*)|*.*|", L"Update Files (*.qx)\0*.qx\0All Files (*.*)\0*.*\0\0"s},
        {"Hex Files (*.hex)|*.hex", L"Hex Files (*.hex)\0*.hex\0\0"s},
        {"Bilder (*.bmp;*.dib)|*.bmp;*.dib|", L"Bilder (*.bmp;*.dib)\0*.bmp;*.dib\0\0"s},
        {"Fichiers é (*.x)|*.x|", L"Fichiers \u00e9 (*.x)\0*.x\0\0"s},
    };
    for (const FilterCase& c : cases) EXPECT_EQ(win32::FileDialogFilter(c.filter), c.expected) << c.filter;
}

TEST(Dialogs, MessageBoxFlagsAndResults) {
    struct StyleCase {
        unsigned flags;
        UINT style;
    };
    // Error maps to the hand icon and warning to the exclamation icon; the last case shows that
    // MB_SYSTEMMODAL does not reach the system's style.
    const StyleCase styles[] = {{MB_OK, MB_OK},
                                {MB_OK | MB_ICONERROR, MB_ICONHAND},
                                {MB_OK | MB_ICONWARNING, MB_ICONEXCLAMATION},
                                {MB_YESNO, MB_YESNO},
                                {MB_YESNO | MB_ICONWARNING | MB_SYSTEMMODAL, MB_YESNO | MB_ICONEXCLAMATION}};
    for (const StyleCase& c : styles) EXPECT_EQ(win32::MessageBoxStyle(c.flags), c.style) << c.flags;

    struct ResultCase {
        int returned;
        unsigned flags;
        int result;
    };
    // A box that could not be shown (0) answers No to a question.
    const ResultCase results[] = {{IDYES, MB_YESNO, IDYES}, {IDNO, MB_YESNO, IDNO},   {0, MB_YESNO, IDNO},
                                  {IDOK, MB_OK, IDOK},       {0, MB_OK | MB_ICONERROR, IDOK}};
    // A plain box that failed still reports OK, whatever its icon.
    for (const ResultCase& c : results)
        EXPECT_EQ(win32::MessageBoxResult(c.returned, c.flags), c.result) << c.returned << " " << c.flags;
}

TEST(Dialogs, MessageBoxShowsCaptionTextAndButtons) {
    struct BoxCase {
        const char* caption;  // null: the program's name
        unsigned flags;
        int press;  // the button the user presses
        std::wstring title;
        bool yesNo;
        int result;
    };
    // A null caption gives the title "kalvi" in lower case, and a given caption is shown as it is;
    // OK exists only without MB_YESNO.
    const BoxCase cases[] = {
        {nullptr, MB_OK, IDOK, L"kalvi", false, IDOK},
        {"Kalvi", MB_OK | MB_ICONERROR, IDOK, L"Kalvi", false, IDOK},
        {nullptr, MB_YESNO, IDNO, L"kalvi", true, IDNO},
        {nullptr, MB_YESNO, IDYES, L"kalvi", true, IDYES},
    };
    WindowRig rig;
    // With no scripted answer, the host shows the system's own box, which the watcher below
    // answers as a user would.
    rig.host.SetMessageBoxAnswer(nullptr);
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.flags);
        std::wstring title;
        bool hasYes = false, hasNo = false, hasOk = false;
        int result = 0;
        {
            // The watcher records the title and which buttons the box has, then posts the press so
            // that MessageBox returns with it.
            WhenModalShows user(rig.host.Window(), [&](HWND box) {
                title = Text(box);
                hasYes = GetDlgItem(box, IDYES) != nullptr;
                hasNo = GetDlgItem(box, IDNO) != nullptr;
                hasOk = GetDlgItem(box, IDOK) != nullptr;
                PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(c.press), 0);
            });
            result = rig.host.MessageBox("Update Error: Data receive error!", c.caption, c.flags);
            // Checked inside the block, while the watcher lives, so a box that never appeared
            // fails with what the watcher saw.
            ASSERT_TRUE(user.Acted()) << user.Seen();
        }
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(hasYes, c.yesNo);
        EXPECT_EQ(hasNo, c.yesNo);
        EXPECT_EQ(hasOk, !c.yesNo);
        EXPECT_EQ(result, c.result);
    }
}

// EnumChildWindows callback: LPARAM carries the vector, and returning 1 keeps the enumeration
// going over every child.
BOOL CALLBACK CollectText(HWND child, LPARAM texts) {
    reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(Text(child));
    return 1;
}

TEST(Dialogs, DetailsGoToATaskDialogUnderTheUnchangedText) {
    // The fixed texts stay as they are; the reason is there for whoever
    // opens the details.
    struct DetailsCase {
        unsigned flags;
        int press;
        int result;
    };
    const DetailsCase cases[] = {
        {MB_OK | MB_ICONERROR, IDOK, IDOK},
        {MB_YESNO | MB_ICONWARNING, IDNO, IDNO},
        {MB_YESNO, IDYES, IDYES},
    };
    const std::string text = "Error Getting Data From Hex File";
    const std::string details = "line 7: the checksum is 0x3A, the record's bytes make it 0x3B";
    WindowRig rig;
    rig.host.SetMessageBoxAnswer(nullptr);
    for (const DetailsCase& c : cases) {
        SCOPED_TRACE(c.flags);
        std::wstring title;
        std::vector<std::wstring> texts;
        int result = 0;
        {
            WhenModalShows user(rig.host.Window(), [&](HWND box) {
                title = Text(box);
                // Expanded, as the user who clicks "Details" sees it.
                EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&texts));
                // Sent, not posted, so a task dialog takes the press before the fallback below is
                // queued.
                SendMessageW(box, TDM_CLICK_BUTTON, static_cast<WPARAM>(c.press), 0);
                // A plain message box knows no TDM_CLICK_BUTTON: pressed
                // like this, it does not hang the test.
                PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(c.press), 0);
            });
            result = rig.host.MessageBox(text, "Kalvi", c.flags, details);
            ASSERT_TRUE(user.Acted()) << user.Seen();
        }
        // The title is the given caption even when details turn the box into a task dialog.
        EXPECT_EQ(title, L"Kalvi");
        EXPECT_NE(std::find(texts.begin(), texts.end(), win32::Widen(text)), texts.end())
            << "the text is a line of its own, unchanged";
        bool detailsShown = false;
        // The details are only looked for within each child's text, while the main text must be
        // the whole text of one child.
        for (const std::wstring& t : texts) detailsShown = detailsShown || t.find(win32::Widen(details)) != std::wstring::npos;
        EXPECT_TRUE(detailsShown);
        EXPECT_EQ(result, c.result);
    }
}

// The explorer-style file dialogs: the types its list offers, and a path
// typed into its name field (a combo box, or an edit in older layouts).
std::vector<std::wstring> FileTypes(HWND dialog) {
    // cmb1 is the common dialog's file-type combo box; with no such control the count is 0 and the
    // list comes back empty.
    HWND typeList = GetDlgItem(dialog, cmb1);
    std::vector<std::wstring> types;
    const int n = static_cast<int>(SendMessageW(typeList, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        wchar_t item[256] = {};
        SendMessageW(typeList, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        types.push_back(item);
    }
    return types;
}

void TypeFileName(HWND dialog, const std::string& path) {
    const std::wstring wide = win32::Widen(path);
    // cmb13 is the name combo box of newer layouts; when setting it fails, the older layout's edt1
    // is tried.
    if (!SetDlgItemTextW(dialog, cmb13, wide.c_str())) SetDlgItemTextW(dialog, edt1, wide.c_str());
}

TEST(Dialogs, OpenFileDialogListsTheFilterAndReturnsThePath) {
    WindowRig rig;
    // With a null answer, the host opens the system's open dialog, which the watcher below drives.
    rig.host.SetFileDialogAnswer(nullptr);
    test::TempFile file(UpdateFile(1), ".qx");
    std::vector<std::wstring> types;
    std::string chosen;
    bool confirmed = false;
    {
        WhenModalShows user(rig.host.Window(), [&](HWND dialog) {
            // The explorer-style dialog: the type list and the name field.
            types = FileTypes(dialog);
            TypeFileName(dialog, file.path());
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        confirmed = rig.host.GetOpenFileName({"qx", "Update Files (*.qx)|*.qx|All Files (*.*)|*.*|"}, &chosen);
        ASSERT_TRUE(user.Acted()) << user.Seen();
    }
    EXPECT_TRUE(confirmed);
    // Only the display halves of the filter show in the type list, and the trailing '|' adds no
    // empty type.
    EXPECT_EQ(types, (std::vector<std::wstring>{L"Update Files (*.qx)", L"All Files (*.*)"}));
    // Compared in upper case, so a path the dialog gives back in other letter case still matches.
    EXPECT_EQ(Upper(win32::Widen(chosen)), Upper(win32::Widen(file.path())));

    // Cancelled: nothing chosen.
    WhenModalShows user(rig.host.Window(), [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    std::string none;
    // The watcher above lives to the end of the test and presses Cancel; the call must then return
    // false and leave the string empty.
    EXPECT_FALSE(rig.host.GetOpenFileName({"hex", "Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|"}, &none));
    EXPECT_TRUE(none.empty());
}

// The system's save dialog: the suggested name in its name field, the
// filter's types, and the path typed there (any script) back as UTF-8.
TEST(Dialogs, SaveFileDialogOffersTheNameAndReturnsThePath) {
    WindowRig rig;
    test::TempDir dir;
    // A name with CJK and accented letters checks that the path goes through the wide API and
    // comes back as the same UTF-8.
    const std::string wanted = dir.path() + "\\报告 é.txt";
    std::wstring offered;
    std::vector<std::wstring> types;
    std::string chosen;
    bool confirmed = false;
    {
        WhenModalShows user(rig.host.Window(), [&](HWND dialog) {
            wchar_t name[512] = {};
            // GetDlgItemTextW returns 0 for a missing or empty control, and then edt1 is read
            // instead of cmb13.
            if (!GetDlgItemTextW(dialog, cmb13, name, 512)) GetDlgItemTextW(dialog, edt1, name, 512);
            offered = name;
            types = FileTypes(dialog);
            TypeFileName(dialog, wanted);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        // The suggested name must be what the name field holds when the dialog opens.
        confirmed = rig.host.GetSaveFileName({"txt", "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|"},
                                             "kalvi-report-20261218-021500.txt", &chosen);
        ASSERT_TRUE(user.Acted()) << user.Seen();
    }
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(offered, L"kalvi-report-20261218-021500.txt");
    EXPECT_EQ(types, (std::vector<std::wstring>{L"Text Files (*.txt)", L"All Files (*.*)"}));
    EXPECT_EQ(Upper(win32::Widen(chosen)), Upper(win32::Widen(wanted)));

    // Cancelled: nothing chosen.
    WhenModalShows user(rig.host.Window(), [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    std::string none;
    EXPECT_FALSE(rig.host.GetSaveFileName({"txt", "Text Files (*.txt)|*.txt|"}, "kalvi-report.txt", &none));
    EXPECT_TRUE(none.empty());
}

// The menu item through the window: the report lands where the user chose,
// under a name that is not ASCII, through the wide API.
TEST(Dialogs, SaveReportMenuItemWritesTheReport) {
    WindowRig rig;
    test::TempDir dir;
    const std::string wanted = dir.path() + "\\报告 é.txt";
    // The save dialog is answered by script with the wanted path, so the test exercises only what
    // the menu command writes and where.
    rig.host.SetSaveDialogAnswer([&](const FileDialogSpec&, const std::string&, std::string* path) {
        *path = wanted;
        return true;
    });
    // Sent, so the report is written by the time SendMessageW returns and can be opened at once.
    SendMessageW(rig.host.Window(), WM_SYSCOMMAND, IDM_SAVE_REPORT, 0);
    HANDLE file = CreateFileW(win32::Widen(wanted).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(file, kInvalidSystemHandle);
    // At most 63 bytes are read into a zeroed 64-byte buffer, so start stays terminated.
    char start[64] = {};
    ::DWORD got = 0;
    ReadFile(file, start, sizeof start - 1, &got, nullptr);
    CloseHandle(file);
    // rfind at position 0 is a starts-with test: the file must begin with the report's heading
    // line.
    EXPECT_EQ(std::string(start).rfind("Kalvi report\n", 0), 0u) << start;
    // The command must not have closed the window.
    EXPECT_EQ(rig.destroyed, 0);
}

TEST(Dialogs, SystemMenuOpensTheAboutBox) {
    WindowRig rig;
    HMENU menu = GetSystemMenu(rig.host.Window(), 0);
    // The program's items sit at the end of the system menu: a separator, then save report,
    // program box, history and About, so at least five items are needed.
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 5);
    EXPECT_EQ(GetMenuItemID(menu, count - 1), IDM_ABOUTBOX);
    EXPECT_EQ(GetMenuItemID(menu, count - 2), IDM_HISTORY);
    EXPECT_EQ(GetMenuItemID(menu, count - 3), IDM_PROGRAM_BOX);
    EXPECT_EQ(GetMenuItemID(menu, count - 4), IDM_SAVE_REPORT);
    MENUITEMINFOW separator{};
    separator.cbSize = sizeof separator;
    separator.fMask = MIIM_FTYPE;
    // The third argument 1 selects the item by position, not by command.
    GetMenuItemInfoW(menu, static_cast<UINT>(count - 5), 1, &separator);
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
    wchar_t item[128] = {};
    GetMenuStringW(menu, IDM_ABOUTBOX, item, 128, MF_BYCOMMAND);
    EXPECT_EQ(win32::Narrow(item), IDS_ABOUTBOX);

    // The low four bits of the command are not looked at.
    for (WPARAM command : {WPARAM{IDM_ABOUTBOX}, WPARAM{IDM_ABOUTBOX | 0xF}}) {
        std::wstring title, text, second, ok;
        bool icon = false;
        rig.host.SetAboutBoxObserver([&](HWND box) {
            title = Text(box);
            text = Text(GetDlgItem(box, KALVI_RC_ABOUT_TEXT));
            second = Text(GetDlgItem(box, KALVI_RC_ABOUT_SECOND_LINE));
            ok = Text(GetDlgItem(box, IDOK));
            // STM_GETICON gives the icon's handle, which is nonzero only when the icon control
            // holds one.
            icon = SendDlgItemMessageW(box, KALVI_RC_ABOUT_ICON, STM_GETICON, 0, 0) != 0;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
        // The observer answers OK itself, so this send returns once the modal About box closes.
        SendMessageW(rig.host.Window(), WM_SYSCOMMAND, command, 0);
        EXPECT_EQ(title, L"关于 Kalvi(for QX updateonly)");
        EXPECT_EQ(text, L"Kalvi(for QX updateonly)，1.0 版");
        EXPECT_FALSE(second.empty());
        EXPECT_EQ(ok, L"确定");
        EXPECT_TRUE(icon);
    }
    EXPECT_EQ(rig.destroyed, 0);
}

// Reads a list box the way FileTypes reads a combo box; a missing list has a count of 0.
std::vector<std::wstring> ListLines(HWND list) {
    std::vector<std::wstring> lines;
    const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        wchar_t line[512] = {};
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
        lines.push_back(line);
    }
    return lines;
}

// "Program box...": the attached boxes in a list under its prompt, the one
// in use selected; the line chosen is the box the window takes.
TEST(Dialogs, ProgramBoxListChoosesTheBoxTheWindowUses) {
    // Two simulated boxes, so the choice dialog offers a real alternative and the count line
    // appears.
    sim::SimOptions options;
    options.boxes = 2;
    WindowRig rig(options);
    HWND line = rig.host.BoxCountLine();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(IsWindowVisible(line));
    EXPECT_EQ(Text(line), L"2 program boxes attached");

    struct Case {
        const char* what;
        int select;  // -1: Cancel
        std::string device;
    } cases[] = {{"cancelled", -1, "sim-usb:1-1"}, {"the second chosen", 1, "sim-usb:1-2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring title, prompt, ok, cancel;
        std::vector<std::wstring> lines;
        LRESULT selected = LB_ERR;
        rig.host.SetChoiceObserver([&](HWND box) {
            title = Text(box);
            prompt = Text(GetDlgItem(box, KALVI_RC_CHOICE_PROMPT));
            ok = Text(GetDlgItem(box, IDOK));
            cancel = Text(GetDlgItem(box, IDCANCEL));
            HWND list = GetDlgItem(box, KALVI_RC_CHOICE_LIST);
            lines = ListLines(list);
            // Read before any change, so it shows what the dialog selected when it opened.
            selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
            // The selection is set before OK is posted, so the dialog reads the new line when it
            // handles OK.
            if (c.select >= 0) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(c.select), 0);
            PostMessageW(box, WM_COMMAND, c.select >= 0 ? IDOK : IDCANCEL, 0);
        });
        SendMessageW(rig.host.Window(), WM_SYSCOMMAND, IDM_PROGRAM_BOX, 0);
        EXPECT_EQ(title, L"Program box");
        EXPECT_EQ(prompt, L"Choose the program box this window uses:");
        EXPECT_EQ(ok, L"OK");
        EXPECT_EQ(cancel, L"Cancel");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind(L"sim-usb:1-", 0), 0u);
        EXPECT_NE(lines[0].find(L"(in use)"), std::wstring::npos);
        EXPECT_EQ(selected, 0) << "the box in use is selected at first";
        EXPECT_EQ(rig.Dlg().m_strDevicePath, c.device);
    }
    EXPECT_EQ(rig.destroyed, 0);
}

}  // namespace
}  // namespace kalvi::win32test
