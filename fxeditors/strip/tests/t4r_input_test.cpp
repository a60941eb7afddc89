// The T4R input side on a real widget: the cursors, the event's answers, and the inline text
// field of a text-edit control (at most 6 characters; Enter takes a changed text over, Escape
// drops it, an unchanged text takes nothing).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMetaMethod>
#include <QTest>
#include <QWidget>

#include <memory>

#include "fxstrip/t4r_input.h"
#include "fxstrip/t4r_wrapper.h"
#include "jframework/gui_editor.h"
#include "qtwin/testing.h"

namespace fxstrip {
namespace {

using jframework_fx::JPane;

// One widget serves all the rows, so each row starts from the cursor the row before left behind.
// The codes 1 and 0 both give the arrow and 203 the pointing hand.
TEST(T4REvent, CursorsAndTheEventsAnswers)
{
    QWidget window;
    QWidget widget(&window);
    struct Case {
        std::function<void(JT4REventImp&)> call;
        Qt::CursorShape shape;
        // False only in the last row, where showCursor() takes the widget's cursor away again. The
        // shape in that row is never compared, as the widget then shows whatever it inherits.
        bool own;  // the widget has a cursor of its own
    };
    const Case cases[] = {
        {[](JT4REventImp& e) { e.setCursor(203); }, Qt::PointingHandCursor, true},
        {[](JT4REventImp& e) { e.setCursor(1); }, Qt::ArrowCursor, true},
        {[](JT4REventImp& e) { e.setCursor(0); }, Qt::ArrowCursor, true},
        {[](JT4REventImp& e) { e.hideCursor(); }, Qt::BlankCursor, true},
        {[](JT4REventImp& e) { e.setDefaultCursor(); }, Qt::ArrowCursor, true},
        {[](JT4REventImp& e) {
             // A cursor is set first so that showCursor() has something to remove.
             e.setCursor(203);
             e.showCursor();
         },
         Qt::ArrowCursor, false},
    };
    for (const Case& c : cases) {
        JT4REventImp event(&widget, nullptr, {3, 4}, jframework_fx::kButtonLeft, jframework_fx::kModifierShift);
        c.call(event);
        // Qt sets WA_SetCursor when a widget gets a cursor and clears it on unsetCursor(), so the
        // attribute tells an arrow that was set from an arrow that is merely inherited.
        EXPECT_EQ(widget.testAttribute(Qt::WA_SetCursor), c.own);
        if (c.own) {
            EXPECT_EQ(widget.cursor().shape(), c.shape);
        }
    }
    JT4REventImp event(&widget, nullptr, {3, 4}, jframework_fx::kButtonLeft, jframework_fx::kModifierShift);
    JPoint p{};
    event.getMousePosition(&p);
    EXPECT_EQ(p, (JPoint{3, 4}));
    EXPECT_EQ(event.getMouseButtons(), jframework_fx::kButtonLeft);
    EXPECT_EQ(event.getModifiers(), jframework_fx::kModifierShift);
    EXPECT_EQ(event.getDoubleClickTime(), 250);
    EXPECT_EQ(event.getTime(), 0u);  // no clock
    EXPECT_EQ(event.getWidget(), &widget);
}

TEST(T4REvent, TheTimeIsTheWidgetsClock)
{
    qtwin::GuiElapsedTimer clock;
    clock.start();
    // The test moves the GUI time itself instead of waiting, so the elapsed time can be compared
    // exactly.
    qtwin::testing::advanceGui(std::chrono::milliseconds(1234));
    JT4REventImp event(nullptr, &clock, {0, 0}, 0, 0);
    EXPECT_EQ(event.getTime(), 1234u);
    event.setCursor(203);  // without a widget: nothing
    JPoint p{};
    // Nothing is expected of p. The call only has to return when the event has no widget to map
    // the position to.
    event.getCurrentMousePosition(&p);
}

// A widget hosting one editor with a text edit at {20, 10, 50, 24} (tag 7000, not a parameter).
class Field : public ::testing::Test, public JT4RHostWidget {
protected:
    // open() runs createPanel(), so both pointers stay null until the editor has been opened.
    class Editor : public JGuiEditor {
    public:
        using JGuiEditor::JGuiEditor;
        void createPanel() override
        {
            // The rectangle is left, top, right, bottom: this control is 30 wide and 14 high.
            edit = new jframework_fx::JTextEdit(this, {20, 10, 50, 24}, 7000);
            addControl(edit);
            other = new jframework_fx::JControl(this, {60, 10, 70, 24}, 7001);
            addControl(other);
        }
        jframework_fx::JTextEdit* edit = nullptr;
        jframework_fx::JControl* other = nullptr;
    };
    class Edits : public jframework_fx::JListener {
    public:
        // Each notification adds one entry, so the size of the list tells whether an entry was
        // taken over, and how often.
        void onValueChanged(int32 tag, float value) override { values.emplace_back(tag, value); }
        std::vector<std::pair<int32, float>> values;
    };

    QWidget* hostWidget() override { return &widget; }
    void setDeviceValue(int32, int32) override {}

    void SetUp() override
    {
        widget.resize(100, 40);
        widget.show();
        // The order matters: the wrapper gets the editor, open() then builds the panel, and only
        // after that does editor->edit exist for the listener to be connected.
        editor = new Editor(&wrapper);
        wrapper.setEditor(editor);
        editor->open({0, 0});
        editor->edit->connect(&edits);
        // The tests need this layer's own class for field(), isOpen() and acceptFocusOut(). The
        // cast gives null if the control was handed some other implementation.
        imp = dynamic_cast<JT4RTextEditImp*>(editor->edit->getTextEditImp());
        ASSERT_NE(imp, nullptr);
    }

    // A double click on the text edit opens the field.
    void openField()
    {
        // The first call presses at 1000 and 1100, the next at 2000 and 2100. The 100 between the
        // two presses is within the double-click time of 250, while the 900 since the previous
        // call is not, so calls never run together.
        now += 1000;  // well past the last press: these two make one double click
        for (uint32 t : {now, now + 100}) {
            JT4REventImp e(&widget, nullptr, {30, 15}, jframework_fx::kButtonLeft, 0);
            jframework_fx::JEvent event(&e);
            (void)editor->onMouseDown(&event, {30, 15}, jframework_fx::kButtonLeft, 0, t);
            (void)editor->onMouseUp(&event, {30, 15}, 0, 0, t + 10);
        }
        ASSERT_TRUE(imp->isOpen());
    }

    QWidget widget;
    // Members are destroyed in reverse order, so the wrapper goes before the widget that
    // hostWidget() hands to it.
    JT4RWrapper wrapper{this};
    Editor* editor = nullptr;
    JT4RTextEditImp* imp = nullptr;
    Edits edits;
    // The press time is kept across openField() calls, because one test may open the field several
    // times.
    uint32 now = 0;
};

TEST_F(Field, OpensFramelessOverTheWidenedRectWithTheValuesText)
{
    imp->setText("ignored");  // the control sets its own value's text on opening
    openField();
    QLineEdit* field = imp->field();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->parentWidget(), &widget);
    EXPECT_FALSE(field->hasFrame());
    EXPECT_EQ(field->maxLength(), 6);
    // The control's rectangle widened by 2 on the left and on the right: 20 - 2 = 18 and 30 + 4 =
    // 34. Top and height stay at 10 and 14.
    EXPECT_EQ(field->geometry(), QRect(18, 10, 34, 14));
    EXPECT_EQ(field->alignment(), Qt::AlignCenter);
    EXPECT_EQ(field->font().pixelSize(), 11);
    EXPECT_EQ(field->cursor().shape(), Qt::IBeamCursor);
    // Everything is selected on opening, so the first key typed replaces the old text.
    EXPECT_EQ(field->selectedText(), field->text());
    // While the field is open its control holds the editor's focus, and that is how a key given to
    // the editor finds its way to it.
    EXPECT_EQ(editor->getFocusPane(), static_cast<JPane*>(editor->edit));
}

// All rows use the same control and field object, so this also checks that each ending leaves them
// ready to be opened again.
TEST_F(Field, EnterTakesAChangedTextEscapeAndAnUnchangedOneNothing)
{
    enum Ending { kEnter, kEscape, kFocusOut };
    struct Case {
        const char* what;
        const char* typed;  // null: nothing typed
        Ending ending;
        bool taken;
    };
    const Case cases[] = {
        {"typed and Enter", "12", kEnter, true},
        {"typed and Escape", "12", kEscape, false},
        {"nothing typed and Enter", nullptr, kEnter, false},
        {"typed, then the editing ends", "0.5", kFocusOut, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries of the rows before must go, or the count at the end of the loop would include
        // them.
        edits.values.clear();
        openField();
        QLineEdit* field = imp->field();
        if (c.typed) {
            field->clear();
            // Real key events mark a QLineEdit as modified, whereas setText() would reset that
            // mark.
            QTest::keyClicks(field, QString::fromLatin1(c.typed));
            EXPECT_TRUE(imp->isModified());
        }
        switch (c.ending) {
        case kEnter:
            // Return goes to the Qt field itself, unlike Escape, which comes in through the
            // editor.
            QTest::keyClick(field, Qt::Key_Return);
            break;
        case kEscape:
            // The widget hands the framework's Escape (key 6) to the focused pane.
            EXPECT_TRUE(editor->onKeyDown(nullptr, 0, 0, jframework_fx::kKeyEscape, 0));
            break;
        case kFocusOut:
            // The slot is called directly, so the test does not depend on window activation to
            // make the field lose the focus.
            imp->acceptFocusOut();
            break;
        }
        EXPECT_FALSE(imp->isOpen());
        // Every ending gives the focus back. A pane left in focus would go on receiving the
        // editor's keys.
        EXPECT_EQ(editor->getFocusPane(), nullptr);
        // A taken entry is announced exactly once, although closing the field may itself bring on
        // a loss of focus.
        ASSERT_EQ(edits.values.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_STREQ(imp->text(), c.typed);
        }
    }
}

TEST_F(Field, AcceptsAtMostSixCharacters)
{
    openField();
    imp->field()->clear();
    QTest::keyClicks(imp->field(), QStringLiteral("123456789"));
    // The keys 7, 8 and 9 come after the limit is reached and are dropped.
    EXPECT_EQ(imp->field()->text(), QStringLiteral("123456"));
    EXPECT_TRUE(imp->close(false));  // the answer, not the argument, decides
    EXPECT_STREQ(imp->text(), "123456");
    // Only the call that really closes the field can report a taken text. A second one answers
    // false whatever its argument.
    EXPECT_FALSE(imp->close(true));  // closed already
}

TEST_F(Field, TheTextBufferAndItsGetter)
{
    std::string longText(300, 'x');
    imp->setText(longText.c_str());
    // One byte more than the count passed to getText(), because the count leaves out the
    // terminator: a count of 3 below gives three characters and then the zero.
    char buffer[301];
    imp->getText(buffer, 300);
    // The object keeps at most 255 characters, so the text of 300 is cut when it is set, not when
    // it is read.
    EXPECT_EQ(std::strlen(buffer), 255u);
    imp->getText(buffer, 3);
    EXPECT_STREQ(buffer, "xxx");
    EXPECT_FALSE(imp->isOpen());
    EXPECT_FALSE(imp->isModified());
    // With the field closed, even Return is left unhandled for others to use.
    EXPECT_FALSE(imp->onKeyDown(nullptr, 'a', 0, jframework_fx::kKeyReturn, 0));
    EXPECT_FALSE(imp->close(true));
}

// The field's meta-object: its cast names, whole names only, and its two slots, of which the
// first ends an open entry as Return does.
TEST_F(Field, TheMetaObjectAnswersItsCastNamesAndSlots)
{
    QObject* object = imp;
    EXPECT_EQ(object->qt_metacast("JT4RTextEditImp"), static_cast<void*>(imp));
    // The base is cast before void*, because a base class part may lie at another address than the
    // whole object.
    EXPECT_EQ(object->qt_metacast("JTextEditImp"), static_cast<void*>(static_cast<JTextEditImp*>(imp)));
    EXPECT_EQ(object->qt_metacast("QObject"), static_cast<void*>(object));
    // Near misses: a version suffix, a beginning only, other letter case, an ending only, nothing
    // at all, and a class it does not derive from.
    for (const char* other : {"JT4RTextEditImp/1.0", "JTextEditImp/1.0", "JT4RTextEdit", "jt4rtexteditimp", "TextEditImp", "", "QWidget"}) {
        EXPECT_EQ(object->qt_metacast(other), nullptr) << other;
    }
    const QMetaObject* meta = object->metaObject();
    // Methods inherited from QObject come first in the index, so the class's own begin at this
    // offset and the count below leaves the inherited ones out.
    const int first = meta->methodOffset();
    ASSERT_EQ(meta->methodCount() - first, 2);
    EXPECT_EQ(meta->method(first).name(), QByteArrayLiteral("acceptEnterKey"));
    EXPECT_EQ(meta->method(first + 1).name(), QByteArrayLiteral("acceptFocusOut"));
    EXPECT_EQ(meta->method(first).methodType(), QMetaMethod::Slot);
    EXPECT_EQ(meta->method(first + 1).methodType(), QMetaMethod::Slot);

    openField();
    imp->field()->clear();
    QTest::keyClicks(imp->field(), QStringLiteral("7"));
    // Slot 0 of the array is the place for a return value. These slots have neither a result nor
    // arguments, so one null is enough.
    void* none[] = {nullptr};
    (void)object->qt_metacall(QMetaObject::InvokeMetaMethod, first, none);  // method 0
    EXPECT_FALSE(imp->isOpen());
    ASSERT_EQ(edits.values.size(), 1u);
}

TEST(T4RTextField, AnEventOfAnotherLayerOpensNoField)
{
    JT4RTextEditImp imp;
    // An owner is set so that its absence cannot be the reason for the refusals below.
    jframework_fx::JTextEdit owner(nullptr, {0, 0, 10, 10}, 1);
    imp.setOwner(&owner);
    jframework_fx::JEvent none(nullptr);
    // The JEvent wraps no event object of this layer, so there is no widget to put the field on. A
    // null event gets the same answer, and no QLineEdit is made in either case.
    EXPECT_FALSE(imp.open(&none, {0, 0}, 0, 0, 0));
    EXPECT_FALSE(imp.open(nullptr, {0, 0}, 0, 0, 0));
    EXPECT_EQ(imp.field(), nullptr);
}

TEST(T4RMatrixMenu, KeepsItsItemsAndShowsNothing)
{
    JT4RMatrixMenuImp menu;
    EXPECT_TRUE(menu.addItem("One"));
    EXPECT_TRUE(menu.addItem("Two"));
    EXPECT_EQ(menu.getItemCount(), 2);
    // popup() answers false and the selection stays at -1, so a caller sees the same as when
    // nothing was chosen.
    EXPECT_FALSE(menu.popup(nullptr, {0, 0}, 0, 0, 0));
    EXPECT_EQ(menu.getSelection(), -1);
    EXPECT_TRUE(menu.removeAllItems());
    EXPECT_EQ(menu.getItemCount(), 0);
}

}  // namespace
}  // namespace fxstrip
