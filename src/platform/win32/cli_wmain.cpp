// kalvi-cli.exe's entry: the command line as the user typed it. A narrow
// main would get it in the ANSI code page, where a folder like
// C:\Users\Jürgen is other bytes than the core's UTF-8 and a Chinese file
// name is question marks.
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/win32/wide.h"
#include "platform/win32/windows_api.h"

namespace {

// The console shows what the program prints as UTF-8 while it runs, and
// as it was for whatever runs in it afterwards.
struct ConsoleOutputInUtf8 {
    UINT before = GetConsoleOutputCP();
    ConsoleOutputInUtf8() {
        if (before != 0) SetConsoleOutputCP(CP_UTF8);
    }
    ~ConsoleOutputInUtf8() {
        if (before != 0) SetConsoleOutputCP(before);
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(kalvi::win32::Narrow(argv[i]));
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ConsoleOutputInUtf8 console;
    return kalvi::cli::Run(argc, pointers.data());
}
