// The two scene dialogs the info section opens on its dimming overlay (TransparentView,
// mixer/infosection.h): SceneStoreView stores the unit's present state into one of the 20 scene
// slots under a name, ImportSceneView copies one scene of a scene file into one of the unit's
// slots. Each ends by closing its overlay, which deletes the overlay and the dialog together.
// sendStoreSceneCommand(): a command went to the unit (the info section starts its busy lock);
// sceneStoreCompleted(): the scene list is to be refreshed.
#pragma once

#include <QPointer>

#include "mixer/base.h"

namespace toolkit {
class ListBox;
class LabelController;
class ProgressController;
class PushButtonController;
}  // namespace toolkit
class SceneMemory;

class SceneStoreView : public BaseView {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 50;

    SceneStoreView(QWidget* overlay, SceneMemory* scenes);
    ~SceneStoreView() override;

    toolkit::ListBox* slotList() const { return list_; }
    toolkit::ProgressController* indicator() const { return indicator_; }
    toolkit::LabelController* nameField() const { return name_; }
    toolkit::PushButtonController* okButton() const { return ok_; }
    toolkit::PushButtonController* cancelButton() const { return cancel_; }
    toolkit::PushButtonController* closeButton() const { return close_; }
    bool started() const { return started_; }

signals:
    void sceneStoreCompleted();
    void sendStoreSceneCommand();

public slots:
    void slotOkButtonClicked();
    void slotCloseButtonClicked();
    void slotProgressCompleted();

protected:
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeOverlay();

    toolkit::ListBox* list_ = nullptr;
    SceneMemory* scenes_;
    toolkit::ProgressController* indicator_ = nullptr;
    toolkit::LabelController* name_ = nullptr;
    bool started_ = false;
    bool opened_ = false;
    toolkit::PushButtonController* ok_ = nullptr;
    toolkit::PushButtonController* cancel_ = nullptr;
    toolkit::PushButtonController* close_ = nullptr;
};

class ImportSceneView : public BaseView {
    Q_OBJECT
public:
    ImportSceneView(QWidget* overlay, SceneMemory* scenes);
    ~ImportSceneView() override;

    toolkit::ListBox* sourceList() const { return source_; }
    toolkit::ListBox* destinationList() const { return destination_; }
    toolkit::PushButtonController* fileButton() const { return file_; }
    toolkit::PushButtonController* okButton() const { return ok_; }
    toolkit::PushButtonController* cancelButton() const { return cancel_; }
    toolkit::PushButtonController* closeButton() const { return close_; }
    bool busy() const { return busy_; }
    // The source rows again from the import list (after a file was loaded into it).
    void refreshSourceRows();

signals:
    void sceneStoreCompleted();
    void sendStoreSceneCommand();

public slots:
    void slotOkButtonClicked();
    void slotCloseButtonClicked();
    void slotFileButtonClicked();
    void slotLeftKeyPressed();
    void slotRightKeyPressed();
    void slotImportSourceHighlighted(int row);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void closeOverlay();
    void enableOk(bool enabled);

    toolkit::ListBox* source_ = nullptr;
    toolkit::ListBox* destination_ = nullptr;
    SceneMemory* scenes_;
    bool busy_ = false;
    bool opened_ = false;
    toolkit::PushButtonController* file_ = nullptr;
    toolkit::PushButtonController* ok_ = nullptr;
    toolkit::PushButtonController* cancel_ = nullptr;
    toolkit::PushButtonController* close_ = nullptr;
};
