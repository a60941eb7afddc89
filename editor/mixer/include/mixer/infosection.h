// InfoSectionView: the 970 x 26 bar at the top of a unit's mixer with the scene functions: the
// File button and its menu (open and save scene files, import scenes, initialise all scenes), the
// current scene's number, the scene list with its editable name, and the Store button. It opens
// the store and import dialogs (mixer/scenedialogs.h) on a TransparentView, a dimming overlay
// over the mixer, and locks the scene list while the unit digests a recall or a store (at most
// 10 s; never without the driver). Every user action first checks that the editor's main window
// is not blocked and the list is not locked.
#pragma once

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "mixer/base.h"
#include "qtwin/guitime.h"

namespace toolkit {
class ComboBoxController;
class LabelController;
class PushButtonController;
}  // namespace toolkit
class SceneMemory;
class QMenu;

class TransparentView : public QWidget {
    Q_OBJECT
public:
    // Shows the main window's blind while it lives (mainWindow may be null).
    TransparentView(QWidget* parent, const QRect& hole, const QColor& holeColour, IZuMainWindow* mainWindow);
    ~TransparentView() override;

    // Moves child so that its centre lies on the hole's (the whole overlay for an empty hole).
    void centreChild(QWidget* child);
    QRect hole() const { return hole_; }
    QColor holeColour() const { return holeColour_; }
    QColor dimColour() const { return dim_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The dialog's own boxes, menus and file dialogs end first (closeModalChildren).
    void closeEvent(QCloseEvent* event) override;

private:
    QRect hole_;
    QColor holeColour_;
    QColor dim_{0, 0, 0, 64};
    IZuMainWindow* mainWindow_;
};

class InfoSectionView : public BaseView {
    Q_OBJECT
public:
    static constexpr int kBusyLockMs = 10000;

    InfoSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow, SceneMemory* scenes);
    ~InfoSectionView() override;

    toolkit::PushButtonController* fileButton() const { return fileButton_; }
    toolkit::LabelController* numberLabel() const { return number_; }
    toolkit::ComboBoxController* sceneList() const { return list_; }
    toolkit::PushButtonController* storeButton() const { return storeButton_; }
    bool isLocked() const;
    bool busyTimerActive() const { return busy_.isActive(); }
    TransparentView* storeOverlay() const { return storeOverlay_; }
    TransparentView* importOverlay() const { return importOverlay_; }
    // The File menu as it pops up (its actions in order: Open, Save, separator, Import Scene,
    // separator, Initialize All Scenes).
    QMenu* buildFileMenu();
    // Before a scene file replaces a modified library: asks "Save changes to ..." (Yes saves first);
    // true when the caller goes on (saved, or No), false for Cancel or a failed save.
    bool saveChangesFirst();

public slots:
    void slotUpdateSceneList();
    void finishStore();
    void closeDialogs();

protected slots:
    void slotMenuButtonClicked();
    void slotFileOpen();
    void slotFileSave();
    void slotImportScene();
    void slotInitializeScene();
    void slotSceneStoreButtonClicked();
    void slotSceneListSelected(int slot);
    void slotSceneNameEditTextChanged(const QString& text);
    void slotSendStoreSceneCommand();
    void slotSceneListOpen();
    void slotRecallDropped();

private:
    bool actionsAllowed() const;
    TransparentView* openOverlay();
    void showScene(int slot);

    toolkit::PushButtonController* fileButton_ = nullptr;
    toolkit::LabelController* frame_ = nullptr;
    toolkit::LabelController* number_ = nullptr;
    toolkit::ComboBoxController* list_ = nullptr;
    toolkit::PushButtonController* storeButton_ = nullptr;
    qtwin::GuiTimer busy_;
    QPointer<TransparentView> storeOverlay_;
    QPointer<TransparentView> importOverlay_;
    SceneMemory* scenes_;
};
