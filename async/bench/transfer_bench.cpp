// Latency of the transfer library on the default bed, real clock (Release build):
//   request: the version request (8 bytes) out over "EDIT" until the firmware's reply has reached
//            the port observer;
//   20000 out: a 20000-byte message (41 blocks) out, blocking until the last block is written;
//   20000 in: a 20000-byte message the unit sends, until the observer has it whole;
//   floor: one 8-byte blocking Output to the connection manager's port (one block write and its
//          answer on the bus, no reply), the least a round trip costs.
// Each figure: median, 99th percentile and maximum of its runs.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <condition_variable>

#include "async_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gM;
std::condition_variable gCv;
std::uint64_t gSeen = 0;

void arrived(ULONG)
{
    std::lock_guard g(gM);
    ++gSeen;
    gCv.notify_all();
}

void waitFor(std::uint64_t n)
{
    std::unique_lock g(gM);
    if (!gCv.wait_for(g, std::chrono::seconds(10), [&] { return gSeen >= n; })) {
        std::fprintf(stderr, "no reply\n");
        std::abort();
    }
}

void report(const char* what, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, std::size_t(q * double(us.size())))]; };
    std::printf("%-12s n=%zu  median %8.1f us  p99 %8.1f us  max %8.1f us\n", what, us.size(), at(0.5), at(0.99), us.back());
}

template <class F>
std::vector<double> measure(int n, F fn)
{
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        fn();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

}  // namespace

int main()
{
    asynctest::Harness h(false);
    IVekAsync* root = h.createRoot();
    IVekAsyncDev* dev = root ? h.openDev(root, 0) : nullptr;
    IVekAsyncPort* edit = nullptr;
    IVekAsyncPort* manager = nullptr;
    if (!dev || FAILED(h.call([&] { return dev->OpenPort(0, &edit); })) || FAILED(h.call([&] { return dev->OpenPort(1, &manager); })))
        return 1;
    asynctest::CountingObserver o;
    o.onData = arrived;
    if (FAILED(edit->Advise(VAE_PORT_DATA, &o))) return 1;
    const BYTE request[8] = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7};
    const BYTE other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<BYTE> big(20000, 0);
    const int n = 1000, nBig = 200;
    for (int i = 0; i < 50; ++i) (void)h.call([&] { return manager->Output(VEK_OUTPUT_BLOCKING, 8, other, 0); });  // warm up
    report("floor", measure(n, [&] { (void)h.call([&] { return manager->Output(VEK_OUTPUT_BLOCKING, 8, other, 0); }); }));
    report("request", measure(n, [&] {
               std::uint64_t want;
               {
                   std::lock_guard g(gM);
                   want = gSeen + 1;
               }
               (void)h.call([&] { return edit->Output(VEK_OUTPUT_BLOCKING, 8, request, 0); });
               waitFor(want);
           }));
    report("20000 out",
           measure(nBig, [&] { (void)h.call([&] { return edit->Output(VEK_OUTPUT_BLOCKING, ULONG(big.size()), big.data(), 0); }); }));
    report("20000 in", measure(nBig, [&] {
               std::uint64_t want;
               {
                   std::lock_guard g(gM);
                   want = gSeen + 1;
               }
               (void)h.transfer(0)->sendToComputer(0, big);
               waitFor(want);
           }));
    (void)edit->Advise(0, &o);
    h.call([&] {
        edit->Release();
        manager->Release();
        dev->Release();
        root->Release();
    });
    return 0;
}
