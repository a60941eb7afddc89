// From the driver raising JMDBUS_NOTIFY_SAMPLE_RATE to the General page showing the new rate, in
// process on the default bed (the connection manager's side answers the page's rate command): median,
// 99th percentile and maximum, beside the floor of the same run, a plain driver client's callback
// receiving the same notification. Not run by CTest: jmdcpl_rate_bench [ROUNDS].
#include <QComboBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "jmbase/bench.h"

#include "generalpage.h"
#include "panel_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RateBench : jmdcpl::testing::PanelBed {
    void measure(int rounds, QComboBox* fs, std::atomic<std::uint32_t>& heard, std::atomic<std::int64_t>& heardAt,
                 std::vector<double>& page, std::vector<double>& floor);
};

void report(const char* what, std::vector<double> us)
{
    const std::size_t n = us.size();
    const auto f = jmbase::testing::latencyFigures(std::move(us));
    std::printf("%-40s median %8.1f us   p99 %8.1f us   max %8.1f us   (%zu rounds)\n", what, f.median, f.p99, f.max, n);
}

TEST_F(RateBench, FromTheDriversRateNotificationToThePage)
{
    const char* env = std::getenv("JM_BENCH_ROUNDS");
    const int rounds = env ? std::atoi(env) : 200;
    addBothUnits();
    openPanel();
    std::atomic<std::uint32_t> heard{0};
    std::atomic<std::int64_t> heardAt{0};
    zusystem::CZuSystemWin* plain = zusystem::CZuSystemWin::create();
    ASSERT_EQ(pumping([&] { return plain->open(); }), 0u);
    struct Ctx {
        std::atomic<std::uint32_t>* rate;
        std::atomic<std::int64_t>* at;
    } ctx{&heard, &heardAt};
    ASSERT_EQ(plain->setNotificationCallback(
                  [](void* c, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t value, std::uint32_t) {
                      if (!(flags & JMDBUS_NOTIFY_SAMPLE_RATE)) return;
                      auto* x = static_cast<Ctx*>(c);
                      x->at->store(Clock::now().time_since_epoch().count());
                      x->rate->store(value);
                  },
                  &ctx),
              0u);
    auto* fs = sheet()->GeneralPage()->findChild<QComboBox*>(QStringLiteral("FSCombo"));
    ASSERT_NE(fs, nullptr);
    std::vector<double> page, floor;
    // The machine's clock runs on meanwhile, as it does on a daemon.
    pumping([&] { measure(rounds, fs, heard, heardAt, page, floor); });
    (void)plain->setNotificationCallback(nullptr, nullptr);
    delete plain;
    report("driver 0x2 -> General page shows the rate", page);
    report("floor: driver 0x2 -> a client's callback", floor);
}

void RateBench::measure(int rounds, QComboBox* fs, std::atomic<std::uint32_t>& heard, std::atomic<std::int64_t>& heardAt,
                        std::vector<double>& page, std::vector<double>& floor)
{
    // The connection manager's side pushes the rate and answers; the driver then finishes the
    // page's command and raises 0x2. The time is taken just before the answer.
    std::atomic<std::int64_t> answeredAt{0};
    std::atomic<std::uint32_t> pushed{0};
    helper->setPush([&](const jmdbus::testing::ConnectionManagerHelper::Request&, jmdbus::testing::ConnectionManagerHelper& h) {
        auto c = jmdbus::testing::directCommand(JMDBUS_CMD_SET_SAMPLE_RATE, pushed.load());
        (void)h.sendDirect(*c);
        answeredAt.store(Clock::now().time_since_epoch().count());
    });
    for (int i = 0; i < rounds; ++i) {
        const std::uint32_t rate = i % 2 ? 48000 : 96000;
        const QString text = rate == 96000 ? QStringLiteral("96 kHz") : QStringLiteral("48 kHz");
        pushed = rate;
        answeredAt = 0;
        fs->setCurrentIndex(fs->findText(text));
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while ((answeredAt.load() == 0 || sheet()->IsBusy() || fs->currentText() != text) && Clock::now() < deadline)
            qtwin::testing::processEvents();
        const auto shown = Clock::now();
        ASSERT_EQ(fs->currentText(), text);
        ASSERT_FALSE(sheet()->IsBusy());
        while (heard.load() != rate && Clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(heard.load(), rate);
        const Clock::time_point answered{Clock::duration(answeredAt.load())};
        page.push_back(std::chrono::duration<double, std::micro>(shown - answered).count());
        floor.push_back(std::chrono::duration<double, std::micro>(Clock::time_point(Clock::duration(heardAt.load())) - answered).count());
    }
    helper->setPush(nullptr);
}

}  // namespace
