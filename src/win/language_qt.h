// Translation of '#' texts in widgets and menus, the translated file
// dialogs, and the language chooser.
#pragma once

#include <string>

class QMenu;
class QMenuBar;
class QWidget;

// The window's own title and every child's text ("#ID" with a known id is
// replaced; anything else stays).
void translate_window_texts(QWidget* window);
void translate_window_text(QWidget* widget);
// Item texts, recursing into submenus whether or not an item was replaced.
void translate_menu(QMenu* menu);
void translate_menu(QMenuBar* bar);

// translate_filter, then the plain dialogs of dialogs.h.
bool translated_open_file_dialog(QWidget* owner, const char* filter, const char* default_extension,
                                 std::string* path, const std::string& initial);
bool translated_save_file_dialog(QWidget* owner, const char* filter, const char* default_extension,
                                 std::string* path, const std::string& initial);

// Makes the language current and lays the application out right to left
// while it is a right-to-left one (its name is written in such a script).
void make_language_current(int index);
bool language_is_right_to_left(int index);

// The modal language dialog; true when a language was chosen, which is then
// current.
bool choose_language(QWidget* owner);
