// The program's secondary windows on Win32: message boxes, the open-file
// and save-file dialogs, the About box and the list to choose from.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/dialog_host.h"
#include "platform/win32/windows_api.h"

namespace kalvi::win32 {

// "Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|" as the open-file
// dialog's filter: the bars become NULs and the list ends with two.
std::wstring FileDialogFilter(const std::string& filter);

// MessageBoxW's style for the controller's MB_ flags: its buttons and its
// icon (the values are the system's), nothing else.
UINT MessageBoxStyle(unsigned flags);
// IDOK, IDYES or IDNO as the controller takes them, from what MessageBoxW
// returned for a box of those flags.
int MessageBoxResult(int returned, unsigned flags);

// A message box of the controller's flags over owner, answered as
// MessageBoxResult says. With details, a task dialog: the text as its
// content, unchanged, and the details in its expandable area; where the
// system has no task dialogs, the details follow the text after a blank
// line in the plain message box.
int RunMessageBox(HWND owner, const std::string& text, const std::string& title, unsigned flags,
                  const std::string& details);

// The modal open-file dialog; true and the chosen path (UTF-8) when the
// user confirmed.
bool RunOpenFileDialog(HWND owner, const FileDialogSpec& spec, std::string* path);

// The modal save-file dialog, offering suggestedName; it asks before
// replacing a file. True and the chosen path (UTF-8) when the user
// confirmed.
bool RunSaveFileDialog(HWND owner, const FileDialogSpec& spec, const std::string& suggestedName, std::string* path);

// The About box (dialog 100 of the resources), modal over owner. observer,
// when given, is called with the box once it is up, as the user would
// see it.
void RunAboutDialog(HWND owner, const std::function<void(HWND)>& observer);

// The list to choose one line from (dialog 101 of the resources), modal
// over owner: prompt above it, current selected (-1: none), OK (enabled
// once a line is selected; a double click chooses too) and Cancel. The
// index chosen, or -1. observer as for the About box.
int RunChoiceDialog(HWND owner, const std::string& caption, const std::string& prompt,
                    const std::vector<std::string>& items, int current, const std::function<void(HWND)>& observer);

}  // namespace kalvi::win32
