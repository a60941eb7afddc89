// The bed of the strip controls' tests: the strip's own effect, storage and core behind the
// recording editor host and platform, a test editor to own the panes, a scripted event, a
// recording canvas and a listener that records what a control sends (values and messages with
// their sender).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "jframework/testing/testing_gui.h"
#include "jframework/testing/testing_hosts.h"
#include "jstrip/strip_controls.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_plugin.h"
#include "parmbank/testing/recording_bank.h"

namespace jstrip::testing {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;

// What a control sent: a value (tag, value) or a message (code, sender).
struct Heard : JListener {
    void onValueChanged(int32 tag, float value) override { values.emplace_back(tag, value); }
    void onMessage(int32 code, uint32) override { messages.emplace_back(code, messageSender()); }
    std::vector<std::pair<int32, float>> takeValues() { return std::exchange(values, {}); }
    std::vector<int32> takeCodes()
    {
        std::vector<int32> codes;
        for (const auto& m : std::exchange(messages, {})) codes.push_back(m.first);
        return codes;
    }
    std::vector<std::pair<int32, float>> values;
    std::vector<std::pair<int32, JControl*>> messages;
};

class ControlsBed : public ::testing::Test {
protected:
    ControlsBed()
    {
        bank.setHeldByTest(true);
        effect = factory.createEffect(&effectHost);
        storage = static_cast<JDAX_VoxcellStorage*>(factory.createParameterStorage(effect));
        core = static_cast<StripCompCore*>(factory.createPluginCore(effect));
        effect->attachPluginCore(core);
        host.effect = effect;
        host.platform = &platform;
        editor = new TestGuiEditor(&host);
        editor->open({0, 0});  // its close frees the bitmaps it cached
    }
    ~ControlsBed() override
    {
        for (JControl* c : owned) delete c;
        delete editor;
        effect->close();
        delete effect;
    }
    // A control the test owns, bound to the storage and heard by the listener.
    template <class C>
    C* own(C* control)
    {
        owned.push_back(control);
        control->setParameterStorage(storage);
        control->connect(&heard);
        return control;
    }
    JBitmap* bitmap(const char* name, int32 w, int32 h)
    {
        platform.addBitmap(name, w, h);
        return editor->getBitmap(name);
    }
    void at(int32 buttons, int32 modifiers = 0)
    {
        event.buttons = buttons;
        event.modifiers = modifiers;
        event.time = now;
    }
    std::vector<std::string> draw(JPane* pane, const std::string& call = "")
    {
        screen.log().clear();
        JOnscreenCanvas canvas(&screen);
        if (pane->isActive()) pane->drawActive(&canvas, now);
        else pane->drawInactive(&canvas, now);
        return call.empty() ? screen.log().lines : screen.log().calls(call);
    }

    parmbank::testing::RecordingParmBank bank;
    JNqrPluginFactory factory{false};
    RecordingEffectWrapper effectHost;
    JEffect* effect = nullptr;
    JDAX_VoxcellStorage* storage = nullptr;
    StripCompCore* core = nullptr;
    RecordingPlatform platform;
    RecordingEditorWrapper host;
    TestGuiEditor* editor = nullptr;
    ScriptedEventImp event;
    JEvent jevent{&event};
    RecordingCanvasImp screen{{0, 0, 560, 315}};
    Heard heard;
    std::vector<JControl*> owned;
    uint32 now = 100000;
};

}  // namespace jstrip::testing
