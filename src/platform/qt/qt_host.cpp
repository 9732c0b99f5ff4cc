#include "app/catalogue.h"
#include "platform/qt/qt_host.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <utility>

#include "app/guidance.h"
#include "app/kalvi_dialog.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/pictures.h"
#include "platform/qt/progress_widget.h"
#include "platform/qt/skin_widgets.h"

namespace kalvi::qt {

namespace {
// The lamps' pictures as the dialog's template gives them, and what a
// screen reader calls each lamp.
struct LampControl {
    int id;
    int picture;
    bool lit;
    const char* name;
};
constexpr LampControl kLamps[] = {
    {IDC_LED_USB_ON, IDB_LED_USB_ON, true, N_("USB lamp")},
    {IDC_LED_USB_OFF, IDB_LED_USB_OFF, false, N_("USB lamp")},
    {IDC_LED_BOX_ON, IDB_LED_BOX_ON, true, N_("Program box lamp")},
    {IDC_LED_BOX_OFF, IDB_LED_BOX_OFF, false, N_("Program box lamp")},
    {IDC_LED_ESC_ON, IDB_LED_ESC_ON, true, N_("ESC lamp")},
    {IDC_LED_ESC_OFF, IDB_LED_ESC_OFF, false, N_("ESC lamp")},
};

// The controls the keyboard reaches, in the order Tab takes them: the
// picture's own reading order, top to bottom and left to right. Their names
// say what the picture shows on or beside them.
struct InputControl {
    int id;
    const char* name;
};
constexpr InputControl kTabOrder[] = {
    {IDC_BTN_MIN, N_("Minimize")},        {IDC_BTN_CLOSE, N_("Close")}, {IDC_CHK_REPAIR, N_("Repair mode")},
    {IDC_RADIO_BOX, N_("Program box")}, {IDC_RADIO_ESC, N_("ESC")},   {IDC_BTN_UPDATE, N_("Update")},
};

// Where the picture writes the label of the check box and of each radio
// (as the artwork draws them), so that the focus frame takes it in.
struct LabelBox {
    int id;
    QRect box;
};
const LabelBox kLabelBoxes[] = {
    {IDC_CHK_REPAIR, QRect(37, 67, 83, 10)},
    {IDC_RADIO_BOX, QRect(37, 107, 91, 10)},
    {IDC_RADIO_ESC, QRect(37, 132, 23, 10)},
};

// Standard window commands of the menu that stands in for the system menu.
constexpr unsigned SC_MINIMIZE = 0xF020;
constexpr unsigned SC_CLOSE = 0xF060;
}  // namespace

QtHost::QtHost(QString appTitle) : m_appTitle(std::move(appTitle)), m_window(std::make_unique<KalviWindow>()) {
    m_window->setWindowTitle(QString::fromUtf8(APP_DIALOG_CAPTION));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->onCancel = [this] { Cancel(); };
    m_window->mayClose = [this] {
        if (m_destroyed) return true;
        Cancel();
        return m_destroyed;
    };
    m_window->Surface()->onLeftButtonDown = [this](QPoint at) {
        if (Live()) m_dialog->OnLButtonDown(at.x(), at.y());
    };

    // The system menu of a window without a caption: the right button on
    // its surface, or Alt+Space where the window manager leaves it to us.
    m_menu = std::make_unique<QMenu>();
    QAction* minimize = m_menu->addAction(QString::fromUtf8(Tr("Minimize")));
    QObject::connect(minimize, &QAction::triggered, m_window.get(), [this] {
        if (Live()) m_dialog->OnSysCommand(SC_MINIMIZE);
        MinimizeWindow();
    });
    QAction* close = m_menu->addAction(QString::fromUtf8(Tr("Close")));
    QObject::connect(close, &QAction::triggered, m_window.get(), [this] {
        if (Live()) m_dialog->OnSysCommand(SC_CLOSE);
        Cancel();
    });
    m_window->Surface()->onContextMenu = [this](QPoint globalPos) { m_menu->popup(globalPos); };
    auto* systemMenuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), m_window.get());
    QObject::connect(systemMenuKey, &QShortcut::activated, m_window.get(),
                     [this] { m_menu->popup(m_window->mapToGlobal(QPoint(0, 0))); });

    CreateControls();
    // Until the picture is applied the window is a plain captioned one.
    const QPixmap background = LoadPicture(IDB_BACKGROUND);
    QSize size = background.isNull() ? QSize(600, 332) : background.size();
    m_window->Surface()->setGeometry(QRect(QPoint(0, 0), size));
    m_window->setFixedSize(size);
}

QtHost::~QtHost() {
    m_timers.clear();
    m_menu.reset();
    m_window.reset();
}

void QtHost::CreateControls() {
    SkinSurface* s = m_window->Surface();
    // Template order; the tab order is set below.
    auto* min = new PictureButton(s);
    auto* update = new PictureButton(s);
    auto* close = new PictureButton(s);
    auto* repair = new SkinCheckBox(s);
    auto* radioBox = new SkinRadioButton(s);
    auto* radioEsc = new SkinRadioButton(s);
    // Both radios belong to one group whose automatic behaviour the host
    // provides itself, so that a radio can also be unchecked on request.
    radioBox->setAutoExclusive(false);
    radioEsc->setAutoExclusive(false);
    m_progress = new ProgressWidget(s);
    m_controls[IDC_BTN_MIN] = min;
    m_controls[IDC_BTN_UPDATE] = update;
    m_controls[IDC_BTN_CLOSE] = close;
    m_controls[IDC_CHK_REPAIR] = repair;
    m_controls[IDC_RADIO_BOX] = radioBox;
    m_controls[IDC_RADIO_ESC] = radioEsc;
    m_controls[IDC_PROCESS] = m_progress;
    for (const LampControl& lamp : kLamps) {
        auto* picture = new LampPicture(ScaledPicture(lamp.picture), lamp.lit, s);
        picture->setAccessibleName(QString::fromUtf8(Tr(lamp.name)));
        m_controls[lamp.id] = picture;
    }
    auto* version = new QLabel(s);
    version->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    version->setTextFormat(Qt::PlainText);
    version->setAutoFillBackground(false);
    // The picture writes FIRMWARE VERSION beside it.
    version->setAccessibleDescription(QString::fromUtf8(Tr("Firmware version")));
    m_controls[IDC_VERSION] = version;

    QWidget* previous = nullptr;
    for (const InputControl& input : kTabOrder) {
        QWidget* control = m_controls[input.id];
        control->setAccessibleName(QString::fromUtf8(Tr(input.name)));
        if (previous) QWidget::setTabOrder(previous, control);
        previous = control;
    }
    for (const LabelBox& label : kLabelBoxes) s->SetLabelBox(m_controls[label.id], label.box);

    for (int id : {IDC_BTN_MIN, IDC_BTN_UPDATE, IDC_BTN_CLOSE, IDC_CHK_REPAIR, IDC_RADIO_BOX, IDC_RADIO_ESC}) {
        auto* button = static_cast<QAbstractButton*>(m_controls[id].data());
        QObject::connect(button, &QAbstractButton::clicked, m_window.get(), [this, id] { OnClicked(id); });
    }
    for (auto& [id, widget] : m_controls) widget->setObjectName(QStringLiteral("control%1").arg(id));
}

void QtHost::Attach(CKalviforQXupdateonlyDlg* dialog) {
    m_dialog = dialog;
    m_progress->SetControl(dialog ? &dialog->m_ctrlProcess : nullptr);
}

bool QtHost::Live() const { return m_dialog != nullptr && !m_destroyed && m_quiet == 0 && !m_dialog->IsClosed(); }

void QtHost::PaintOnly() {
    if (m_quiet > 0) return;
    ++m_quiet;
    // Input stays queued in the window system and timers are not looked
    // at; what else is pending goes through, but every route into the
    // controller is closed while m_quiet is set (see Live).
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                                    QEventLoop::X11ExcludeTimers);
    --m_quiet;
    ReleaseHeld();
}

bool QtHost::Hold(std::function<void()> event) {
    if (m_quiet == 0 || m_destroyed) return false;
    m_held.push_back(std::move(event));
    return true;
}

void QtHost::ReleaseHeld() {
    if (m_held.empty()) return;
    std::vector<std::function<void()>> held;
    held.swap(m_held);
    QMetaObject::invokeMethod(
        m_window.get(),
        [held = std::move(held)] {
            for (const auto& event : held) event();
        },
        Qt::QueuedConnection);
}

bool QtHost::ShowsClosingNotice() const { return m_closingNotice != nullptr && !m_closingNotice->isHidden(); }

template <class Run>
auto QtHost::Modal(Run run) {
    QPointer<QWidget> back = m_focusHome ? m_focusHome : QPointer<QWidget>(m_window->focusWidget());
    auto result = run();
    if (back && back->isEnabled() && back->isVisible()) {
        back->setFocus(Qt::OtherFocusReason);
        m_focusHome = nullptr;
    } else if (back) {
        m_focusHome = back;
    }
    return result;
}

void QtHost::Show() {
    if (m_destroyed) return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        m_window->move(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
    m_window->show();
    if (QWidget* first = Control(kTabOrder[0].id)) first->setFocus(Qt::OtherFocusReason);
}

QWidget* QtHost::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.data();
}

void QtHost::SetOnFirstPaint(std::function<void()> f) { m_window->Surface()->onFirstPaint = std::move(f); }

void QtHost::OnClicked(int id) {
    if (Hold([this, id] { OnClicked(id); })) return;
    if (Live()) m_dialog->OnControlClicked(id);
}

void QtHost::Cancel() {
    if (Hold([this] { Cancel(); })) return;
    if (Live()) m_dialog->OnCancel();
}

void QtHost::ShowClosingNotice(bool show) {
    if (!show) {
        if (m_closingNotice) m_closingNotice->hide();
        return;
    }
    if (m_destroyed) return;
    if (!m_closingNotice) {
        m_closingNotice = new QLabel(m_window->Surface());
        m_closingNotice->setObjectName(QStringLiteral("closingNotice"));
        m_closingNotice->setText(QString::fromUtf8(Tr(kClosingNotice)));
        m_closingNotice->setAlignment(Qt::AlignCenter);
        m_closingNotice->setStyleSheet(QStringLiteral("QLabel { background: #202020; color: white; padding: 3px 8px; }"));
        m_closingNotice->adjustSize();
    }
    const QRect area = m_window->rect();
    m_closingNotice->move(area.center().x() - m_closingNotice->width() / 2 + 1,
                          area.bottom() - m_closingNotice->height() - 6);
    m_closingNotice->show();
    m_closingNotice->raise();
    m_closingNotice->repaint();
}

// --- controls ---

void QtHost::MoveControl(int id, int x, int y, int width, int height, bool repaint) {
    QWidget* w = Control(id);
    if (!w) return;
    w->setGeometry(x, y, width, height);
    if (repaint) w->update();
}

void QtHost::SetControlText(int id, const std::string& text) {
    QWidget* w = Control(id);
    const QString t = QString::fromStdString(text);
    if (auto* label = dynamic_cast<QLabel*>(w)) label->setText(t);
    else if (auto* check = dynamic_cast<QCheckBox*>(w)) check->setText(t);
    else if (auto* radio = dynamic_cast<QRadioButton*>(w)) radio->setText(t);
    // Picture buttons and the progress control never show their own text.
    else if (w) w->setAccessibleName(t);
}

void QtHost::ShowControl(int id, bool show) {
    if (QWidget* w = Control(id)) w->setVisible(show);
}

void QtHost::EnableControl(int id, bool enable) {
    QWidget* w = Control(id);
    if (!w) return;
    // A disabled control passes the focus on; it gets it back once enabled.
    if (!enable && w->hasFocus()) m_focusHome = w;
    w->setEnabled(enable);
    if (enable && w == m_focusHome && QApplication::activeModalWidget() == nullptr) {
        w->setFocus(Qt::OtherFocusReason);
        m_focusHome = nullptr;
    }
}

int QtHost::GetCheck(int id) {
    auto* b = dynamic_cast<QAbstractButton*>(Control(id));
    return b && b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void QtHost::SetCheck(int id, int state) {
    auto* b = dynamic_cast<QAbstractButton*>(Control(id));
    if (b && b->isCheckable()) b->setChecked(state == BST_CHECKED);
}

void QtHost::InvalidateControl(int id, bool) {
    if (QWidget* w = Control(id)) {
        w->update();
        m_dirty.insert(id);
    }
    if (id == IDC_PROCESS) m_progress->AnnounceChanges();
}

void QtHost::SetButtonBitmaps(int id, int normalPicture, int pressedPicture) {
    if (auto* b = dynamic_cast<PictureButton*>(Control(id)))
        b->SetPictures(ScaledPicture(normalPicture), ScaledPicture(pressedPicture));
}

// --- the window ---

void QtHost::AppendSystemMenuSeparator() { m_menu->addSeparator(); }

void QtHost::AppendSystemMenuItem(unsigned commandId, const std::string& text) {
    QAction* action = m_menu->addAction(QString::fromStdString(text));
    QObject::connect(action, &QAction::triggered, m_window.get(), [this, commandId] {
        if (Live()) m_dialog->OnSysCommand(commandId);
    });
}

void QtHost::SetIcon(int iconId) {
    if (iconId == IDR_MAINFRAME) m_window->setWindowIcon(ProgramIcon());
}

bool QtHost::ApplyWindowShape() {
    const ScaledPicture background(IDB_BACKGROUND);
    if (background.IsNull()) return false;
    m_window->Surface()->SetBackground(background);
    m_window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                             Qt::WindowSystemMenuHint);
    // The window shows the picture without its first and last column; the
    // surface keeps picture coordinates, so it starts one column to the
    // left of the window.
    const QSize size = background.Size();
    m_window->setFixedSize(size.width() - 2, size.height());
    m_window->Surface()->setGeometry(-1, 0, size.width(), size.height());
    return true;
}

void QtHost::MinimizeWindow() { m_window->showMinimized(); }

bool QtHost::IsMinimized() { return m_window->isMinimized(); }

void QtHost::UpdateWindow() {
    if (m_repaintAll && m_window && m_window->isVisible()) {
        m_repaintAll = false;
        m_dirty.clear();
        // The picture surface and the controls cover the whole window;
        // each is drawn at once (a repaint of the window alone is left to
        // the event loop here).
        for (QWidget* child : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible()) child->repaint();
        return;
    }
    std::set<int> dirty;
    dirty.swap(m_dirty);
    for (int id : dirty)
        if (QWidget* w = Control(id); w && w->isVisible()) w->repaint();
}

void QtHost::DestroyWindow() {
    if (m_destroyed) return;
    m_destroyed = true;
    for (auto& [id, timer] : m_timers) timer->stop();
    m_menu->close();
    m_window->hide();
    if (m_onDestroyed) m_onDestroyed();
}

void QtHost::BeginSystemMove(int, int) {
    ++m_systemMoves;
    if (QWindow* handle = m_window->windowHandle()) handle->startSystemMove();
}

void QtHost::RunAboutBox() {
    std::unique_ptr<QDialog> box = BuildAboutBox(m_window.get());
    Modal([&] {
        if (m_aboutRunner) m_aboutRunner(*box);
        else box->exec();
        return 0;
    });
}

void QtHost::ShowUpdateHistory(const std::string& text) {
    std::unique_ptr<QDialog> box = BuildHistoryDialog(m_window.get(), QString::fromStdString(text));
    if (m_historyRunner) m_historyRunner(*box);
    else box->exec();
}

int QtHost::ChooseItem(const std::string& caption, const std::string& prompt, const std::vector<std::string>& items,
                       int current) {
    QStringList lines;
    for (const std::string& item : items) lines.push_back(QString::fromStdString(item));
    std::unique_ptr<QDialog> box = BuildChoiceDialog(m_window.get(), QString::fromStdString(caption),
                                                     QString::fromStdString(prompt), lines, current);
    return Modal([&] {
        if (m_choiceRunner) m_choiceRunner(*box);
        else box->exec();
        return ChosenItem(*box);
    });
}

void QtHost::ShowBoxCount(const std::string& text) {
    if (m_destroyed) return;
    if (!m_boxCount) {
        // Under the ESC radio, on the panel's plain dark blue, where the
        // picture writes nothing; white as the picture's own labels.
        m_boxCount = new QLabel(m_window->Surface());
        m_boxCount->setObjectName(QStringLiteral("boxCount"));
        m_boxCount->setTextFormat(Qt::PlainText);
        m_boxCount->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_boxCount->setStyleSheet(QStringLiteral("QLabel { background: transparent; color: white; }"));
        m_boxCount->setGeometry(BOX_COUNT_BOX.x, BOX_COUNT_BOX.y, BOX_COUNT_BOX.width, BOX_COUNT_BOX.height);
    }
    const QString line = QString::fromStdString(text);
    m_boxCount->setText(line);
    m_boxCount->setAccessibleName(line);
    m_boxCount->setVisible(!line.isEmpty());
}

// --- timers ---

void QtHost::SetTimer(unsigned id, unsigned periodMs) {
    if (m_destroyed) return;
    std::unique_ptr<QTimer>& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, m_window.get(), [this, id] { OnTimeout(id); });
    }
    timer->start(static_cast<int>(periodMs));
}

void QtHost::KillTimer(unsigned id) {
    auto it = m_timers.find(id);
    if (it != m_timers.end()) it->second->stop();
}

unsigned QtHost::TimerPeriod(unsigned id) const {
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive() ? static_cast<unsigned>(it->second->interval()) : 0;
}

bool QtHost::FireTimer(unsigned id) {
    if (TimerPeriod(id) == 0) return false;
    OnTimeout(id);
    return true;
}

void QtHost::OnTimeout(unsigned id) {
    if (Live()) m_dialog->OnTimer(id);
}

// --- modal interaction ---

int QtHost::MessageBox(const std::string& text, const char* caption, unsigned flags, const std::string& details) {
    const std::string title = caption ? std::string(caption) : m_appTitle.toStdString();
    m_lastMessageDetails = details;
    return Modal([&] {
        if (m_messageBoxAnswer) return m_messageBoxAnswer(text, title, flags);
        std::unique_ptr<QMessageBox> box = BuildMessageBox(m_window.get(), QString::fromStdString(text),
                                                           QString::fromStdString(title), flags,
                                                           QString::fromStdString(details));
        box->exec();
        return MessageBoxResult(*box, flags);
    });
}

bool QtHost::GetOpenFileName(const FileDialogSpec& spec, std::string* path) {
    // Whatever the dialog covered is to be drawn again by the next
    // UpdateWindow: the window system asks for it only through events,
    // which an update that follows at once would leave waiting.
    m_repaintAll = true;
    return Modal([&] {
        if (m_fileDialogAnswer) return m_fileDialogAnswer(spec, path);
        QFileDialog dialog(m_window.get(), QString::fromUtf8(Tr("Open")));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(QtNameFilters(spec.filter));
        dialog.setDefaultSuffix(QString::fromStdString(spec.defaultExtension));
        if (dialog.exec() != QDialog::Accepted) return false;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty()) return false;
        *path = files.first().toStdString();
        return true;
    });
}

bool QtHost::GetSaveFileName(const FileDialogSpec& spec, const std::string& suggestedName, std::string* path) {
    m_repaintAll = true;
    return Modal([&] {
        QString folder = m_saveFolder;
        if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
        auto dialog = BuildSaveDialog(m_window.get(), spec.filter, spec.defaultExtension, folder,
                                      QString::fromStdString(suggestedName));
        if (m_saveRunner) m_saveRunner(*dialog);
        else dialog->exec();
        if (dialog->result() != QDialog::Accepted) return false;
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty()) return false;
        m_saveFolder = QFileInfo(files.first()).absolutePath();
        // The name's bytes as the file system takes them.
        *path = QFile::encodeName(files.first()).toStdString();
        return true;
    });
}

void QtHost::PumpOneMessage() {
    // Qt has no "one message"; what is pending now goes through: ticks,
    // device changes, clicks and paints.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// --- device notifications ---

long QtHost::RegisterDeviceNotification() {
    m_registered = true;
    return 1;
}

void QtHost::PostDeviceChange(const DeviceChange& change) {
    // May run on the USB layer's own thread: the change only travels as a
    // queued call, and runs on the window's thread like any other event.
    QMetaObject::invokeMethod(
        m_window.get(), [this, change] { DeliverDeviceChange(change); }, Qt::QueuedConnection);
}

void QtHost::DeliverDeviceChange(const DeviceChange& change) {
    if (Hold([this, change] { DeliverDeviceChange(change); })) return;
    if (!m_registered || !Live()) return;
    m_dialog->OnDeviceChange(change.event, &change);
}

}  // namespace kalvi::qt
