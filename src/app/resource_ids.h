// Control ids, picture ids and command ids of the main dialog.
#pragma once

#include "app/catalogue.h"

namespace kalvi {

// Ids of the main dialog's controls: buttons, the repair check box, the two target radio buttons,
// the lit and dark LED pictures, the progress bar and the version text.
inline constexpr int IDC_BTN_MIN = 1000;
inline constexpr int IDC_BTN_UPDATE = 1001;
inline constexpr int IDC_BTN_CLOSE = 1002;
inline constexpr int IDC_CHK_REPAIR = 1003;
inline constexpr int IDC_RADIO_BOX = 1004;
inline constexpr int IDC_RADIO_ESC = 1005;
inline constexpr int IDC_LED_USB_ON = 1006;
inline constexpr int IDC_LED_BOX_ON = 1007;
inline constexpr int IDC_LED_ESC_ON = 1008;
inline constexpr int IDC_LED_USB_OFF = 1009;
inline constexpr int IDC_LED_BOX_OFF = 1010;
inline constexpr int IDC_LED_ESC_OFF = 1011;
inline constexpr int IDC_PROCESS = 1012;
inline constexpr int IDC_VERSION = 1013;

// Pictures.
inline constexpr int IDB_LED_BOX_OFF = 129;
inline constexpr int IDB_LED_BOX_ON = 130;
inline constexpr int IDB_LED_ESC_OFF = 131;
inline constexpr int IDB_LED_ESC_ON = 132;
inline constexpr int IDB_LED_USB_OFF = 133;
inline constexpr int IDB_LED_USB_ON = 134;
inline constexpr int IDB_BACKGROUND = 135;
inline constexpr int IDB_CLOSE_DOWN = 137;
inline constexpr int IDB_CLOSE_UP = 138;
inline constexpr int IDB_MIN_UP = 139;
inline constexpr int IDB_MIN_DOWN = 140;
inline constexpr int IDB_UPDATE_DOWN = 141;
inline constexpr int IDB_UPDATE_UP = 142;

inline constexpr int IDR_MAINFRAME = 128;  // the program's icon

// Commands added to the system menu, each a multiple of 0x10 with its low four bits clear.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr unsigned IDM_HISTORY = 0x0020;
inline constexpr unsigned IDM_SAVE_REPORT = 0x0030;
inline constexpr unsigned IDM_PROGRAM_BOX = 0x0040;

// Button check states.
inline constexpr int BST_UNCHECKED = 0;
// GetCheck's result is compared with this to read the repair check box.
inline constexpr int BST_CHECKED = 1;

// Message box flags and results.
inline constexpr unsigned MB_OK = 0x00000000;
// The type bits pick the buttons and the icon bits pick the icon: MB_OK | MB_ICONWARNING is 0x30,
// whose & MB_TYPEMASK is 0 (OK only) and whose & MB_ICONMASK is 0x30 (warning).
inline constexpr unsigned MB_YESNO = 0x00000004;
inline constexpr unsigned MB_ICONERROR = 0x00000010;
inline constexpr unsigned MB_ICONWARNING = 0x00000030;
inline constexpr unsigned MB_TYPEMASK = 0x0000000F;
inline constexpr unsigned MB_ICONMASK = 0x000000F0;

// Results a message box returns for the button pressed.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Texts of the program's own resources.
inline constexpr const char* IDS_ABOUTBOX = "关于 Kalvi(for QX updateonly)(&A)...";
// N_ only marks these texts for the catalogue; they are translated with Tr where they are shown,
// as the target and link names are in the report.
inline constexpr const char* IDS_HISTORY = N_("Update history...");
inline constexpr const char* IDS_HISTORY_CAPTION = N_("Update history");
inline constexpr const char* IDS_SAVE_REPORT = N_("Save report...");
inline constexpr const char* IDS_PROGRAM_BOX = N_("Program box...");
inline constexpr const char* IDS_PROGRAM_BOX_CAPTION = N_("Program box");
// Not passed through N_, so the caption reads the same in every language.
inline constexpr const char* APP_DIALOG_CAPTION = "Kalvi(for QX updateonly)";

}  // namespace kalvi
