/*
 * Win32 forms of the program's modal dialogs: message boxes, open and save file choosers, the
 * About box and a list to choose one line from. A message box becomes a task dialog with a
 * collapsible details part when details are given, and a plain message box otherwise. Results are
 * reduced to what the controller takes: IDYES, IDNO or IDOK, a UTF-8 path with false on cancel, or
 * a chosen index with -1 for none. The About and choice boxes receive caller-owned data through
 * lParam, keep it in DWLP_USER, and post WM_APP to themselves so that an observer sees the shown
 * box.
 */
#include "platform/win32/dialogs.h"

#include <algorithm>
#include <vector>

#include "app/catalogue.h"
#include "app/resource_ids.h"
#include "platform/win32/rc_ids.h"
#include "platform/win32/wide.h"

namespace kalvi::win32 {

// Example: "Text|*.txt|" becomes Text, NUL, *.txt, NUL, NUL; "Text|*.txt" first gets its missing
// NUL added; an empty filter yields just two NULs.
std::wstring FileDialogFilter(const std::string& filter) {
    std::wstring out = Widen(filter);
    for (wchar_t& c : out)
        if (c == L'|') c = L'\0';
    // The list ends with an empty pair: one NUL closes the last pattern
    // (the text's closing bar) and one more ends the list.
    if (out.empty() || out.back() != L'\0') out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

// Only the button-type and icon bits reach MessageBoxW; any other bits in flags are dropped.
UINT MessageBoxStyle(unsigned flags) { return flags & (MB_TYPEMASK | MB_ICONMASK); }

// Every answer is folded into what the controller expects. For Yes/No, anything but IDYES counts
// as IDNO; every other type reports IDOK, so an OK box closed with Escape (IDCANCEL) also gives
// IDOK.
int MessageBoxResult(int returned, unsigned flags) {
    if ((flags & MB_TYPEMASK) == MB_YESNO) return returned == IDYES ? IDYES : IDNO;
    return IDOK;
}

namespace {

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Task dialogs come with version 6 of the common controls, which the
// program's manifest asks for; taken at run time, so that a system
// without them still starts the program and shows plain message boxes.
TaskDialogIndirectFn TaskDialogFunction() {
    // The common controls this program was bound to (version 6, through
    // the manifest), found by one of their functions it imports: by name
    // alone, an older version loaded by some other library could answer.
    HMODULE controls = nullptr;
    // FROM_ADDRESS finds the module that holds the imported InitCommonControlsEx, and
    // UNCHANGED_REFCOUNT means no FreeLibrary is owed. If that lookup fails, the module already
    // loaded under the name is taken.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&InitCommonControlsEx)), &controls))
        controls = GetModuleHandleW(L"comctl32.dll");
    // A missing module or export gives null, which RunTaskDialog treats as its cue to give up.
    FARPROC address = controls ? GetProcAddress(controls, "TaskDialogIndirect") : nullptr;
    return reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void (*)()>(address));
}

// Returns false, leaving returned untouched, when the task dialog is missing or fails, so the
// caller can show a message box instead. On success, returned holds the id of the pressed button.
bool RunTaskDialog(HWND owner, const std::string& text, const std::string& title, unsigned flags,
                   const std::string& details, int* returned) {
    TaskDialogIndirectFn taskDialog = TaskDialogFunction();
    if (taskDialog == nullptr) return false;
    // The config only points into these wide strings, so they must live until the dialog has
    // returned.
    const std::wstring content = Widen(text), caption = Widen(title), more = Widen(details);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
    // Only MB_YESNO becomes a question; any other type, including one with a Cancel button, shows
    // a single OK.
    const bool question = (flags & MB_TYPEMASK) == MB_YESNO;
    if (question) {
        config.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
    } else {
        // Escape closes it, as it closes a message box with one button.
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.dwFlags |= TDF_ALLOW_DIALOG_CANCELLATION;
    }
    const unsigned icon = flags & MB_ICONMASK;
    // Error and warning icons carry over; any other icon bits leave the dialog without a main
    // icon.
    if (icon == MB_ICONERROR) config.pszMainIcon = TD_ERROR_ICON;
    else if (icon == MB_ICONWARNING) config.pszMainIcon = TD_WARNING_ICON;
    config.pszWindowTitle = caption.c_str();
    config.pszContent = content.c_str();
    config.pszExpandedInformation = more.c_str();
    // One label serves both states of the expander that shows the details.
    const std::wstring detailsLabel = Widen(Tr("Details"));
    config.pszCollapsedControlText = detailsLabel.c_str();
    config.pszExpandedControlText = detailsLabel.c_str();
    int button = 0;
    // taskDialog returns an HRESULT, so success is tested with FAILED rather than against zero.
    if (FAILED(taskDialog(&config, &button, nullptr, nullptr))) return false;
    *returned = button;
    return true;
}

}  // namespace

int RunMessageBox(HWND owner, const std::string& text, const std::string& title, unsigned flags,
                  const std::string& details) {
    int returned = 0;
    // The task dialog is tried only when there are details. With no details, or when it is missing
    // or fails, a plain message box shows any details after a blank line under the text.
    if (details.empty() || !RunTaskDialog(owner, text, title, flags, details, &returned)) {
        const std::string shown = details.empty() ? text : text + "\n\n" + details;
        returned = MessageBoxW(owner, Widen(shown).c_str(), Widen(title).c_str(), MessageBoxStyle(flags));
    }
    // Both paths end in the same folding, so an IDNO from either kind of box reads the same.
    return MessageBoxResult(returned, flags);
}

namespace {

// What the open and save dialogs share. filter, extension and file must
// outlive the dialog; file is long enough for any path the system takes.
OPENFILENAMEW FileDialogFields(HWND owner, const std::wstring& filter, const std::wstring& extension,
                               std::vector<wchar_t>& file) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    // Index 1 picks the first pattern pair of the filter.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<::DWORD>(file.size());
    // A null default extension means the dialog appends nothing to a name typed without one.
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    return ofn;
}

}  // namespace

bool RunOpenFileDialog(HWND owner, const FileDialogSpec& spec, std::string* path) {
    const std::wstring filter = FileDialogFilter(spec.filter);
    const std::wstring extension = Widen(spec.defaultExtension);
    // The buffer starts as all NULs, so the dialog opens with an empty file name.
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW ofn = FileDialogFields(owner, filter, extension, file);
    // The chosen file must exist; a cancel or a failure of the dialog returns false and leaves
    // path unchanged.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameW(&ofn)) return false;
    *path = Narrow(file.data());
    // An empty converted path also counts as no choice.
    return !path->empty();
}

bool RunSaveFileDialog(HWND owner, const FileDialogSpec& spec, const std::string& suggestedName, std::string* path) {
    const std::wstring filter = FileDialogFilter(spec.filter);
    const std::wstring extension = Widen(spec.defaultExtension);
    std::vector<wchar_t> file(32768, L'\0');
    // The suggestion is where the user starts.
    const std::wstring suggested = Widen(suggestedName);
    // At most size - 1 characters are copied, so the buffer's last NUL always stays; a suggestion
    // that is too long is cut rather than left unterminated.
    std::copy_n(suggested.begin(), std::min(suggested.size(), file.size() - 1), file.begin());
    OPENFILENAMEW ofn = FileDialogFields(owner, filter, extension, file);
    // The user is asked before an existing file is replaced, and a read-only file is not returned.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_NOREADONLYRETURN;
    if (!GetSaveFileNameW(&ofn)) return false;
    *path = Narrow(file.data());
    return !path->empty();
}

namespace {

// Over the middle of the window that opened it.
void CentreOnOwner(HWND box) {
    // A box without an owner stays where the system put it. Example: an owner spanning 100 to 900
    // with a box 300 wide gives left = 100 + (800 - 300) / 2 = 350; the top is worked out the same
    // way.
    if (HWND owner = GetWindow(box, GW_OWNER)) {
        RECT o, b;
        GetWindowRect(owner, &o);
        GetWindowRect(box, &b);
        SetWindowPos(box, nullptr, o.left + ((o.right - o.left) - (b.right - b.left)) / 2,
                     o.top + ((o.bottom - o.top) - (b.bottom - b.top)) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

INT_PTR CALLBACK AboutProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            CentreOnOwner(box);
            // lParam is the address of RunAboutDialog's observer, valid while the modal box runs.
            // An empty observer is not stored, so WM_APP then reads 0 and does nothing.
            const auto* observer = reinterpret_cast<const std::function<void(HWND)>*>(lParam);
            // Seen as the user sees it: after the box has shown itself.
            if (observer && *observer) {
                SetWindowLongPtrW(box, DWLP_USER, lParam);
                // The posted message waits in the queue until WM_INITDIALOG has returned and the
                // dialog's own loop runs.
                PostMessageW(box, WM_APP, 0, 0);
            }
            return 1;  // the default button takes the focus
        }
        case WM_APP: {
            const auto* observer = reinterpret_cast<const std::function<void(HWND)>*>(GetWindowLongPtrW(box, DWLP_USER));
            if (observer) (*observer)(box);
            return 1;
        }
        case WM_COMMAND:
            // OK and Escape both close the box; RunAboutDialog ignores the code the box ends with.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(box, LOWORD(wParam));
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

// Holds references to RunChoiceDialog's arguments, valid only while that modal call runs; chosen
// stays -1 unless OK or a double click ends the box with a line selected.
struct Choice {
    const std::string& caption;
    const std::string& prompt;
    const std::vector<std::string>& items;
    int current;
    const std::function<void(HWND)>& observer;
    int chosen = -1;
};

// OK can be pressed only while a line is selected; LB_GETCURSEL gives LB_ERR when none is.
void EnableOkForSelection(HWND box) {
    const LRESULT selected = SendDlgItemMessageW(box, KALVI_RC_CHOICE_LIST, LB_GETCURSEL, 0, 0);
    EnableWindow(GetDlgItem(box, IDOK), selected != LB_ERR);
}

INT_PTR CALLBACK ChoiceProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* choice = reinterpret_cast<Choice*>(lParam);
            SetWindowLongPtrW(box, DWLP_USER, lParam);
            SetWindowTextW(box, Widen(choice->caption).c_str());
            SetDlgItemTextW(box, KALVI_RC_CHOICE_PROMPT, Widen(choice->prompt).c_str());
            SetDlgItemTextW(box, IDOK, Widen(Tr("OK")).c_str());
            SetDlgItemTextW(box, IDCANCEL, Widen(Tr("Cancel")).c_str());
            HWND list = GetDlgItem(box, KALVI_RC_CHOICE_LIST);
            // The list's own font is selected into its DC so that the measured widths match what
            // the list draws; the old object goes back before the DC is released.
            HDC dc = GetDC(list);
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
            LONG widest = 0;
            for (const std::string& item : choice->items) {
                const std::wstring line = Widen(item);
                SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
                SIZE extent{};
                GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &extent);
                widest = std::max(widest, extent.cx);
            }
            SelectObject(dc, old);
            ReleaseDC(list, dc);
            // A long ID scrolls sideways rather than being cut off.
            SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
            // An out-of-range current, such as -1, leaves nothing selected, so OK starts disabled.
            if (choice->current >= 0 && choice->current < static_cast<int>(choice->items.size()))
                SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(choice->current), 0);
            EnableOkForSelection(box);
            CentreOnOwner(box);
            // As in the About box, the observer runs from WM_APP once the box is shown.
            if (choice->observer) PostMessageW(box, WM_APP, 0, 0);
            SetFocus(list);
            return 0;  // the focus was set here
        }
        case WM_APP: {
            const auto* choice = reinterpret_cast<const Choice*>(GetWindowLongPtrW(box, DWLP_USER));
            if (choice && choice->observer) choice->observer(box);
            return 1;
        }
        case WM_COMMAND: {
            auto* choice = reinterpret_cast<Choice*>(GetWindowLongPtrW(box, DWLP_USER));
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            // A selection change only re-checks OK; it does not choose.
            if (id == KALVI_RC_CHOICE_LIST && code == LBN_SELCHANGE) EnableOkForSelection(box);
            const bool chosen = id == IDOK || (id == KALVI_RC_CHOICE_LIST && code == LBN_DBLCLK);
            if (chosen) {
                const LRESULT selected = SendDlgItemMessageW(box, KALVI_RC_CHOICE_LIST, LB_GETCURSEL, 0, 0);
                // OK or a double click with nothing selected keeps the box open.
                if (selected == LB_ERR) return 1;
                if (choice) choice->chosen = static_cast<int>(selected);
                EndDialog(box, IDOK);
                return 1;
            }
            if (id == IDCANCEL) {
                EndDialog(box, IDCANCEL);
                return 1;
            }
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace

int RunChoiceDialog(HWND owner, const std::string& caption, const std::string& prompt,
                    const std::vector<std::string>& items, int current, const std::function<void(HWND)>& observer) {
    Choice choice{caption, prompt, items, current, observer};
    // The result is IDOK only through EndDialog(box, IDOK). Cancel, Escape or a box that could not
    // be created give another value, and with it -1.
    const INT_PTR ended = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(KALVI_RC_CHOICE_DIALOG), owner,
                                          ChoiceProc, reinterpret_cast<LPARAM>(&choice));
    return ended == IDOK ? choice.chosen : -1;
}

// observer is passed by address; DialogBoxParamW returns only when the box ends, so the reference
// outlives every use the box makes of it.
void RunAboutDialog(HWND owner, const std::function<void(HWND)>& observer) {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(KALVI_RC_ABOUT_DIALOG), owner, AboutProc,
                    reinterpret_cast<LPARAM>(&observer));
}

}  // namespace kalvi::win32
