// ParmBank's write paths, median, 99th percentile and maximum beside the floor of the same work:
// SetValue without sending with four observers on the address (floor: the memory engine's write
// alone), and SetValue with sendToDevice until the HT470DS's firmware holds the value, through
// jmdbus and the real transfer library on the real clock (floor: SetValueDirect, the blocking send
// on the caller's thread, until the unit holds the value). A step that fails, or a value the unit
// does not hold within 10 s, ends the run with an error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "jmbase/bench.h"

#include "parmbank/testing/observers.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/unit_bed.h"
#include "parmbank_object.h"

namespace {

using namespace parmbank;
using Clock = std::chrono::steady_clock;

using Figures = jmbase::testing::LatencyFigures;
using jmbase::testing::latencyFigures;
using jmbase::testing::measureLatency;
using jmbase::testing::printLatency;

class Quiet final : public testing::Counted<IMemObserver> {
public:
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16, UINT16, INT32 value, const char16_t* text) override
    {
        last = value + (text ? text[0] : 0);
        return S_OK;
    }
    int32_t last = 0;
};

// A step whose failure would leave nothing worth timing (a send that never arrives, or one refused at
// once): the run ends with an error instead.
void mustSucceed(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
}

// Until the unit holds the value (real time, at most 10 s).
void untilHeld(testing::UnitBed& bed, uint16_t channel, int32_t value)
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (bed.unitValue("HT470DS", ChSendBus1Level, channel) != value) {
        mustSucceed(Clock::now() < end, "the unit holding the value within 10 s");
        std::this_thread::yield();
    }
}

void LocalWrites()
{
    auto* bank = new ParmBank(nullptr);
    mustSucceed(SUCCEEDED(bank->Initialize(0, 0, 0)), "Initialize");
    Quiet observers[4];
    for (auto& o : observers) mustSucceed(SUCCEEDED(bank->Advise(ChSendBus1Level, 0, &o)), "Advise");
    ParmMemory engine;
    const int rounds = 20000;
    const Figures floor = measureLatency(
        rounds, [&](int i) { mustSucceed(Ok(engine.Write(ChSendBus1Level, 0, 0, i % 100, kWriteClamp)), "the engine's write"); });
    const Figures f = measureLatency(
        rounds, [&](int i) { mustSucceed(SUCCEEDED(bank->SetValue(ChSendBus1Level, 0, i % 100, 0, 0, false)), "SetValue"); });
    printLatency("SetValue, not sent, four observers", f, floor);
    for (auto& o : observers) (void)bank->Unadvise(ChSendBus1Level, 0, &o);
    bank->Release();
}

void SentWrites()
{
    testing::UnitBed bed(sim::units::BedDescription::standard(), false);
    if (!bed.ready()) {
        std::printf("the bed did not come up: %s\n", bed.error().c_str());
        return;
    }
    sim::ProcessScope scope(bed.process());
    IZuParmBank* bank = nullptr;
    if (FAILED(bed.connectedParmBank("HT470DS", &bank))) {
        std::printf("ParmBank did not connect to the HT470DS\n");
        return;
    }
    const int rounds = 500;
    // Never the value the unit holds already: the parity alternates.
    auto value = [](int i) { return int32_t(i % 2 ? 10 + i % 40 : 60 + i % 40); };
    const Figures floor = measureLatency(rounds, [&](int i) {
        mustSucceed(SUCCEEDED(bank->SetValueDirect(ChSendBus1Level, 1, value(i), 0, 0)), "SetValueDirect");
        untilHeld(bed, 1, value(i));
    });
    const Figures f = measureLatency(rounds, [&](int i) {
        mustSucceed(SUCCEEDED(bank->SetValue(ChSendBus1Level, 0, value(i), 0, 0, true)), "SetValue with sending");
        untilHeld(bed, 0, value(i));
    });
    printLatency("SetValue, sent, until the unit holds it (real clock)", f, floor);
    (void)bank->Disconnect();
    bank->Release();
}

}  // namespace

int main()
{
    LocalWrites();
    SentWrites();
    return 0;
}
