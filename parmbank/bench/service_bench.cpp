// ParmBank's write paths, median, 99th percentile and maximum beside the floor of the same work:
// SetValue without sending with four observers on the address (floor: the memory engine's write
// alone), and SetValue with sendToDevice until the HT470DS's firmware holds the value, through
// jmdbus and the real transfer library on the real clock (floor: SetValueDirect, the blocking send
// on the caller's thread, until the unit holds the value).
#include <algorithm>
#include <chrono>
#include <cstdio>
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

void LocalWrites()
{
    auto* bank = new ParmBank(nullptr);
    if (FAILED(bank->Initialize(0, 0, 0))) return;
    Quiet observers[4];
    for (auto& o : observers) (void)bank->Advise(ChSendBus1Level, 0, &o);
    ParmMemory engine;
    const int rounds = 20000;
    const Figures floor = measureLatency(rounds, [&](int i) { (void)engine.Write(ChSendBus1Level, 0, 0, i % 100, kWriteClamp); });
    const Figures f = measureLatency(rounds, [&](int i) { (void)bank->SetValue(ChSendBus1Level, 0, i % 100, 0, 0, false); });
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
        (void)bank->SetValueDirect(ChSendBus1Level, 1, value(i), 0, 0);
        while (bed.unitValue("HT470DS", ChSendBus1Level, 1) != value(i)) std::this_thread::yield();
    });
    const Figures f = measureLatency(rounds, [&](int i) {
        (void)bank->SetValue(ChSendBus1Level, 0, value(i), 0, 0, true);
        while (bed.unitValue("HT470DS", ChSendBus1Level, 0) != value(i)) std::this_thread::yield();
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
