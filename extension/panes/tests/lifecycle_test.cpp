// The IO module's start-up against the stand-in host: the host gate through initialize, and the
// hand-over of the units by the editor application on the machine's manual clock (an editor that
// never lets go disables the module after 3000 ms; one that lets go within the wait is taken over).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "htext/testing/handover.h"
#include "htpanes/wixrho.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "sim/testing.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"
#include "zusystem/testing/zuscripted_client.h"

namespace {

using namespace Quellmark;
using namespace std::chrono_literals;

// An IO module whose driver client says one HT470DS is connected and whose transfer library lists
// nothing: start-up goes on past the unit scan without a bed.
class GateModule final : public WIX_RHO {
public:
    bool ownsUnits() const { return unitsOwned_; }

protected:
    CZuDriverLib* createDriverLib() override
    {
        auto* client = new zusystem::testing::ScriptedClient;
        client->status.unitCount = 1;
        client->status.units[0].deviceId = 0x0003DB0001000001ull;
        std::snprintf(client->status.units[0].modelName, sizeof client->status.units[0].modelName, "HT470DS");
        unitsOwned_ = true;  // reached only once the switcher let the scan run
        return new CZuDriverLib(client);
    }
    IVekAsync* createTransferLibrary() override { return &transfer_; }

private:
    struct EmptyTransfer final : IVekAsync {
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        HRESULT STDMETHODCALLTYPE GetDevs(VekAsyncDevList* list) override
        {
            list->count = 0;
            list->entries = nullptr;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE OpenDev(ULONG, ULONG, IVekAsyncDev** out) override
        {
            *out = nullptr;
            return E_FAIL;
        }
        HRESULT STDMETHODCALLTYPE Advise(ULONG, IVekAsyncObserver*) override { return S_OK; }
    } transfer_;
    bool unitsOwned_ = false;
};

// The host, the editor's process and the manual clock.
struct Host : ::testing::Test, htext::testing::HandOver {
    vst3host::Integration integration;
    vst3host::HostContext context;

    void SetUp() override { context.setIntegration(&integration); }
    // initialize with the product and version; whether the module was left disabled.
    bool startDisabled(const char* product, const char* version, bool* owned = nullptr)
    {
        integration.product().set(product, version);
        bool disabled = true;
        EXPECT_TRUE(onHost([&] {
            auto* module = new GateModule;
            EXPECT_EQ(module->initialize(context.unknown()), kResultOk);  // 0 either way
            disabled = module->isDisabled();
            if (owned) *owned = module->ownsUnits();
            (void)module->terminate();
            module->release();
        }));
        return disabled;
    }
};

TEST_F(Host, TheGateThroughInitialize)
{
    struct Case {
        const char* product;
        const char* version;
        bool owned;  // the module went on to take the units
    } cases[] = {
        {"Trevia 4", "Trevia 4 4.5.0", true}, {"Ostrel", "Ostrel 4.2", true},  {"Trevia 4", "Trevia 4 4.1", false},
        {"trevia 4", "trevia 4 4.5", false},  {"Trevia 4", "4.5", false},      {"Trevia 4", " 4.5", false},
        {"Trevia 4", "Trevia 4 4,5", true},   {"Studio", "Studio 9.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " / " + c.version);
        bool owned = false;
        const bool disabled = startDisabled(c.product, c.version, &owned);
        EXPECT_EQ(owned, c.owned);
        if (!c.owned) {
            EXPECT_TRUE(disabled);
        }
    }
}

TEST_F(Host, AnEditorThatNeverLetsGoDisablesTheModuleAfter3000Ms)
{
    htext::testing::EditorHoldingUnits editorApp(editor);
    ASSERT_TRUE(editorApp.holds());
    const std::int64_t asked = clock.now();
    bool owned = true;
    EXPECT_TRUE(startDisabled("Trevia 4", "Trevia 4 4.5.0", &owned));
    EXPECT_FALSE(owned);
    EXPECT_GE(std::chrono::nanoseconds(clock.now() - asked), 3000ms);
}

TEST_F(Host, AnEditorThatLetsGoWithinTheWaitIsTakenOver)
{
    htext::testing::EditorHoldingUnits editorApp(editor);
    ASSERT_TRUE(editorApp.holds());
    const std::int64_t asked = clock.now();
    // The editor lets go once a second of the host's wait has passed.
    std::atomic<bool> done{false};
    std::thread letGo([&] {
        while (!done && clock.now() - asked < std::int64_t(1000000000)) std::this_thread::sleep_for(1ms);
        editorApp.letGo();
    });
    bool owned = false;
    (void)startDisabled("Trevia 4", "Trevia 4 4.5.0", &owned);
    done = true;
    letGo.join();
    EXPECT_TRUE(owned);
    EXPECT_LT(std::chrono::nanoseconds(clock.now() - asked), 3000ms);
}

}  // namespace
