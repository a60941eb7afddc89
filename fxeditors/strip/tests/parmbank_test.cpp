// Values both ways between an effect editor on the T4R wrapper and the ParmBank COM server
// connected to the HT470DS of the default bed, in process: a knob drag writes the parameter's
// address on the strip's channel to the unit, and a change another client of the same memory makes
// reaches the knob (as the host widget does it: the observer converts on the service's thread and
// hands the value to the GUI thread, which updates the editor).
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <utility>

#include "fxstrip/t4r_wrapper.h"
#include "jframework/gui_dials.h"
#include "jframework/testing/testing_plugin.h"

#ifdef JM_HAVE_PARMBANK
#include <chrono>
#include <thread>

#include "parmbank/testing/unit_bed.h"
#endif

namespace fxstrip {
namespace {

using namespace jframework_fx;
using namespace jframework_fx::testing;

#ifdef JM_HAVE_PARMBANK

constexpr uint16 kStripChannel = 2;
constexpr uint16 kDriveAddress = 108;  // 0..200 on every strip channel

// The host widget's part: device writes to the memory; the memory's observer converts a change
// and keeps it for the GUI thread.
class Host : public JT4RHostWidget, public IMemObserver {
public:
    QWidget* hostWidget() override { return nullptr; }
    void setDeviceValue(int32 address, int32 value) override
    {
        if (memory) {
            EXPECT_EQ(memory->SetValue(static_cast<UINT16>(address), storage->getChannel(), value, 0, 0, true), S_OK);
        }
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t*) override
    {
        if (channel != storage->getChannel()) return S_OK;
        const int32 index = storage->getIndexOfAddress(paramId);
        if (index < 0) return S_OK;
        const float normalized = storage->toNormalized(index, static_cast<float>(value));
        std::lock_guard lock(mutex);
        pending = std::make_pair(index, normalized);
        return S_OK;
    }
    // The GUI thread's turn: what arrived goes to the editor.
    bool deliver(JGuiEditor* editor)
    {
        std::optional<std::pair<int32, float>> value;
        {
            std::lock_guard lock(mutex);
            value = std::exchange(pending, std::nullopt);
        }
        if (!value) return false;
        editor->updateParameter(value->first, value->second);
        return true;
    }

    IZuParmBank* memory = nullptr;
    JT4RParameterStorage* storage = nullptr;
    std::mutex mutex;
    std::optional<std::pair<int32, float>> pending;
};

class KnobEditor : public JGuiEditor {
public:
    using JGuiEditor::JGuiEditor;
    void createPanel() override
    {
        knob = new JDial(this, {0, 0, 40, 40}, kTestDrive);
        knob->setDragMode(kDialLinear);
        addControl(knob);
    }
    JDial* knob = nullptr;
};

#endif

TEST(ParmBankBothWays, AKnobDragReachesTheUnitAndAnotherClientsChangeTheKnob)
{
#ifndef JM_HAVE_PARMBANK
    GTEST_SKIP() << "the ParmBank COM server is not part of this tree";
#else
    using namespace std::chrono_literals;
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    sim::ProcessScope scope(bed.process());
    auto ticking = bed.ticking();
    IZuParmBank* memory = nullptr;
    ASSERT_EQ(bed.connectedParmBank("HT470DS", &memory), S_OK);
    const char* ds = "HT470DS";
    ASSERT_EQ(memory->SetValue(kDriveAddress, kStripChannel, 100, 0, 0, true), S_OK);

    Host host;
    {
        JT4RWrapper wrapper(&host);
        auto* storage = new TestStorage;
        auto* effect = new TestEffect(&wrapper);
        effect->attachParameterStorage(storage, kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
        wrapper.setEffect(effect);
        wrapper.setStorage(storage);
        storage->addAddressMap(kTestAddressMap);
        storage->addMemoryObserver(&host);
        storage->setDeviceMemory(memory);
        storage->setChannel(kStripChannel);
        host.memory = memory;
        host.storage = storage;
        EXPECT_EQ(storage->getPlainValue(kTestDrive), 100.0f);

        auto* editor = new KnobEditor(&wrapper);
        wrapper.setEditor(editor);
        editor->open({0, 0});
        ASSERT_FLOAT_EQ(storage->toPlain(kTestDrive, editor->knob->getValue()), 100.0f);

        // Five pixels to the right: five steps of the unit's range 0..200 (one pixel each).
        ASSERT_TRUE(editor->onMouseDown(nullptr, {20, 20}, kButtonLeft, 0, 0));
        for (int i = 0; i < 5; ++i) (void)editor->onMouseMove(nullptr, {21, 20}, kButtonLeft, 0, 10);
        (void)editor->onMouseUp(nullptr, {21, 20}, 0, 0, 20);
        EXPECT_TRUE(bed.settle([&] { return bed.unitValue(ds, kDriveAddress, kStripChannel) == 105; }))
            << bed.unitValue(ds, kDriveAddress, kStripChannel);
        (void)host.deliver(editor);  // the editor's own writes come back as well
        EXPECT_FLOAT_EQ(storage->toPlain(kTestDrive, editor->knob->getValue()), 105.0f);

        // Another client of the memory (the mixer) changes the drive on its own thread.
        editor->setDirty(false);  // as after a paint
        editor->knob->setDirty(false);
        ASSERT_FALSE(editor->needsRedraw());
        std::thread other([&] { EXPECT_EQ(memory->SetValue(kDriveAddress, kStripChannel, 42, 0, 0, true), S_OK); });
        other.join();
        ASSERT_TRUE(host.deliver(editor));
        EXPECT_FLOAT_EQ(storage->toPlain(kTestDrive, editor->knob->getValue()), 42.0f);
        EXPECT_TRUE(editor->needsRedraw());
        // Another channel's change is not this knob's.
        std::thread third([&] { EXPECT_EQ(memory->SetValue(kDriveAddress, kStripChannel + 1, 7, 0, 0, true), S_OK); });
        third.join();
        EXPECT_FALSE(host.deliver(editor));

        storage->removeMemoryObserver(&host);
        storage->setDeviceMemory(nullptr);
    }
    EXPECT_EQ(memory->Disconnect(), S_OK);
    memory->Release();
    EXPECT_TRUE(bed.violations().empty());
#endif
}

}  // namespace
}  // namespace fxstrip
