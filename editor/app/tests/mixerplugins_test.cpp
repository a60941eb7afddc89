// The editor on the offline system with the build's mixer editor plug-ins HT470DS and HT470R from
// its plugins folder, the ParmBank server registered: each simulated unit gets its mixer window
// from its model's library, and the HT470DS's manual is looked for beside the plugins folder.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <jmbase/buildpaths.h>

#include "editor_fixture.h"
#include "parmbank/testing/unit_bed.h"

namespace {

using namespace editor::testing;

TEST(OfflineWithMixerPlugins, BothUnitsShowTheirMixerWindows)
{
    ASSERT_EQ(parmbank::testing::CallExport(parmbank::testing::ParmBankModule(), "DllRegisterServer"), S_OK);
    setUseDriver(0);
    Clocked clocked{qtwin::testing::testMachine()};
    EditorWindow editor{clocked};
    ASSERT_TRUE(editor.start(QString::fromUtf8(JM_MIXER_PLUGINS)));
    ASSERT_TRUE(editor.settleAccess());

    ASSERT_EQ(editor->units().size(), 2);
    const struct {
        const char* className;
        int model;
    } expected[] = {{"RHODSP", 2}, {"RHO", 1}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].className);
        UnitEntry* entry = editor->units()[i];
        ASSERT_NE(entry->instance, nullptr);
        auto* object = dynamic_cast<QObject*>(entry->instance);
        ASSERT_NE(object, nullptr);
        EXPECT_NE(object->qt_metacast(expected[i].className), nullptr);
        EXPECT_EQ(object->parent(), nullptr);
        EXPECT_EQ(entry->instance->modelId(), expected[i].model);
        EXPECT_EQ(entry->instance->deviceImage().size(), QSize(126, 60));
        ASSERT_NE(entry->widget, nullptr);
        EXPECT_NE(entry->widget->qt_metacast("ZuDevWidget"), nullptr);
        EXPECT_EQ(entry->widget->parentWidget(), editor.window);
    }
    EXPECT_EQ(editor->currentUnit(), editor->units()[0]);
    EXPECT_TRUE(editor.unitWidget(0)->isVisible());
    EXPECT_FALSE(editor.unitWidget(1)->isVisible());
    EXPECT_EQ(editor->width(), editor.unitWidget(0)->width() + 1);
    ASSERT_EQ(editor->selector()->buttonCount(), 2);

    // No manual beside the plugins folder: the shell cannot open it, the message names the path.
    qtwin::testing::ModalWatcher watcher(QMessageBox::Ok);
    EXPECT_FALSE(editor->units()[0]->instance->openManual());
    ASSERT_EQ(watcher.records().size(), 1u);
    const QString manual =
        QFileInfo(QString::fromUtf8(JM_MIXER_PLUGINS) + QStringLiteral("/../HT470_OperationManual.pdf")).absoluteFilePath();
    EXPECT_EQ(watcher.records()[0].text,
              QStringLiteral("Failed to load \"%1\" help document.\r\nPlease try re-installing the package.").arg(QDir::cleanPath(manual)));
    EXPECT_EQ(watcher.records()[0].title, QStringLiteral("ZE Zoruro"));
    EXPECT_EQ(watcher.records()[0].buttons, QMessageBox::Ok);
    editor.destroy();
    setUseDriver(1);
}

}  // namespace
