// The scene views drawn by the render code (mixer/scenerender.h) and held against the reference
// pictures: the info bar with a filled list, the store dialog with its indicator on frame 4, and
// the import dialog with a scene file loaded.
#include "fixture.h"
#include "mixer/scenememory.h"
#include "mixer/scenerender.h"

namespace {

using namespace mixer::testing;

QImage render(const QStringList& arguments, int frame = -1)
{
    mixer::RenderOptions options;
    QString error;
    EXPECT_TRUE(mixer::parseRenderArguments(arguments, &options, &error)) << error.toStdString();
    Memory memory;
    auto panel = mixer::buildScenePanel(options, &memory.bank, &error);
    EXPECT_NE(panel, nullptr) << error.toStdString();
    if (!panel) return {};
    if (frame >= 0)
        EXPECT_TRUE(mixer::runStoreIndicator(panel.get(), frame, [] { qtwin::testing::advanceGui(std::chrono::milliseconds(50)); }));
    const QImage image = mixer::renderPanel(panel.get());
    panel.reset();
    processEvents();
    return image;
}

TEST(SceneRender, TheInfoBarWithAFilledList)
{
    const QImage image = render({"--view", "info"});
    EXPECT_EQ(image.size(), QSize(970, 26));
    EXPECT_TRUE(qtwin::testing::compareWithReference(image, "info-bar.png"));
}

TEST(SceneRender, TheStoreDialogWithItsIndicatorOnFrameFour)
{
    const QImage image = render({"--view", "store", "--frame", "4"}, 4);
    EXPECT_EQ(image.size(), QSize(970, 494));
    EXPECT_TRUE(qtwin::testing::compareWithReference(image, "store-dialog-frame4.png"));
}

TEST(SceneRender, TheImportDialogWithAFileLoaded)
{
    const QImage image = render({"--view", "import", "--scene-file", QStringLiteral(JM_SCENE_DIR) + "/golden.hte"});
    EXPECT_TRUE(qtwin::testing::compareWithReference(image, "import-dialog.png"));
}

TEST(SceneRender, ArgumentsOfTheSceneViews)
{
    mixer::RenderOptions options;
    QString error;
    EXPECT_TRUE(mixer::parseRenderArguments({"--view", "store", "--frame", "8", "--scene-file", "a.hte"}, &options, &error));
    EXPECT_EQ(options.frame, 8);
    EXPECT_EQ(options.sceneFile, "a.hte");
    EXPECT_FALSE(mixer::parseRenderArguments({"--view", "store", "--frame", "9"}, &options, &error));
    EXPECT_TRUE(mixer::renderViews().contains("import"));
    // A scene file that cannot be loaded is refused with a message.
    Memory memory;
    mixer::RenderOptions bad;
    bad.view = "info";
    bad.sceneFile = "/nonexistent.hte";
    qtwin::testing::ModalWatcher watcher(QMessageBox::Ok);
    EXPECT_EQ(mixer::buildScenePanel(bad, &memory.bank, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    processEvents();
}

}  // namespace
