// The main dialog: all state of the program and every procedure. Front
// ends create one, call OnInitDialog once, and route their events to the
// On... handlers; every handler runs on the front end's one thread.
#pragma once

#include <map>
#include <atomic>
#include <optional>
#include <string>

#include "app/dialog_host.h"
#include "app/dry_run.h"
#include "app/journal.h"
#include "app/resource_ids.h"
#include "app/support_report.h"
#include "app/tick_source.h"
#include "app/types.h"
#include "box_update/bootloader.h"
#include "box_update/flash_image.h"
#include "esc_update/update_judgement.h"
#include "ui/process_ctrl.h"
#include "usb/link.h"
#include "usb/vendor_library.h"

namespace kalvi {

// A picture button as the controller sees it: an id and two pictures.
struct CBitmapButton {
    int id = 0;
    int normalPicture = 0;
    int pressedPicture = 0;
};

inline constexpr unsigned POLL_TIMER_ID = 1;
inline constexpr unsigned POLL_PERIOD_MS = 1000;
inline constexpr unsigned POLL_PERIOD_AFTER_ESC_UPDATE_MS = 500;

// How the checks before a program box run's first write came out.
enum BoxRunVerdict { BoxRunGo, BoxRunRefused, BoxRunDeclined };

// Why an ESC run must not start, as its message box says it.
struct EscRefusal {
    std::string message;
    const char* caption = nullptr;
    unsigned flags = MB_OK;
    std::string details;
    bool unread = false;  // the file itself could not be read
};

// Whether update file bytes may go to an ESC: its judgement, or why not.
std::optional<EscRefusal> JudgeEscFile(const std::string& bytes, UpdateFileJudgement* judgement, FrontEnd frontEnd);
// What "Error Getting Data From Hex File" says of the image at path that
// the reader refused for why.
std::string HexFileFault(const std::string& path, const std::string& why, FrontEnd frontEnd);

class CKalviforQXupdateonlyDlg {
public:
    CKalviforQXupdateonlyDlg(DialogHost& host, VendorUsbLibrary& library, TickSource& ticks);
    CKalviforQXupdateonlyDlg(const CKalviforQXupdateonlyDlg&) = delete;
    CKalviforQXupdateonlyDlg& operator=(const CKalviforQXupdateonlyDlg&) = delete;

    // ---- events (app/) ----
    BOOL OnInitDialog();
    void OnSysCommand(unsigned commandId);
    void OnTimer(unsigned timerId);
    void OnLButtonDown(int x, int y);
    void OnBnClickedMin();
    void OnBnClickedClose();
    // Escape, the window manager's close, the system menu's close.
    void OnCancel();
    BOOL OnDeviceChange(UINT event, const DeviceChange* data);
    void OnBnClickedRadioBox();
    void OnBnClickedRadioEsc();
    void OnBnClickedUpdate();
    // A click on a control, by id, as every window delivers it: the radios
    // act as automatic ones (the clicked one checked, even when it was
    // already, the other unchecked); the check box keeps the state its
    // control gave it.
    void OnControlClicked(int id);

    // ---- link commands (usb/) ----
    int SendLinkByte(BYTE b);
    int ReadLinkReply(DWORD n);
    bool QueryEscVersion();
    bool QueryBoxVersion();

    // ---- discovery and hot-plug (usb/) ----
    void RegisterLinkNotification();
    int FindAndOpenLink();
    // Opens the recorded box again after the poll's probe has closed it.
    UsbStatus ReopenBox(UsbHandle* handle);

    // ---- connection poll (usb/) ----
    void PollConnection();
    void UpdateLamps();

    // ---- program box (box_update/) ----
    bool ReadBootloaderVersion();
    // Reads the information record of the box about to be written, so that
    // a run writes only with what that very box reported.
    bool ReadBoxToWrite();
    // why: the reader's reason and line when it fails.
    bool ReadHexFile(std::string* why = nullptr);
    ImageIdentification IdentifyImage(BYTE boxDeviceCode);
    // Everything a run does before its first write command, real or dry:
    // the image read from m_strHexPath, the box's record read afresh, the
    // image identified against it, and the version question asked (the box
    // read again after it). identified: the first identification passed.
    BoxRunVerdict CheckBoxRun(bool* identified);
    // The version question, when the image's version calls for one, and the
    // box read and the image identified again after it.
    BoxRunVerdict ConfirmImageVersion();
    void UpdateBoxFromHex();
    bool WriteImage();
    // Lets at most one pending event through, between two pages or records
    // of a run that writes. False when the front end has asked meanwhile to
    // stop the run there (StopWhileWritingRequested): it then sends nothing
    // more and ends as stopped.
    bool PumpBetweenWrites();
    void EnableUpdateControls(BOOL enable);

    // ---- ESC (esc_update/) ----
    void UpdateEscFirmware();
    // Everything a run checks before the entry sequence, real or dry: the
    // file read once into bytes and judged whole, and the box it was chosen
    // for still the one whose ESC the poll found ready.
    std::optional<EscRefusal> CheckEscRun(const std::string& path, UsbHandle runHandle, std::string* bytes,
                                          UpdateFileJudgement* judgement);

    // ---- several program boxes (app/) ----
    // "Program box...": the attached boxes listed, and the one the user
    // chooses used from now on until it leaves. Refused while an update
    // runs.
    void ChooseProgramBox();

    // ---- update journal (app/) ----
    // Shows the journal's latest records, newest first.
    void ShowUpdateHistory();

    // ---- report (app/) ----
    // "Save report...": the report written where the user chooses. Asked
    // for while an update runs, it waits for the update to end: its save
    // dialog would hold the update still, and it reaches no device.
    void SaveReport();
    // The report as it would be saved now.
    std::string ReportText();

    // True while an update procedure runs (the poll is held off and a close
    // waits for it to return).
    bool IsUpdateRunning() const { return m_nUpdateDepth > 0; }
    // True while a device is being changed: from the first command of a
    // run that changes one (flash keys, the ESC's call into its
    // bootloader) until the run's outcome is known, told in a message box
    // or kept in the journal. A file dialog, a question before the first
    // write and the message of how it ended are no such time: a logoff
    // then loses nothing.
    bool IsChangingDevice() const { return m_bChanging; }
    // Set once the update under way has sent a command that changes a
    // device (flash keys, the ESC's call into its bootloader). A signal
    // handler or another thread may read it.
    const std::atomic<int>* WritingFlag() const { return &m_bWriting; }
    // The last update run was stopped half way at the front end's request,
    // after it had begun writing.
    bool StoppedWhileWriting() const { return m_bStoppedWhileWriting; }
    // The window has been destroyed (or its destruction is pending).
    bool IsClosed() const { return m_bDestroyed; }
    bool IsClosePending() const { return m_bClosePending; }
    // A program box is attached but could not be opened (no permission,
    // held elsewhere); the poll keeps trying.
    bool IsBoxWaitingToOpen() const { return !m_bUsbConnected && m_bBoxUnopened; }

    UsbLink& Link() { return m_link; }

    // What a front end that can stop a run half way tells the user then, as
    // msgids: before anything was written and while writing. The journal
    // keeps the one told for a stopped run.
    void SetStopTexts(const char* beforeWriting, const char* whileWriting) {
        m_stopBeforeWriting = beforeWriting;
        m_stopWhileWriting = whileWriting;
    }

    // The ID of the one program box this dialog may use (its device path,
    // as ListProgramBoxes gives it); empty: the first one found. Set by a
    // front end before OnInitDialog, or while no update runs.
    std::string m_strChosenDevice;
    // m_strChosenDevice was chosen from the window's menu: it holds until
    // that box leaves, and the first box found is used again after it. A
    // front end's choice holds for good.
    bool m_bBoxChosenHere = false;
    // Set by a front end updating several boxes from one file: the file as
    // it read it once, which every run takes instead of reading the file
    // again. Null: a run reads the file it is given.
    const std::string* m_pFileAsRead = nullptr;

    // Set by a front end for a dry run: the next update procedure runs its
    // checks as a real run does, fills this instead of writing, and keeps no
    // journal record. Cleared by the front end.
    DryRunPlan* m_pDryRun = nullptr;

    // ---- members, in declaration order ----
    int m_hIcon = IDR_MAINFRAME;
    UsbHandle m_hDevice = INVALID_HANDLE_VALUE;
    CBitmapButton m_btnMin;
    CBitmapButton m_btnClose;
    CBitmapButton m_btnUpdate;
    int m_bmpBackground = 0;
    CProcessCtrlEx m_ctrlProcess;
    int m_nTarget = 0;
    BOOL m_bUsbConnected = 0;
    BOOL m_bVersionShown = 0;
    int m_nLinkState = 0;
    DWORD m_nDeviceIndex = 0;
    bool m_bArrivalUnmatched = false;
    std::string m_strEscVersion;
    std::string m_strBoxVersion;
    std::string m_strDevicePath;
    std::string m_strHexPath;
    std::optional<std::string> m_strHexBytes;  // the image file as read for the run under way; none: unread
    BYTE m_nSignaturePage = APP_FIRST_PAGE;
    BootloaderInfo m_bootInfo;
    // m_bootInfo holds what the box's bootloader answered; false while it
    // has not answered (the record's zeros are then no word of the box).
    bool m_bBootInfoRead = false;
    long m_hDevNotify = 0;
    DWORD m_nDeviceCount = 0;
    BYTE m_rxBuf[LINK_BUFFER_SIZE] = {};
    BYTE m_txBuf[LINK_BUFFER_SIZE] = {};
    FlashImage m_image{};
    PageFlags m_pageUsed{};
    BYTE m_imgFamily = 0;
    BYTE m_imgVerMajor = 0;
    BYTE m_imgVerMinor = 0;

private:
    void DoDataExchange();
    // Runs an update procedure with the poll held off and a close deferred
    // until it returns.
    template <class Procedure>
    void RunUpdate(Procedure procedure);
    void DestroyNow();
    // The window goes after an update that a close waited for; the run's
    // outcome is shown first unless a message box of the run told it.
    void CloseAfterUpdate();
    // Just before the first write: a close or a front end's stop asked for.
    bool StopWanted();
    // Timer 1, the poll's, with the period it runs at kept.
    void SetPollTimer(unsigned periodMs);
    void KillPollTimer();
    void ClearProgress();
    // Just before the first command that changes a device: false when the
    // user asked to stop, true (and writing marked) otherwise.
    bool BeginWriting();
    // What to do when UPDATE finds nothing ready, for the selected target.
    Hint NotReadyHint();
    // Takes the box with the ID id in place of the one in use.
    void UseProgramBox(const std::string& id);
    // The window's line with the number of attached boxes, when several.
    void UpdateBoxCount();
    // A box has been opened: what an earlier failure disabled works again.
    void OnBoxOpened();
    // The recorded box has left: nothing it reported may outlive it.
    void ForgetBox();
    // A message box of an update run; the run's first OK box is kept as its
    // failing step for the journal.
    int Tell(const std::string& text, const char* caption, unsigned flags, const std::string& details = {});
    // Every message box of the dialog: shown by the host, kept for the
    // report.
    int ShowMessage(const std::string& text, const char* caption, unsigned flags, const std::string& details = {});
    // The devices as the last poll left them, for the report.
    ReportFacts ReportDevices();
    // Completes and appends a run's record; a journal that cannot be
    // written is said once, and the run goes on.
    void KeepInJournal(JournalRecord& record);
    // Keeps a run's record when the run's scope ends, however it returns.
    struct JournalKeeper {
        CKalviforQXupdateonlyDlg& dlg;
        JournalRecord& record;
        bool keep;
        ~JournalKeeper() {
            if (keep) dlg.KeepInJournal(record);
        }
    };

    DialogHost& m_host;
    UsbLink m_link;
    int m_nUpdateDepth = 0;
    unsigned m_nPollPeriodMs = 0;  // timer 1's period; 0: stopped
    bool m_bInPoll = false;
    std::string m_strOpenProblem;  // why the last arrival found no box it could open
    bool m_bBoxUnopened = false;   // the last discovery matched a box but could not open it
    bool m_bClosePending = false;
    bool m_bStoppedBeforeWriting = false;  // the run under way ended at BeginWriting
    bool m_bStoppedWhileWriting = false;   // the run under way ended at PumpBetweenWrites
    std::atomic<int> m_bWriting{0};
    bool m_bChanging = false;
    bool m_bDestroyed = false;
    std::string m_strRunProblem;  // the first OK message box of the run under way, in English
    bool m_bJournalWarned = false;
    ReportNotes m_reportNotes;
    bool m_bReportPending = false;  // asked for during an update: saved when it has ended
    std::map<std::string, std::string> m_boxVersions;  // firmware versions read, by box ID, while attached
    std::string m_strBoxCountShown;                    // the box count line as the window shows it
    const char* m_stopBeforeWriting = "";
    const char* m_stopWhileWriting = "";
};

}  // namespace kalvi
