// The extension in the stand-in host with the host layer's test effect (jmtestfx, "Test FX") and
// with each plug-in module (the channel strips Voxcell_m and Voxcell_s, the reverbs Aulix, Auron
// and Lamis) on the bed of simulated units with ParmBank registered: the host runs the extension
// (detector, then the IO module), the effect's initialize reaches the real service (without a
// service it fails) and gets a real ParmBank as its memory, the service refuses to bind it to an
// effect slot (no external effects in this wave), and at the end no COM object is left (ParmBank's
// DllCanUnloadNow S_OK, AddressSanitizer on every object). The hardware pane holds three memories
// of its own while the IO module runs, so the effect's memory is seen given back only at the end.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quellmark/fuid.h"
#include "quellmark/jemora.h"
#include "quellmark/testing/modules.h"
#include "vst3host/classes.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"

#ifdef JM_HAVE_PARMBANK
#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace Quellmark;

#if defined(JM_HAVE_PARMBANK) && defined(JMTESTFX_MODULE)

using Quellmark::testing::dispatchWaiting;

// One plug-in module: its path, its processor class's name and the effect kind its storage has.
struct ModuleCase {
    const char* label;
    std::string path;
    const char* className;
    int32 effectKind;
};

std::vector<ModuleCase> modulesUnderTest()
{
    std::vector<ModuleCase> cases{{"jmtestfx", JMTESTFX_MODULE, "Test FX", 0}};
#ifdef VOXCELL_M_MODULE
    cases.push_back({"Voxcell_m", VOXCELL_M_MODULE, "Voxcell [m]", 0});
#endif
#ifdef VOXCELL_S_MODULE
    cases.push_back({"Voxcell_s", VOXCELL_S_MODULE, "Voxcell [s]", 1});
#endif
#ifdef AULIX_MODULE
    cases.push_back({"Aulix", AULIX_MODULE, "ORB-Z Hall", 2});
#endif
#ifdef AURON_MODULE
    cases.push_back({"Auron", AURON_MODULE, "ORB-Z Room", 3});
#endif
#ifdef LAMIS_MODULE
    cases.push_back({"Lamis", LAMIS_MODULE, "ORB-Z Plate", 4});
#endif
    return cases;
}

// Named by its label in test lists.
void PrintTo(const ModuleCase& c, std::ostream* os)
{
    *os << c.label;
}

constexpr tresult kEndToEndFail = static_cast<tresult>(0x80004005);

struct EndToEnd : ::testing::TestWithParam<ModuleCase> {
    parmbank::testing::UnitBed bed;
    void SetUp() override { ASSERT_TRUE(bed.ready()) << bed.error(); }
    HRESULT canUnload() { return parmbank::testing::CallExport(parmbank::testing::ParmBankModule(), "DllCanUnloadNow"); }
};

TEST_P(EndToEnd, TheModuleUsesTheExtensionsServiceAndLeavesNothing)
{
    const ModuleCase& c = GetParam();
    sim::ProcessScope inBed(bed.process());
    {
        // Without the extension the effect finds no service and refuses to start.
        vst3host::ClassManager classes;
        std::string error;
        ASSERT_TRUE(classes.addModule(c.path, &error)) << error;
        const vst3host::Module& m = *classes.modules()[0];
        const vst3host::ClassInfo* cls = m.findClass(c.className, kVstAudioEffectClass);
        ASSERT_NE(cls, nullptr);
        std::unique_ptr<vst3host::Plugin> plugin;
        bed.run([&] { plugin = vst3host::Plugin::create(m, *cls, &error, &classes); });
        EXPECT_EQ(plugin, nullptr);
        dispatchWaiting();
        EXPECT_EQ(classes.outstanding(), 0u);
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
        ASSERT_TRUE(classes.addModule(c.path, &error)) << error;
        const vst3host::Module& m = *classes.modules()[1];
        const vst3host::ClassInfo* cls = m.findClass(c.className, kVstAudioEffectClass);
        ASSERT_NE(cls, nullptr);
        // The hardware pane's three memories, made when the IO module started, are the only ones.
        EXPECT_EQ(canUnload(), S_FALSE);
        std::unique_ptr<vst3host::Plugin> plugin;
        bed.run([&] { plugin = vst3host::Plugin::create(m, *cls, &error, &classes); });
        ASSERT_NE(plugin, nullptr) << error;  // initialize reached the service
        void* p = nullptr;
        ASSERT_EQ(plugin->component()->queryInterface(IJemoraPlugin::iid, &p), kResultOk);
        auto* jemora = static_cast<IJemoraPlugin*>(p);
        EXPECT_EQ(jemora->getEffectKind(), c.effectKind);  // its storage exists, on the service's memory

        // The service the effect reached, through the extension's getter as a plug-in reaches it:
        // without external effects it binds the processor to no slot.
        char8 getterId[FUID::kTextLength + 1] = {};
        FUID(kServiceGetterClass[0], kServiceGetterClass[1], kServiceGetterClass[2], kServiceGetterClass[3]).toString(getterId);
        FUnknown* getter = classes.createInstance(kHostClassAttributeUID, getterId);
        ASSERT_NE(getter, nullptr);
        void* g = nullptr;
        ASSERT_EQ(getter->queryInterface(IJemoraServiceGetter::iid, &g), kResultOk);
        IJemoraService* service = static_cast<IJemoraServiceGetter*>(g)->getService();
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->attachExternalEffect(jemora), kEndToEndFail);
        static_cast<IJemoraServiceGetter*>(g)->release();
        EXPECT_EQ(classes.releaseInstance(getter), kResultOk);
        jemora->release();

        bed.run([&] { plugin.reset(); });  // terminate gives the memory back
        dispatchWaiting();
        EXPECT_EQ(classes.outstanding(), 0u);
        bed.run([&] { host.stop(); });
    }
    EXPECT_EQ(canUnload(), S_OK);  // the effect's memory and the pane's given back
    EXPECT_TRUE(bed.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Modules, EndToEnd, ::testing::ValuesIn(modulesUnderTest()),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.label); });

#endif

}  // namespace
