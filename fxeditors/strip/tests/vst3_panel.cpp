/*
 * Builds the strip plug-in's effect, storage, core and editor by hand, runs the editor in a test
 * window and returns its picture. Values pass from the memory to the storage and on to the effect
 * before the editor exists, so the panel opens on them.
 */
#include "vst3_panel.h"

#include <chrono>

#include "jframework/testing/testing_host.h"
#include "jmgdiplus/testing.h"
#include "jmwin32/testing.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_editor.h"
#include "jstrip/strip_plugin.h"
#include "jstrip/strip_table.h"
#include "qtwin/testing.h"

namespace fxstrip::testing {

QImage renderVst3StripPanel(IZuParmBank* memory)
{
    using namespace jframework;
    jmwin32::testing::resetInput();
    jstrip::JNqrPluginFactory factory(false);
    jframework::testing::RecordingEffectWrapper effectHost;
    JEffect* effect = factory.createEffect(&effectHost);
    auto* storage = static_cast<jstrip::JDAX_VoxcellStorage*>(factory.createParameterStorage(effect));
    effect->attachPluginCore(factory.createPluginCore(effect));
    effect->createVuBuffer(jstrip::kMonoMeterCount);
    storage->setDeviceMemory(memory, 0, 0);
    storage->setActive(true);
    // As the host layer's controller does: the unit's values into the storage and the model.
    storage->readAllFromDevice();
    // Storage and effect share one parameter numbering, so index i names the same parameter in
    // both.
    for (int32 i = 0; i < storage->getParameterCount(); ++i) effect->setParameterValue(i, storage->getValue(i));
    // Stays null when no editor is created or it fails to open; the teardown below runs either
    // way.
    QImage picture;
    {
        jframework::testing::TestEditorHost host;
        host.effect = effect;
        JGuiEditor* editor = factory.createEditor(&host);
        if (editor && host.open(editor, 0, 0)) {
            for (int i = 0; i < 30; ++i) {
                qtwin::testing::advanceGui(std::chrono::milliseconds(jframework::testing::TestEditorHost::kIdleInterval));
                host.pump();
            }
            // Must come before host.close(), while the window still exists.
            picture = jmgdiplus::testing::composeWindow(host.window()).convertToFormat(QImage::Format_ARGB32);
        }
        host.close();
        delete editor;
    }
    jmwin32::testing::resetInput();
    // The memory is the caller's, so the storage lets go of it before the effect is closed.
    storage->setDeviceMemory(nullptr, 0, 0);
    effect->close();
    delete effect;
    return picture;
}

}  // namespace fxstrip::testing
