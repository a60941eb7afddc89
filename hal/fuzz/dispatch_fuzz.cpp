// libFuzzer target: sequences of the server's numbered commands through its dispatcher on a generic
// transporter of the default bed's HT470DS (the machine on the real clock, the transporter made and
// attached once and attached again after an input that detached it). Each command of an input is a selector byte (below the table's
// length: that code, in ascending order of the codes; otherwise a raw code from the next four bytes,
// mostly codes the table does not list), a byte whose bit 0 sends no record, and the record's bytes.
// The records carry native pointers, which only a caller in the server's process can supply: the
// target puts its own buffers there and keeps every length and capacity within them, as a caller
// must. Every result must be a status: no crash, hang, leak or sanitizer report. Seeds in
// seeds/dispatch/.
//
// Left out: the unit-reset request (the unit restarts and the bus resets under the harness) and the
// raw node writes and locks (WriteQuadlet, WriteBlock, Lock32, Lock64), which change the simulated
// unit anywhere in its address space beyond what the server's commands write.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <hal/hal_wex_zu.h>
#include <haltransporter/dispatch.h>

#include "jmdbus/testing/bench_bed.h"
#include "opened_transporter.h"

namespace {

using namespace hal;
using haltransporter::CGenericTransporter;

// Where a record keeps a pointer and the length or capacity that bounds what is behind it.
enum class Fix { None, Block, KindOut, KindText, List16, List24, Info, Callback, DataHandler, WriteData, Rates, Skip };

struct Row {
    ULONG code;
    ULONG size;
    Fix fix = Fix::None;
};

// Every code the dispatcher lists, in ascending order, with its record's size.
constexpr Row kRows[] = {
    {cmd::kGetDeviceOID, sizeof(HALDeviceOID)},
    {cmd::kIsPresent, sizeof(HALFlags)},
    {cmd::kOpen, 0},
    {cmd::kClose, 0},
    {cmd::kGetNodeID, sizeof(HALNodeID)},
    {cmd::kReadQuadlet, sizeof(HALQuadlet)},
    {cmd::kReadBlock, sizeof(HALBlock), Fix::Block},
    {cmd::kWriteQuadlet, sizeof(HALQuadlet), Fix::Skip},
    {cmd::kWriteBlock, sizeof(HALBlock), Fix::Skip},
    {cmd::kLock32, sizeof(HALLock32), Fix::Skip},
    {cmd::kLock64, sizeof(HALLock64), Fix::Skip},
    {cmd::kGetDeviceIds, sizeof(HALKindPointer), Fix::KindOut},
    {cmd::kGetDeviceString, sizeof(HALKindPointer), Fix::KindOut},
    {cmd::kSetDeviceString, sizeof(HALKindPointer), Fix::KindText},
    {cmd::kGetMaxSpeed, sizeof(HALWord)},
    {cmd::kGetPlugCount, sizeof(HALDirValue)},
    {cmd::kIsStreaming, sizeof(HALFlags)},
    {cmd::kStartStreaming, sizeof(HALFlags)},
    {cmd::kStopStreaming, sizeof(HALFlags)},
    {cmd::kGetGeneration, 0},
    {cmd::kReserved29, sizeof(HALWord)},
    {cmd::kReserved30, sizeof(HALWord)},
    {cmd::kGetPlugSpeed, sizeof(HALPlugValue)},
    {cmd::kSetPlugSpeed, sizeof(HALPlugValue)},
    {cmd::kGetSytInterval, sizeof(HALPlugValue)},
    {cmd::kSetSytInterval, sizeof(HALPlugValue)},
    {cmd::kGetBandwidthOverhead, sizeof(HALPlugValue)},
    {cmd::kSetBandwidthOverhead, sizeof(HALPlugValue)},
    {cmd::kReserved31, sizeof(HALFlags)},
    {cmd::kGetSytOffset, sizeof(HALPlugValue)},
    {cmd::kSetSytOffset, sizeof(HALPlugValue)},
    {cmd::kGetClockPeriod, sizeof(HALPlugValue)},
    {cmd::kAdjustInputPhase, sizeof(HALInputPhase)},
    {cmd::kGetPlugDelay, sizeof(HALPlugValue)},
    {cmd::kGetPlugChannel, sizeof(HALPlugIndexValue)},
    {cmd::kSetPlugChannel, sizeof(HALPlugIndexValue)},
    {cmd::kGetSupportedPlugModes, sizeof(HALPlugList), Fix::List16},
    {cmd::kGetSupportedSampleRates, sizeof(HALPlugList), Fix::List16},
    {cmd::kGetPlugMode, sizeof(HALPlugIndexValue)},
    {cmd::kSetPlugMode, sizeof(HALPlugIndexValue)},
    {cmd::kGetSampleRate, sizeof(HALPlugIndexValue)},
    {cmd::kSetSampleRate, sizeof(HALPlugIndexValue)},
    {cmd::kGetChannelClasses, sizeof(HALPlugList), Fix::List16},
    {cmd::kGetChannelCount, sizeof(HALClassValue)},
    {cmd::kGetPlugChannelCount, sizeof(HALClassValue)},
    {cmd::kSetPlugChannelCount, sizeof(HALClassValue)},
    {cmd::kGetMaxChannelIndex, sizeof(HALClassValue)},
    {cmd::kGetSupportedChannelFormats, sizeof(HALChannelList), Fix::List24},
    {cmd::kGetChannelFormat, sizeof(HALChannelValue)},
    {cmd::kSetChannelFormat, sizeof(HALChannelValue)},
    {cmd::kGetChannelOffset, sizeof(HALChannelValue)},
    {cmd::kSetChannelOffset, sizeof(HALChannelValue)},
    {cmd::kGetMaxPortCount, sizeof(HALChannelValue)},
    {cmd::kGetPortCount, sizeof(HALChannelValue)},
    {cmd::kSetPortCount, sizeof(HALChannelValue)},
    {cmd::kGetChannelMapping, sizeof(HALMappingValue)},
    {cmd::kSetChannelMapping, sizeof(HALMappingValue)},
    {cmd::kGetChannelInfo, sizeof(HALChannelInfo), Fix::Info},
    {cmd::kGetChannelInfoEx, sizeof(HALChannelInfo), Fix::Info},
    {cmd::kGetOpenCount, sizeof(HALWord)},
    {cmd::kAddCallback, sizeof(HALCallback), Fix::Callback},
    {cmd::kRemoveCallback, sizeof(HALCallback), Fix::Callback},
    {cmd::kAddDataHandler, sizeof(HALCallback), Fix::DataHandler},
    {cmd::kRemoveDataHandler, sizeof(HALCallback), Fix::DataHandler},
    {cmd::kWriteData, sizeof(HALWriteData), Fix::WriteData},
    {cmd::kGetNodeControllerValue, sizeof(HALWord)},
    {cmd::kSetNodeControllerValue, sizeof(HALWord)},
    {cmd::kSelectNodeControllerValue, sizeof(HALWord)},
    {cmd::kReserved3000A, 0},
    {cmd::kReinitialize, sizeof(HALThreeWords)},
    {cmd::kGetNodeControllerInfo, sizeof(HALWord)},
    {cmd::kQueryResetState, sizeof(HALThreeWords)},
    {cmd::kRequestUnitReset, sizeof(HALThreeWords), Fix::Skip},
    {cmd::kIsAttached, sizeof(HALFlags)},
    {cmd::kAttach, 0},
    {cmd::kDetach, 0},
    {cmd::kConfigureConnections, sizeof(HALConnectionPlan)},
    {cmd::kResetConnections, 0},
    {cmd::kGetSampleRatesByKind, sizeof(HALRatesByKind), Fix::Rates},
    {cmd::kGetPlugLayout, sizeof(HALTwoWords)},
    {cmd::kSetPlugLayout, sizeof(HALWord)},
    {cmd::kGetSyncInfo, sizeof(HALWord)},
    {cmd::kGetClockSourceTable, sizeof(HALClockSourceTable)},
    {cmd::kSetClockSource, sizeof(HALThreeWords)},
    {cmd::kGetMeasuredSampleRate, sizeof(HALTwoWords)},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
constexpr ULONG kUnlistedRecord = 64;  // the record sent with a code the table does not list
constexpr ULONG kBuffer = 256;         // bytes (or words of a list) behind each pointer
constexpr int kMaxCommands = 16;

void onUnitWord(ULONG, void*) {}
void onData(ULONG, const BYTE*, void*) {}

// The machine, the library and the unit's transporter, made once (a transporter's claim of the
// unit and its first load cost far more than the commands of an input).
struct Environment {
    jmdbus::testing::BenchBed bed;
    hal::testing::OpenedTransporter opened;
    bool ready = false;

    Environment() { ready = bed.start() && opened.open(); }

    // Open and attached again after an input that closed or detached it.
    bool restore()
    {
        CGenericTransporter& t = *opened.transporter;
        if (t.GetOpenCount() == 0 && t.Open() != 0) return false;
        return t.IsAttached() || t.Attach() == 0;
    }
};

// Reads bytes from the input; zeros once it is used up.
struct Input {
    const std::uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    void read(void* out, size_t n)
    {
        auto* o = static_cast<std::uint8_t*>(out);
        for (size_t i = 0; i < n; ++i) o[i] = at < size ? data[at++] : 0;
    }
    template <class T>
    T get()
    {
        T v{};
        read(&v, sizeof v);
        return v;
    }
};

template <class T>
T& field(std::uint8_t* record, size_t offset)
{
    return *reinterpret_cast<T*>(record + offset);
}

// The record's pointers set to the target's buffers, its lengths and capacities bounded by them.
void fix(Fix f, std::uint8_t* r, std::vector<std::uint8_t>& buffer, Input& in)
{
    void* b = buffer.data();
    auto bound = [](ULONG& n, ULONG room) { n = n % (room + 1); };
    switch (f) {
    case Fix::Block:
        field<void*>(r, 16) = b;
        bound(field<ULONG>(r, 8), kBuffer);
        break;
    case Fix::KindOut:
        field<void*>(r, 8) = b;
        break;
    case Fix::KindText: {
        in.read(buffer.data(), 40);
        buffer[in.get<std::uint8_t>() % 40] = 0;
        buffer[kBuffer - 1] = 0;
        field<void*>(r, 8) = b;
        break;
    }
    case Fix::List16:
    case Fix::Rates:
        field<void*>(r, 16) = b;
        bound(field<ULONG>(r, 8), kBuffer / sizeof(ULONG));
        break;
    case Fix::List24:
        field<void*>(r, 24) = b;
        bound(field<ULONG>(r, 16), kBuffer / sizeof(ULONG));
        break;
    case Fix::Info:
        field<void*>(r, 24) = b;
        bound(field<ULONG>(r, 32), kBuffer);
        break;
    case Fix::Callback:
        field<void*>(r, 8) = reinterpret_cast<void*>(&onUnitWord);
        break;
    case Fix::DataHandler:
        field<void*>(r, 8) = reinterpret_cast<void*>(&onData);
        break;
    case Fix::WriteData:
        in.read(buffer.data(), 16);
        field<void*>(r, 8) = b;
        bound(field<ULONG>(r, 4), kBuffer);
        break;
    case Fix::None:
    case Fix::Skip:
        break;
    }
}

}  // namespace

// The inputs that change a register make the unit report a changed space, and the server reloads
// its whole model after the command (thousands of edges, a few hundred transactions): such an input
// costs a hundred times one that does not. libFuzzer's entropic schedule favours the inputs with the
// rarest edges, which are those reloads, and its per-edge bookkeeping grows with them: measured on
// the shared machine, 3 inputs a second with it against 100 without, and less coverage after the
// same time. The target runs without it unless the command line asks for it (a later flag wins).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> args;
    static char noEntropic[] = "-entropic=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (*argc > 0 ? 1 : 0), noEntropic);
    args.push_back(nullptr);
    *argc = int(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Environment* env = new Environment;  // lives to the end of the process
    if (!env->ready || !env->restore()) return 0;
    void* handle = static_cast<lib1394::server::CTransporter*>(env->opened.transporter.get());
    Input in{data, size};
    std::vector<HALCallback> added[2];  // callbacks and data handlers the input added
    for (int n = 0; n < kMaxCommands && in.more(); ++n) {
        const std::uint8_t selector = in.get<std::uint8_t>();
        const bool noRecord = in.get<std::uint8_t>() & 1;
        const Row* row = selector < kRowCount ? &kRows[selector] : nullptr;
        ULONG code = 0;
        if (row) {
            code = row->code;
        } else {
            code = in.get<ULONG>();
            for (const Row& r : kRows)
                if (r.code == code) row = &r;
        }
        if (row && row->fix == Fix::Skip) continue;
        const ULONG recordSize = row ? row->size : kUnlistedRecord;
        // The record on its own allocation, so that a read past its end is seen.
        std::unique_ptr<std::uint8_t[]> record(recordSize ? new std::uint8_t[recordSize] : nullptr);
        if (record) in.read(record.get(), recordSize);
        std::vector<std::uint8_t> buffer(kBuffer, 0);
        if (row && record) fix(row->fix, record.get(), buffer, in);
        const ULONG status = haltransporter::DispatchCommand(handle, code, noRecord ? nullptr : record.get());
        if (status == 0 && !noRecord && (code == cmd::kAddCallback || code == cmd::kAddDataHandler))
            added[code == cmd::kAddDataHandler].push_back(*reinterpret_cast<const HALCallback*>(record.get()));
    }
    // The streams, connections and callbacks an input left are given back for the next one.
    for (UCHAR direction : {UCHAR(0), UCHAR(1)}) {
        HALFlags f{direction, 0};
        (void)haltransporter::DispatchCommand(handle, cmd::kStopStreaming, &f);  // not running: any answer
    }
    (void)haltransporter::DispatchCommand(handle, cmd::kResetConnections, nullptr);  // as above
    for (int k = 0; k < 2; ++k)
        for (HALCallback& c : added[k])
            (void)haltransporter::DispatchCommand(handle, k ? cmd::kRemoveDataHandler : cmd::kRemoveCallback, &c);  // as above
    return 0;
}
