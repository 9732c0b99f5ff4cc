#include <cstdio>
#include "app/catalogue.h"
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
    const std::string version =
        versioned ? Format(Tr("firmware version %s.%s"),
                           {std::to_string(identity.verMajor), std::to_string(identity.verMinor)})
                  : std::string(Tr("no firmware version"));
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", identity.family);
    return Format(Tr("an Intel HEX image for the program box's %s (device code %s, %s)"),
                  {chip ? chip->chip : Tr("chip"), code, version});
}

}  // namespace kalvi
