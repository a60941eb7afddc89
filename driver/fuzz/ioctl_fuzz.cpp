// Fuzz target: DeviceIoControl with random codes, lengths and contents against jmdbus on a
// simulated bus (the default bed: the host, an HT470DS and an HT470R), from a 64-bit and a 32-bit
// client, with the units writing into the host's address slots in between. Every input opens its
// own handle and ends by cancelling what is still pending and closing it (which frees the ranges
// the client allocated), so inputs do not pile up state.
//
// Input: a sequence of operations.
//   byte 0: client (bit 0: 32-bit process)
//   then per operation: op byte, and for a control request: code index (u8; 0xFF: a raw u32 code
//   follows), input length (u16), output length (u16), then the input bytes (zero-filled when the
//   data runs out). Ops: 0-9 control request, 10 unit write into an address slot, 11 advance the
//   clock, 12 cancel pending requests, 13 a configuration command built field by field (so that
//   sub-commands get past the length check with plausible units, streams, counts and indexes),
//   14 an answer to a device request (request bit and failure flag), 15 an internal request to one
//   of the bus device's children as a function driver sends it (code index, lengths, contents;
//   routine, context and stream fields replaced by the harness's own), 16 a low-latency record built
//   field by field (open with real, missing or foreign event handles; buffers with lengths, used
//   values and addresses within and just past their ranges; the status-word codes).
// After every input the handle is closed; a low-latency client it opened must be gone with it.
#include <jmbase/buildpaths.h>
#include <setupapi.h>
#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "child_request.h"
#include "jmnt/testing.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "simbed/machine_buses.h"
#include "simunits/unit.h"
#include "ntdd1394.h"

namespace {

using namespace std::chrono_literals;

constexpr GUID kSetupClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr ULONG kMaxLength = 24000;  // a little more than the largest record
constexpr size_t kMaxPending = 16;

// The child-device codes, as the function drivers send them to a child.
const ULONG kChildCodes[] = {
    IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT, IOCTL_JMDBUS_PDO_DETACH_MIDI_OUT,   IOCTL_JMDBUS_PDO_ATTACH_MIDI_IN, IOCTL_JMDBUS_PDO_DETACH_MIDI_IN,
    IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK, IOCTL_JMDBUS_PDO_DETACH_PLAYBACK,   IOCTL_JMDBUS_PDO_ATTACH_CAPTURE, IOCTL_JMDBUS_PDO_DETACH_CAPTURE,
    IOCTL_JMDBUS_PDO_GET_KIND,        IOCTL_JMDBUS_PDO_GET_STREAM_FORMAT, IOCTL_JMDBUS_PDO_GET_MIDI_INFO,
};
constexpr size_t kChildCodeCount = sizeof kChildCodes / sizeof kChildCodes[0];

// The function driver's routines the harness hands over: they only count.
std::atomic<std::uint64_t> gCallbacks{0};
VOID FuzzBufferDone(PVOID, PVOID, ULONG, PVOID)
{
    ++gCallbacks;
}
VOID FuzzPosition(PVOID, ULONG)
{
    ++gCallbacks;
}
VOID FuzzMidiReceive(PVOID, UCHAR, LONGLONG)
{
    ++gCallbacks;
}

// Memory a low-latency client hands the driver for longer than a request: never freed, below
// 4 GiB for the 32-bit client (the in-process machine maps memory wherever the host does).
constexpr size_t kAsioScratch = 128 * 1024;
UCHAR* asioScratch(bool is32)
{
    void* p = is32 ? mmap(nullptr, kAsioScratch, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0)
                   : VirtualAlloc(nullptr, kAsioScratch, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (p == nullptr || p == MAP_FAILED) abort();
    return static_cast<UCHAR*>(p);
}

const ULONG kCodes[] = {
    IOCTL_JMDBUS_GET_VERSION,
    IOCTL_JMDBUS_QUEUE_SYNC,
    IOCTL_JMDBUS_GET_STREAM_INFO,
    IOCTL_JMDBUS_SET_RX_CHANNEL_MAP,
    IOCTL_JMDBUS_TX_STREAM_CONTROL,
    IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE,
    IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT,
    IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA,
    IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA,
    IOCTL_JMDBUS_FREE_ADDRESS_RANGE,
    IOCTL_JMDBUS_ASYNC_LOCK,
    IOCTL_JMDBUS_ASYNC_READ,
    IOCTL_JMDBUS_ASYNC_WRITE,
    IOCTL_JMDBUS_WAIT_BUS_RESET,
    IOCTL_JMDBUS_BUS_RESET,
    IOCTL_JMDBUS_RESERVED_90B,
    IOCTL_JMDBUS_GET_LOCAL_HOST_INFO,
    IOCTL_JMDBUS_GET_SPEED_TOPOLOGY_MAPS,
    IOCTL_JMDBUS_SEND_PHY_PACKET,
    IOCTL_JMDBUS_GET_NODE_ADDRESS,
    IOCTL_JMDBUS_QUERY_CHANNELS_AVAILABLE,
    IOCTL_JMDBUS_ALLOCATE_CHANNEL,
    IOCTL_JMDBUS_FREE_CHANNEL,
    IOCTL_JMDBUS_QUERY_BANDWIDTH_AVAILABLE,
    IOCTL_JMDBUS_ALLOCATE_BANDWIDTH,
    IOCTL_JMDBUS_FREE_BANDWIDTH,
    IOCTL_JMDBUS_61883_CONNECT,
    IOCTL_JMDBUS_61883_CREATE_PLUG,
    IOCTL_JMDBUS_WAIT_FCP_EVENT,
    IOCTL_JMDBUS_61883_DELETE_PLUG,
    IOCTL_JMDBUS_61883_DISCONNECT,
    IOCTL_JMDBUS_61883_GET_FCP_REQUEST,
    IOCTL_JMDBUS_61883_GET_FCP_RESPONSE,
    IOCTL_JMDBUS_61883_GET_PLUG_HANDLE,
    IOCTL_JMDBUS_61883_GET_PLUG_STATE,
    IOCTL_JMDBUS_RESERVED_A0A,
    IOCTL_JMDBUS_61883_SEND_FCP_REQUEST,
    IOCTL_JMDBUS_61883_SEND_FCP_RESPONSE,
    IOCTL_JMDBUS_61883_SET_FCP_NOTIFY,
    IOCTL_JMDBUS_61883_SET_UNIT_DIRECTORY,
    IOCTL_JMDBUS_ASIO_OPEN32,
    IOCTL_JMDBUS_ASIO_OPEN64,
    IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32,
    IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64,
    IOCTL_JMDBUS_ASIO_DISPOSE_BUFFERS,
    IOCTL_JMDBUS_ASIO_START,
    IOCTL_JMDBUS_ASIO_STOP,
    IOCTL_JMDBUS_ASIO_CLOSE,
    IOCTL_JMDBUS_ASIO_GET_INFO32,
    IOCTL_JMDBUS_ASIO_GET_INFO64,
    IOCTL_JMDBUS_ASIO_RELOAD,
    IOCTL_JMDBUS_CONFIG_COMMAND,
    IOCTL_JMDBUS_WAIT_NOTIFICATION,
    IOCTL_JMDBUS_POST_NOTIFICATION,
    IOCTL_JMDBUS_GET_GENERATION,
    IOCTL_JMDBUS_GET_SYSTEM_INFO,
    IOCTL_JMDBUS_WAIT_DEVICE_REQUEST,
    IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST,
    IOCTL_JMDBUS_SET_BUFFER_SIZE,
    IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE,
    IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST,
    IOCTL_JMDBUS_SET_WDM_ROUTING,
    IOCTL_JMDBUS_GET_WDM_ROUTING,
    IOCTL_JMDBUS_GET_DRIVER_STATUS,
    IOCTL_JMDBUS_WAIT_RELEASE_REQUEST,
    IOCTL_JMDBUS_GET_DEVICE_ID,
    IOCTL_JMDBUS_ENABLE_DEVICE,
    IOCTL_JMDBUS_GET_DEVICE_TABLE,
    IOCTL_JMDBUS_GET_DEVICE_ENTRY,
    IOCTL_JMDBUS_STREAM_PARAMETER,
    IOCTL_JMDBUS_PDO_GET_KIND,
};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

struct Reader {
    const std::uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    std::uint8_t byte()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
    std::uint16_t u16() { return std::uint16_t(byte() | byte() << 8); }
    std::uint32_t u32() { return std::uint32_t(u16()) | std::uint32_t(u16()) << 16; }
};

struct Pending {
    OVERLAPPED ov{};
    std::vector<std::uint8_t> in, out;
};

// The machine, built once and never torn down (the fuzzer ends the process).
struct Harness {
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    sim::Ref<sim::Process> client64 = machine.createProcess(u"jmdcm.exe", 64);
    sim::Ref<sim::Process> client32 = machine.createProcess(u"jmdasync.exe", 32);
    std::unique_ptr<sim::ManualClock> clock;
    sim::bed::MachineBuses* buses = nullptr;
    std::u16string path;
    std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(4096, 0);  // caller memory a record may name
    // Per client process: its four events (auto-reset, as the ASIO driver makes them) and its
    // low-latency memory.
    struct AsioSide {
        HANDLE events[4] = {};
        UCHAR* memory = nullptr;
    };
    AsioSide asio64, asio32;
    HANDLE checker = INVALID_HANDLE_VALUE;  // the 64-bit client's handle that looks after each input
    // A request that waits on the machine's clock inside the driver (a busy stream polled every
    // millisecond) would wait for ever on the manual clock: while a request is under way and has
    // not come back within a moment, this thread moves time on a millisecond at a time.
    std::atomic<bool> inRequest{false};
    std::thread stepper;
    PVOID childStream = nullptr;  // the last stream a child's attach returned

    Harness()
    {
        jmnt::setViolationHandler([](const std::string& what) {
            fprintf(stderr, "kernel rule broken: %s\n", what.c_str());
            abort();
        });
        sim::ProcessScope scope(client64);
        clock = std::make_unique<sim::ManualClock>(machine);
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"jmdbus", JM_JMDBUS, {u"V1394\\JMDBUS"}, kSetupClass, u"Jemora Quellmark FW Bus"});
        buses = sim::bed::MachineBuses::build(machine, sim::units::BedDescription::standard());
        if (!buses) abort();
        clock->advance(1s);
        HANDLE bus = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
        const ULONG number = IEEE1394_API_ADD_VIRTUAL_DEVICE, flags = 6;
        std::memcpy(&b[0], &number, 4);
        std::memcpy(&b[4], &flags, 4);
        std::memcpy(&b[24], "JMDBUS", 7);
        DWORD got = 0;
        if (!DeviceIoControl(bus, IOCTL_IEEE1394_API_REQUEST, b.data(), DWORD(b.size()), nullptr, 0, &got, nullptr)) abort();
        CloseHandle(bus);
        machine.devices().waitIdle();
        clock->advance(1s);
        HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_JMDBUS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_JMDBUS, 0, &data)) abort();
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> detailBuffer(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detailBuffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) abort();
        SetupDiDestroyDeviceInfoList(set);
        path = std::u16string(detail->DevicePath) + u"\\jmdfuzz";
        checker =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (checker == INVALID_HANDLE_VALUE) abort();
        stepper = std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (inRequest.load()) clock->advance(1ms);
            }
        });
        stepper.detach();
        for (bool is32 : {false, true}) {
            sim::ProcessScope s(is32 ? client32 : client64);
            AsioSide& side = is32 ? asio32 : asio64;
            for (HANDLE& e : side.events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            side.memory = asioScratch(is32);
        }
    }

    // ---- the children ----------------------------------------------------------------------------

    std::vector<sim::Ref<sim::DeviceNode>> children()
    {
        std::vector<sim::Ref<sim::DeviceNode>> out;
        for (const sim::DeviceInfo& d : machine.devices().devices(nullptr)) {
            auto n = machine.devices().findByDevInst(d.devInst);
            if (n && n->identity().deviceId.rfind(u"JMDBUS\\", 0) == 0 && n->state() == sim::DeviceState::Started) out.push_back(n);
        }
        return out;
    }

    // An internal request to a child; the fields that a function driver fills with its own routines,
    // contexts and the stream it was given are the harness's (a kernel caller's pointers are trusted).
    void childRequest(Reader& r)
    {
        machine.devices().waitIdle();
        const auto kids = children();
        const std::uint8_t which = r.byte();
        const std::uint8_t index = r.byte();
        const ULONG code = index == 0xFF ? r.u32() : kChildCodes[index % kChildCodeCount];
        std::vector<std::uint8_t> buffer(256, 0);
        const ULONG in = r.byte() % 97;
        const ULONG out = r.byte() % 97;
        for (ULONG i = 0; i < in; ++i) buffer[i] = r.byte();
        const std::uint8_t choice = r.byte();
        const bool audio = code >= IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK && code <= IOCTL_JMDBUS_PDO_DETACH_CAPTURE;
        const bool midi = code >= IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT && code <= IOCTL_JMDBUS_PDO_DETACH_MIDI_IN;
        auto put = [&](size_t at, const void* value) { std::memcpy(buffer.data() + at, &value, sizeof value); };
        PVOID stream = (choice & 1) ? childStream : nullptr;
        if (audio) {
            put(offsetof(JMDBUS_PDO_AUDIO_ATTACH, BufferDone), (choice & 2) ? reinterpret_cast<void*>(&FuzzBufferDone) : nullptr);
            put(offsetof(JMDBUS_PDO_AUDIO_ATTACH, Position), (choice & 4) ? reinterpret_cast<void*>(&FuzzPosition) : nullptr);
            put(offsetof(JMDBUS_PDO_AUDIO_ATTACH, Context), this);
            put(offsetof(JMDBUS_PDO_AUDIO_ATTACH, Stream), stream);
        } else if (midi) {
            put(offsetof(JMDBUS_PDO_MIDI_ATTACH, Receive), (choice & 2) ? reinterpret_cast<void*>(&FuzzMidiReceive) : nullptr);
            put(offsetof(JMDBUS_PDO_MIDI_ATTACH, Context), this);
            put(offsetof(JMDBUS_PDO_MIDI_ATTACH, Stream), stream);
        }
        // To a child, or to the bus device itself (which refuses internal requests).
        void* target = kids.empty() || which == 0xFF ? nullptr : kids[which % kids.size()]->pdo();
        if (!target) return;
        ULONG_PTR information = 0;
        const NTSTATUS s = jmdbus::testing::sendInternalControl(target, code, buffer.data(), in, out, &information);
        if (NT_SUCCESS(s) && (audio || midi)) {
            const size_t at = audio ? offsetof(JMDBUS_PDO_AUDIO_ATTACH, Stream) : offsetof(JMDBUS_PDO_MIDI_ATTACH, Stream);
            std::memcpy(&childStream, buffer.data() + at, sizeof childStream);
        }
    }

    // ---- the low-latency client ------------------------------------------------------------------

    // An address of the client's memory for a buffer of up to 4096 samples, or none, or one that is
    // not mapped.
    static std::uint64_t asioAddress(const AsioSide& side, std::uint8_t choice)
    {
        switch (choice % 4) {
        case 0:
            return 0;
        case 1:
            return 0x1000;
        case 2:
            return reinterpret_cast<std::uintptr_t>(side.memory);
        default:
            return reinterpret_cast<std::uintptr_t>(side.memory) + (choice / 4) * 1024;  // up to 63 KiB in
        }
    }

    template <class Info>
    void asioClientRecord(Reader& r, std::vector<std::uint8_t>& in, const AsioSide& side)
    {
        Info c;
        std::memset(&c, 0, sizeof c);
        std::uint64_t handles[4];
        for (ULONG i = 0; i < 4; ++i) {
            const std::uint8_t k = r.byte();
            // The client's own event, none, another of its handles, or a number it does not have.
            handles[i] = k % 4 == 0 ? 0 : k % 4 == 1 ? reinterpret_cast<std::uintptr_t>(side.events[(k / 4) % 4]) : k % 4 == 2 ? 4 : k;
        }
        c.BufferSwitchEvent = handles[0];
        c.ResetRequestEvent = handles[1];
        c.BufferSizeChangeEvent = handles[2];
        c.SampleRateChangeEvent = handles[3];
        static const ULONG kBits[] = {16, 24, 32, 0, 8, 33};
        c.SendSampleBits = kBits[r.byte() % 6];
        c.ReceiveSampleBits = kBits[r.byte() % 6];
        c.Samples32Bit = r.byte();
        c.SwitchCounterAddress = asioAddress(side, r.byte());
        c.HalfOffsetAddress = asioAddress(side, r.byte());
        in.resize(sizeof c);
        std::memcpy(in.data(), &c, sizeof c);
    }

    template <class Buffers>
    void asioBufferRecord(Reader& r, std::vector<std::uint8_t>& in, const AsioSide& side)
    {
        Buffers b;
        std::memset(&b, 0, sizeof b);
        static const ULONG kLengths[] = {0, 1, 2, 255, 256, 511, 512, 1024, 2048, 4096, 4097, 0xFFFFFFFFu};
        b.BufferLength = kLengths[r.byte() % 12];
        const ULONG channels = r.byte() % 8;
        for (ULONG k = 0; k < channels; ++k) {
            const bool output = r.byte() & 1;
            const ULONG j = r.byte() % JMDBUS_ASIO_MAX_CHANNELS;
            const std::uint8_t used = r.byte();
            const ULONG value = used % 4 == 0 ? j + 1 : used % 4 == 1 ? j : used % 4 == 2 ? j + 2 : used;
            using Address = decltype(b.Outputs[0].Address);
            const auto address = static_cast<Address>(asioAddress(side, r.byte()));
            if (output) {
                b.OutputUsed[j] = value;
                b.OutputDeviceNumbers[j] = r.byte();
                b.Outputs[j].Address = address;
            } else {
                b.InputUsed[j] = value;
                b.Inputs[j].Address = address;
            }
        }
        in.resize(sizeof b);
        std::memcpy(in.data(), &b, sizeof b);
    }

    // A low-latency request; returns its code with the record in `in`.
    ULONG asioRequest(Reader& r, std::vector<std::uint8_t>& in, bool is32)
    {
        const AsioSide& side = is32 ? asio32 : asio64;
        // Mostly the form of the process, sometimes the other one.
        const std::uint8_t kind = r.byte();
        const bool form32 = (kind & 0x80) ? !is32 : is32;
        switch (kind % 8) {
        case 0:
        case 1:
            if (form32) asioClientRecord<JMDBUS_ASIO_CLIENT_INFO32>(r, in, side);
            else asioClientRecord<JMDBUS_ASIO_CLIENT_INFO64>(r, in, side);
            return form32 ? IOCTL_JMDBUS_ASIO_OPEN32 : IOCTL_JMDBUS_ASIO_OPEN64;
        case 2:
        case 3:
            if (form32) asioBufferRecord<JMDBUS_ASIO_BUFFER_INFO32>(r, in, side);
            else asioBufferRecord<JMDBUS_ASIO_BUFFER_INFO64>(r, in, side);
            return form32 ? IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32 : IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64;
        case 4:
            in.assign(form32 ? sizeof(JMDBUS_ASIO_CLIENT_INFO32) : sizeof(JMDBUS_ASIO_CLIENT_INFO64), 0);
            return form32 ? IOCTL_JMDBUS_ASIO_GET_INFO32 : IOCTL_JMDBUS_ASIO_GET_INFO64;
        default: {
            static const ULONG kStatusCodes[] = {IOCTL_JMDBUS_ASIO_START, IOCTL_JMDBUS_ASIO_STOP, IOCTL_JMDBUS_ASIO_DISPOSE_BUFFERS,
                                                 IOCTL_JMDBUS_ASIO_CLOSE, IOCTL_JMDBUS_ASIO_RELOAD};
            in.assign(4, 0xFF);
            return kStatusCodes[r.byte() % 5];
        }
        }
    }

    // The handle of the last input is closed: its low-latency client must have gone with it.
    void checkClientReleased()
    {
        sim::ProcessScope scope(client64);
        JMDBUS_ASIO_BUFFER_INFO64 b;
        std::memset(&b, 0, sizeof b);
        DWORD bytes = 0;
        if (!DeviceIoControl(checker, IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64, &b, sizeof b, &b, sizeof b, &bytes, nullptr)) abort();
        if (b.Status != JMDBUS_ASIO_STATUS_NOT_OPEN) {
            fprintf(stderr, "a low-latency client outlived its handle (status %u)\n", b.Status);
            abort();
        }
    }

    // A record that names caller memory gets the harness's scratch buffer, nothing, or an address
    // that is not mapped: never whatever the input says (it would be the fuzzer's own memory).
    void sanitize(ULONG code, std::vector<std::uint8_t>& in, bool is32, std::uint8_t choice)
    {
        const std::uint64_t targets[] = {0, reinterpret_cast<std::uintptr_t>(scratch.data()), 0x1000};
        const std::uint64_t target = targets[choice % 3];
        auto put = [&](size_t at, size_t width) {
            if (in.size() >= at + width) std::memcpy(in.data() + at, &target, width);
        };
        if (code == IOCTL_JMDBUS_GET_LOCAL_HOST_INFO && in.size() >= 8) {
            ULONG level;
            std::memcpy(&level, in.data() + 4, 4);
            if (level == JMDBUS_HOST_INFO_CONFIG_ROM) {
                put(12, is32 ? 4 : 8);
                const size_t lengthAt = is32 ? 16 : 20;
                if (in.size() >= lengthAt + 4) {
                    ULONG length;
                    std::memcpy(&length, in.data() + lengthAt, 4);
                    length %= scratch.size() + 1;
                    std::memcpy(in.data() + lengthAt, &length, 4);
                }
            }
        } else if (code == IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE) {
            put(is32 ? 36 : 40, is32 ? 4 : 8);
        }
    }

    // A configuration command whose fields come from the input, each within or just past its range.
    static void configCommand(Reader& r, std::vector<std::uint8_t>& in)
    {
        static const ULONG kRates[] = {44100, 48000, 88200, 96000, 32000, 0};
        JMDBUS_CONFIG_COMMAND c;
        std::memset(&c, 0, sizeof c);
        c.SubCommand = r.byte() % (JMDBUS_CMD_LAST + 2);
        c.Direct = r.byte() & 1;
        c.BusSpeed = r.byte();
        c.SampleRate = kRates[r.byte() % 6];
        c.WordClockMaster = LONG(r.byte() % 66) - 1;
        c.DeviceCount = r.byte() % 5;
        for (JMDBUS_DEVICE_ENTRY& d : c.Devices) {
            d.DeviceId = r.byte() % 5;  // 0 is no unit; 1 to 4 name up to four units
            d.DeviceNumber = r.byte();
            d.DeviceName[0] = char('A' + r.byte() % 26);
            d.ClockSources.CurrentIndex = r.byte() % 10;
            d.ClockSources.Count = r.byte() % 10;
            d.DigitalIoModes.CurrentMode = r.byte() % 10;
            d.DigitalIoModes.Count = r.byte() % 10;
            d.StreamCount = r.byte() % 4;
            for (JMDBUS_STREAM_ENTRY& e : d.Streams) {
                e.Kind = r.byte() % 3;
                e.Channel = r.byte() % 66;
                e.BufferCount = r.byte() % 22;
                e.PacketsPerBuffer = r.byte() % 82;
                e.ChannelCount = r.byte() % 70;
                e.MidiPortCount = r.byte() % 34;
            }
        }
        in.resize(sizeof c);
        std::memcpy(in.data(), &c, sizeof c);
    }

    void unitWrite(Reader& r)
    {
        const auto& units = buses->bed().units();
        const std::uint8_t which = r.byte();
        auto& unit = units[which % units.size()];
        sim::ieee1394::AsyncRequest q;
        const std::uint8_t kind = r.byte() % 3;
        q.tcode = kind == 0 ? sim::ieee1394::TCode::WriteBlock : kind == 1 ? sim::ieee1394::TCode::ReadBlock : sim::ieee1394::TCode::Lock;
        q.destination = buses->host(0).localNodeAddress();
        q.offset = 0xFFFF00040000ull + std::uint64_t(r.byte() % 4) * 0x1000 + (r.u16() & 0x1FFC);
        const std::uint16_t length = std::uint16_t(4 + (r.byte() % 64) * 4);
        q.length = kind == 2 ? 4 : length;
        if (kind == 0) q.data.assign(length, r.byte());
        if (kind == 2) {
            q.extTcode = std::uint16_t(1 + r.byte() % 6);
            q.data.assign(q.extTcode == 3 || q.extTcode == 4 ? 4 : 8, r.byte());
        }
        unit->sendRequest(
            std::move(q), [](const sim::ieee1394::AsyncResponse&) {}, r.byte() & 1);
    }

    void run(const std::uint8_t* data, size_t size)
    {
        Reader r{data, size};
        const bool is32 = r.byte() & 1;
        sim::ProcessScope scope(is32 ? client32 : client64);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) abort();
        std::vector<std::unique_ptr<Pending>> pending;
        int ops = 0;
        while (!r.empty() && ops++ < 64) {
            const std::uint8_t op = r.byte() % 17;
            if (op == 10) {
                unitWrite(r);
                clock->advance(2ms);
                continue;
            }
            if (op == 11) {
                clock->advance(std::chrono::milliseconds(r.byte() % 50));
                continue;
            }
            if (op == 12) {
                CancelIo(h);
                continue;
            }
            if (op == 15) {
                inRequest = true;
                childRequest(r);
                inRequest = false;
                continue;
            }
            auto p = std::make_unique<Pending>();
            ULONG code;
            ULONG outLength = 0;
            if (op == 13) {
                code = IOCTL_JMDBUS_CONFIG_COMMAND;
                configCommand(r, p->in);
            } else if (op == 16) {
                code = asioRequest(r, p->in, is32);
            } else if (op == 14) {
                code = IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST;
                JMDBUS_DEVICE_REQUEST answer{};
                answer.Request = (1u << (r.byte() % 8)) | ((r.byte() & 1) ? JMDBUS_REQUEST_FAILED : 0);
                p->in.resize(sizeof answer);
                std::memcpy(p->in.data(), &answer, sizeof answer);
            } else {
                const std::uint8_t index = r.byte();
                code = index == 0xFF ? r.u32() : kCodes[index % kCodeCount];
                p->in.resize(r.u16() % (kMaxLength + 1));
                outLength = r.u16() % (kMaxLength + 1);
                for (auto& b : p->in) b = r.byte();
                sanitize(code, p->in, is32, r.byte());
            }
            const ULONG inLength = ULONG(p->in.size());
            if (op == 13 || op == 14 || op == 16) outLength = inLength;
            p->out.resize(outLength);
            p->ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            DWORD bytes = 0;
            inRequest = true;
            const BOOL ok = DeviceIoControl(h, code, p->in.empty() ? nullptr : p->in.data(), inLength,
                                            p->out.empty() ? nullptr : p->out.data(), outLength, &bytes, &p->ov);
            inRequest = false;
            if (!ok && GetLastError() == ERROR_IO_PENDING) {
                pending.push_back(std::move(p));
                if (pending.size() >= kMaxPending) {
                    CancelIo(h);
                    for (auto& q : pending) GetOverlappedResult(h, &q->ov, &bytes, TRUE), CloseHandle(q->ov.hEvent);
                    pending.clear();
                }
            } else {
                CloseHandle(p->ov.hEvent);
            }
        }
        // Whatever is left ends with the cancel, then the handle goes (and the client's ranges).
        CancelIo(h);
        for (auto& q : pending) {
            DWORD bytes = 0;
            GetOverlappedResult(h, &q->ov, &bytes, TRUE);
            CloseHandle(q->ov.hEvent);
        }
        CloseHandle(h);
        clock->advance(5ms);
        checkClientReleased();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static Harness* harness = new Harness;
    harness->run(data, size);
    return 0;
}
