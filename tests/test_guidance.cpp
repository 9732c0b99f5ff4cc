// The next steps a stuck user is given name what that user's system has:
// Device Manager, the driver package and the program's folder on Windows,
// the udev rule and the manual page on Linux; in every language.
#include <gtest/gtest.h>

#include <string>

#include "app/catalogue.h"
#include "app/guidance.h"

namespace kalvi {
namespace {

TEST(Guidance, HintsNameOnlyWhatTheSystemTheyAreShownOnHas) {
    const struct {
        const char* what;
        const char* hint;
    } hints[] = {
        {"no box", kHintNoBox},
        {"ESC in its bootloader", kHintEscInBootloader},
        {"ESC silent in repair mode", kHintEscRepairSilent},
        {"box in its bootloader", kHintBoxInBootloader},
        {"box not ready", kHintBoxNotReady},
        {"no target", kHintNoTarget},
    };
#ifdef _WIN32
    // Things a Windows user does not have, in the languages they are
    // written in.
    const char* foreign[] = {"udev", "man kalvi-cli", "Linux", "kalvi-cli devices", "/etc/", "sudo"};
#endif
    for (const char* language : {"", "zh_CN"}) {
        UseLanguage(language);
        for (const auto& h : hints) {
            SCOPED_TRACE(std::string(h.what) + ", language \"" + language + "\"");
            const std::string text = Tr(h.hint);
            EXPECT_FALSE(text.empty());
#ifdef _WIN32
            for (const char* word : foreign) EXPECT_EQ(text.find(word), std::string::npos) << word << " in: " << text;
#endif
        }
    }
    UseLanguage("");
#ifdef _WIN32
    // Where a box that cannot be reached is looked for, and what is missing.
    for (const char* named : {"Device Manager", "driver package", "SiUSBXp.dll", "kalvi.exe"})
        EXPECT_NE(std::string(kHintNoBox).find(named), std::string::npos) << named;
#else
    // Linux keeps its own: the diagnosis, the udev rule and the manual.
    for (const char* named : {"kalvi-cli devices", "udev rule", "man kalvi-cli"})
        EXPECT_NE(std::string(kHintNoBox).find(named), std::string::npos) << named;
#endif
}

}  // namespace
}  // namespace kalvi
