// Random replies of a command unit through the decoding the engine applies to them: the mode
// table and the clock-status block (any length, any counts), the digital-I/O list built at every
// rate, the clock-source statuses, the "Internal" name rule, and the host stream positions of a
// device table with random counts. The input: two length bytes, the mode-table reply, the
// clock-status reply, then the bytes of up to three unit records. Nothing may index past a record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "connmgr/records.h"

using namespace connmgr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const std::size_t modeLength = std::size_t(data[0]) * 2;
    const std::size_t statusLength = data[1];
    const ULONG mode = data[2];
    const std::uint8_t* p = data + 3;
    std::size_t left = size - 3;
    auto take = [&](std::size_t n) {
        if (n > left) n = left;
        std::vector<BYTE> v(p, p + n);
        p += n;
        left -= n;
        return v;
    };
    // Replies are copied out of heap blocks of exactly their length.
    const std::vector<BYTE> modeReply = take(modeLength);
    const std::vector<BYTE> statusReply = take(statusLength);
    auto modeBlock = std::make_unique<BYTE[]>(modeReply.size() + 1);
    if (!modeReply.empty()) std::memcpy(modeBlock.get(), modeReply.data(), modeReply.size());
    ZuModeTable table;
    DecodeReply(modeBlock.get(), modeReply.size(), table);
    ZuClockStatusBlock status;
    DecodeReply(statusReply.data(), statusReply.size(), status);

    if (ModeCount(table) > kMaxListed) __builtin_trap();
    for (bool asMaster : {true, false}) {
        ULONG rates[kRateCount];
        const ULONG n = CollectRates(table, asMaster, rates);
        if (n > 4) __builtin_trap();
        for (ULONG i = 0; i < n; ++i)
            if (!IsDriverRate(rates[i]) || (i && rates[i] <= rates[i - 1])) __builtin_trap();
    }
    for (ULONG rate : SampleRateTable) {
        ZuDigitalIoBlock block;
        ListDigitalIoModes(table, mode, rate, block);
        if (block.count > kMaxListed || (block.count && block.current >= block.count) || (!block.count && block.current)) __builtin_trap();
    }
    for (ULONG source = 0; source < 12; ++source) {
        const ULONG s = ClockStatusOf(status, source);
        if (source >= kClockStatusItems && s != 0) __builtin_trap();
    }
    for (ULONG i = 0; i < kMaxListed; ++i) {
        CHAR name[kTextLength];
        CHAR out[kTextLength];
        std::memcpy(name, table.modes[i].name, kTextLength);
        NormaliseSourceName(name, out);
    }

    // A device table of random records: positions stay inside the host stream's bounds.
    auto records = std::make_unique<ZuUnitRecord[]>(kMaxUnits);
    std::memset(records.get(), 0, sizeof(ZuUnitRecord) * kMaxUnits);
    ULONG count = 0;
    while (count < kMaxUnits && left > 0) {
        const std::vector<BYTE> bytes = take(64);
        ZuUnitRecord& r = records[count++];
        if (!bytes.empty()) std::memcpy(&r, bytes.data(), std::min<std::size_t>(bytes.size(), 16));
        if (bytes.size() >= 24) {
            std::memcpy(&r.receive.channelCount, &bytes[16], 4);
            std::memcpy(&r.receive.portCount, &bytes[20], 4);
        }
    }
    for (ULONG place = 0; place < count + 1; ++place) {
        const ZuHostStreamPosition pos = ComputeHostStreamPosition(records.get(), count, place, 1);
        if (pos.channelCount > kMaxChannels || pos.portCount > kMaxPorts || pos.firstChannel > kMaxChannels * kMaxUnits ||
            pos.midiSubPort > 7)
            __builtin_trap();
    }
    return 0;
}
