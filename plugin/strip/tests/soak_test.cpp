// The open panel under 10,000 random synthetic events (moves, presses, releases, wheel turns,
// keys, idle ticks, at the editor's handlers) while another thread changes the unit's strip and reports the loaded preset's
// name as the service's threads do; afterwards every control shows the value its parameter holds.
// (Here no controller observes the memory, so the unit's changes reach neither the storage nor the
// panel: the modules' test runs the same soak in a host window, where they do, against the unit's
// final values.)
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "editor_bed.h"
#include "jframework/testing/testing_gui.h"

namespace jstrip::testing {
namespace {

class Soak : public EditorBed {
protected:
    void SetUp() override
    {
        EditorBed::SetUp();
        open();
    }
};

TEST_F(Soak, RandomInputWhileTheUnitChangesLeavesAConsistentPanel)
{
    std::atomic<bool> stop{false};
    auto ticking = bed.ticking();  // the memory's writes wait on the machine's clock
    std::thread service([&] {
        std::mt19937 random(7);
        const uint16 addresses[] = {109, 110, 111, 112, 113};
        struct {
            int32 address, channel, value;
            const char16_t* text;
        } record{kMorphSystemName, channel, 0, nullptr};
        while (!stop) {
            (void)bank->SetValue(addresses[random() % 5], channel, static_cast<INT32>(60 + random() % 100), 0, 0, false);
            (void)editor->onNotify(kNotifyDeviceMemory, &record);
            std::this_thread::yield();
        }
    });
    // The events go to the editor's handlers as the window sends them; the window draws what
    // changed every hundred events.
    JFRAMEWORK_NAMESPACE::testing::ScriptedEventImp scripted;
    JEvent event{&scripted};
    std::mt19937 random(2026);
    const int32 keys[] = {kKeyUp, kKeyDown, kKeyPageUp, kKeyPageDown, kKeyLeft, kKeyRight, kKeyReturn, kKeyEscape};
    JPoint at{280, 150};
    int32 buttons = 0;
    uint32 time = 100000;
    for (int i = 0; i < 10000; ++i) {
        time += 1 + random() % 40;
        scripted.time = time;
        scripted.position = scripted.current = at;
        scripted.buttons = buttons;
        switch (random() % 8) {
        case 0:
        case 1:
            at = {static_cast<int32>(random() % 560), static_cast<int32>(random() % 315)};
            scripted.position = scripted.current = at;
            (void)editor->onMouseMove(&event, at, buttons, 0, time);
            break;
        case 2:
            if (buttons) {
                buttons = 0;
                (void)editor->onMouseUp(&event, at, 0, 0, time);
            } else {
                buttons = kButtonLeft;
                scripted.buttons = buttons;
                (void)editor->onMouseDown(&event, at, buttons, random() % 5 == 0 ? kModifierControl : 0, time);
            }
            break;
        case 3:
            (void)editor->onMouseWheel(&event, at, random() % 2 ? 1 : -1, random() % 4 == 0 ? kModifierShift : 0);
            break;
        case 4: {
            const int32 key = keys[random() % 8];
            (void)editor->onKeyDown(&event, 0, 0, key, time);
            (void)editor->onKeyUp(&event, 0, 0, key, time);
            break;
        }
        case 5:
            if (random() % 50 == 0) storage->setActive(random() % 4 != 0);
            [[fallthrough]];
        default:
            editor->onIdle(&event, at, buttons, 0, time);
            break;
        }
        if (i % 100 == 0) host.drawChanges();
    }
    if (buttons) (void)editor->onMouseUp(&event, at, 0, 0, time);
    storage->setActive(true);
    stop = true;
    service.join();
    for (int i = 0; i < 120; ++i) tick();
    // Every control shows what the storage holds for its parameter.
    for (int32 i = 0; i < editor->controlCount(); ++i) {
        JControl* c = editor->controlAt(i);
        const int32 tag = c->getTag();
        if (tag >= 0 && tag < kStripParameterCount) {
            EXPECT_FLOAT_EQ(c->getValue(), storage->getValue(tag)) << tag;
        }
    }
    EXPECT_TRUE(bed.violations().empty());
}

}  // namespace
}  // namespace jstrip::testing
