/*
 * Gathers the labelled facts a bug report opens with and lays them out as text. ProgramFacts
 * collects program and version, build, USB layer, system and language in that order. FactsText
 * turns each (label, value) pair into escaped lines, putting a value's later lines under its
 * first.
 */
#include "app/program_facts.h"

#include "app/catalogue.h"
#include "app/journal_text.h"
#include "kalvi_version.h"
#include "usb/layer_facts.h"

namespace kalvi {

namespace {

// What the program was built for, as the compiler knew it.
std::string BuildText() {
#if defined(__EMSCRIPTEN__)
    std::string text = "WebAssembly";
#elif defined(_WIN32)
    std::string text = "Windows";
#elif defined(__linux__)
    std::string text = "Linux";
#elif defined(__APPLE__)
    std::string text = "macOS";
#else
    std::string text = "other system";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    text += " x86-64";
#elif defined(__i386__) || defined(_M_IX86)
    text += " x86";
#elif defined(__aarch64__)
    text += " ARM64";
#elif defined(__arm__)
    text += " ARM";
#elif defined(__wasm__)
    text += " wasm";
#endif
    // Pointer size in bits: 8-byte pointers give "64-bit", 4-byte ones "32-bit".
    text += ", " + std::to_string(sizeof(void*) * 8) + "-bit";
#if defined(__clang__)
    text += ", clang " __clang_version__;
#elif defined(__GNUC__)
    text += ", GCC " __VERSION__;
#endif
    return text;
}

}  // namespace

Facts ProgramFacts(const std::string& program, const VendorUsbLibrary* library) {
    Facts facts;
    facts.emplace_back(Tr("program"), program + " " KALVI_VERSION_TEXT);
    facts.emplace_back(Tr("build"), BuildText());
    // UsbLayerFact always returns exactly one pair; front() takes it.
    if (library != nullptr) facts.push_back(UsbLayerFact(*library).front());
    facts.emplace_back(Tr("system"), SystemDescription());
    // An empty language in use is reported as English.
    facts.emplace_back(Tr("language"), LanguageInUse().empty() ? std::string("English") : LanguageInUse());
    return facts;
}

Facts UsbLayerFact(const VendorUsbLibrary& library) { return {{Tr("USB layer"), UsbLayerFactsOf(library)}}; }

std::string FactsText(const Facts& facts) {
    std::string text;
    for (const auto& [label, value] : facts) {
        const std::string lead = label + ": ";
        std::size_t start = 0;
        for (bool first = true;; first = false) {
            // On the last line end is npos, so end - start is huge and substr takes the rest of
            // the value.
            const std::size_t end = value.find('\n', start);
            // Later lines are indented by the width of the label's lead, so "USB layer: " (11
            // bytes) puts 11 spaces before each following line.
            text += (first ? lead : std::string(lead.size(), ' ')) +
                    EscapedForDisplay(std::string_view(value).substr(start, end - start)) + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return text;
}

}  // namespace kalvi
