// <windows.h> and the other system headers of the Windows edition, made to
// live beside the core. The core names some of its own things as Windows
// does (TRUE, FALSE, INVALID_HANDLE_VALUE, the DialogHost operations
// MessageBox, GetOpenFileName, GetSaveFileName and RegisterDeviceNotification, the message
// box flags and results, the check states, the device change events, and
// the colour helpers of the progress control); the system headers make
// those names macros. Include this header, never <windows.h> directly, in
// any file of the Windows edition, before or after the core's headers; call
// the wide API by its explicit name (MessageBoxW, GetOpenFileNameW, ...)
// and use the core's constants, which have the system's values.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <dlgs.h>
#include <shellapi.h>

// The system's invalid file handle, under a name of its own.
inline const HANDLE kInvalidSystemHandle = INVALID_HANDLE_VALUE;

#undef TRUE
#undef FALSE
#undef INVALID_HANDLE_VALUE
#undef MessageBox
#undef GetOpenFileName
#undef GetSaveFileName
#undef RegisterDeviceNotification
#undef MB_OK
#undef MB_YESNO
#undef MB_ICONERROR
#undef MB_ICONWARNING
#undef MB_TYPEMASK
#undef MB_ICONMASK
#undef IDOK
#undef IDCANCEL
#undef IDYES
#undef IDNO
#undef BST_CHECKED
#undef BST_UNCHECKED
#undef DBT_DEVICEARRIVAL
#undef DBT_DEVICEREMOVECOMPLETE
#undef DBT_DEVTYP_DEVICEINTERFACE
// kalvi::RGB and friends lay a colour out as COLORREF does.
#undef RGB
#undef GetRValue
#undef GetGValue
#undef GetBValue
