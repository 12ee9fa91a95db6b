/*
 * Replaces "#ID" texts in widgets, menus and file filters by their translations, and lets the user
 * pick the current language. Widget and menu texts go through translated(), which hands back
 * anything it can't look up unchanged. A replaced text no longer carries its id, so the wanted
 * language must be current before a window or menu is translated.
 */
#include "src/win/language_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include "src/win/dialogs.h"
#include "src/win/language.h"

namespace {

// The translation of a "#ID" text, or the text itself.
QString translated(const QString& text) {
    if (!text.startsWith('#'))
        return text;
    // translate_id_text takes a view, so the characters need a named string that lives through the
    // call.
    std::u16string id = text.toStdU16String();
    if (const char16_t* t = translate_id_text(id))
        return QString::fromUtf16(t);
    return text;
}

// Works in mutual recursion with translate_menu, to any depth of submenus. A submenu's title is
// the text of its own action, so the second translation normally finds no '#' left and changes
// nothing.
void translate_actions(const QList<QAction*>& actions) {
    for (QAction* action : actions) {
        action->setText(translated(action->text()));
        if (QMenu* sub = action->menu())
            translate_menu(sub);
    }
}

}  // namespace

void translate_window_text(QWidget* widget) {
    if (widget->isWindow())
        widget->setWindowTitle(translated(widget->windowTitle()));
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(translated(label->text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(translated(button->text()));
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(translated(group->title()));
}

void translate_window_texts(QWidget* window) {
    translate_window_text(window);
    // findChildren searches recursively, so widgets nested in group boxes and other containers are
    // reached too.
    for (QWidget* child : window->findChildren<QWidget*>())
        translate_window_text(child);
}

void translate_menu(QMenu* menu) {
    menu->setTitle(translated(menu->title()));
    translate_actions(menu->actions());
}

void translate_menu(QMenuBar* bar) { translate_actions(bar->actions()); }

bool translated_open_file_dialog(QWidget* owner, const char* filter, const char* default_extension,
                                 std::string* path, const std::string& initial) {
    return open_file_dialog(owner, translate_filter(filter), default_extension, path, initial);
}

bool translated_save_file_dialog(QWidget* owner, const char* filter, const char* default_extension,
                                 std::string* path, const std::string& initial) {
    return save_file_dialog(owner, translate_filter(filter), default_extension, path, initial);
}

bool language_is_right_to_left(int index) {
    const char16_t* name = language_name(index);
    // The direction is read from the script of the language's own name; an index without a name
    // counts as left to right.
    return name && QString::fromUtf16(name).isRightToLeft();
}

void make_language_current(int index) {
    set_current_language(index);
    // Without an application object the language still changes and only the layout step is left
    // out.
    if (qApp)
        qApp->setLayoutDirection(language_is_right_to_left(index) ? Qt::RightToLeft : Qt::LeftToRight);
}

bool choose_language(QWidget* owner) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("language_dialog"));
    dialog.setWindowTitle(QStringLiteral("Language"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QComboBox(&dialog);
    list->setObjectName(QStringLiteral("language_list"));
    // Each item carries its registry index as data, because sorting changes the rows: a language
    // registered at 5 may end up in row 2, and its data still says 5.
    for (int i = 0; i < language_count(); ++i)
        if (const char16_t* name = language_name(i))
            list->addItem(QString::fromUtf16(name), i);
    list->model()->sort(0);
    // The current language is found by name, as its row is unknown after the sort. When it isn't
    // in the list, findText gives -1 and nothing is selected.
    if (const char16_t* current = language_name(get_current_language()))
        list->setCurrentIndex(list->findText(QString::fromUtf16(current)));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(list);
    layout->addWidget(buttons);
    dialog.adjustSize();
    dialog.setModal(true);
    center_window(&dialog);
    // OK with nothing selected counts as a cancel, so the current language stays.
    if (dialog.exec() != QDialog::Accepted || list->currentIndex() < 0)
        return false;
    int chosen = list->currentData().toInt();
    if (chosen < 0)
        return false;
    make_language_current(chosen);
    return true;
}
