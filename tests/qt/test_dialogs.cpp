// Message boxes, the file dialog's filters and the fonts the About box needs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QLabel>
#include <QListWidget>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "app/resource_ids.h"
#include "platform/qt/dialogs.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

// Each description and pattern pair, split on bars, becomes "description (patterns)"; semicolons
// between patterns become spaces and *.* becomes *. Any parenthesised part of the description is
// replaced, so "Images (*.bmp)" with "*.png;*.jpg" reads "Images (*.png *.jpg)". An empty
// description leaves just the patterns, and a description with no pattern after it gives nothing.
TEST(FileFilter, BecomesQtNameFilters) {
    struct Case {
        std::string filter;
        QStringList expected;
    };
    const Case cases[] = {
        {"Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|", {"Hex Files (*.hex)", "All Files (*)"}},
        {"Update Files (*.qx)|*.qx|All Files (*.*)|*.*|", {"Update Files (*.qx)", "All Files (*)"}},
        // The patterns count, not what the description says.
        {"Images (*.bmp)|*.png;*.jpg|", {"Images (*.png *.jpg)"}},
        {"Plain|*.txt|", {"Plain (*.txt)"}},
        {"No end bar|*.hex", {"No end bar (*.hex)"}},
        {"|*.hex|", {"*.hex"}},
        {"Dangling description|", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(qt::QtNameFilters(c.filter), c.expected) << c.filter;
}

// The icon bits of the flags choose the icon and the button bits choose the buttons; the title and
// the text come through unchanged.
TEST(MessageBox, FlagsChooseIconAndButtons) {
    struct Case {
        unsigned flags;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };
    const Case cases[] = {
        {MB_OK, QMessageBox::NoIcon, QMessageBox::Ok},
        {MB_OK | MB_ICONERROR, QMessageBox::Critical, QMessageBox::Ok},
        {MB_OK | MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Ok},
        {MB_YESNO, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No},
    };
    for (const Case& c : cases) {
        auto box = qt::BuildMessageBox(nullptr, QStringLiteral("text & more"), QStringLiteral("Kalvi"), c.flags);
        EXPECT_EQ(box->icon(), c.icon) << c.flags;
        EXPECT_EQ(box->standardButtons(), c.buttons) << c.flags;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Kalvi"));
        EXPECT_EQ(box->text(), QStringLiteral("text & more"));
    }
}

// The result is worked out from the button that was clicked; closing without a button counts as No
// in a Yes/No box and as OK in an OK box.
TEST(MessageBox, AnswersAsTheControllerExpects) {
    struct Case {
        unsigned flags;
        QMessageBox::StandardButton pressed;  // NoButton: closed without a button
        int result;
    };
    const Case cases[] = {
        {MB_YESNO, QMessageBox::Yes, IDYES},
        {MB_YESNO, QMessageBox::No, IDNO},
        {MB_YESNO, QMessageBox::NoButton, IDNO},
        {MB_OK, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONERROR, QMessageBox::NoButton, IDOK},
    };
    for (const Case& c : cases) {
        auto box = qt::BuildMessageBox(nullptr, QStringLiteral("?"), QStringLiteral("kalvi"), c.flags);
        // A NoButton case clicks nothing, as when the box is closed from its frame.
        if (c.pressed != QMessageBox::NoButton) box->button(c.pressed)->click();
        EXPECT_EQ(qt::MessageBoxResult(*box, c.flags), c.result) << c.flags << " " << c.pressed;
    }
}

// A null caption falls back to the lower-case program name, while a caption that is given is kept
// as written.
TEST(MessageBox, WithoutCaptionCarriesTheProgramName) {
    WindowRig rig;
    rig.host.MessageBox("Unable to set Read/Write Timeouts!", nullptr, MB_OK);
    rig.host.MessageBox("USB Connection Error!", "Kalvi", MB_OK | MB_ICONERROR);
    ASSERT_EQ(rig.messages.size(), 2u);
    EXPECT_EQ(rig.messages[0].caption, "kalvi");
    EXPECT_EQ(rig.messages[1].caption, "Kalvi");
}

// The dialog is built but never run, so its setup can be read straight off it.
TEST(SaveDialog, OffersTheNameInTheFolderAndAsksBeforeReplacing) {
    test::TempDir dir;
    auto dialog = qt::BuildSaveDialog(nullptr, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|", "txt",
                                      QString::fromStdString(dir.path()),
                                      QStringLiteral("kalvi-report-20261218-021500.txt"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("txt"));
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"Text Files (*.txt)", "All Files (*)"}));
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(QString::fromStdString(dir.path())).absolutePath());
    // Overwrite confirmation is left on, so choosing an existing file asks before replacing it.
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    const QStringList selected = dialog->selectedFiles();
    ASSERT_EQ(selected.size(), 1);
    // The suggested name is preselected in the given folder.
    EXPECT_EQ(QFileInfo(selected.first()).fileName(), QStringLiteral("kalvi-report-20261218-021500.txt"));
}

// The menu's "Save report..." through the save dialog, as a user fills it
// in: a name of any script, or the dialog cancelled.
TEST(SaveDialog, TheMenuItemSavesTheReportWhereTheUserChose) {
    WindowRig rig;
    test::TempDir dir;
    QAction* save = nullptr;
    for (QAction* action : rig.host.SystemMenu()->actions())
        if (action->text().toStdString() == IDS_SAVE_REPORT) save = action;
    ASSERT_NE(save, nullptr);

    const QString chosen = QString::fromStdString(dir.path()) + QStringLiteral("/报告 é");
    QString offered;
    // The runner forces Qt's own dialog, notes the name it offers, types a non-ASCII name without
    // an extension and accepts.
    rig.host.SetSaveDialogRunner([&](QFileDialog& dialog) {
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        offered = QFileInfo(dialog.selectedFiles().value(0)).fileName();
        dialog.selectFile(chosen);
        // As the Save button does (QFileDialog's own accept is protected).
        static_cast<QDialog&>(dialog).accept();
    });
    save->trigger();
    EXPECT_TRUE(offered.startsWith(QStringLiteral("kalvi-report-")) && offered.endsWith(QStringLiteral(".txt")))
        << offered.toStdString();
    // Typed without an extension: the dialog adds the text file's.
    const std::string report = test::Slurp(dir.path() + "/报告 é.txt");
    // rfind at position 0 succeeds only when the report starts with this heading.
    EXPECT_EQ(report.rfind("Kalvi report\n", 0), 0u) << report;
    EXPECT_NE(report.find("\nprogram: kalvi "), std::string::npos) << report;
    EXPECT_TRUE(rig.messages.empty());

    // Cancelling writes nothing: the folder still holds the one earlier report, and no message
    // appears.
    rig.host.SetSaveDialogRunner([](QFileDialog& dialog) { dialog.reject(); });
    save->trigger();
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(rig.messages.empty());
}

// When no Simplified Chinese font family is installed the check fails with a hint; the About box
// itself is only built here, never shown.
TEST(AboutBox, ChineseTextsHaveAFont) {
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no CJK font: install fonts-noto-cjk";
    auto box = qt::BuildAboutBox(nullptr);
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8(qt::ABOUT_CAPTION));
    EXPECT_TRUE(box->isModal());
}

// The journal's text reaches the read-only editor unchanged, and its close button ends the dialog
// as accepted.
TEST(HistoryDialog, ShowsTheJournalsTextReadOnlyInAListThatScrolls) {
    const QString text = QStringLiteral("2026-12-17 10:31:55 UTC  program box  success\n  file: /a.hex (4660 bytes)\n");
    std::unique_ptr<QDialog> box = qt::BuildHistoryDialog(nullptr, text);
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8(IDS_HISTORY_CAPTION));
    auto* list = box->findChild<QPlainTextEdit*>(QStringLiteral("history"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isReadOnly());
    EXPECT_EQ(list->toPlainText(), text);
    auto* close = box->findChild<QAbstractButton*>(QStringLiteral("close"));
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_EQ(box->result(), QDialog::Accepted);
}

// ChosenItem gives the current row after OK, and -1 after Cancel or when no row was ever selected.
TEST(ChoiceDialog, ListsTheLinesAndGivesTheOneChosen) {
    const QStringList lines{QStringLiteral("1-1  firmware EE010000, can be opened (in use)"),
                            QStringLiteral("1-2  cannot be opened: held by another program"),
                            QStringLiteral("1-3  can be opened")};
    struct Case {
        const char* what;
        int current;
        int select;  // -1: none selected by the user
        bool ok;     // OK, else Cancel
        int chosen;
    } cases[] = {
        {"the current line confirmed", 0, -1, true, 0},
        {"another line chosen", 0, 2, true, 2},
        {"cancelled", 0, 2, false, -1},
        {"none selected: OK cannot be pressed", -1, -1, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QDialog> box =
            qt::BuildChoiceDialog(nullptr, QStringLiteral("Program box"), QStringLiteral("Choose:"), lines, c.current);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Program box"));
        EXPECT_TRUE(box->isModal());
        auto* list = box->findChild<QListWidget*>(QStringLiteral("items"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), lines.size());
        for (int i = 0; i < lines.size(); ++i) EXPECT_EQ(list->item(i)->text(), lines[i]);
        // The prompt names the list for a screen reader and for Alt+key.
        auto* label = box->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->buddy(), list);
        EXPECT_EQ(list->accessibleName(), QStringLiteral("Choose:"));
        auto* ok = box->findChild<QAbstractButton*>(QStringLiteral("ok"));
        auto* cancel = box->findChild<QAbstractButton*>(QStringLiteral("cancel"));
        ASSERT_NE(ok, nullptr);
        ASSERT_NE(cancel, nullptr);
        // OK is enabled only while some row is current, which holds from the start when current is
        // 0 and only after a selection when it is -1.
        EXPECT_EQ(ok->isEnabled(), c.current >= 0);
        if (c.select >= 0) list->setCurrentRow(c.select);
        EXPECT_EQ(ok->isEnabled(), c.current >= 0 || c.select >= 0);
        (c.ok ? ok : cancel)->click();
        EXPECT_EQ(qt::ChosenItem(*box), c.chosen);
    }
}

}  // namespace
}  // namespace kalvi::qttest
