// The compiled catalogues, generated at build time from po/*.po.
#pragma once

#include <cstddef>

namespace kalvi {

extern const unsigned char kCatalogueZhCN[];
extern const std::size_t kCatalogueZhCNSize;

}  // namespace kalvi
