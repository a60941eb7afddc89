// The scene views drawn by the render code (mixer/scenerender.h) and held against the reference
// pictures: the info bar with a filled list, the store dialog with its indicator on frame 4, and
// the import dialog with a scene file loaded.
#include "fixture.h"
#include "mixer/infosection.h"
#include "mixer/scenedialogs.h"
#include "mixer/scenememory.h"
#include "mixer/scenerender.h"
#include "toolkit/combobox.h"
#include "toolkit/labels.h"
#include "toolkit/listbox.h"
#include <jmbase/buildpaths.h>

using namespace toolkit;

namespace {

using namespace mixer::testing;
using qtwin::testing::TextRegions;

// The rows of a dialog's slot list (MenuBox items), as shown.
QStringList rows(ListBox* list)
{
    // The list pointer is part of the loop condition: a dialog without a list gives no rows, and
    // the comparison fails instead of the test crashing.
    QStringList out;
    for (int i = 0; list && i < list->count(); ++i) out << list->item(i)->text;
    return out;
}

// Pads the names to the 20 rows of a slot list: five names are followed by 15 rows of "---".
QStringList slotNames(const QStringList& named)
{
    QStringList out = named;
    while (out.size() < 20) out << QStringLiteral("---");
    return out;
}

// The panel drawn; check reads the texts the picture shows from the panel before it goes.
QImage render(const QStringList& arguments, int frame = -1, const std::function<void(QWidget*)>& check = nullptr)
{
    // A problem is recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value; a missing panel therefore needs the explicit return of a null image below.
    mixer::RenderOptions options;
    QString error;
    EXPECT_TRUE(mixer::parseRenderArguments(arguments, &options, &error)) << error.toStdString();
    Memory memory;
    auto panel = mixer::buildScenePanel(options, &memory.bank, &error);
    EXPECT_NE(panel, nullptr) << error.toStdString();
    if (!panel) return {};
    if (frame >= 0) {
        // The callback moves the GUI clock by 50 ms a step, the length of one indicator frame, so
        // frame 4 is reached after 200 ms of stepped time.
        EXPECT_TRUE(mixer::runStoreIndicator(panel.get(), frame, [] { qtwin::testing::advanceGui(std::chrono::milliseconds(50)); }));
    }
    // The picture is taken before the check runs, so nothing the check does to the panel can show
    // in it.
    const QImage image = mixer::renderPanel(panel.get());
    if (check) check(panel.get());
    // The panel was built on the bank of the local memory, so it must go first. The event pass
    // then handles what its destruction has posted.
    panel.reset();
    processEvents();
    return image;
}

// A named rectangle of the picture that holds text. The store dialog's picture reuses it at the
// same coordinates.
const TextRegions kInfoTexts = {{QStringLiteral("scene number and name"), QRect(88, 5, 195, 15)}};

TEST(SceneRender, TheInfoBarWithAFilledList)
{
    const QImage image = render({"--view", "info"}, -1, [](QWidget* panel) {
        auto* info = panel->findChild<InfoSectionView*>();
        ASSERT_NE(info, nullptr);
        ComboBoxController* list = info->sceneList();
        // The bar's list begins with slot 0, so index and slot number agree: "Vocal Take" in slot
        // 4 has index 4.
        EXPECT_EQ(list->currentIndex(), 4);
        EXPECT_EQ(list->itemText(4), QStringLiteral("Vocal Take"));
    });
    EXPECT_EQ(image.size(), QSize(970, 26));
    EXPECT_TRUE(qtwin::testing::compareWithReference(image, "info-bar.png", kInfoTexts));
}

TEST(SceneRender, TheStoreDialogWithItsIndicatorOnFrameFour)
{
    // The frame is given twice: the argument goes through the parser into the options, and the
    // number tells render how far to run the indicator.
    const QImage image = render({"--view", "store", "--frame", "4"}, 4, [](QWidget* panel) {
        auto* store = panel->findChild<SceneStoreView*>();
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->nameField()->text(), QStringLiteral("Vocal Take"));
        EXPECT_EQ(rows(store->slotList()), slotNames({"Intro", "Verse", "Chorus", "Vocal Take", "Bridge"}));
        // This list begins with slot 1, so the scene in slot 4 is row 3 here, one less than its
        // index in the info bar.
        EXPECT_EQ(store->slotList()->currentIndex(), 3);
    });
    EXPECT_EQ(image.size(), QSize(970, 494));
    // The text rectangles are in coordinates of the whole picture, not of the dialog, so moving
    // the dialog means moving them as well.
    EXPECT_TRUE(qtwin::testing::compareWithReference(image, "store-dialog-frame4.png",
                                                     {kInfoTexts[0],
                                                      {QStringLiteral("title"), QRect(465, 70, 105, 18)},
                                                      {QStringLiteral("name field"), QRect(455, 97, 160, 14)},
                                                      {QStringLiteral("slot list"), QRect(396, 115, 190, 318)}}));
}

TEST(SceneRender, TheImportDialogWithAFileLoaded)
{
    const QImage image =
        render({"--view", "import", "--scene-file", QString::fromUtf8(JM_SCENE_DIR) + "/golden.hte"}, -1, [](QWidget* panel) {
            auto* import = panel->findChild<ImportSceneView*>();
            ASSERT_NE(import, nullptr);
            // The expected rows start as 20 times "---"; indexes 1 and 4 then stand for slots 2
            // and 5 of the file.
            QStringList file = slotNames({});
            // The ampersand and the quotes must come out of the file as plain characters, neither
            // escaped nor lost.
            file[1] = QStringLiteral("Verse & \"Lead\"");
            file[4] = QStringLiteral("Chorus");
            EXPECT_EQ(rows(import->sourceList()), file);
            EXPECT_EQ(rows(import->destinationList()), slotNames({"Intro", "Verse", "Chorus", "Vocal Take", "Bridge"}));
        });
    // The two lists are compared as separate regions, the file's from x = 280 and the unit's from
    // x = 512.
    EXPECT_TRUE(qtwin::testing::compareWithReference(image, "import-dialog.png",
                                                     {{QStringLiteral("title"), QRect(460, 70, 115, 18)},
                                                      {QStringLiteral("the file's scenes"), QRect(280, 115, 190, 318)},
                                                      {QStringLiteral("the unit's scenes"), QRect(512, 115, 191, 318)}}));
}

TEST(SceneRender, ArgumentsOfTheSceneViews)
{
    mixer::RenderOptions options;
    QString error;
    // Frame 8 is the last one accepted; the 9 tried below is refused.
    EXPECT_TRUE(mixer::parseRenderArguments({"--view", "store", "--frame", "8", "--scene-file", "a.hte"}, &options, &error));
    EXPECT_EQ(options.frame, 8);
    EXPECT_EQ(options.sceneFile, "a.hte");
    EXPECT_FALSE(mixer::parseRenderArguments({"--view", "store", "--frame", "9"}, &options, &error));
    EXPECT_TRUE(mixer::renderViews().contains("import"));
    // A scene file that cannot be loaded is refused with a message.
    Memory memory;
    // Filled by hand rather than parsed, so the refusal comes from building the panel and not from
    // the parser.
    mixer::RenderOptions bad;
    bad.view = "info";
    bad.sceneFile = "/nonexistent.hte";
    // The watcher must exist before the panel is built, since a message box raised during the load
    // would otherwise wait for a click.
    qtwin::testing::ModalWatcher watcher(QMessageBox::Ok);
    EXPECT_EQ(mixer::buildScenePanel(bad, &memory.bank, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    processEvents();
}

}  // namespace
