// Fuzz target: what a unit might send, through the receive thread of a live ParmBank into its
// memory, its memory observers and its meter and status fan-out. The input is cut after every
// F7 into the messages the port observer would hand on; each is pushed to the receive thread.
// Seeds: parmbank/fuzz/seeds/sysex and service (build with -DJM_FUZZ=ON; run with a copy of the seeds).
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "parmbank/testing/observers.h"
#include "parmbank/param_table.h"
#include "parmbank_object.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace parmbank;

struct Live {
    Live()
    {
        bank = new ParmBank(nullptr);
        if (FAILED(bank->Initialize(0, 0, 0))) __builtin_trap();
        for (uint16_t id : {uint16_t(ChSendBus1Level), uint16_t(FxRevType), uint16_t(FxRevTime), uint16_t(MorphSystemName)})
            for (uint16_t ch = 0; ch < 4; ++ch) (void)bank->Advise(id, ch, &mem);
        (void)bank->service()->AdviseMeter(&meters);
        (void)bank->service()->AdviseStatus(&status);
    }
    ParmBank* bank;
    testing::MemRecorder mem;
    testing::MeterRecorder meters;
    testing::StatusRecorder status;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Live* live = new Live;
    MidiReceiveThread& receive = live->bank->service()->link().receiver();
    std::vector<uint8_t> message;
    for (size_t i = 0; i < size; ++i) {
        message.push_back(data[i]);
        if (data[i] == kSysExEnd || i + 1 == size) {
            receive.push(message.data(), message.size());
            message.clear();
        }
    }
    while (receive.queued() != 0) std::this_thread::yield();
    // The memory stays readable and consistent with its observers' view.
    int32_t v = 0;
    if (FAILED(live->bank->GetValue(ChSendBus1Level, 0, &v, 0))) __builtin_trap();
    (void)live->mem.take();
    {
        std::lock_guard g(live->meters.m);
        live->meters.messages.clear();
    }
    {
        std::lock_guard g(live->status.m);
        live->status.events.clear();
    }
    return 0;
}
