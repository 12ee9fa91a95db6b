// The Japanese menus under a real X server: every character of every item
// comes out as a glyph of some installed font, none as the missing-glyph
// box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGlyphRun>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRawFont>
#include <QTextLayout>
#include <cstdlib>
#include <string>

#include "src/win/fake_machine.h"
#include "src/win/language.h"
#include "src/win/language_qt.h"
#include "src/win/main_window.h"

namespace {

// The characters of text that the font (with Qt's fallbacks) has no glyph
// for, as laid out for drawing.
int missing_glyphs(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            missing += glyph == 0;
    return missing;
}

QString shown_text(const QAction* action) {
    QString text = action->text();
    text.remove('&');
    return text;
}

}  // namespace

TEST(language_fonts, japanese_menus_have_every_glyph) {
    fake_machine::install();
    clear_languages();
    load_builtin_languages();
    set_fallback_language(find_language(u"English"));
    int japanese = find_language(u"日本語");
    ASSERT_GE(japanese, 0);
    make_language_current(japanese);
    ASSERT_TRUE(create_main_window());
    QMainWindow* w = get_main_window();
    w->resize(640, 480);
    w->show();

    QList<QAction*> top = w->menuBar()->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), QString::fromUtf16(u"ファイル(&F)"));
    QMenu* file = top[0]->menu();
    ASSERT_NE(file, nullptr);

    // The check itself sees a box: no font has a private-use character.
    EXPECT_GT(missing_glyphs(QString(QChar(0xe000)), file->font()), 0);

    for (QAction* action : top) {
        EXPECT_EQ(missing_glyphs(shown_text(action), w->menuBar()->font()), 0) << shown_text(action).toStdString();
        for (QAction* item : action->menu()->actions()) {
            if (!item->isSeparator()) {
                EXPECT_EQ(missing_glyphs(shown_text(item), file->font()), 0) << shown_text(item).toStdString();
            }
        }
    }

    // A picture of the open menu, for a person to look at.
    file->popup(w->mapToGlobal(QPoint(0, w->menuBar()->height())));
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const char* tmp = std::getenv("QEL_TEST_TMP");
    file->grab().save(QString::fromStdString(std::string(tmp ? tmp : "/tmp") + "/japanese_menu.png"));
    file->close();

    destroy_main_window();
    QApplication::processEvents();
    make_language_current(0);
    clear_languages();
}
