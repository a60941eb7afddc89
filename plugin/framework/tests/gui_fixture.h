// The GUI tests' bed: the test plug-in's effect (six parameters, two meter channels) behind the
// recording editor host with the recording platform layer, a test editor, a scripted event and a
// recording screen canvas; input goes through the editor as the host window sends it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jframework/gui_editor.h"
#include "jframework/model_storage.h"
#include "jframework/model_vubuffer.h"
#include "jframework/testing/testing_gui.h"
#include "jframework/testing/testing_hosts.h"
#include "jframework/testing/testing_plugin.h"

namespace jframework::testing {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;
using Lines = std::vector<std::string>;

class GuiBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        effect = static_cast<TestEffect*>(factory.createEffect(&effectHost));
        storage = static_cast<TestStorage*>(factory.createParameterStorage(effect));
        effect->createVuBuffer(kTestMeterCount);
        host.effect = effect;
        host.platform = &platform;
        platform.addBitmap("strip.png", 40, 400);
        platform.addBitmap("font.png", 96, 128);
        editor = new TestGuiEditor(&host);
    }
    void TearDown() override
    {
        delete editor;
        EXPECT_EQ(platform.liveBitmaps, 0);
        EXPECT_EQ(platform.liveTextEdits, 0);
        EXPECT_EQ(platform.liveMenus, 0);
        EXPECT_EQ(screen.log().live, 0);
        effect->close();
        delete effect;
    }

    // Opens the editor on a panel that build makes.
    void open(std::function<void(TestGuiEditor&)> build)
    {
        editor->build = std::move(build);
        editor->open({0, 0});
        host.edits.clear();
    }

    void at(const JPoint& p, int32 buttons, int32 modifiers)
    {
        event.position = event.current = p;
        event.buttons = buttons;
        event.modifiers = modifiers;
        event.time = now;
    }
    bool down(const JPoint& p, int32 buttons = kButtonLeft, int32 modifiers = 0)
    {
        at(p, buttons, modifiers);
        return editor->onMouseDown(&jevent, p, buttons, modifiers, now);
    }
    bool move(const JPoint& p, int32 buttons = kButtonLeft, int32 modifiers = 0)
    {
        at(p, buttons, modifiers);
        return editor->onMouseMove(&jevent, p, buttons, modifiers, now);
    }
    bool up(const JPoint& p, int32 modifiers = 0)
    {
        at(p, 0, modifiers);
        return editor->onMouseUp(&jevent, p, 0, modifiers, now);
    }
    void idle(const JPoint& p = {0, 0}, int32 buttons = 0)
    {
        at(p, buttons, 0);
        editor->onIdle(&jevent, p, buttons, 0, now);
    }
    // The host's 20 ms timer while the button is held: a synthetic move, then the idle tick.
    void heldTick(const JPoint& p, uint32 step)
    {
        now += step;
        move(p);
        idle(p, kButtonLeft);
    }
    bool key(int32 code, int32 modifiers = 0) { return editor->onKeyDown(&jevent, 0, modifiers, code, now); }
    void draw(const JRect& update = {0, 0, 0, 0})
    {
        JOnscreenCanvas canvas(&screen);
        editor->drawAll(&canvas, now, update);
    }
    // The values the editor sent to the host since the last clear.
    std::vector<std::pair<int32, float>> edits()
    {
        auto e = host.edits;
        host.edits.clear();
        return e;
    }

    RecordingEffectWrapper effectHost;
    TestPluginFactory factory;
    TestEffect* effect = nullptr;
    TestStorage* storage = nullptr;
    RecordingPlatform platform;
    RecordingEditorWrapper host;
    TestGuiEditor* editor = nullptr;
    ScriptedEventImp event;
    JEvent jevent{&event};
    RecordingCanvasImp screen{{0, 0, 400, 300}};
    uint32 now = 100000;
};

// Collects what a control broadcasts (a stand-in for the editor where one control is tested).
class Heard : public JListener {
public:
    void onValueChanged(int32 tag, float value) override { values.emplace_back(tag, value); }
    std::vector<std::pair<int32, float>> take()
    {
        auto v = values;
        values.clear();
        return v;
    }
    std::vector<std::pair<int32, float>> values;
};

}  // namespace jframework::testing
