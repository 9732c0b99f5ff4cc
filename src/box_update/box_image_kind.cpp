#include <cstdio>
#include <memory>

#include "box_update/chip_table.h"
#include "box_update/flash_image.h"

namespace kalvi {

bool IsBoxImage(std::string_view text, ImageIdentity* identity) {
    auto image = std::make_unique<FlashImage>();
    PageFlags used{};
    PrepareImage(*image, used);
    if (!ParseHexImage(text, *image, used).ok) return false;
    ImageIdentity found;
    const ImageIdentification outcome = IdentifyImageData(*image, used, 0, &found);
    if (outcome == ImageNotSupported || ChipTable(found.family) == nullptr) return false;
    if (identity) *identity = found;
    return true;
}

std::string DescribeBoxImage(const ImageIdentity& identity) {
    const ChipRow* chip = ChipTable(identity.family);
    const bool versioned = !(identity.verMajor == 0xFF && identity.verMinor == 0xFF);
    const std::string version = versioned ? "firmware version " + std::to_string(identity.verMajor) + "." +
                                                std::to_string(identity.verMinor)
                                          : std::string("no firmware version");
    char text[160];
    std::snprintf(text, sizeof text, "an Intel HEX image for the program box's %s (device code 0x%02X, %s)",
                  chip ? chip->chip : "chip", identity.family, version.c_str());
    return text;
}

}  // namespace kalvi
