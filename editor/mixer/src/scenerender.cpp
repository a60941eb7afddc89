// The scene views of the render code (mixer/scenerender.h).
#include "mixer/scenerender.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include "mixer/infosection.h"
#include "mixer/mutesolo.h"
#include "mixer/scenedialogs.h"
#include "mixer/scenememory.h"
#include "toolkit/labels.h"

using namespace toolkit;

namespace mixer {

namespace {

constexpr QSize kMixerSize(970, 494);
constexpr QSize kInfoSize(970, 26);

void deliver()
{
    // Handling one event can post further ones, so several passes are made; the fixed number ends
    // the loop even if events keep coming.
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

}  // namespace

// The library gets no system and unit id 0, so it observes no driver and its recalls never wait
// for a mode. muteSolo_ must be declared before scenes_, since members are initialised in
// declaration order and scenes_ takes the pointer.
ScenePanel::ScenePanel(IZuParmBank* bank, const QSize& size)
    : muteSolo_(new MuteSolo(this, bank)), scenes_(new SceneMemory(bank, nullptr, 0, muteSolo_, this))
{
    setFixedSize(size);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(30, 30, 30));
    setPalette(p);
    setAutoFillBackground(true);
    info_ = new InfoSectionView(this, bank, nullptr, scenes_);
    info_->move(0, 0);
}

ScenePanel::~ScenePanel()
{
    delete info_;  // before the library it shows
}

// Each storeScene captures the bank as it is now, so settings must be applied beforehand, as
// buildScenePanel does. Slot 1 takes names[0], "Intro".
void ScenePanel::fillScriptedLibrary()
{
    const char* names[] = {"Intro", "Verse", "Chorus", "Vocal Take", "Bridge"};
    for (int slot = 1; slot <= 5; ++slot) (void)scenes_->storeScene(slot, QString::fromLatin1(names[slot - 1]));
    // The last store left slot 5 current; this selects slot 4, "Vocal Take", before the list is
    // refreshed.
    scenes_->currentScene = 4;
    info_->slotUpdateSceneList();
}

QStringList sceneViews()
{
    return {QStringLiteral("info"), QStringLiteral("store"), QStringLiteral("import")};
}

bool isSceneView(const QString& view)
{
    return sceneViews().contains(view);
}

// Returns null on failure, with the reason in *error if error is given; the panel built so far is
// then destroyed by its unique_ptr.
std::unique_ptr<QWidget> buildScenePanel(const RenderOptions& options, IZuParmBank* bank, QString* error)
{
    const QString& v = options.view;
    auto panel = std::make_unique<ScenePanel>(bank, v == QLatin1String("info") ? kInfoSize : kMixerSize);
    // Has to be set before show(), which then delivers the usual show and layout events without
    // putting a window on screen.
    panel->setAttribute(Qt::WA_DontShowOnScreen, true);
    panel->show();
    deliver();
    for (const PanelSetting& s : options.settings) (void)bank->SetValue(s.paramId, s.channel, s.value, 0, 0, false);
    panel->fillScriptedLibrary();
    SceneMemory* scenes = panel->scenes();
    // For the import view the file belongs in the import list, so it is loaded further down, once
    // the dialog exists.
    if (!options.sceneFile.isEmpty() && v != QLatin1String("import")) {
        if (!scenes->loadSceneFile(panel.get(), options.sceneFile, false)) {
            if (error) *error = QStringLiteral("cannot load %1").arg(options.sceneFile);
            return nullptr;
        }
        panel->info()->slotUpdateSceneList();
    }
    if (v == QLatin1String("store")) {
        QMetaObject::invokeMethod(panel->info(), "slotSceneStoreButtonClicked");
    } else if (v == QLatin1String("import")) {
        // The panel lives in the calling thread, so the slot runs directly and its dialog can be
        // looked up on the next line.
        QMetaObject::invokeMethod(panel->info(), "slotImportScene");
        auto* dialog = panel->findChild<ImportSceneView*>();
        if (!dialog) {
            if (error) *error = QStringLiteral("the import dialog did not open");
            return nullptr;
        }
        // Deletes its directory when this block ends, so the file must be loaded before then.
        QTemporaryDir dir;
        QString file = options.sceneFile;
        if (file.isEmpty()) {
            // The scripted library as the file to import from.
            file = dir.filePath(QStringLiteral("library.hte"));
            // Answers the save's file request with the temporary path, and is removed right after
            // so that later requests are not answered with it.
            sceneSeams().fileDialog = [file](const FileDialogRequest&) { return file; };
            const bool saved = scenes->saveSceneFile(nullptr, QString());
            sceneSeams().fileDialog = nullptr;
            if (!saved) {
                if (error) *error = QStringLiteral("cannot write the scripted library");
                return nullptr;
            }
        }
        if (!scenes->loadSceneFile(dialog, file, true)) {
            if (error) *error = QStringLiteral("cannot load %1").arg(file);
            return nullptr;
        }
        dialog->refreshSourceRows();
    }
    deliver();
    return panel;
}

// Calls step until the indicator reaches the frame, stops running or 1000 steps have passed. The
// final comparison must match exactly: for frame 5, stopping at 4 or jumping to 6 both return
// false.
bool runStoreIndicator(QWidget* panel, int frame, const std::function<void()>& step)
{
    auto* dialog = panel ? panel->findChild<SceneStoreView*>() : nullptr;
    if (!dialog) return false;
    ProgressController* indicator = dialog->indicator();
    indicator->start(SceneStoreView::kFrameMs);
    for (int guard = 0; indicator->frame() < frame && indicator->isRunning() && guard < 1000; ++guard) step();
    deliver();
    return indicator->frame() == frame;
}

}  // namespace mixer
