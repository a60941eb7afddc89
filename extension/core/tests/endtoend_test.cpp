// The extension in the stand-in host with the host layer's test effect (jmtestfx, "Test FX") on the
// bed of simulated units with ParmBank registered: the host runs the extension (detector, then the
// IO module), the effect's initialize reaches the real service (without a service it fails) and
// gets a real ParmBank as its memory, and at the end no COM object is left (ParmBank's
// DllCanUnloadNow S_OK, AddressSanitizer on every object).
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <memory>
#include <string>

#include "quellmark/jemora.h"
#include "vst3host/classes.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"

#ifdef JM_HAVE_PARMBANK
#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace Quellmark;

#if defined(JM_HAVE_PARMBANK) && defined(JMTESTFX_MODULE)

void dispatchWaiting()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

struct EndToEnd : ::testing::Test {
    parmbank::testing::UnitBed bed;
    void SetUp() override { ASSERT_TRUE(bed.ready()) << bed.error(); }
    HRESULT canUnload() { return parmbank::testing::CallExport(parmbank::testing::ParmBankModule(), "DllCanUnloadNow"); }
};

TEST_F(EndToEnd, TheTestEffectUsesTheExtensionsServiceAndLeavesNothing)
{
    sim::ProcessScope inBed(bed.process());
    const std::string fx = JMTESTFX_MODULE;
    {
        // Without the extension the effect finds no service and refuses to start.
        vst3host::ClassManager classes;
        std::string error;
        ASSERT_TRUE(classes.addModule(fx, &error)) << error;
        const vst3host::Module& m = *classes.modules()[0];
        const vst3host::ClassInfo* cls = m.findClass("Test FX", kVstAudioEffectClass);
        ASSERT_NE(cls, nullptr);
        std::unique_ptr<vst3host::Plugin> plugin;
        bed.run([&] { plugin = vst3host::Plugin::create(m, *cls, &error, &classes); });
        EXPECT_EQ(plugin, nullptr);
        dispatchWaiting();
    }
    {
        vst3host::ExtensionHost host;
        std::string error;
        ASSERT_TRUE(host.start(HTEXT_MODULE, &error)) << error;
        // The IO module's start-up scans the bus: a call that waits on the clock.
        bool integrated = false;
        bed.run([&] { integrated = host.startDeviceIntegration(&error); });
        ASSERT_TRUE(integrated) << error;
        vst3host::ClassManager classes;
        ASSERT_TRUE(classes.addModule(HTEXT_MODULE, &error)) << error;
        ASSERT_TRUE(classes.addModule(fx, &error)) << error;
        const vst3host::Module& m = *classes.modules()[1];
        const vst3host::ClassInfo* cls = m.findClass("Test FX", kVstAudioEffectClass);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(canUnload(), S_OK);  // no ParmBank object yet
        std::unique_ptr<vst3host::Plugin> plugin;
        bed.run([&] { plugin = vst3host::Plugin::create(m, *cls, &error, &classes); });
        ASSERT_NE(plugin, nullptr) << error;  // initialize reached the service
        void* p = nullptr;
        ASSERT_EQ(plugin->component()->queryInterface(IJemoraPlugin::iid, &p), kResultOk);
        auto* jemora = static_cast<IJemoraPlugin*>(p);
        EXPECT_EQ(jemora->getEffectKind(), 0);  // its storage exists, on the service's memory
        jemora->release();
        EXPECT_EQ(canUnload(), S_FALSE);   // the ParmBank the service made is the effect's
        bed.run([&] { plugin.reset(); });  // terminate gives the memory back
        dispatchWaiting();
        EXPECT_EQ(classes.outstanding(), 0u);
        EXPECT_EQ(canUnload(), S_OK);
        bed.run([&] { host.stop(); });
    }
    EXPECT_EQ(canUnload(), S_OK);
    EXPECT_TRUE(bed.violations().empty());
}

#endif

}  // namespace
