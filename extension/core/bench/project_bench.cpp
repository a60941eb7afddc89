// The hardware setup's and the port path's costs beside their floors, each measured in the same
// run and in turns with it: writeToProject of three units with 20 input buses each (floor: the same
// attribute-list writes made directly, the same keys and values, into a new list set as the
// project's attribute); a port event handed from the port observer to the IO module through a port
// thread (floor: an event signalled to a thread waiting on it). Targets: under 2 ms and a median
// under 50 us.
#include <benchmark/benchmark.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "htext/testing/bankfactory.h"
#include "../tests/setupsite.h"
#include "htext/attributes.h"
#include "htext/fthread.h"
#include "htext/unitaccess.h"
#include "htext/wixrho.h"
#include "jmbase/bench.h"
#include "parmbank/testing/recording_bank.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"

namespace {

using namespace Quellmark;

// Fills a site with units, output devices and input tracks, writes it once untimed to learn the
// keys and values, then times the full write and the bare attribute writes alternately in one
// loop, so that a change in the machine's load falls on both.
void BM_WriteToProject(benchmark::State& state)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"project_bench.exe"));
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    // Takes the bank's address, so it is declared after the bank and destroyed before it. The
    // inner block below ends earlier still, so the integration, the site and the units are gone
    // while the registration stands.
    htext::testing::BankRegistration registration{{&bank}};
    if (!registration.ok()) {
        state.SkipWithError("no parameter memory");
        return;
    }
    {
        vst3host::Integration integration;
        vst3host::HostContext context;
        context.setIntegration(&integration);
        htexttest::Site site;
        std::vector<std::unique_ptr<CVekDevInfo>> units;
        // The address of each element is its identity: the unit's output slot and the site's
        // device map both use it, so the array must not move or die while the units are in use.
        htexttest::Device devices[3][8];
        for (uint32 u = 0; u < 3; ++u) {
            units.push_back(std::make_unique<CVekDevInfo>(static_cast<int32>(u), 0x100 + u, 0x3DB));
            CVekDevInfo* unit = units.back().get();
            // u of 0, 1 and 2 gives "Desk A", "Desk B" and "Desk C". The name also begins the bus
            // names below, which keeps them distinct between units.
            std::snprintf(unit->unitName, sizeof unit->unitName, "Desk %c", 'A' + u);
            site.units.push_back(unit);
            for (int32 s = 0; s < 8; ++s) {
                unit->outputSlot(s).hostChannel = &devices[u][s];
                HWSetupSite::DeviceBus bus;
                bus.names = htexttest::names((std::string(unit->unitName) + " Out " + std::to_string(s)).c_str(), "Out 1", "Out 2");
                bus.index = s;
                site.devices[&devices[u][s]] = bus;
            }
            // Input numbers start at 0 in each unit, so the last track is "Desk C In 19" with
            // unitInput 19, and the site ends with 60 tracks.
            for (int32 t = 0; t < 20; ++t) {
                HWSetupSite::Track track;
                track.unit = static_cast<int32>(u);
                track.boundAsInput = true;
                track.names = htexttest::names((std::string(unit->unitName) + " In " + std::to_string(t)).c_str(), "In 1", "In 2");
                track.portCount = 2;
                track.unitInput = t;
                track.hasController = true;
                site.tracks.push_back(track);
            }
        }
        vst3host::Project* project = integration.projects().create("bench");
        CProjectFile file(&site, &context);
        // This write comes before the timing: it creates the HWST attribute that is read back for
        // the floor, and the timed writes then start from a project that already holds it.
        file.writeToProject(project->unknown());
        // The keys and values written, for the floor.
        std::vector<vst3host::AttributeItem> items;
        {
            FVariant v;
            void* obj = nullptr;
            if (project->getAttribute("HWST", v) == kResultOk && v.getObject() &&
                v.getObject()->queryInterface(IAttributes::iid, &obj) == kResultOk) {
                (void)vst3host::attributeItems(static_cast<IAttributes*>(obj), items);
                // Gives back the reference that queryInterface added. The items were copied into
                // the vector's own strings, which the floor reads later.
                static_cast<IAttributes*>(obj)->release();
            }
        }
        std::vector<double> work, floor;
        for (auto _ : state) {
            work.push_back(jmbase::testing::timeMicroseconds([&] { file.writeToProject(project->unknown()); }));
            floor.push_back(jmbase::testing::timeMicroseconds([&] {
                // Making the list and releasing it are inside the timed part, so the floor carries
                // the cost of a new list in each pass.
                IAttributes* list = vst3host::newAttributes();
                for (const auto& i : items) {
                    if (i.kind == vst3host::AttributeItem::Int) (void)setAttributeInt(list, i.key.c_str(), i.i);
                    else if (i.kind == vst3host::AttributeItem::Text) (void)setAttributeString(list, i.key.c_str(), i.bytes.c_str());
                    else (void)list->setBinaryData(i.key.c_str(), i.bytes.data(), static_cast<uint32>(i.bytes.size()), true);
                }
                (void)project->setAttribute("HWST", FVariant(list, false), 1);
                list->release();
            }));
            benchmark::ClobberMemory();
        }
        state.counters["keys"] = static_cast<double>(items.size());
        const auto w = jmbase::testing::latencyFigures(work), f = jmbase::testing::latencyFigures(floor);
        jmbase::testing::reportLatency(state, "", w);
        jmbase::testing::reportLatency(state, "floor_", f);
        jmbase::testing::printLatency("writeToProject, 3 units x 20 input buses", w, f);
        // The devices were declared after the units and would be destroyed first. Clearing here
        // ends the units while the devices their slots point to still exist. The site keeps plain
        // pointers to the units, so it must not be used after this.
        units.clear();
    }
}
BENCHMARK(BM_WriteToProject)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A steady clock, because stamps taken on two threads are subtracted and a change of the system
// time must not enter the difference.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The IO module stamps the time a reply reaches it.
class StampingIoModule final : public IoModuleCore {
public:
    // Zero means that no reply has come since the bench last reset it.
    std::atomic<std::int64_t> arrived{0};
    void queueUnitReply(CReqParam* request) override
    {
        // Stamped before the delete, so freeing the request is not counted. This method owns the
        // request and must free it.
        arrived.store(nowNs());
        delete request;
    }
};

// The floor's waiting thread.
class Waiter final : public FThread {
public:
    Waiter() : FThread("bench waiter") {}
    FCondition event;
    std::atomic<std::int64_t> woke{0};
    std::atomic<bool> stop{false};

protected:
    uint32 run() override
    {
        for (;;) {
            event.wait();
            // Checked before stamping, so the wake-up that ends the thread leaves no time behind.
            if (stop.load()) return 0;
            woke.store(nowNs());
        }
    }
};

// Sends one event at a time and waits for its arrival before the next, so the figures are
// latencies without queueing.
void BM_PortEventToIoModule(benchmark::State& state)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"project_bench.exe"));
    auto* module = new StampingIoModule;
    CPortEvent port{0};
    auto* observer = new CVekAsyncPortObserver(&port, 0);
    FPortThread thread{&port, 0};
    Waiter waiter;
    if (!thread.start() || !waiter.start()) {
        state.SkipWithError("threads");
        return;
    }
    // Nine bytes are given and the other seven are zero; all 16 are sent. The length is within the
    // 8 to 512 that reach the module and byte 6 is 04, not 03. Data outside those rules would
    // never arrive and the loop below would spin forever.
    std::uint8_t bytes[16] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x04, 0x02, 0xF7};
    VekAsyncData data{sizeof bytes, bytes};
    std::vector<double> work, floor;
    for (auto _ : state) {
        module->arrived.store(0);
        const std::int64_t sent = nowNs();
        benchmark::DoNotOptimize(observer->Event(nullptr, VAE_PORT_DATA, reinterpret_cast<ULONG_PTR>(&data), 0));
        // Spins instead of sleeping, so that waking this thread adds nothing; the time used is the
        // one stamped on the port thread.
        while (module->arrived.load() == 0) {}
        // Nanoseconds to microseconds: a difference of 25000 is recorded as 25.0.
        work.push_back(static_cast<double>(module->arrived.load() - sent) / 1000.0);
        waiter.woke.store(0);
        const std::int64_t signalled = nowNs();
        waiter.event.signal();
        while (waiter.woke.load() == 0) {}
        floor.push_back(static_cast<double>(waiter.woke.load() - signalled) / 1000.0);
    }
    // Set before the signal: a waiter that woke and still read false would stamp and wait again,
    // and the wait for its end would run out.
    waiter.stop.store(true);
    waiter.event.signal();
    (void)waiter.waitDead(5000);
    (void)thread.stop(5000);
    observer->Release();
    (void)module->terminate();  // always kResultOk
    module->release();
    const auto w = jmbase::testing::latencyFigures(work), f = jmbase::testing::latencyFigures(floor);
    jmbase::testing::reportLatency(state, "", w);
    jmbase::testing::reportLatency(state, "floor_", f);
    jmbase::testing::printLatency("port event observer -> port thread -> IO module", w, f);
}
BENCHMARK(BM_PortEventToIoModule)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
