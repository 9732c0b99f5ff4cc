// The program's secondary windows on Qt: message boxes, the open-file
// dialog's filters, the About box, the update history and the list to
// choose from.
#pragma once

#include <QStringList>
#include <memory>
#include <string>

class QDialog;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace kalvi::qt {

// A message box for the controller's MB_ flags: OK or Yes/No buttons, and
// the error or warning icon when asked for (no icon otherwise).
std::unique_ptr<QMessageBox> BuildMessageBox(QWidget* parent, const QString& text, const QString& caption,
                                             unsigned flags, const QString& details = QString());
// IDOK, IDYES or IDNO for the button that closed it (IDNO for a Yes/No box
// closed any other way, IDOK for an OK box).
int MessageBoxResult(const QMessageBox& box, unsigned flags);

// "Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|" as Qt name filters. The
// patterns after each description are the ones that count; "*.*" becomes
// "*", so that files without a dot are listed too.
QStringList QtNameFilters(const std::string& filter);

// The save-file dialog: the filter's types, the default extension added to
// a name typed without one, folder open and suggestedName offered; it asks
// before replacing a file.
std::unique_ptr<QFileDialog> BuildSaveDialog(QWidget* parent, const std::string& filter,
                                             const std::string& defaultExtension, const QString& folder,
                                             const QString& suggestedName);

// The About box: caption, icon, the two lines of text and its OK button.
std::unique_ptr<QDialog> BuildAboutBox(QWidget* parent);

// The update history: the journal's text in a read-only list that scrolls,
// and a Close button.
std::unique_ptr<QDialog> BuildHistoryDialog(QWidget* parent, const QString& text);

// A list to choose one line from: prompt above it (the list's label for a
// screen reader), current selected (-1: none), OK (enabled once a line is
// selected; a double click or Enter chooses too) and Cancel.
std::unique_ptr<QDialog> BuildChoiceDialog(QWidget* parent, const QString& caption, const QString& prompt,
                                           const QStringList& items, int current);
// The line chosen in a dialog of BuildChoiceDialog that has ended; -1 when
// it was cancelled or closed.
int ChosenItem(const QDialog& box);

inline constexpr const char* ABOUT_CAPTION = "关于 Kalvi(for QX updateonly)";
inline constexpr const char* ABOUT_TEXT = "Kalvi(for QX updateonly)，1.0 版";
inline constexpr const char* ABOUT_SECOND_LINE = "编程盒与电调固件升级工具";
inline constexpr const char* ABOUT_OK = "确定";

}  // namespace kalvi::qt
