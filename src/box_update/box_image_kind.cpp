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
    char text[160];
    std::snprintf(text, sizeof text, "an Intel HEX image for the program box's %s (device code 0x%02X, %s",
                  chip ? chip->chip : "chip", identity.family,
                  identity.verMajor == 0xFF && identity.verMinor == 0xFF ? "no firmware version" : "firmware version ");
    std::string description = text;
    if (!(identity.verMajor == 0xFF && identity.verMinor == 0xFF))
        description += std::to_string(identity.verMajor) + "." + std::to_string(identity.verMinor);
    return description + ")";
}

}  // namespace kalvi
