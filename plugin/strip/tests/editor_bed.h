// The bed of the editor panel's tests: the strip's effect, storage and core from its factory, the
// storage bound to a simulated HT470DS (as connectParmBank binds it), the editor in a window of the
// machine on the GDI+ layer with its 20 ms idle timer on the GUI test main's manual clock, the
// pictures from this program's resources and synthetic input through the window system. The test
// host hands an edit on as the host layer's controller does: into the storage and, at the
// parameter's device address, into the unit.
#pragma once

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "jframework/testing/testing_host.h"
#include "jmgdiplus/testing.h"
#include "jmwin32/testing.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_editor.h"
#include "jstrip/strip_plugin.h"
#include "jstrip/strip_table.h"
#include "jstrip/testing/kade_tree.h"
#include "parmbank/testing/unit_bed.h"
#include "qtwin/testing.h"

namespace jstrip::testing {

using namespace JFRAMEWORK_NAMESPACE;
namespace input = jmwin32::testing;

class StripEditorHost : public JFRAMEWORK_NAMESPACE::testing::TestEditorHost {
public:
    void setParameterFromEditor(int32 index, float normalized) override
    {
        TestEditorHost::setParameterFromEditor(index, normalized);
        auto* storage = effect ? dynamic_cast<JT4RParameterStorage*>(effect->getParameterStorage()) : nullptr;
        if (!storage) return;
        effect->setParameterValue(index, normalized);
        const JDeviceAddress address = storage->getDeviceAddress(index);
        if (address >= kDeviceAddressCount) return;
        // The memory's write waits on the machine's clock for its sending thread: the clock moves
        // on meanwhile.
        auto ticking = bed ? bed->ticking() : nullptr;
        storage->writeDeviceValue(address, truncToInt32(storage->toPlain(index, normalized)));
    }
    parmbank::testing::UnitBed* bed = nullptr;
};

class EditorBed : public ::testing::Test {
protected:
    explicit EditorBed(bool stereo = false) : factory(stereo)
    {
        input::resetInput();
        qtwin::testing::advanceGui(std::chrono::seconds(1));
        effect = factory.createEffect(&effectHost);
        storage = static_cast<JDAX_VoxcellStorage*>(factory.createParameterStorage(effect));
        core = static_cast<StripCompCore*>(factory.createPluginCore(effect));
        effect->attachPluginCore(core);
        effect->createVuBuffer(stereo ? kStereoMeterCount : kMonoMeterCount);
        host.effect = effect;
        host.bed = &bed;
    }
    ~EditorBed() override
    {
        host.close();
        delete editor;
        input::resetInput();
        if (storage) storage->setDeviceMemory(nullptr, 0, 0);
        effect->close();
        delete effect;
        if (bank) {
            bed.run([this] {
                (void)bank->Disconnect();
                bank->Release();
            });
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(bed.ready()) << bed.error();
        ASSERT_EQ(bed.connectedParmBank("HT470DS", &bank), S_OK);
        storage->setDeviceMemory(bank, channel, 0);
        storage->setActive(true);
    }
    void open()
    {
        editor = static_cast<JDAX_VoxcellEditor*>(factory.createEditor(&host));
        ASSERT_TRUE(editor);
        ASSERT_TRUE(host.open(editor, 0, 0));
        host.edits.clear();
    }
    JPoint screen(const JPoint& p)
    {
        RECT r{};
        GetWindowRect(host.window(), &r);
        return {r.left + p.x, r.top + p.y};
    }
    void moveTo(const JPoint& p)
    {
        const JPoint s = screen(p);
        input::moveMouse(s.x, s.y);
        host.pump();
    }
    void press(const JPoint& p)
    {
        moveTo(p);
        input::mouseDown();
        host.pump();
    }
    void release()
    {
        input::mouseUp();
        host.pump();
    }
    void clickAt(const JPoint& p)
    {
        press(p);
        release();
    }
    void tick(int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i) {
            qtwin::testing::advanceGui(std::chrono::milliseconds(StripEditorHost::kIdleInterval));
            host.pump();
        }
    }
    QImage picture()
    {
        host.pump();
        return jmgdiplus::testing::composeWindow(host.window()).convertToFormat(QImage::Format_ARGB32);
    }
    std::vector<std::pair<int32, float>> edits() { return std::exchange(host.edits, {}); }
    int32 unitValue(uint16 address) { return bed.unitValue("HT470DS", address, channel); }
    JControl* pane(int32 tag) { return editor->findControl(tag); }
    // The panel's value text of a parameter.
    JDAX_FontTextEdit* text(int32 tag)
    {
        JControl* t = editor->compressorTexts().findByTag(tag, 0);
        if (!t) t = editor->equalizerTexts().findByTag(tag, 0);
        return dynamic_cast<JDAX_FontTextEdit*>(t);
    }

    // The preset tree the storage's manager scans when the factory makes it.
    KadeTree tree{qtwin::testing::testMachine(), {"Bass/Round", "Bass/Slap", "Clean", "Vocals/Air", "Vocals/Breath", "Vocals/Warm"}};
    parmbank::testing::UnitBed bed{qtwin::testing::testMachine()};
    IZuParmBank* bank = nullptr;
    uint16 channel = 0;
    JNqrPluginFactory factory;
    JFRAMEWORK_NAMESPACE::testing::RecordingEffectWrapper effectHost;
    JEffect* effect = nullptr;
    JDAX_VoxcellStorage* storage = nullptr;
    StripCompCore* core = nullptr;
    StripEditorHost host;
    JDAX_VoxcellEditor* editor = nullptr;
};

}  // namespace jstrip::testing
