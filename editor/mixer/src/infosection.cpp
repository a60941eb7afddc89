// The info bar with the scene functions and the dimming overlay of its dialogs
// (mixer/infosection.h).
#include "mixer/infosection.h"

#include <QCloseEvent>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QShortcut>

#include "mixer/scenedialogs.h"
#include "mixer/scenememory.h"
#include "parts.h"
#include "toolkit/combobox.h"
#include "toolkit/menustyle.h"
#include "toolkit/messagebox.h"
#include "toolkit/utilities.h"
#include "zuplugin/interfaces.h"

using namespace toolkit;

using namespace mixer::parts;

// ---- TransparentView ------------------------------------------------------------------------------

TransparentView::TransparentView(QWidget* parent, const QRect& hole, const QColor& holeColour, IZuMainWindow* mainWindow)
    : QWidget(parent), hole_(hole), holeColour_(holeColour), mainWindow_(mainWindow)
{
    // Closing the overlay deletes it, and the dialog inside goes with it as its child. The blind
    // is raised here and lowered in the destructor, so the two calls stay paired however the
    // overlay ends.
    setAttribute(Qt::WA_DeleteOnClose);
    if (mainWindow_) mainWindow_->showBlind(true);
}

TransparentView::~TransparentView()
{
    if (mainWindow_) mainWindow_->showBlind(false);
}

// Works in overlay coordinates, with the whole overlay as the area when there is no hole. A hole
// starting at 69 and 900 wide puts a child 300 wide at 69 + 450 - 150 = 369. The child needs its
// final size before the call, since it is not centred again later.
void TransparentView::centreChild(QWidget* child)
{
    if (!child) return;
    const QRect area = hole_.isEmpty() ? rect() : hole_;
    child->move(area.left() + area.width() / 2 - child->width() / 2, area.top() + area.height() / 2 - child->height() / 2);
}

void TransparentView::closeEvent(QCloseEvent* event)
{
    // Modal children are dealt with while the overlay still exists; once the close is accepted, Qt
    // deletes it.
    closeModalChildren(this);
    QWidget::closeEvent(event);
}

void TransparentView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), dim_);
    // Painted over the dimming, so a translucent hole colour blends with the dimmed picture
    // beneath it.
    if (!hole_.isEmpty()) p.fillRect(hole_, holeColour_);
}

// ---- InfoSectionView ------------------------------------------------------------------------------

InfoSectionView::InfoSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow, SceneMemory* scenes)
    : BaseView(parent, bank, mainWindow), scenes_(scenes)
{
    // Has to come before the sharedLook() colours and fonts are read below.
    mixer::ensureSharedLook(this);
    width_ = 970;
    height_ = 26;
    setFixedSize(width_, height_);
    QPalette palette = this->palette();
    palette.setColor(QPalette::All, backgroundRole(), mixer::sharedLook().mixerDarkColor);
    setPalette(palette);
    setAutoFillBackground(true);

    fileButton_ = new PushButtonController(this, QPoint(71, 6), image("rho_nsw_file.png"));
    addController(fileButton_);
    frame_ = picture(this, QPoint(85, 5), "rho_box_top.png");
    number_ = new LabelController(this, box(90, 6, 110, 18));
    number_->setFont(mixer::sharedLook().font8Expanded);
    number_->textColor = QColor(Qt::black);
    number_->alignment = 0x84;
    addController(number_);
    const QRect listRect = box(114, 6, 293, 18);
    const QImage pulldown = loadSkin(image("rho_nsw_top_pulldown.png"));
    // The pull-down picture holds the enabled and the disabled look side by side.
    list_ = new ComboBoxController(this, listRect, QPoint(listRect.width() - pulldown.width() / 2, 0), image("rho_nsw_top_pulldown.png"),
                                   16, 0, true);
    list_->setFaceImage(loadSkin(image("rho_bak_textbox.png")));
    list_->font = mixer::sharedLook().font8Regular;
    list_->faceText = QColor(Qt::black);
    list_->inactiveFaceText = QColor(96, 96, 96);
    list_->faceBackground = QColor(232, 232, 232);
    list_->itemBackground = QColor(232, 232, 232);
    list_->itemTextColor = QColor(Qt::black);
    list_->selectedBackground = QColor(40, 40, 40);
    list_->selectedText = QColor(Qt::white);
    list_->popupBackgroundColor = QColor(232, 232, 232);
    list_->maxTextLength = 16;
    list_->trackWidestText = false;
    addController(list_);
    // Row and slot number must stay equal: the selection handler takes the row as the slot, and
    // showScene sets the row from the slot. Without a scene memory the rows show dashes.
    for (int slot = 0; slot <= SceneMemory::kLastUserSlot; ++slot)
        list_->addItem(scenes_ ? scenes_->sceneName(slot) : QStringLiteral("---"));
    connect(list_, &ComboBoxController::selected, this, &InfoSectionView::slotSceneListSelected);
    connect(list_, &ComboBoxController::editTextChanged, this, &InfoSectionView::slotSceneNameEditTextChanged);
    storeButton_ = new PushButtonController(this, QPoint(301, 7), image("rho_nsw_store.png"));
    addController(storeButton_);
    connect(fileButton_, &PushButtonController::clicked, this, &InfoSectionView::slotMenuButtonClicked);
    connect(storeButton_, &PushButtonController::clicked, this, &InfoSectionView::slotSceneStoreButtonClicked);

    struct Key {
        QKeyCombination key;
        void (InfoSectionView::*slot)();
    };
    const Key keys[] = {
        {Qt::CTRL | Qt::Key_O, &InfoSectionView::slotFileOpen},      {Qt::CTRL | Qt::Key_S, &InfoSectionView::slotFileSave},
        {Qt::CTRL | Qt::Key_I, &InfoSectionView::slotImportScene},   {Qt::CTRL | Qt::Key_T, &InfoSectionView::slotSceneStoreButtonClicked},
        {Qt::CTRL | Qt::Key_L, &InfoSectionView::slotSceneListOpen}, {Qt::ALT | Qt::Key_F, &InfoSectionView::slotMenuButtonClicked}};
    for (const Key& k : keys) {
        auto* shortcut = new QShortcut(QKeySequence(k.key), this);
        // With window context the keys work wherever the focus is in this window, not just inside
        // the bar.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, k.slot);
    }

    // Single shot, so each lock ends by itself after kBusyLockMs even if nothing else releases it.
    busy_.setSingleShot(true);
    busy_.setInterval(kBusyLockMs);
    connect(&busy_, &qtwin::GuiTimer::timeout, this, &InfoSectionView::finishStore);
    if (scenes_) connect(scenes_, &SceneMemory::recallDropped, this, &InfoSectionView::slotRecallDropped);
    slotUpdateSceneList();
}

InfoSectionView::~InfoSectionView()
{
    // The timer is stopped so that finishStore cannot run on a half-destroyed bar. The overlays
    // normally belong to the parent widget and would outlive the bar unless closed here.
    busy_.stop();
    closeDialogs();
}

bool InfoSectionView::isLocked() const
{
    // The list's enabled state is itself the lock flag; slotSendStoreSceneCommand clears it and
    // finishStore sets it again.
    return !list_->isEnabled();
}

// Every slot in the shortcut table asks this first, because a key press can arrive while a dialog
// blocks the window or a scene command holds the lock.
bool InfoSectionView::actionsAllowed() const
{
    if (mainWindow_ && mainWindow_->isBlocked()) return false;
    return scenes_ && list_->isEnabled();
}

QMenu* InfoSectionView::buildFileMenu()
{
    auto* menu = new QMenu(this);
    auto* style = new CMenuStyle;
    // setStyle does not take ownership, so the menu is made the style's parent and frees it.
    style->setParent(menu);
    menu->setStyle(style);
    menu->setFont(mixer::sharedLook().font8Regular);
    menu->addAction(QStringLiteral("&Open"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    menu->addAction(QStringLiteral("&Save"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // Separators count as actions, which gives Open 0, Save 1, Import Scene 3 and Initialize All
    // Scenes 5. slotMenuButtonClicked switches on these positions, so adding or moving an entry
    // means changing its cases.
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Import Scene"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Initialize &All Scenes"));
    return menu;
}

void InfoSectionView::slotMenuButtonClicked()
{
    if (!actionsAllowed()) return;
    // The menu runs its own event loop and might be deleted meanwhile; the QPointer then turns
    // null and the delete below does nothing.
    QPointer<QMenu> menu = buildFileMenu();
    const QList<QAction*> actions = menu->actions();
    // The chosen entry is dispatched here, not by its triggered signal, so the seam that answers
    // the menu in tests takes the same path.
    QAction* chosen = mixer::execMenu(menu, mapToGlobal(QPoint(71, 20)));
    // A dismissed menu gives -1 and falls to the default case. The index is taken before the menu,
    // which owns the actions, is deleted, so the menu is gone by the time a command opens its
    // dialog.
    const int index = chosen ? static_cast<int>(actions.indexOf(chosen)) : -1;
    delete menu.data();
    switch (index) {
    case 0:
        slotFileOpen();
        break;
    case 1:
        slotFileSave();
        break;
    case 3:
        slotImportScene();
        break;
    case 5:
        slotInitializeScene();
        break;
    default:
        break;
    }
}

// Returns true when the caller may replace the scenes: nothing was modified, the save succeeded,
// or the user answered No. Cancel and a failed save both return false, so slotFileOpen stops and
// the edits stay.
bool InfoSectionView::saveChangesFirst()
{
    if (!scenes_ || !scenes_->isModified()) return true;
    const QString current = scenes_->currentFileName();
    const QString shown = current.isEmpty() ? QStringLiteral("Untitled") : QDir(SceneMemory::workingFolder()).filePath(current);
    const QMessageBox::StandardButton answer =
        MyMessageBox::question(this, QStringLiteral("Save changes to ") + shown, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) return scenes_->saveSceneFile(this, current.isEmpty() ? QStringLiteral("Untitled") : QString());
    return answer == QMessageBox::No;
}

void InfoSectionView::slotFileOpen()
{
    if (!actionsAllowed()) return;
    if (!saveChangesFirst()) return;
    (void)scenes_->openSceneFile(this, false);
    // Runs whether or not a file was opened; it only reads the scene memory again, so a cancelled
    // open leaves the same names on display.
    slotUpdateSceneList();
}

void InfoSectionView::slotFileSave()
{
    if (!actionsAllowed()) return;
    (void)scenes_->saveSceneFile(this, QString());
}

TransparentView* InfoSectionView::openOverlay()
{
    QWidget* mixer = parentWidget() ? parentWidget() : this;
    const int w = mixer->width();
    const int h = mixer->height();
    auto* overlay = new TransparentView(mixer, QRect(QPoint(69, 31), QPoint(w - 7, 491)), QColor(133, 133, 133, 127), mainWindow_);
    // The hole is in overlay coordinates, and the overlay sits at (1, 1), so on the mixer the hole
    // begins at (70, 32). QRect built from two points includes both corners: with w = 970 the
    // overlay is 968 wide, leaving a one-pixel border, and the hole spans 69 to 963, or 895
    // pixels.
    overlay->setGeometry(QRect(QPoint(1, 1), QPoint(w - 2, h - 2)));
    return overlay;
}

void InfoSectionView::slotImportScene()
{
    if (!actionsAllowed()) return;
    TransparentView* overlay = openOverlay();
    // Created before the overlay is shown, so that Qt shows it along with its parent. The slot
    // returns at once; the dialog reports back through the two signals, one refreshing the list
    // and the other starting the lock.
    auto* dialog = new ImportSceneView(overlay, scenes_);
    overlay->centreChild(dialog);
    importOverlay_ = overlay;
    connect(dialog, &ImportSceneView::sceneStoreCompleted, this, &InfoSectionView::slotUpdateSceneList);
    connect(dialog, &ImportSceneView::sendStoreSceneCommand, this, &InfoSectionView::slotSendStoreSceneCommand);
    overlay->show();
    overlay->raise();
}

void InfoSectionView::slotSceneStoreButtonClicked()
{
    if (!actionsAllowed()) return;
    TransparentView* overlay = openOverlay();
    auto* dialog = new SceneStoreView(overlay, scenes_);
    overlay->centreChild(dialog);
    // Kept so that closeDialogs can close the overlay if the bar goes away first.
    storeOverlay_ = overlay;
    connect(dialog, &SceneStoreView::sceneStoreCompleted, this, &InfoSectionView::slotUpdateSceneList);
    connect(dialog, &SceneStoreView::sendStoreSceneCommand, this, &InfoSectionView::slotSendStoreSceneCommand);
    overlay->show();
    overlay->raise();
}

void InfoSectionView::slotInitializeScene()
{
    // Does not ask actionsAllowed itself; the menu slot that leads here has done so. No is the
    // default button, so a stray Enter does not wipe the scenes.
    if (!scenes_) return;
    if (MyMessageBox::question(this, QStringLiteral("Initialize all scenes?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    scenes_->initializeScenes();
    slotUpdateSceneList();
}

// Brings the row, the permission to edit the name and the number into line with a slot. It serves
// both the refresh after a change and the way back from a failed recall.
void InfoSectionView::showScene(int slot)
{
    list_->setCurrentIndex(slot, false);
    list_->editable = scenes_ && scenes_->isUserScene(slot);
    number_->setText(QString::number(slot));
    number_->update();
    list_->update();
}

void InfoSectionView::slotSceneListSelected(int slot)
{
    if (!scenes_) return;
    list_->editable = scenes_->isUserScene(slot);
    number_->setText(QString::number(slot));
    number_->update();
    // currentScene moves only once the recall is accepted. With scene 5 current, a failed recall
    // of 9 leaves it at 5, and showScene below puts the list and number back to 5.
    if (scenes_->recallScene(slot, true)) {
        scenes_->currentScene = slot;
        slotSendStoreSceneCommand();
        return;
    }
    if (scenes_->isEmpty(slot)) {
        // An empty slot cannot be recalled but still becomes current, without a lock, so that a
        // name typed next goes to this slot and not to the previous one.
        scenes_->currentScene = slot;
        return;
    }
    (void)MyMessageBox::warning(this, QStringLiteral("Failed to recall scene"), QMessageBox::Ok);
    showScene(scenes_->currentScene);
}

void InfoSectionView::slotRecallDropped()
{
    // The lock is released before the message box, which waits for the user and would otherwise
    // keep the list disabled behind it.
    finishStore();
    (void)MyMessageBox::warning(this, QStringLiteral("Failed to recall scene"), QMessageBox::Ok);
}

void InfoSectionView::slotSceneNameEditTextChanged(const QString& text)
{
    // The text goes to currentScene rather than to the list's row, so currentScene has to follow
    // each successful selection.
    if (scenes_) scenes_->setSceneName(scenes_->currentScene, text);
}

void InfoSectionView::slotSceneListOpen()
{
    if (!actionsAllowed()) return;
    list_->openPopup();
}

void InfoSectionView::slotUpdateSceneList()
{
    if (!scenes_) return;
    // Starts at 1: row 0 keeps the text it was given in the constructor.
    for (int slot = 1; slot < list_->count(); ++slot) list_->setItemText(slot, scenes_->sceneName(slot));
    showScene(scenes_->currentScene);
    update();
}

void InfoSectionView::slotSendStoreSceneCommand()
{
    if (isDriverUseOff()) return;
    // A second command during the lock does not restart the timer, so the lock is counted from the
    // first one.
    if (!busy_.isActive()) busy_.start();
    if (list_->isEnabled()) {
        list_->setEnabled(false);
        list_->update();
    }
}

void InfoSectionView::finishStore()
{
    if (isDriverUseOff()) return;
    // This is also reached early, through a dropped recall. Without the stop, the old timeout
    // could fire during the next lock and end it too soon.
    busy_.stop();
    if (!list_->isEnabled()) {
        list_->setEnabled(true);
        list_->update();
    }
}

void InfoSectionView::closeDialogs()
{
    // Closing runs closeEvent and then deletes the overlay, whose destructor lowers the blind on
    // the main window.
    if (storeOverlay_) storeOverlay_->close();
    if (importOverlay_) importOverlay_->close();
}
