/*
 * Checks the Qt side of the dialog helpers: filter strings, file dialogs, list views and the
 * translation of texts. The file dialogs block their caller, so each test first queues a
 * zero-delay timer that runs inside the dialog's own event loop and accepts or rejects it. The
 * list and menu tests need loaded language tables, which their fixture sets up and clears again.
 */
#include "src/win/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "src/win/language.h"
#include "src/win/language_qt.h"

namespace {

// Only the fallback language is set, so the translated texts expected below come from the built-in
// table at index 0.
class translated_widgets : public ::testing::Test {
protected:
    void SetUp() override {
        clear_languages();
        load_builtin_languages();
        set_fallback_language(0);
    }
    void TearDown() override { clear_languages(); }
};

}  // namespace

TEST(dialog_filters, qt_form) {
    EXPECT_EQ(qt_filter({u"Log", u"*.log"}), "Log (*.log)");
    // The description already ends in a mask, which is replaced by Qt's space-separated form and
    // not shown twice.
    EXPECT_EQ(qt_filter({u"CUE sheets (*.cue,*.bin)", u"*.cue;*.bin", u"All", u"*.*"}),
              "CUE sheets (*.cue *.bin);;All (*.*)");
    EXPECT_EQ(qt_filter({u"Lonely description"}), "");  // no pattern: no entry
}

TEST(dialog_files, a_chosen_file_inside_the_current_directory_comes_back_relative) {
    // Static, so the lambda can use it without a capture.
    static QString target = QDir::current().absoluteFilePath("dialog_test_file.qst");
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(target);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    std::string path;
    ASSERT_TRUE(save_file_dialog(nullptr, {u"States", u"*.qst"}, "qst", &path, ""));
    EXPECT_EQ(path, "dialog_test_file.qst");
}

TEST(dialog_files, cancelling_keeps_the_proposed_name) {
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    std::string path = "/tmp/some/where/game.qst";
    EXPECT_FALSE(open_file_dialog(nullptr, {u"States", u"*.qst"}, "qst", &path, ""));
    // Even on cancel the path is rewritten: the directory is dropped and the file name stays.
    EXPECT_EQ(path, "game.qst");
}

TEST_F(translated_widgets, list_view_columns_window_texts_and_menus) {
    QWidget parent;
    QWidget placeholder(&parent);
    placeholder.setGeometry(0, 0, 220, 100);
    // Three kinds of header: a known id is translated, plain text stays, and an unknown id stays
    // with its # sign.
    const list_column columns[] = {{u"#MONSTRING_ADDRESS", 0.5f}, {u"Plain", 0.25f}, {u"#NOT_AN_ID", 0.25f}};
    QTreeWidget* view = create_list_view(&placeholder, columns, 3);
    ASSERT_EQ(view->columnCount(), 3);
    EXPECT_EQ(view->headerItem()->text(0), "Address");
    EXPECT_EQ(view->headerItem()->text(1), "Plain");
    EXPECT_EQ(view->headerItem()->text(2), "#NOT_AN_ID");
    // Half of the 220 pixels would be 110; the expected 100 shows that the fractions are not taken
    // from the full width.
    EXPECT_EQ(view->columnWidth(0), 100);
    list_view_insert_item(view, 0, 0, "first", 7);
    list_view_insert_item(view, 0, 1, "column", 0);
    list_view_set_item_w(view, 0, 2, u"wide");
    EXPECT_EQ(view->topLevelItem(0)->text(1), "column");
    // The last argument of the insert, 7, is kept as user data on column 0.
    EXPECT_EQ(view->topLevelItem(0)->data(0, Qt::UserRole).toLongLong(), 7);
    list_view_delete_all(view);
    EXPECT_EQ(view->topLevelItemCount(), 0);

    QDialog dialog;
    dialog.setWindowTitle("#CONFIG_TITLE");
    auto* label = new QLabel("#GENERIC_ERROR", &dialog);
    auto* button = new QPushButton("no id", &dialog);
    translate_window_texts(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Configuration");
    EXPECT_EQ(label->text(), "Error");
    EXPECT_EQ(button->text(), "no id");

    QMenu menu("#MAINMENU_FILE");
    QMenu* sub = menu.addMenu("not an id");
    sub->addAction("#FILEMENU_EXIT");
    translate_menu(&menu);
    EXPECT_EQ(menu.title(), "&File");
    EXPECT_EQ(sub->title(), "not an id");
    EXPECT_EQ(sub->actions()[0]->text(), "E&xit");  // reached through an untranslated item
}
