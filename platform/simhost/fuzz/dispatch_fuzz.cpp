// libFuzzer target: one system-call request (u16 opcode, then the payload) decoded and run against an
// in-process machine. Waits are left out (a valid handle with no time-out would block the fuzzer).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sim/machine.h"
#include "simhost/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static sim::Machine* machine = new sim::Machine();
    static sim::Ref<sim::Process> process = machine->createProcess(u"fuzz.exe");
    if (size < 2) return 0;
    std::uint16_t opcode;
    std::memcpy(&opcode, data, 2);
    const auto op = static_cast<sim::wire::Op>(opcode);
    // Calls that may block for good are left out.
    if (op == sim::wire::Op::Wait || op == sim::wire::Op::CreateProcess || op == sim::wire::Op::GetQueuedCompletionStatus ||
        op == sim::wire::Op::GetMessage)
        return 0;
    sim::ProcessScope scope(process);
    sim::wire::Reader r(data + 2, size - 2);
    sim::wire::Writer reply(op, 0, true);
    simhost::dispatchSystemCall(process->systemCalls(), op, r, reply);
    return 0;
}
