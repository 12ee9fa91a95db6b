/*
 * Wraps Qt's file dialogs, window placement and tree widget in small helper functions. The open
 * and save variants all end in run_file_dialog(), which works out a starting folder and file name,
 * has qt_filter() convert the filter pairs, and returns the choice through relative_if_inside().
 * The list functions treat a QTreeWidget as a flat table: create_list_view() puts it where a
 * placeholder stood, and the others address its cells by row and column number. No state is kept
 * between calls apart from a compiled pattern.
 */
#include "src/win/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScreen>
#include <QTreeWidget>
#include <cstring>

#include "platform/win_helpers.h"
#include "src/win/language.h"

namespace {

QString from16(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Falls back to the full path, with native separators, when make_relative_path() reports failure.
std::string relative_if_inside(const QString& chosen) {
    std::string path = QDir::toNativeSeparators(chosen).toStdString();
    std::string relative;
    if (make_relative_path(path, &relative))
        return relative;
    return path;
}

// A non-empty *path takes precedence over initial. *path is overwritten before the dialog opens,
// so after a cancel it holds only the proposed file name, or nothing; callers should use it only
// when this returns true.
bool run_file_dialog(QWidget* owner, bool save, const std::vector<std::u16string>& filter,
                     const char* default_extension, std::string* path, const std::string& initial) {
    QString start = QString::fromStdString(path->empty() ? initial : *path);
    // Paths may arrive with backslashes, which Qt treats as separators only on Windows.
    start.replace('\\', '/');
    QFileInfo info(start.isEmpty() ? QDir::currentPath() : start);
    // An existing folder is opened as it is, with no name proposed. Otherwise the path is split:
    // "games/a.cue" opens games, taken from the current directory, and proposes "a.cue".
    QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QString proposed = info.isDir() ? QString() : info.fileName();
    *path = proposed.toStdString();

    QFileDialog dialog(owner);
    // Set before the other properties, as Qt asks for this option.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(qt_filter(filter));
    dialog.setDirectory(folder);
    // The name has no folder part, so the directory must be set first for it to resolve there.
    if (!proposed.isEmpty())
        dialog.selectFile(proposed);
    if (default_extension && *default_extension)
        dialog.setDefaultSuffix(QString::fromUtf8(default_extension));
    // Qt asks before overwriting unless told not to; it stays asked.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    *path = relative_if_inside(dialog.selectedFiles().front());
    return true;
}

}  // namespace

QString qt_filter(const std::vector<std::u16string>& filter) {
    // Matches one parenthesised group at the very end, with the spaces around it; parentheses
    // earlier in the description stay.
    static const QRegularExpression trailing_list(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    QStringList parts;
    // Takes two strings at a time, so a last description without patterns is dropped.
    for (size_t i = 0; i + 1 < filter.size(); i += 2) {
        QString description = from16(filter[i]);
        description.remove(trailing_list);
        QStringList patterns = from16(filter[i + 1]).split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        // "CD images (*.cue)" with "*.cue; *.bin" becomes "CD images (*.cue *.bin)". Passing both
        // arguments in one arg() call keeps a "%2" inside the description from being replaced.
        parts << QStringLiteral("%1 (%2)").arg(description, patterns.join(' '));
    }
    return parts.join(QStringLiteral(";;"));
}

bool open_file_dialog(QWidget* owner, const std::vector<std::u16string>& filter, const char* default_extension,
                      std::string* path, const std::string& initial) {
    return run_file_dialog(owner, false, filter, default_extension, path, initial);
}

bool save_file_dialog(QWidget* owner, const std::vector<std::u16string>& filter, const char* default_extension,
                      std::string* path, const std::string& initial) {
    return run_file_dialog(owner, true, filter, default_extension, path, initial);
}

bool save_file_dialog_a(QWidget* owner, const char* filter, const char* default_extension, std::string* path,
                        const std::string& initial) {
    std::vector<std::u16string> pieces;
    // The filter is a run of zero-terminated strings closed by an empty one: "A\0*.a\0\0" gives
    // two pieces. An empty string in the middle would end the list early, and a null filter gives
    // no pieces.
    for (const char* p = filter; p && *p; p += std::strlen(p) + 1)
        pieces.push_back(utf8_to_utf16(p));
    return save_file_dialog(owner, pieces, default_extension, path, initial);
}

// *out is written only when a folder is accepted, so a cancel leaves the caller's value alone.
bool browse_folder(QWidget* owner, std::string* out, const std::string& initial, const QString& title) {
    QString start = QString::fromStdString(initial.empty() ? std::string(".") : initial);
    start.replace('\\', '/');
    QFileDialog dialog(owner, title, QFileInfo(start).absoluteFilePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    *out = relative_if_inside(dialog.selectedFiles().front());
    return true;
}

void center_window(QWidget* window) {
    QRect area;
    if (QWidget* parent = window->parentWidget())
        area = parent->window()->frameGeometry();
    else if (QScreen* screen = window->screen())
        area = screen->availableGeometry();
    QSize size = window->frameGeometry().size();
    // Half the area less half the window: left 100, width 800 and a window 300 wide give 100 + 400
    // - 150 = 350. Nothing clamps the result to the screen.
    window->move(area.left() + (area.width() >> 1) - (size.width() >> 1),
                 area.top() + (area.height() >> 1) - (size.height() >> 1));
    window->show();
}

// The placeholder must not be null. Its geometry is relative to its own parent, so another parent
// passed here needs the same origin for the list to land in the same place.
QTreeWidget* create_list_view(QWidget* placeholder, const list_column* columns, int column_count, QWidget* parent) {
    if (!parent)
        parent = placeholder->parentWidget();
    auto* view = new QTreeWidget(parent);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setGeometry(placeholder->geometry());
    view->setColumnCount(column_count);
    QStringList titles;
    for (int i = 0; i < column_count; ++i) {
        const char16_t* t = columns[i].title;
        const char16_t* translated = t ? translate_id_text(t) : nullptr;
        // An untranslated title is shown as given, and a null one becomes an empty header.
        titles << QString::fromUtf16(translated ? translated : (t ? t : u""));
    }
    view->setHeaderLabels(titles);
    // A placeholder 420 pixels wide leaves 400, so a fraction of 0.25 makes a column of 100.
    int width = placeholder->width() - 20;
    for (int i = 0; i < column_count; ++i)
        view->setColumnWidth(i, static_cast<int>(width * columns[i].width_fraction));
    placeholder->hide();
    view->show();
    return view;
}

// Only subitem 0 creates a row. For other columns the row must already exist, and parameter is
// ignored.
void list_view_insert_item(QTreeWidget* view, int item, int subitem, const char* text, long long parameter) {
    if (subitem != 0) {
        list_view_set_item(view, item, subitem, text);
        return;
    }
    auto* row = new QTreeWidgetItem;
    row->setText(0, QString::fromUtf8(text ? text : ""));
    // The parameter travels with the row under Qt::UserRole in column 0, so it can be read back
    // from the item.
    row->setData(0, Qt::UserRole, parameter);
    // Out-of-range positions are pulled in: 99 in a list of three rows appends at 3, and -1
    // inserts at the top.
    int at = std::clamp(item, 0, view->topLevelItemCount());
    view->insertTopLevelItem(at, row);
}

// A row number outside the list does nothing, and null text clears the cell.
void list_view_set_item(QTreeWidget* view, int item, int subitem, const char* text) {
    if (QTreeWidgetItem* row = view->topLevelItem(item))
        row->setText(subitem, QString::fromUtf8(text ? text : ""));
}

void list_view_set_item_w(QTreeWidget* view, int item, int subitem, const char16_t* text) {
    if (QTreeWidgetItem* row = view->topLevelItem(item))
        row->setText(subitem, QString::fromUtf16(text ? text : u""));
}

// Deletes the row items, so pointers to them become invalid; the column headers stay.
void list_view_delete_all(QTreeWidget* view) { view->clear(); }
