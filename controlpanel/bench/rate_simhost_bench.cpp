// The General page's rate changes on a simhost daemon with the whole system, jmdcm carrying them
// out (the dialog in this process, a client program of the daemon: simhost_panel.h). The driver's
// 0x2 is taken where a plain driver client of this process hears it; from there to the page
// showing the new rate, beside the floor of the same run: from there to the GUI thread running a
// call that client's callback posted (the hop every notification takes to reach the page). The
// whole change, from the page's request to the page showing the rate, goes beside it for scale.
// Median, 99th percentile and maximum. Not run by CTest: jmdcpl_rate_simhost_bench, rounds from
// JM_BENCH_ROUNDS (default 20; each is a rate change of both units).
#include <QComboBox>

#include <gtest/gtest.h>

#include <jmdbus/jmdbus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "jmbase/bench.h"
#include "simhost_panel.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(const char* what, std::vector<double> us)
{
    const std::size_t n = us.size();
    const auto f = jmbase::testing::latencyFigures(std::move(us));
    std::printf("%-58s median %9.1f us   p99 %9.1f us   max %9.1f us   (%zu rounds)\n", what, f.median, f.p99, f.max, n);
}

double microseconds(std::int64_t from, std::int64_t to)
{
    return std::chrono::duration<double, std::micro>(Clock::duration(to - from)).count();
}

// The plain client's callback: the time it heard 0x2 with the rate, and the time a call it
// posted to the GUI thread ran.
struct Listener {
    std::atomic<std::uint32_t> rate{0};
    std::atomic<std::int64_t> heardAt{0};
    std::atomic<std::int64_t> postedRanAt{0};
    static void callback(void* c, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t value, std::uint32_t)
    {
        if (!(flags & JMDBUS_NOTIFY_SAMPLE_RATE)) return;
        auto* self = static_cast<Listener*>(c);
        self->heardAt = Clock::now().time_since_epoch().count();
        self->rate = value;
        QMetaObject::invokeMethod(
            qApp, [self] { self->postedRanAt = Clock::now().time_since_epoch().count(); }, Qt::QueuedConnection);
    }
};

using RateSimhostBench = jmdcpl::testing::PanelOnSimhost;

TEST_F(RateSimhostBench, FromTheDriversRateNotificationToThePage)
{
    const char* env = std::getenv("JM_BENCH_ROUNDS");
    const int rounds = env ? std::atoi(env) : 20;
    openPanel();
    qtwin::testing::ModalWatcher watcher(QMessageBox::Ok);  // a refused change's message
    std::unique_ptr<zusystem::CZuSystemWin> plain(zusystem::CZuSystemWin::create());
    ASSERT_TRUE(plain && plain->open() == 0);
    Listener listener;
    ASSERT_EQ(plain->setNotificationCallback(&Listener::callback, &listener), 0u);
    auto* fs = child<QComboBox>("FSCombo");
    ASSERT_NE(fs, nullptr);

    std::vector<double> page, floor, whole;
    int refused = 0;
    while (int(page.size()) < rounds && refused < rounds) {
        const std::uint32_t rate = page.size() % 2 ? 48000 : 96000;
        const QString text = rate == 96000 ? QStringLiteral("96 kHz") : QStringLiteral("48 kHz");
        listener.rate = 0;
        listener.heardAt = 0;
        listener.postedRanAt = 0;
        const std::int64_t requested = Clock::now().time_since_epoch().count();
        fs->setCurrentIndex(fs->findText(text));
        // The GUI thread runs its events until the page shows the rate with the command over (the
        // time taken then) and the plain client's posted call has run.
        std::int64_t shown = 0;
        bool putBack = false;
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while ((shown == 0 || listener.postedRanAt == 0) && !putBack && Clock::now() < deadline) {
            qtwin::testing::processEvents();
            const bool over = !sheet()->IsBusy();
            if (shown == 0 && over && fs->currentText() == text) shown = Clock::now().time_since_epoch().count();
            putBack = over && fs->currentText() != text;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (shown == 0 || listener.rate != rate) {
            // Refused (the change reached jmdcm in a pass of its own, the combo was put back): the
            // next round asks again once the refusal's message has been answered.
            ++refused;
            (void)jmdcpl::testing::eventually([] { return false; }, std::chrono::seconds(3));
            continue;
        }
        page.push_back(microseconds(listener.heardAt, shown));
        floor.push_back(microseconds(listener.heardAt, listener.postedRanAt));
        whole.push_back(microseconds(requested, shown));
        // The units streaming at the rate before the next change.
        ASSERT_TRUE(unitsStreamAt(rate)) << rate;
    }
    (void)plain->setNotificationCallback(nullptr, nullptr);
    ASSERT_FALSE(page.empty());
    report("driver 0x2 (a client hears it) -> General page shows the rate", page);
    report("floor: driver 0x2 (a client hears it) -> GUI thread runs a call", floor);
    report("the page's request -> the page shows the rate (jmdcm's change)", whole);
    std::printf("%d refused changes asked again\n", refused);
}

}  // namespace
