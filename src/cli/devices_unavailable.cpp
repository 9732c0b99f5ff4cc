// `devices` where the USB layer is not libusb: Windows reaches the box
// through the chip maker's library, which lists no other devices and
// names no drivers, and a build without libusb sees no bus at all.
#include "cli/devices.h"

#include <nlohmann/json.hpp>

#include "cli/json_output.h"

namespace kalvi::cli {

namespace {
constexpr const char* kUnavailable =
    "the USB diagnosis looks at the buses through libusb on Linux; this build of kalvi-cli cannot";
}  // namespace

std::vector<RulesFolder> SystemRulesFolders() { return {}; }

int RunDevices(std::FILE* out, std::FILE* err, bool json) {
    if (json)
        WriteJson(out, nlohmann::ordered_json{{"ok", false}, {"reason", kUnavailable}, {"devices", nlohmann::ordered_json::array()}});
    else
        std::fprintf(err, "kalvi-cli devices: %s\n", kUnavailable);
    return 1;
}

int RunDevices(std::FILE* out, std::FILE* err, bool json, const std::vector<RulesFolder>&, const usbx::SystemPlaces&) {
    return RunDevices(out, err, json);
}

}  // namespace kalvi::cli
