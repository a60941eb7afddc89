// Test support of the host layer: a fixture for plug-in modules in the stand-in host on a bed with a
// simulated HT470DS and ParmBank in process (the Qt test main: the machine's manual clock,
// offscreen). It makes plug-ins of the modules the test adds, asks their processors for
// IJemoraPlugin and hands out a memory connected to the unit; when the test ends it releases what it
// handed out, disconnects that memory and checks that no object of the modules is left and that the
// bed saw no violation. A header of its own: only the tests that link the bed (parmbank_testing,
// qtwin_testing) include it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parmbank/testing/unit_bed.h"
#include "qtwin/testing.h"
#include "quellmark/jemora.h"
#include "quellmark/testing/modules.h"
#include "vst3host/classes.h"
#include "vst3host/host.h"

namespace Quellmark::testing {

class ModuleBedTest : public ::testing::Test {
protected:
    // The bed is ready, or the test ends here (a fixture that adds to SetUp looks at
    // HasFatalFailure first).
    void SetUp() override { ASSERT_TRUE(bed.ready()) << bed.error(); }
    // What the test was handed released, its plug-ins gone, this thread's messages handled and the
    // unit's memory disconnected; then nothing of the modules is left and the bed saw no violation.
    void TearDown() override
    {
        for (FUnknown* h : held) h->release();
        held.clear();
        plugins.clear();
        dispatchWaiting();
        if (bank_) {
            bed.run([this] {
                (void)bank_->Disconnect();  // the unit stays; nothing to check
                bank_->Release();
            });
            bank_ = nullptr;
        }
        EXPECT_EQ(classes.outstanding(), 0u);
        EXPECT_TRUE(bed.violations().empty());
    }

    // A plug-in of the module's first class (its insert processor), kept until the test ends.
    vst3host::Plugin& make(const vst3host::Module& m)
    {
        std::string error;
        plugins.push_back(vst3host::Plugin::create(m, *m.findClass(m.classes()[0].name, kVstAudioEffectClass), &error, &classes));
        EXPECT_TRUE(plugins.back()) << error;
        return *plugins.back();
    }
    // The plug-in's IJemoraPlugin (released when the test ends), or null.
    IJemoraPlugin* jemora(vst3host::Plugin& p)
    {
        IJemoraPlugin* j = ask<IJemoraPlugin>(p.component(), IJemoraPlugin::iid);
        if (j) held.push_back(j);
        return j;
    }
    // A memory connected to the simulated HT470DS, the same one for the whole test.
    IZuParmBank* unitBank()
    {
        if (!bank_) {
            EXPECT_EQ(bed.connectedParmBank("HT470DS", &bank_), S_OK);
        }
        return bank_;
    }

    parmbank::testing::UnitBed bed{qtwin::testing::testMachine()};
    vst3host::ClassManager classes;
    std::vector<std::unique_ptr<vst3host::Plugin>> plugins;
    std::vector<FUnknown*> held;

private:
    IZuParmBank* bank_ = nullptr;
};

}  // namespace Quellmark::testing
