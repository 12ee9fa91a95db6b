// Host dialog helpers: file and folder dialogs, centring, and report-style
// list views. Filters are lists of (description, patterns) strings, the
// patterns separated by ';' ("*.cue;*.bin"), as translate_filter gives them.
#pragma once

#include <string>
#include <vector>

class QString;
class QTreeWidget;
class QWidget;

// The Qt form of a filter: "description (*.a *.b);;...". A description that
// already ends in a parenthesised list loses it, so the patterns show once.
QString qt_filter(const std::vector<std::u16string>& filter);

// Modal file dialogs. path: in, the proposed file (its folder is where the
// dialog starts, else the folder of initial); out, the chosen file, made
// relative to the current directory when it lies inside it. The default
// extension is added to a name typed without one. The save dialog asks
// before it overwrites an existing file.
bool open_file_dialog(QWidget* owner, const std::vector<std::u16string>& filter, const char* default_extension,
                      std::string* path, const std::string& initial);
bool save_file_dialog(QWidget* owner, const std::vector<std::u16string>& filter, const char* default_extension,
                      std::string* path, const std::string& initial);
// The same for a plain 8-bit filter list (translate_filter's input form,
// without '#' translation).
bool save_file_dialog_a(QWidget* owner, const char* filter, const char* default_extension, std::string* path,
                        const std::string& initial);
// A folder chooser starting at initial (the current directory when empty).
bool browse_folder(QWidget* owner, std::string* out, const std::string& initial, const QString& title);

// Centres the window over its parent (the screen without one) and shows it.
void center_window(QWidget* window);

struct list_column {
    const char16_t* title;
    float width_fraction;  // of the view's width less 20 pixels
};
// A report-style list (one row per item, one column per entry) in the place
// of placeholder, which it hides; parent null means the placeholder's parent.
QTreeWidget* create_list_view(QWidget* placeholder, const list_column* columns, int column_count,
                              QWidget* parent = nullptr);
// Item text: subitem 0 adds (insert) or names the row, others its columns.
void list_view_insert_item(QTreeWidget* view, int item, int subitem, const char* text, long long parameter);
void list_view_set_item(QTreeWidget* view, int item, int subitem, const char* text);
void list_view_set_item_w(QTreeWidget* view, int item, int subitem, const char16_t* text);
void list_view_delete_all(QTreeWidget* view);
