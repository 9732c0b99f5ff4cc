// The next steps a stuck user is given are in the words of what that user
// has in front of them: the window's controls, kalvi-cli's commands, or a
// web page; and of their system: Device Manager, the driver package and
// the program's folder on Windows, the udev rule on Linux; in every
// language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/guidance.h"

namespace kalvi {
namespace {

std::vector<Hint> AllHints() {
    std::vector<Hint> all;
    for (int i = 0; i < static_cast<int>(Hint::Count); ++i) all.push_back(static_cast<Hint>(i));
    return all;
}

TEST(Guidance, EachFrontEndAndSystemGetsOnlyWordsItHas) {
    const struct {
        const char* what;
        FrontEnd frontEnd;
        HintSystem system;
        std::vector<const char*> foreign;  // words the reader has no use for
    } readers[] = {
        // A window has controls, not commands; its user is at no terminal.
        {"Linux window", FrontEnd::Window, HintSystem::Linux,
         {"kalvi-cli", "man ", "--repair", "Device Manager", "SiUSBXp.dll"}},
        {"Windows window", FrontEnd::Window, HintSystem::Windows,
         {"kalvi-cli", "man ", "--repair", "udev", "Linux", "/etc/", "sudo"}},
        // A terminal has commands, not buttons, radios or lamps.
        {"Linux terminal", FrontEnd::CommandLine, HintSystem::Linux,
         {"PROGRAM BOX", "REPAIR MODE", "UPDATE", "select ", "Select ", "tick ", "lamp", "Device Manager"}},
        {"Windows terminal", FrontEnd::CommandLine, HintSystem::Windows,
         {"PROGRAM BOX", "REPAIR MODE", "UPDATE", "select ", "Select ", "tick ", "lamp", "udev", "Linux",
          "man kalvi-cli", "/etc/", "sudo"}},
        // A page has neither a command line nor the system's files.
        {"browser on Linux", FrontEnd::Browser, HintSystem::Linux,
         {"kalvi-cli", "man ", "udev", "--repair", "Device Manager", "SiUSBXp.dll", "kalvi.exe"}},
        {"browser on Windows", FrontEnd::Browser, HintSystem::Windows,
         {"kalvi-cli", "man ", "udev", "--repair", "Device Manager", "SiUSBXp.dll", "kalvi.exe"}},
    };
    for (const auto& reader : readers) {
        for (Hint hint : AllHints()) {
            SCOPED_TRACE(std::string(reader.what) + ", hint " + std::to_string(static_cast<int>(hint)));
            const std::string text = HintMsgid(hint, reader.frontEnd, reader.system);
            EXPECT_FALSE(text.empty());
            for (const char* word : reader.foreign) EXPECT_EQ(text.find(word), std::string::npos) << word << " in: " << text;
        }
    }
    // Translated, every hint is still there.
    for (const char* language : {"", "zh_CN"}) {
        UseLanguage(language);
        for (Hint hint : AllHints())
            for (FrontEnd frontEnd : {FrontEnd::Window, FrontEnd::CommandLine, FrontEnd::Browser})
                EXPECT_FALSE(HintText(hint, frontEnd).empty()) << language;
    }
    UseLanguage("");
}

TEST(Guidance, ThePlacesToLookAreNamed) {
    const struct {
        const char* what;
        Hint hint;
        FrontEnd frontEnd;
        HintSystem system;
        std::vector<const char*> named;
    } cases[] = {
        // Where a box that cannot be reached is looked for, and what is missing.
        {"Windows window, no box", Hint::NoBox, FrontEnd::Window, HintSystem::Windows,
         {"Device Manager", "driver package", "SiUSBXp.dll", "kalvi.exe"}},
        {"Windows terminal, no box", Hint::NoBox, FrontEnd::CommandLine, HintSystem::Windows,
         {"Device Manager", "driver package", "SiUSBXp.dll", "kalvi-cli.exe", "kalvi-cli devices"}},
        // Linux keeps its own: the diagnosis, the udev rule and the manual.
        {"Linux terminal, no box", Hint::NoBox, FrontEnd::CommandLine, HintSystem::Linux,
         {"kalvi-cli devices", "udev rule", "man kalvi-cli"}},
        {"Linux window, no box", Hint::NoBox, FrontEnd::Window, HintSystem::Linux, {"udev rule 60-kalvi-program-box.rules"}},
        {"Linux terminal, no permission", Hint::BoxUnopened, FrontEnd::CommandLine, HintSystem::Linux,
         {"kalvi-cli devices", "udev rule 60-kalvi-program-box.rules"}},
        {"browser, no box", Hint::NoBox, FrontEnd::Browser, HintSystem::Linux, {"Choose the program box"}},
        // The way back to a device left half written.
        {"terminal, ESC in its bootloader", Hint::EscInBootloader, FrontEnd::CommandLine, HintSystem::Linux,
         {"kalvi-cli esc-update --repair FILE"}},
        {"window, ESC in its bootloader", Hint::EscInBootloader, FrontEnd::Window, HintSystem::Windows,
         {"REPAIR MODE"}},
        {"terminal, box in its bootloader", Hint::BoxInBootloader, FrontEnd::CommandLine, HintSystem::Windows,
         {"kalvi-cli box-update FILE"}},
        {"terminal, silent ESC", Hint::EscSilent, FrontEnd::CommandLine, HintSystem::Linux, {"--repair"}},
        {"terminal, a box image for the ESC", Hint::BoxImageForEsc, FrontEnd::CommandLine, HintSystem::Linux,
         {"kalvi-cli box-update FILE"}},
        {"terminal, an ESC file for the box", Hint::EscFileForBox, FrontEnd::CommandLine, HintSystem::Linux,
         {"kalvi-cli esc-update FILE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = HintMsgid(c.hint, c.frontEnd, c.system);
        for (const char* named : c.named) EXPECT_NE(text.find(named), std::string::npos) << named << " not in: " << text;
    }
}

}  // namespace
}  // namespace kalvi
