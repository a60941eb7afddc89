// The MMCSS option against the ASIO driver loaded by the stand-in ASIO host, in process on the
// default bed: turning it off gives the host its reset request, and after the host has started
// the driver over its notification thread no longer registers with the multimedia class
// scheduler ("avrt.dll" stand-in); turning it on again registers it again.
#include <QCheckBox>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jmdasio/testing/asio_fixture.h"
#include "cplapp.h"
#include "cplsheet.h"
#include "generalpage.h"
#include "qtwin/guitime.h"
#include "qtwin/testing.h"
#include "scripted_client.h"

namespace {

using jmdasio::testing::AsioBed;

struct PanelAndAsioHost : AsioBed {
    // fn on this thread while another steps the machine's clock (the driver client's calls wait
    // on it).
    template <class F>
    auto pumping(F fn) -> decltype(fn())
    {
        std::atomic<bool> done{false};
        std::thread pump([&] {
            while (!done) {
                clock.advance(std::chrono::milliseconds(1));
                std::this_thread::yield();
            }
        });
        struct Join {
            std::atomic<bool>& done;
            std::thread& t;
            ~Join()
            {
                done = true;
                t.join();
            }
        } join{done, pump};
        return fn();
    }
    static std::size_t registered()
    {
        std::size_t n = 0;
        for (const auto& t : jmwin32::testing::mmcssThreads()) n += t.registered ? 1 : 0;
        return n;
    }
};

TEST_F(PanelAndAsioHost, TurningMmcssOffAndOnReachesTheAsioDriversThread)
{
    qtwin::GuiTime::useClock(&machine.clock());
    sim::ProcessScope panelScope(process);
    jmdcpl::testing::EmptyAsync vek;
    zusystem::CZuSystemWin* client = zusystem::CZuSystemWin::create();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(pumping([&] { return client->open(); }), 0u);
    auto* dialog = pumping([] { return new jmdcpl::JemoraFWControlPanelDialog(); });
    ASSERT_EQ(pumping([&] { return dialog->AttachDriver(client, &vek); }), 0);
    auto* mmcss = dialog->Sheet()->GeneralPage()->findChild<QCheckBox*>(QStringLiteral("MMCSSCheck"));
    ASSERT_NE(mmcss, nullptr);
    ASSERT_TRUE(mmcss->isChecked()) << "the first run switched it on";

    std::unique_ptr<asiohost::AsioHost> host;
    {
        sim::ProcessScope s(app);
        host = openHost();
        ASSERT_EQ(host->createBuffers({0}, {0}), ASE_OK);
        ASSERT_EQ(host->start(), ASE_OK);
        run(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(registered(), 1u);
    const std::size_t registrations = jmwin32::testing::mmcssThreads().size();

    // Off: the host is asked to reset; started over, the driver's new thread does not register.
    pumping([&] { mmcss->click(); });
    EXPECT_FALSE(mmcss->isChecked());
    {
        sim::ProcessScope s(app);
        ASSERT_TRUE(host->waitForMessage(kAsioResetRequest));
        ASSERT_TRUE(host->service());
        EXPECT_TRUE(host->lastResetOk());
        run(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(registered(), 0u);
    EXPECT_EQ(jmwin32::testing::mmcssThreads().size(), registrations);

    // On again: the next start registers again.
    pumping([&] { mmcss->click(); });
    EXPECT_TRUE(mmcss->isChecked());
    {
        sim::ProcessScope s(app);
        ASSERT_TRUE(host->waitForMessage(kAsioResetRequest, 2));
        ASSERT_TRUE(host->service());
        EXPECT_TRUE(host->lastResetOk());
        run(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(registered(), 1u);
    EXPECT_EQ(jmwin32::testing::mmcssThreads().size(), registrations + 1);
    EXPECT_EQ(jmwin32::testing::mmcssThreads().back().task, "Pro Audio");

    {
        sim::ProcessScope s(app);
        host->release();
        host.reset();
    }
    pumping([&] {
        dialog->OnEndSession();
        delete dialog;
    });
    delete client;
    qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
}

}  // namespace
