/*
 * Shows the update history by default as an OK message box under its caption.
 */
#include "app/dialog_host.h"
#include "app/catalogue.h"

#include "app/resource_ids.h"

namespace kalvi {

void DialogHost::ShowUpdateHistory(const std::string& text) { MessageBox(text, Tr(IDS_HISTORY_CAPTION), MB_OK); }

}  // namespace kalvi
