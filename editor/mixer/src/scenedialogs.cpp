// The store and import dialogs (mixer/scenedialogs.h).
#include "mixer/scenedialogs.h"

#include <QApplication>
#include <QChildEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include "mixer/scenememory.h"
#include "parts.h"
#include "toolkit/listbox.h"
#include "toolkit/messagebox.h"

using namespace toolkit;

using namespace mixer::parts;

namespace {

constexpr int kRows = 20;
constexpr int kRowHeight = 16;

// A list of 20 rows of 16 pixels in rect, black text on the picture.
ListBox* makeSlotList(QWidget* owner, const QRect& rect, const char* picture)
{
    auto* list = new ListBox(owner);
    // The dialogs keep a pointer to the list for as long as they live, so closing the list must
    // not delete it.
    list->setAttribute(Qt::WA_DeleteOnClose, false);
    list->setGeometry(rect);
    QPalette p = list->palette();
    p.setBrush(QPalette::All, QPalette::Window, QBrush(QPixmap(image(picture))));
    list->setPalette(p);
    list->menuFont = mixer::sharedLook().font8Regular;
    list->textColor = QColor(Qt::black);
    list->selectedText = QColor(Qt::white);
    // Fully transparent, so the picture behind the list shows through the rows that aren't
    // selected.
    list->itemBackground = QColor(0, 0, 0, 0);
    list->selectedBackground = QColor(40, 40, 40);
    list->textAlignment = 0x81;
    for (int r = 0; r < kRows; ++r) {
        auto* item = new MenuBoxItem;
        // Rows are stacked from the top without gaps: row 2 starts at 32 and the twenty rows take
        // 320 pixels. The text is set in by 4 pixels on either side.
        item->rect = QRect(0, r * kRowHeight, rect.width(), kRowHeight);
        item->textRect = QRect(4, r * kRowHeight, rect.width() - 8, kRowHeight);
        list->addItem(item);
    }
    return list;
}

PushButtonController* button(AbstractControllerWidget* owner, QPoint at, const char* name)
{
    auto* b = new PushButtonController(owner, at, image(name), true);
    owner->addController(b);
    return b;
}

// The focus is in a text field (a name being edited takes Enter and Escape itself).
bool focusInTextField()
{
    return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
}

bool isEnter(const QKeyEvent* e)
{
    // Enter on the number pad carries the keypad modifier, so that one is ignored; with Shift,
    // Ctrl or Alt held the key doesn't count.
    return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier);
}

// The first empty user slot, 1 when every user slot holds a scene.
int proposedSlot(const SceneMemory* scenes)
{
    for (int slot = SceneMemory::kFirstUserSlot; slot <= SceneMemory::kLastUserSlot; ++slot)
        if (scenes->isEmpty(slot)) return slot;
    return SceneMemory::kFirstUserSlot;
}

}  // namespace

// ---- SceneStoreView -------------------------------------------------------------------------------

SceneStoreView::SceneStoreView(QWidget* overlay, SceneMemory* scenes)
    : BaseView(overlay, scenes ? scenes->bank() : nullptr, nullptr), scenes_(scenes)
{
    // Comes before the list and the label are built, as both take their font from the shared look.
    mixer::ensureSharedLook(this);
    width_ = 264;
    height_ = 399;
    setFixedSize(width_, height_);
    setBackground(this, "rho_bak_store.png");
    setFocusPolicy(Qt::ClickFocus);
    list_ = makeSlotList(this, box(11, 52, 199, 370), "rho_bak_textbox.png");
    indicator_ = new ProgressController(this, box(223, 8, 241, 26), image("rho_led_store.png"), true);
    addController(indicator_);
    connect(indicator_, &ProgressController::progressCompleted, this, &SceneStoreView::slotProgressCompleted);
    name_ = new LabelController(this, box(70, 35, 229, 47));
    name_->setFont(mixer::sharedLook().font8Regular);
    name_->textColor = QColor(Qt::black);
    name_->background = QColor(232, 232, 232);
    name_->editable = true;
    name_->maxLength = 16;
    addController(name_);
    ok_ = button(this, QPoint(210, 196), "rho_nsw_ok.png");
    cancel_ = button(this, QPoint(210, 216), "rho_nsw_cancel.png");
    close_ = button(this, QPoint(10, 9), "rho_nsw_close.png");
    connect(ok_, &PushButtonController::clicked, this, &SceneStoreView::slotOkButtonClicked);
    connect(cancel_, &PushButtonController::clicked, this, &SceneStoreView::slotCloseButtonClicked);
    connect(close_, &PushButtonController::clicked, this, &SceneStoreView::slotCloseButtonClicked);

    // The rows and the proposed name. A current scene outside the user slots (0 "Initial Data")
    // selects the first empty user slot, so OK never stores into slot 0.
    if (!scenes_) return;
    // Row r stands for slot r + 1 throughout both dialogs, because slot 0 has no row.
    for (int r = 0; r < kRows; ++r) list_->setItemText(r, scenes_->sceneName(r + 1));
    // With scene 0 current and slots 1 and 2 filled, slot 3 is proposed: row 2 is selected and the
    // name is that slot's label. A current user slot is selected itself, with its scene's name, or
    // its label if it is empty.
    const int current = scenes_->currentScene;
    const bool userSlot = current >= SceneMemory::kFirstUserSlot && current <= SceneMemory::kLastUserSlot;
    const int slot = userSlot ? current : proposedSlot(scenes_);
    list_->setCurrentIndex(slot - 1);
    if (!userSlot) name_->setText(SceneMemory::sceneLabel(slot));
    else if (scenes_->isEmpty(current)) name_->setText(SceneMemory::sceneLabel(current));
    else name_->setText(scenes_->sceneName(current));
}

SceneStoreView::~SceneStoreView() = default;

// The flag limits this to the first showing; a later show event would otherwise restart the
// editing of the name. The list gets the focus before the editing begins.
void SceneStoreView::showEvent(QShowEvent* event)
{
    BaseView::showEvent(event);
    if (opened_) return;
    opened_ = true;
    list_->show();
    list_->setFocus(Qt::OtherFocusReason);
    (void)name_->beginEdit();  // the whole text selected
}

// A click on the dialog's background gives the dialog the focus; handing it on to the list keeps
// the keyboard working on the rows.
void SceneStoreView::focusInEvent(QFocusEvent* event)
{
    BaseView::focusInEvent(event);
    list_->setFocus(Qt::OtherFocusReason);
}

// Qt sends this event while the child may still be under construction, when a cast to QLineEdit
// could fail. So every widget child gets the filter, and eventFilter() finds out which one is a
// text field.
void SceneStoreView::childEvent(QChildEvent* event)
{
    BaseView::childEvent(event);
    // The name field's editor: Enter in it ends the editing and goes no further.
    if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
}

bool SceneStoreView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && isEnter(static_cast<QKeyEvent*>(event))) {
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
            // The signal is emitted by hand because the key is swallowed here. If it were passed
            // on, Enter could travel up to keyPressEvent() and press OK as well.
            emit edit->editingFinished();
            return true;
        }
    }
    return BaseView::eventFilter(watched, event);
}

// Enter and Escape call the same slots as the buttons, so the checks against an edit in progress
// have to sit in those slots.
void SceneStoreView::keyPressEvent(QKeyEvent* event)
{
    if (isEnter(event)) {
        slotOkButtonClicked();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        slotCloseButtonClicked();
        return;
    }
    BaseView::keyPressEvent(event);
}

// Only starts the indicator; the store happens in slotProgressCompleted(). An OK during a name
// edit is ignored, and started_ keeps a second OK from starting the indicator again. It is never
// reset, since the dialog closes when the indicator is done.
void SceneStoreView::slotOkButtonClicked()
{
    if (focusInTextField() || started_) return;
    started_ = true;
    indicator_->start(kFrameMs);  // nine frames: the store follows 450 ms after OK
}

// The row and the name are read now, not when OK was pressed, so a change made while the indicator
// runs still counts. An index of -1 gives slot 0, which the range check refuses. The store command
// is sent only after a successful store, but the completion signal and the closing follow either
// way.
void SceneStoreView::slotProgressCompleted()
{
    const int slot = list_->currentIndex() + 1;
    if (scenes_ && slot >= SceneMemory::kFirstUserSlot && scenes_->storeScene(slot, name_->text())) emit sendStoreSceneCommand();
    emit sceneStoreCompleted();
    closeOverlay();
}

// Serves Cancel, the close button and Escape; none of them closes the dialog while a name is being
// edited.
void SceneStoreView::slotCloseButtonClicked()
{
    if (focusInTextField()) return;
    closeOverlay();
}

// The dialog sits inside an overlay, so it is the overlay that has to go; without a parent the
// dialog closes itself.
void SceneStoreView::closeOverlay()
{
    if (QWidget* overlay = parentWidget()) overlay->close();
    else close();
}

// ---- ImportSceneView ------------------------------------------------------------------------------

ImportSceneView::ImportSceneView(QWidget* overlay, SceneMemory* scenes)
    : BaseView(overlay, scenes ? scenes->bank() : nullptr, nullptr), scenes_(scenes)
{
    mixer::ensureSharedLook(this);
    width_ = 497;
    height_ = 399;
    setFixedSize(width_, height_);
    setBackground(this, "rho_bak_importscene.png");
    setFocusPolicy(Qt::ClickFocus);
    source_ = makeSlotList(this, box(11, 52, 199, 370), "rho_bak2_textbox.png");
    destination_ = makeSlotList(this, box(244, 52, 432, 370), "rho_bak2_textbox.png");
    connect(source_, &MenuBox::highlighted, this, &ImportSceneView::slotImportSourceHighlighted);
    file_ = button(this, QPoint(157, 38), "rho_nsw_folder.png");
    ok_ = button(this, QPoint(443, 196), "rho_nsw_ok.png");
    cancel_ = button(this, QPoint(443, 216), "rho_nsw_cancel.png");
    close_ = button(this, QPoint(11, 10), "rho_nsw_close.png");
    // Nothing can be imported until a file has been read and the selected source row holds a
    // scene.
    enableOk(false);
    connect(file_, &PushButtonController::clicked, this, &ImportSceneView::slotFileButtonClicked);
    connect(ok_, &PushButtonController::clicked, this, &ImportSceneView::slotOkButtonClicked);
    connect(cancel_, &PushButtonController::clicked, this, &ImportSceneView::slotCloseButtonClicked);
    connect(close_, &PushButtonController::clicked, this, &ImportSceneView::slotCloseButtonClicked);
    if (!scenes_) return;
    // The import list belongs to the scene memory and outlives the dialog, so scenes from an
    // earlier import are cleared to match the "---" rows.
    scenes_->clearAll(SceneMemory::ImportList);
    for (int r = 0; r < kRows; ++r) {
        source_->setItemText(r, QStringLiteral("---"));
        destination_->setItemText(r, scenes_->sceneName(r + 1));
    }
    source_->setCurrentIndex(0);
    const int current = scenes_->currentScene;
    // Proposes the current scene's own slot, so scene 7 selects row 6; a current scene outside the
    // user slots selects the first row.
    destination_->setCurrentIndex(current >= SceneMemory::kFirstUserSlot && current <= SceneMemory::kLastUserSlot ? current - 1 : 0);
}

ImportSceneView::~ImportSceneView() = default;

void ImportSceneView::showEvent(QShowEvent* event)
{
    BaseView::showEvent(event);
    if (opened_) return;
    opened_ = true;
    source_->setFocus(Qt::OtherFocusReason);
}

// The keypad modifier is masked out so that the arrows on the number pad work too. Left and Right
// move the focus between the two lists, and Ctrl+R opens a file.
void ImportSceneView::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers m = event->modifiers() & ~Qt::KeypadModifier;
    if (isEnter(event)) slotOkButtonClicked();
    else if (event->key() == Qt::Key_Escape && m == Qt::NoModifier) slotCloseButtonClicked();
    else if (event->key() == Qt::Key_Left && m == Qt::NoModifier) slotLeftKeyPressed();
    else if (event->key() == Qt::Key_Right && m == Qt::NoModifier) slotRightKeyPressed();
    else if (event->key() == Qt::Key_R && m == Qt::ControlModifier) slotFileButtonClicked();
    else BaseView::keyPressEvent(event);
}

void ImportSceneView::enableOk(bool enabled)
{
    ok_->setEnabled(enabled);
    ok_->update();
}

// Loading a file changes the scenes under a selection that may stay where it was, so OK is worked
// out again here instead of waiting for a new highlight.
void ImportSceneView::refreshSourceRows()
{
    if (!scenes_) return;
    for (int r = 0; r < kRows; ++r) source_->setItemText(r, scenes_->importSceneName(r + 1));
    source_->update();
    const int row = source_->currentIndex();
    enableOk(row >= 0 && !scenes_->isEmpty(row + 1, SceneMemory::ImportList));
}

// The result of the load isn't used: a damaged file may still have delivered some scenes, and a
// cancelled dialog leaves the import list as it was. Refreshing the rows suits both cases.
void ImportSceneView::slotFileButtonClicked()
{
    if (!scenes_) return;
    // Held weakly, because the widget may be destroyed while the file dialog runs its own event
    // loop.
    QPointer<QWidget> focused = QApplication::focusWidget();
    const QPointer<ImportSceneView> alive(this);
    (void)scenes_->openSceneFile(this, true);
    if (!alive) return;  // the overlay went while the file dialog or its message was open
    refreshSourceRows();
    if (focused) focused->setFocus(Qt::OtherFocusReason);
}

// Keeps OK in step with the selection: an empty source slot disables it. Rows outside the list are
// ignored.
void ImportSceneView::slotImportSourceHighlighted(int row)
{
    if (!scenes_ || row < 0 || row >= kRows) return;
    enableOk(!scenes_->isEmpty(row + 1, SceneMemory::ImportList));
}

void ImportSceneView::slotLeftKeyPressed()
{
    source_->setFocus(Qt::OtherFocusReason);
}

void ImportSceneView::slotRightKeyPressed()
{
    destination_->setFocus(Qt::OtherFocusReason);
}

// Enter calls this slot without going through the button, so the button's enabled state is checked
// here. busy_ blocks a second OK while the question is open; it is cleared only when the answer
// isn't Yes, because otherwise the dialog closes.
void ImportSceneView::slotOkButtonClicked()
{
    if (!scenes_ || !ok_->isEnabled() || busy_) return;
    busy_ = true;
    const int source = source_->currentIndex() + 1;
    const int destination = destination_->currentIndex() + 1;
    // Asks only when the import would go into the current scene's slot while its parameters have
    // unsaved changes; any other destination is used without a question. No is the default answer.
    if (destination == scenes_->currentScene && scenes_->isParameterModified()) {
        const QPointer<ImportSceneView> alive(this);
        const QMessageBox::StandardButton answer = MyMessageBox::question(this, QStringLiteral("Parameter is modified.\nOK?"),
                                                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (!alive) return;  // the overlay went while the question was open: nothing is imported
        if (answer != QMessageBox::Yes) {
            busy_ = false;
            return;
        }
    }
    // The store command goes out only if the import succeeded, whereas the completion signal and
    // the closing follow in both cases.
    if (scenes_->importScene(source, destination)) emit sendStoreSceneCommand();
    emit sceneStoreCompleted();
    closeOverlay();
}

void ImportSceneView::slotCloseButtonClicked()
{
    closeOverlay();
}

void ImportSceneView::closeOverlay()
{
    if (QWidget* overlay = parentWidget()) overlay->close();
    else close();
}
