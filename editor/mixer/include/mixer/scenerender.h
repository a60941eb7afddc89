// The scene views of the render tool and the render tests: "info" (the info bar with its scene
// list), "store" (the store dialog on its overlay over a mixer-sized parent) and "import" (the
// import dialog with a scene file loaded). The library comes from a scene file or, without one,
// from a scripted library of five scenes with scene 4 "Vocal Take" current.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "mixer/render.h"

class InfoSectionView;
class MuteSolo;
class SceneMemory;

namespace mixer {

// The unit's mixer area of a rendered scene view: it owns the scene library.
class ScenePanel : public QWidget {
    Q_OBJECT
public:
    ScenePanel(IZuParmBank* bank, const QSize& size);
    ~ScenePanel() override;

    SceneMemory* scenes() const { return scenes_; }
    InfoSectionView* info() const { return info_; }
    // The scripted library: "Intro", "Verse", "Chorus", "Vocal Take" and "Bridge" in slots 1
    // to 5, scene 4 current.
    void fillScriptedLibrary();

private:
    MuteSolo* muteSolo_;
    SceneMemory* scenes_;
    InfoSectionView* info_;
};

QStringList sceneViews();
bool isSceneView(const QString& view);
std::unique_ptr<QWidget> buildScenePanel(const RenderOptions& options, IZuParmBank* bank, QString* error);
// Runs the store dialog's indicator of a "store" panel up to frame, calling step (which moves the
// GUI time on) until it is there; false when the panel shows no store dialog.
bool runStoreIndicator(QWidget* panel, int frame, const std::function<void()>& step);

}  // namespace mixer
