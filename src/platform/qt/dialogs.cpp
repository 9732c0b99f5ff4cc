/*
 * Builds the Qt dialogs the program shows, each returned to the caller in a unique_ptr, with every
 * child widget parented to the dialog so it goes with it. Message boxes turn MB_ flag bits into a
 * Qt icon and buttons, and MessageBoxResult maps the clicked button back to IDYES, IDNO or IDOK.
 * Save dialogs take a filter string of '|'-separated description and pattern fields and convert it
 * into Qt name filters. ChosenItem finds the choice dialog's list by the object name "items", so
 * that name must match in both places.
 */
#include "app/catalogue.h"
#include "platform/qt/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/resource_ids.h"
#include "platform/qt/pictures.h"

namespace kalvi::qt {

std::unique_ptr<QMessageBox> BuildMessageBox(QWidget* parent, const QString& text, const QString& caption,
                                             unsigned flags, const QString& details) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(caption);
    box->setText(text);
    box->setTextFormat(Qt::PlainText);
    // Behind "Show Details...": the message itself stays as it always was.
    if (!details.isEmpty()) box->setDetailedText(details);
    // Only the icon bits are examined; any icon value other than error or warning shows no icon.
    switch (flags & MB_ICONMASK) {
        case MB_ICONERROR: box->setIcon(QMessageBox::Critical); break;
        case MB_ICONWARNING: box->setIcon(QMessageBox::Warning); break;
        default: box->setIcon(QMessageBox::NoIcon); break;
    }
    // Only MB_YESNO gets two buttons, with Yes as the default; every other button type becomes a
    // single OK.
    if ((flags & MB_TYPEMASK) == MB_YESNO) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->setDefaultButton(QMessageBox::Ok);
    }
    return box;
}

// Call after the box has run: for Yes/No, anything but a click on Yes, including no click at all
// (a null clickedButton), gives IDNO; an OK box always gives IDOK.
int MessageBoxResult(const QMessageBox& box, unsigned flags) {
    if ((flags & MB_TYPEMASK) == MB_YESNO)
        return box.clickedButton() == box.button(QMessageBox::Yes) ? IDYES : IDNO;
    return IDOK;
}

// Reads alternating description and pattern fields split on '|'; a trailing description with no
// pattern field is dropped. Example: "Text (*.txt)|*.txt;*.log|All|*.*" gives "Text (*.txt *.log)"
// and "All (*)".
QStringList QtNameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QStringList patterns;
        for (const QString& raw : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            QString pattern = raw.trimmed();
            // Qt would match "*.*" only against names that contain a dot; "*" matches every name.
            if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
            if (!pattern.isEmpty()) patterns << pattern;
        }
        if (patterns.isEmpty()) continue;
        // The description may name its patterns itself; Qt reads the ones
        // in parentheses, so those are replaced by the real ones.
        int open = description.lastIndexOf(QLatin1Char('('));
        if (open >= 0 && description.endsWith(QLatin1Char(')'))) description = description.left(open).trimmed();
        const QString list = patterns.join(QLatin1Char(' '));
        // With an empty description, the bare pattern list serves as the filter text.
        out << (description.isEmpty() ? list : description + QStringLiteral(" (") + list + QLatin1Char(')'));
    }
    return out;
}

// The suggested name is preselected in the given folder; Qt appends defaultExtension to a typed
// name that has none.
std::unique_ptr<QFileDialog> BuildSaveDialog(QWidget* parent, const std::string& filter,
                                             const std::string& defaultExtension, const QString& folder,
                                             const QString& suggestedName) {
    auto dialog = std::make_unique<QFileDialog>(parent, QString::fromUtf8(Tr("Save")), folder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(QtNameFilters(filter));
    dialog->setDefaultSuffix(QString::fromStdString(defaultExtension));
    dialog->selectFile(suggestedName);
    return dialog;
}

// Lays out the icon on the left, the two text lines stacked over a stretch so they stay at the
// top, and OK pinned to the top right; the object names let findChild locate each widget.
std::unique_ptr<QDialog> BuildAboutBox(QWidget* parent) {
    auto box = std::make_unique<QDialog>(parent);
    box->setWindowTitle(QString::fromUtf8(ABOUT_CAPTION));
    box->setModal(true);
    auto* icon = new QLabel(box.get());
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto* first = new QLabel(QString::fromUtf8(ABOUT_TEXT), box.get());
    first->setObjectName(QStringLiteral("text"));
    auto* second = new QLabel(QString::fromUtf8(ABOUT_SECOND_LINE), box.get());
    second->setObjectName(QStringLiteral("secondLine"));
    auto* ok = new QPushButton(QString::fromUtf8(ABOUT_OK), box.get());
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, box.get(), &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(first);
    texts->addWidget(second);
    texts->addStretch(1);
    auto* row = new QHBoxLayout(box.get());
    row->addWidget(icon);
    row->addSpacing(8);
    row->addLayout(texts, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    return box;
}

// Read-only, unwrapped and in the fixed-width system font, so columns line up and long lines
// scroll sideways.
std::unique_ptr<QDialog> BuildHistoryDialog(QWidget* parent, const QString& text) {
    auto box = std::make_unique<QDialog>(parent);
    box->setWindowTitle(QString::fromUtf8(IDS_HISTORY_CAPTION));
    box->setModal(true);
    auto* list = new QPlainTextEdit(text, box.get());
    list->setObjectName(QStringLiteral("history"));
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* close = new QPushButton(QString::fromUtf8(Tr("Close")), box.get());
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, box.get(), &QDialog::accept);
    auto* column = new QVBoxLayout(box.get());
    column->addWidget(list, 1);
    column->addWidget(close, 0, Qt::AlignRight);
    box->resize(640, 420);
    return box;
}

// current selects a starting row only when it is in range; activating an item (double-click or
// Enter) accepts the dialog directly.
std::unique_ptr<QDialog> BuildChoiceDialog(QWidget* parent, const QString& caption, const QString& prompt,
                                           const QStringList& items, int current) {
    auto box = std::make_unique<QDialog>(parent);
    box->setWindowTitle(caption);
    box->setModal(true);
    auto* list = new QListWidget(box.get());
    list->setObjectName(QStringLiteral("items"));
    list->addItems(items);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setAccessibleName(prompt);
    auto* label = new QLabel(prompt, box.get());
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(list);
    auto* ok = new QPushButton(QString::fromUtf8(Tr("OK")), box.get());
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8(Tr("Cancel")), box.get());
    cancel->setObjectName(QStringLiteral("cancel"));
    QObject::connect(ok, &QPushButton::clicked, box.get(), &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, box.get(), &QDialog::reject);
    QObject::connect(list, &QListWidget::itemActivated, box.get(), &QDialog::accept);
    // Keeps OK enabled only while a row is selected; it is also called once directly so that OK
    // starts disabled when no row was preselected.
    auto selected = [list, ok] { ok->setEnabled(!list->selectedItems().isEmpty()); };
    QObject::connect(list, &QListWidget::itemSelectionChanged, box.get(), selected);
    if (current >= 0 && current < list->count()) list->setCurrentRow(current);
    selected();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout(box.get());
    column->addWidget(label);
    column->addWidget(list, 1);
    column->addLayout(buttons);
    // Wide enough for a box's ID and what is known of it.
    box->resize(box->sizeHint().expandedTo(QSize(520, 240)));
    list->setFocus(Qt::OtherFocusReason);
    return box;
}

// Returns the selected row only for an accepted dialog; it returns -1 when the dialog was
// cancelled, when nothing is selected, or when the dialog has no list named "items".
int ChosenItem(const QDialog& box) {
    const auto* list = box.findChild<QListWidget*>(QStringLiteral("items"));
    if (box.result() != QDialog::Accepted || list == nullptr || list->selectedItems().isEmpty()) return -1;
    return list->row(list->selectedItems().first());
}

}  // namespace kalvi::qt
