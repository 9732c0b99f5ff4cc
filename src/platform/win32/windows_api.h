// <windows.h> and the other system headers of the Windows edition, made to
// live beside the core. The core names some of its own things as Windows
// does (TRUE, FALSE, INVALID_HANDLE_VALUE, and the DialogHost operations
// MessageBox, GetOpenFileName and RegisterDeviceNotification); the system
// headers make those names macros. Include this header, never <windows.h>
// directly, in any file of the Windows edition, and call the wide API by
// its explicit name (MessageBoxW, GetOpenFileNameW, ...).
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <shellapi.h>

// The system's invalid file handle, under a name of its own.
inline const HANDLE kInvalidSystemHandle = INVALID_HANDLE_VALUE;

#undef TRUE
#undef FALSE
#undef INVALID_HANDLE_VALUE
#undef MessageBox
#undef GetOpenFileName
#undef RegisterDeviceNotification
