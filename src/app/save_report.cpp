// "Save report...": the window's report written to a file the user picks.
#include "app/kalvi_dialog.h"

#include <cstdio>
#include <ctime>

#include "app/catalogue.h"
#include "app/journal_text.h"
#include "app/program_facts.h"
#include "app/regular_file.h"
#include "usb/open_problem.h"

namespace kalvi {

namespace {

// Translated "yes" or "no" for a flag in the report.
std::string YesNo(bool yes) { return yes ? Tr("yes") : Tr("no"); }

// An empty text, such as a version not yet read, shows as "(none)".
std::string OrNone(const std::string& text) { return text.empty() ? std::string(Tr("(none)")) : text; }

}  // namespace

// Builds the report's device section from the dialog's members: the program box's state, the count
// and target, the link, the firmware versions, and the USB layer's last open problem when there is
// one.
ReportFacts CKalviforQXupdateonlyDlg::ReportDevices() {
    // What the members hold: nothing here talks to a device.
    ReportFacts facts;
    std::string box;
    // Three cases: open with its device path, attached but waiting to open with the reason it
    // could not open, or none found.
    if (m_bUsbConnected) box = Format(Tr("open, %s"), {m_strDevicePath});
    else if (IsBoxWaitingToOpen()) box = Format(Tr("attached but not opened: %s"), {m_strOpenProblem});
    else box = Tr("none found");
    facts.emplace_back(Tr("program box"), box);
    if (!m_strChosenDevice.empty()) facts.emplace_back(Tr("chosen program box"), m_strChosenDevice);
    facts.emplace_back(Tr("USB devices counted"), std::to_string(m_nDeviceCount));
    // An out-of-range index falls back to entry 0, so m_nTarget = 5 reports "none"; the names are
    // translated only when looked up.
    const char* targets[] = {N_("none"), N_("program box"), N_("ESC")};
    facts.emplace_back(Tr("target"), Tr(targets[m_nTarget >= 0 && m_nTarget <= 2 ? m_nTarget : 0]));
    facts.emplace_back(Tr("repair mode"), YesNo(m_host.GetCheck(IDC_CHK_REPAIR) == BST_CHECKED));
    const char* states[] = {N_("not ready"), N_("program box ready"), N_("ESC ready")};
    facts.emplace_back(Tr("link"), Tr(states[m_nLinkState >= 0 && m_nLinkState <= 2 ? m_nLinkState : 0]));
    facts.emplace_back(Tr("program box firmware"), OrNone(m_strBoxVersion));
    // The bootloader line appears only once its information has been read; snprintf cuts the text
    // to the 96-byte buffer.
    if (m_bBootInfoRead) {
        char text[96];
        std::snprintf(text, sizeof text, "%u.%u, device code 0x%02X, signature 0x%04X", m_bootInfo.verMajor,
                      m_bootInfo.verMinor, m_bootInfo.deviceCode, static_cast<unsigned>(m_bootInfo.signature));
        facts.emplace_back(Tr("bootloader"), text);
    }
    facts.emplace_back(Tr("ESC firmware"), OrNone(m_strEscVersion));
    // The version the window shows is the ESC's when the target is 2 and the program box's
    // otherwise; nothing shown reports "(none)".
    facts.emplace_back(Tr("version shown"), OrNone(m_bVersionShown ? (m_nTarget == 2 ? m_strEscVersion : m_strBoxVersion) : ""));
    facts.emplace_back(Tr("update running"), YesNo(IsUpdateRunning()));
    const std::string problem = LastOpenProblem(m_link.library);
    if (!problem.empty()) facts.emplace_back(Tr("USB layer says"), problem);
    return facts;
}

std::string CKalviforQXupdateonlyDlg::ReportText() {
    // A report from the browser front end names itself as the web page.
    const char* program = m_host.FrontEndKind() == FrontEnd::Browser ? "kalvi (web page)" : "kalvi";
    return SupportReportText(JournalTimeNow(), ProgramFacts(program, &m_link.library), ReportDevices(), m_reportNotes);
}

void CKalviforQXupdateonlyDlg::SaveReport() {
    if (m_bDestroyed) return;
    // While an update runs, the request is only marked pending and nothing is written now.
    if (IsUpdateRunning()) {
        m_bReportPending = true;
        return;
    }
    // The report is made before the dialog opens: what the user saw when
    // asking for it, not what ticks changed meanwhile.
    const std::string report = ReportText();
    const FileDialogSpec spec{"txt", Tr("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|")};
    std::string path;
    // A cancelled dialog or an empty path ends without any message.
    if (!m_host.GetSaveFileName(spec, SuggestedReportName(std::time(nullptr)), &path) || path.empty()) return;
    std::string why;
    if (WriteFileWhole(path, report, &why)) {
        // The host is told of the file only when the whole report was written.
        m_host.SavedFileWritten(path);
        return;
    }
    // Not kept for the next report: it is about this report.
    m_host.MessageBox(Format(Tr("The report could not be saved: %s.\nNothing was written. Choose another folder, "
                                "one you can write to with some free space, and save it again."),
                             {why}),
                      "Kalvi", MB_OK | MB_ICONWARNING, Format(Tr("file: %s"), {EscapedForDisplay(path)}));
}

}  // namespace kalvi
