// Several program boxes on one computer, as the window shows them: how many
// are attached, and "Program box..." in the system menu, which lets the user
// choose the one the window uses.
#include <algorithm>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/guidance.h"
#include "app/journal_text.h"
#include "app/kalvi_dialog.h"
#include "usb/box_list.h"
#include "usb/open_problem.h"

namespace kalvi {

namespace {

// One line of the list: the ID (from the device, so shown with any control
// bytes escaped), its firmware version when one was read, and whether it
// can be used.
std::string BoxLine(const ProgramBoxEntry& box, const std::string& version, bool inUse) {
    const std::string id = EscapedForDisplay(box.id);
    std::string line;
    if (!box.opens)
        line = Format(Tr("%s  cannot be opened: %s"),
                      {id, box.problem.empty() ? std::string(Tr("it is attached but could not be opened")) : box.problem});
    else if (!version.empty())
        line = Format(Tr("%s  firmware %s, can be opened"), {id, version});
    else
        line = Format(Tr("%s  can be opened"), {id});
    return inUse ? Format(Tr("%s (in use)"), {line}) : line;
}

}  // namespace

void CKalviforQXupdateonlyDlg::ChooseProgramBox() {
    if (m_bDestroyed) return;
    // The run holds its box from the file dialog to its last message; the
    // window must not turn to another one under it.
    auto refuseDuringUpdate = [this] {
        ShowMessage(Tr("The program box cannot be changed while an update runs. Choose it again once the "
                       "update has ended."),
                    Tr(IDS_PROGRAM_BOX_CAPTION), MB_OK | MB_ICONWARNING);
    };
    if (IsUpdateRunning()) return refuseDuringUpdate();

    const bool haveOpen = m_hDevice != INVALID_HANDLE_VALUE && m_strDevicePath != "Invalid";
    const std::string inUse = haveOpen ? m_strDevicePath : std::string();
    const std::vector<ProgramBoxEntry> boxes = TryProgramBoxes(m_link, inUse);
    if (boxes.empty()) {
        ShowMessage(Tr("No program box is attached."), Tr(IDS_PROGRAM_BOX_CAPTION), MB_OK | MB_ICONWARNING,
                    HintText(Hint::NoBox, m_host.FrontEndKind()));
        return;
    }
    std::vector<std::string> lines;
    int current = -1;
    for (const ProgramBoxEntry& box : boxes) {
        const auto known = m_boxVersions.find(box.id);
        const bool used = !inUse.empty() && box.id == inUse;
        if (used || (current < 0 && box.id == m_strChosenDevice)) current = static_cast<int>(lines.size());
        lines.push_back(BoxLine(box, known == m_boxVersions.end() ? std::string() : known->second, used));
    }
    const int chosen = m_host.ChooseItem(Tr(IDS_PROGRAM_BOX_CAPTION), Tr("Choose the program box this window uses:"),
                                         lines, current);
    // The list's own event loop may have let anything through meanwhile.
    if (chosen < 0 || chosen >= static_cast<int>(boxes.size()) || m_bDestroyed) return;
    if (IsUpdateRunning()) return refuseDuringUpdate();
    const std::string& id = boxes[static_cast<std::size_t>(chosen)].id;
    const std::vector<std::string> attached = ListProgramBoxes(m_link);
    if (std::find(attached.begin(), attached.end(), id) == attached.end()) {
        ShowMessage(Format(Tr("The program box %s is no longer attached."), {EscapedForDisplay(id)}),
                    Tr(IDS_PROGRAM_BOX_CAPTION), MB_OK | MB_ICONWARNING);
        return;
    }
    UseProgramBox(id);
}

void CKalviforQXupdateonlyDlg::UseProgramBox(const std::string& id) {
    m_strChosenDevice = id;
    m_bBoxChosenHere = true;
    if (m_hDevice != INVALID_HANDLE_VALUE && m_strDevicePath == id) return;
    if (m_hDevice != INVALID_HANDLE_VALUE) {
        // Out of the bootloader that the poll's probe called it into, as a
        // change of target leaves it, and free for other programs.
        SendCommand05(m_link, &m_hDevice);
        m_link.CloseAndLetGo(m_hDevice);
    }
    // Nothing the last box reported may stand for this one.
    ForgetBox();
    m_host.SetControlText(IDC_VERSION, "");
    m_bUsbConnected = FindAndOpenLink();
    m_bArrivalUnmatched = false;
    m_strOpenProblem.clear();
    if (m_bUsbConnected) {
        OnBoxOpened();
    } else {
        // It is attached: the poll keeps trying it, and the user learns why
        // it cannot be used yet.
        const std::string problem = LastOpenProblem(m_link.library);
        ShowMessage(problem.empty() ? std::string(Tr("The program box is attached but could not be opened.")) : problem,
                    "Kalvi", MB_OK | MB_ICONWARNING, HintText(Hint::BoxUnopened, m_host.FrontEndKind()));
    }
    UpdateLamps();
}

void CKalviforQXupdateonlyDlg::UpdateBoxCount() {
    if (m_bDestroyed) return;
    const std::size_t count = ListProgramBoxes(m_link).size();
    // With one box the window stays as it always was.
    const std::string text = count > 1 ? Format(Tr("%s program boxes attached"), {std::to_string(count)}) : std::string();
    if (text == m_strBoxCountShown) return;
    m_strBoxCountShown = text;
    m_host.ShowBoxCount(text);
}

}  // namespace kalvi
