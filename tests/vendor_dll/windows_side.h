// What the tests ask of Windows itself, kept apart so that the system's
// macros (MB_OK, IDOK, ...) never meet the core's names in a test file.
#pragma once

#include <string>

namespace kalvi::test {

// KALVI_SIM_OPTIONS for the simulated library's next start (it reads the
// variable at its first call after being loaded); removed again on leaving.
class SimWordsVariable {
public:
    explicit SimWordsVariable(const std::string& words);
    ~SimWordsVariable();
};

// The folder of this test program, as Windows names it.
std::string ProgramFolder();

// Loads fileName as the USB layer does where the system lacks the safe
// search flags, and gives the folder it was taken from ("" when none).
std::string FolderOfLibrary(const std::wstring& fileName);

// The fake library behaves as if device index had been pulled out and
// plugged in again: its handles die. It must be loaded.
void PullFakeDevice(unsigned index);

// Loads the simulated library without the USB layer, opens the box and
// unloads the library with the box still open, as a program that ends
// without closing it. False when a step fails.
bool OpenSimulatedBoxAndUnload();

}  // namespace kalvi::test
