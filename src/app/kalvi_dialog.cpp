#include "app/kalvi_dialog.h"
#include "app/catalogue.h"

#include "app/guidance.h"
#include "app/journal_message.h"
#include "app/journal_text.h"
#include "usb/open_problem.h"

namespace kalvi {

namespace {

struct Rect {
    int x, y, w, h;
};
constexpr Rect kRectRepair{19, 62, 20, 20};
constexpr Rect kRectRadioBox{19, 102, 20, 20};
constexpr Rect kRectRadioEsc{19, 127, 20, 20};
constexpr Rect kRectLedBox{14, 290, 16, 16};
constexpr Rect kRectLedEsc{252, 290, 16, 16};
constexpr Rect kRectLedUsb{465, 290, 16, 16};
constexpr Rect kRectVersion{106, 200, 120, 15};
constexpr Rect kRectProcess{92, 234, 400, 25};
constexpr Rect kRectUpdate{16, 234, 65, 25};
constexpr Rect kRectMin{520, 4, 28, 23};
constexpr Rect kRectClose{554, 4, 40, 23};

}  // namespace

CKalviforQXupdateonlyDlg::CKalviforQXupdateonlyDlg(DialogHost& host, VendorUsbLibrary& library, TickSource& ticks)
    : m_host(host), m_link{library, ticks} {}

void CKalviforQXupdateonlyDlg::DoDataExchange() {
    m_btnMin.id = IDC_BTN_MIN;
    m_btnClose.id = IDC_BTN_CLOSE;
    m_btnUpdate.id = IDC_BTN_UPDATE;
    m_ctrlProcess.Bind(&m_host, IDC_PROCESS);
}

BOOL CKalviforQXupdateonlyDlg::OnInitDialog() {
    DoDataExchange();
    if (m_host.HasSystemMenu()) {
        std::string about = IDS_ABOUTBOX;
        if (!about.empty()) {
            m_host.AppendSystemMenuSeparator();
            m_host.AppendSystemMenuItem(IDM_SAVE_REPORT, Tr(IDS_SAVE_REPORT));
            m_host.AppendSystemMenuItem(IDM_PROGRAM_BOX, Tr(IDS_PROGRAM_BOX));
            m_host.AppendSystemMenuItem(IDM_HISTORY, Tr(IDS_HISTORY));
            m_host.AppendSystemMenuItem(IDM_ABOUTBOX, about);
        }
    }
    m_host.SetIcon(m_hIcon);
    m_host.ApplyWindowShape();
    m_hDevice = INVALID_HANDLE_VALUE;
    m_strDevicePath = "Invalid";
    // g_usbLock is a static object: it exists before the first library call.
    RegisterLinkNotification();
    if (m_link.SetTimeouts(LINK_TIMEOUT_MS, LINK_TIMEOUT_MS) != USB_SUCCESS)
        ShowMessage(Tr("Unable to set Read/Write Timeouts!"), nullptr, MB_OK);
    // Counted before discovery: a count makes the USB layer forget why its
    // last open failed, which discovery is about to find out.
    UpdateBoxCount();
    m_bUsbConnected = FindAndOpenLink();
    // A box that is there but cannot be opened (no permission, held by
    // another program) must not look absent without a word.
    if (!m_bUsbConnected) {
        std::string problem = LastOpenProblem(m_link.library);
        if (!problem.empty()) ShowMessage(problem, "Kalvi", MB_OK | MB_ICONWARNING);
    }

    auto move = [this](int id, const Rect& r) { m_host.MoveControl(id, r.x, r.y, r.w, r.h, true); };
    move(IDC_CHK_REPAIR, kRectRepair);
    move(IDC_RADIO_BOX, kRectRadioBox);
    move(IDC_RADIO_ESC, kRectRadioEsc);

    m_ctrlProcess.SetRange(0, 100);
    m_ctrlProcess.SetPos(0);
    m_ctrlProcess.SetText("");

    auto pictures = [this](CBitmapButton& button, int normal, int pressed) {
        button.normalPicture = normal;
        button.pressedPicture = pressed;
        m_host.SetButtonBitmaps(button.id, normal, pressed);
    };
    pictures(m_btnUpdate, IDB_UPDATE_UP, IDB_UPDATE_DOWN);
    pictures(m_btnMin, IDB_MIN_UP, IDB_MIN_DOWN);
    pictures(m_btnClose, IDB_CLOSE_UP, IDB_CLOSE_DOWN);

    m_host.SetControlText(IDC_VERSION, "");

    move(IDC_LED_BOX_OFF, kRectLedBox);
    move(IDC_LED_BOX_ON, kRectLedBox);
    move(IDC_LED_ESC_OFF, kRectLedEsc);
    move(IDC_LED_ESC_ON, kRectLedEsc);
    move(IDC_LED_USB_OFF, kRectLedUsb);
    move(IDC_LED_USB_ON, kRectLedUsb);

    move(IDC_VERSION, kRectVersion);
    move(IDC_PROCESS, kRectProcess);
    move(IDC_BTN_UPDATE, kRectUpdate);
    move(IDC_BTN_MIN, kRectMin);
    move(IDC_BTN_CLOSE, kRectClose);

    SetPollTimer(POLL_PERIOD_MS);
    return TRUE;
}

void CKalviforQXupdateonlyDlg::OnSysCommand(unsigned commandId) {
    if ((commandId & 0xFFF0) == IDM_ABOUTBOX) m_host.RunAboutBox();
    else if ((commandId & 0xFFF0) == IDM_HISTORY) ShowUpdateHistory();
    else if ((commandId & 0xFFF0) == IDM_SAVE_REPORT) SaveReport();
    else if ((commandId & 0xFFF0) == IDM_PROGRAM_BOX) ChooseProgramBox();
}

void CKalviforQXupdateonlyDlg::ShowUpdateHistory() {
    // As many as a dialog shows without becoming a chore to scroll.
    constexpr std::size_t kShown = 20;
    const std::string path = JournalPath();
    m_host.ShowUpdateHistory(JournalReadingText(path.empty() ? JournalReading{} : ReadJournal(path, kShown), path));
}

int CKalviforQXupdateonlyDlg::Tell(const std::string& text, const char* caption, unsigned flags,
                                   const std::string& details) {
    // The first is the failing step's; a general one may follow it.
    // In English, so that the journal reads the same whatever the language
    // of the run; it is shown in the reader's own.
    if ((flags & MB_TYPEMASK) == MB_OK && m_strRunProblem.empty()) m_strRunProblem = JournalMessage(text, details);
    // The run is over as far as the device goes: it only waits for the
    // user to read how it ended.
    m_bChanging = false;
    return ShowMessage(text, caption, flags, details);
}

int CKalviforQXupdateonlyDlg::ShowMessage(const std::string& text, const char* caption, unsigned flags,
                                          const std::string& details) {
    // Kept for the report as the user saw it; a question with its answer.
    const bool question = (flags & MB_TYPEMASK) == MB_YESNO;
    if (!question) m_reportNotes.Note(Tr("message"), text, details);
    const int answer = m_host.MessageBox(text, caption, flags, details);
    if (question)
        m_reportNotes.Note(answer == IDYES ? Tr("question, answered yes") : Tr("question, answered no"), text, details);
    return answer;
}

void CKalviforQXupdateonlyDlg::KeepInJournal(JournalRecord& record) {
    // The outcome is known: nothing more is written to the device.
    m_bChanging = false;
    record.time = JournalTimeNow();
    record.device = m_strChosenDevice;
    // A stop asked for before the first write ends the run as a question
    // answered no would; the user was told it stopped, and so is the journal.
    const bool stoppedEarly =
        m_bStoppedBeforeWriting || (record.result != JOURNAL_SUCCESS && m_host.StopRequested());
    if (m_bStoppedWhileWriting || stoppedEarly) {
        record.result = JOURNAL_STOPPED;
        record.message = m_bStoppedWhileWriting ? m_stopWhileWriting : m_stopBeforeWriting;
    }
    if (record.result != JOURNAL_SUCCESS && record.message.empty()) record.message = m_strRunProblem;
    std::string why;
    if (AppendToJournal(record, &why) || m_bJournalWarned) return;
    m_bJournalWarned = true;
    ShowMessage(Format(Tr("The update journal could not be written: %s.\nUpdates go on as before; they are "
                          "not recorded until it can be written."),
                       {why}),
                "Kalvi", MB_OK | MB_ICONWARNING);
}

void CKalviforQXupdateonlyDlg::OnTimer(unsigned id) {
    PollConnection();
    // The next poll comes a whole period after this one ended. A poll
    // waits out its reads when the ESC keeps silent (longer than the
    // period), and a tick counted from the last one would be due again at
    // once: a window system that takes a due tick before input (Qt's on
    // X11 does) would then never let the user's clicks through, REPAIR
    // MODE, the way out of that silence, among them. Restarted here,
    // every front end gives input its turn between two polls.
    if (id == POLL_TIMER_ID && m_nPollPeriodMs != 0 && !m_bDestroyed) SetPollTimer(m_nPollPeriodMs);
}

void CKalviforQXupdateonlyDlg::SetPollTimer(unsigned periodMs) {
    m_nPollPeriodMs = periodMs;
    m_host.SetTimer(POLL_TIMER_ID, periodMs);
}

void CKalviforQXupdateonlyDlg::KillPollTimer() {
    m_nPollPeriodMs = 0;
    m_host.KillTimer(POLL_TIMER_ID);
}

void CKalviforQXupdateonlyDlg::OnLButtonDown(int x, int y) { m_host.BeginSystemMove(x, y); }

void CKalviforQXupdateonlyDlg::OnBnClickedMin() { m_host.MinimizeWindow(); }

void CKalviforQXupdateonlyDlg::OnBnClickedClose() { OnCancel(); }

void CKalviforQXupdateonlyDlg::OnControlClicked(int id) {
    if (m_bDestroyed) return;
    switch (id) {
        case IDC_BTN_MIN: OnBnClickedMin(); break;
        case IDC_BTN_UPDATE: OnBnClickedUpdate(); break;
        case IDC_BTN_CLOSE: OnBnClickedClose(); break;
        case IDC_RADIO_BOX:
        case IDC_RADIO_ESC:
            m_host.SetCheck(id, BST_CHECKED);
            m_host.SetCheck(id == IDC_RADIO_BOX ? IDC_RADIO_ESC : IDC_RADIO_BOX, BST_UNCHECKED);
            if (id == IDC_RADIO_BOX) OnBnClickedRadioBox();
            else OnBnClickedRadioEsc();
            break;
        default: break;
    }
}

void CKalviforQXupdateonlyDlg::OnCancel() {
    if (m_bDestroyed) return;
    // A running update holds the controls and the box; it finishes first
    // and the window goes when it has returned. Before its first write it
    // stops there instead (BeginWriting): until then a stop costs nothing.
    if (IsUpdateRunning()) {
        if (!m_bClosePending) m_host.ShowClosingNotice(true);
        m_bClosePending = true;
        return;
    }
    DestroyNow();
}

void CKalviforQXupdateonlyDlg::CloseAfterUpdate() {
    // Closed from here on: nothing the message box lets through reaches a
    // procedure.
    m_bDestroyed = true;
    m_bClosePending = false;
    KillPollTimer();
    m_host.ShowClosingNotice(false);
    // The outcome would go with the window unseen, unless the run's own
    // message box told it (what the progress shows then is only how far it
    // got) or the run was stopped, as its front end has said.
    const std::string outcome = m_ctrlProcess.GetText();
    if (m_strRunProblem.empty() && !m_bStoppedBeforeWriting && !m_bStoppedWhileWriting && !outcome.empty())
        ShowMessage(outcome, nullptr, MB_OK);
    m_host.DestroyWindow();
}

void CKalviforQXupdateonlyDlg::DestroyNow() {
    m_bDestroyed = true;
    m_bClosePending = false;
    KillPollTimer();
    m_host.DestroyWindow();
}

template <class Procedure>
void CKalviforQXupdateonlyDlg::RunUpdate(Procedure procedure) {
    if (m_nUpdateDepth == 0) {
        m_bWriting = 0;
        m_bStoppedBeforeWriting = false;
        m_strRunProblem.clear();
    }
    const FineWaits fine;
    if (m_nUpdateDepth == 0)
        m_reportNotes.RunStarted(m_nLinkState == 1 ? Tr(JOURNAL_TARGET_BOX) : Tr(JOURNAL_TARGET_ESC));
    ++m_nUpdateDepth;
    procedure();
    --m_nUpdateDepth;
    if (m_nUpdateDepth != 0) return;
    m_bChanging = false;
    const std::string shown = m_ctrlProcess.GetText();
    m_reportNotes.RunEnded(shown.empty() ? std::string(Tr("the progress shows nothing"))
                                         : Format(Tr("the progress shows \"%s\""), {shown}));
    // A report asked for meanwhile holds how the update ended.
    if (m_bReportPending && !m_bDestroyed) {
        m_bReportPending = false;
        SaveReport();
    }
    if (m_nUpdateDepth == 0 && m_bClosePending) CloseAfterUpdate();
}

void CKalviforQXupdateonlyDlg::OnBnClickedUpdate() {
    if (m_bDestroyed || IsUpdateRunning()) return;
    // Whatever this click comes to, an earlier run's stop says nothing of it.
    m_bStoppedWhileWriting = false;
    if (m_hDevice == INVALID_HANDLE_VALUE) {
        // The USB layer's reason (a library missing, no permission) says
        // what to do about it; without one, where to look. The text itself
        // stays as it is.
        const std::string problem = LastOpenProblem(m_link.library);
        ShowMessage(Tr("error handle"), nullptr, MB_OK,
                    problem.empty() ? HintText(Hint::NoBox, m_host.FrontEndKind()) : problem);
        return;
    }
    if (m_bUsbConnected == 0) {
        ShowMessage(Tr("USB Connection Error!"), "Kalvi", MB_OK | MB_ICONERROR);
        return;
    }
    m_ctrlProcess.SetText("");
    m_ctrlProcess.SetPos(0);
    m_host.UpdateWindow();
    if (m_nLinkState == 0) {
        ShowMessage(Tr("Device Connection Error!"), "Kalvi", MB_OK | MB_ICONERROR,
                    HintText(NotReadyHint(), m_host.FrontEndKind()));
        return;
    }
    if (m_nLinkState == 1) {
        RunUpdate([this] { UpdateBoxFromHex(); });
        m_nLinkState = 0;
        return;
    }
    RunUpdate([this] { UpdateEscFirmware(); });
}

bool CKalviforQXupdateonlyDlg::StopWanted() { return m_bClosePending || m_host.StopRequested(); }

bool CKalviforQXupdateonlyDlg::BeginWriting() {
    if (StopWanted()) {
        m_bStoppedBeforeWriting = true;
        return false;
    }
    m_bWriting = 1;
    m_bChanging = true;
    return true;
}

Hint CKalviforQXupdateonlyDlg::NotReadyHint() {
    if (m_nTarget == 1) return Hint::BoxNotReady;
    if (m_nTarget != 2) return Hint::NoTarget;
    return m_host.GetCheck(IDC_CHK_REPAIR) == BST_CHECKED ? Hint::EscRepairSilent : Hint::EscInBootloader;
}

void CKalviforQXupdateonlyDlg::EnableUpdateControls(BOOL enable) {
    m_host.EnableControl(IDC_BTN_UPDATE, enable != 0);
    m_host.EnableControl(IDC_RADIO_BOX, enable != 0);
    m_host.EnableControl(IDC_RADIO_ESC, enable != 0);
    m_host.EnableControl(IDC_CHK_REPAIR, enable != 0);
}

bool CKalviforQXupdateonlyDlg::PumpBetweenWrites() {
    m_host.PumpOneMessage();
    if (!m_host.StopWhileWritingRequested()) return true;
    m_bStoppedWhileWriting = true;
    return false;
}

}  // namespace kalvi
