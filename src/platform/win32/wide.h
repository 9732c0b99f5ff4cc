// The core speaks UTF-8; Windows speaks UTF-16. Every string crosses here,
// at the seam, and nowhere else.
#pragma once

#include <string>

namespace kalvi::win32 {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

}  // namespace kalvi::win32
