#include "wdmfunc/client.h"

#include <dlfcn.h>

#include <utility>

namespace wdmfunc {

namespace {

// The stand-in's export, while the machine has its image loaded. The reference taken here is given
// back before returning: the test calls it while the device is there, and the kernel layer keeps the
// image loaded as long as the driver has devices.
template <class Fn>
Fn exported(const char* image, const char* name)
{
    const std::string file = std::string("lib") + image + ".so";
    // RTLD_NOLOAD yields a handle only for an image that is already in the process, so a lookup
    // never loads a driver by itself.
    void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl) return nullptr;
    auto fn = reinterpret_cast<Fn>(dlsym(dl, name));
    dlclose(dl);
    return fn;
}

// Folds only the letters a to z, by subtracting 32 ('a' 97 becomes 'A' 65); other characters must
// match exactly.
bool equalsIgnoreCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

void install(sim::DeviceManager& devices, const std::string& audioImage, const std::string& midiImage)
{
    std::vector<std::u16string> audioIds;
    for (int adapter = 1; adapter <= 8; ++adapter) {
        // The format's "%02d" printed with the adapter number.
        std::u16string id = JMDBUS_AUDIO_HARDWARE_ID_FORMAT;
        // The four characters of the placeholder give way to two digits, so adapter 3 becomes
        // "03". The format must contain "%02d", or replace throws for a position out of range.
        id.replace(id.find(u"%02d"), 4, {static_cast<char16_t>(u'0' + adapter / 10), static_cast<char16_t>(u'0' + adapter % 10)});
        audioIds.push_back(std::move(id));
    }
    audioIds.emplace_back(JMDBUS_AUDIO_COMPATIBLE_ID);
    devices.installDriver({kAudioService, audioImage, audioIds, GUID_DEVCLASS_WDMFUNC_MEDIA, u""});
    devices.installDriver(
        {kMidiService, midiImage, {JMDBUS_MIDI_HARDWARE_ID, JMDBUS_MIDI_COMPATIBLE_ID}, GUID_DEVCLASS_WDMFUNC_MEDIA, u""});
}

// The driver reads this value when it attaches playback, so set it before the device starts or
// before a new attach.
void setPlaybackSignal(sim::Machine& machine, bool on)
{
    (void)machine.registry().setDword(kSignalSettingKey, kSignalSettingValue, on ? 1 : 0);  // the store makes the keys on its path
}

// Gives an empty reference when no device has this path.
sim::Ref<sim::DeviceNode> findDevice(sim::DeviceManager& devices, std::u16string_view instancePath)
{
    for (const sim::DeviceInfo& d : devices.devices(nullptr))
        if (equalsIgnoreCase(d.instancePath, instancePath)) return devices.findByDevInst(d.devInst);
    return {};
}

// A node is listed once even if several of its hardware IDs match, and one that can no longer be
// looked up is left out.
std::vector<sim::Ref<sim::DeviceNode>> findByHardwareId(sim::DeviceManager& devices, std::u16string_view id)
{
    std::vector<sim::Ref<sim::DeviceNode>> out;
    for (const sim::DeviceInfo& d : devices.devices(nullptr)) {
        for (const auto& h : d.hardwareIds) {
            if (!equalsIgnoreCase(h, id)) continue;
            if (auto n = devices.findByDevInst(d.devInst)) out.push_back(n);
            break;
        }
    }
    return out;
}

NTSTATUS queryAudio(const sim::DeviceNode& node, AudioCounters& out)
{
    auto fn = exported<AudioQueryFn>(kAudioImage, kAudioQuery);
    return fn ? fn(node.pdo(), &out) : STATUS_NO_SUCH_DEVICE;
}

// Removes the returned frames from the driver's ring, so a second call continues after them.
// samples stays empty on any failure.
NTSTATUS readCapture(const sim::DeviceNode& node, std::vector<LONG>& samples, ULONG64& firstFrame, ULONG maxFrames)
{
    samples.clear();
    firstFrame = 0;
    auto fn = exported<AudioReadCaptureFn>(kAudioImage, kAudioReadCapture);
    if (!fn) return STATUS_NO_SUCH_DEVICE;
    // The channel count is not known yet, so there is room for the largest one. The driver packs
    // frames by the real count, and the resize below cuts the rest: 100 frames of 2 channels leave
    // 200 values.
    std::vector<LONG> buffer(static_cast<size_t>(maxFrames) * kMaxChannels);
    ULONG frames = 0;
    const NTSTATUS s = fn(node.pdo(), buffer.data(), maxFrames, &frames, &firstFrame);
    if (!NT_SUCCESS(s)) return s;
    AudioCounters c{};
    if (NTSTATUS q = queryAudio(node, c); !NT_SUCCESS(q)) return q;
    buffer.resize(static_cast<size_t>(frames) * c.captureFormat.ChannelCount);
    samples.swap(buffer);
    return s;
}

NTSTATUS controlAudio(const sim::DeviceNode& node, AudioControl control)
{
    auto fn = exported<AudioControlFn>(kAudioImage, kAudioControl);
    return fn ? fn(node.pdo(), static_cast<ULONG>(control)) : STATUS_NO_SUCH_DEVICE;
}

NTSTATUS queryMidi(const sim::DeviceNode& node, MidiCounters& out)
{
    auto fn = exported<MidiQueryFn>(kMidiImage, kMidiQuery);
    return fn ? fn(node.pdo(), &out) : STATUS_NO_SUCH_DEVICE;
}

// taken is cleared first, so it reads 0 when the driver cannot be reached.
NTSTATUS sendMidi(const sim::DeviceNode& node, ULONG deviceNumber, ULONG port, const std::vector<UCHAR>& bytes, ULONG& taken)
{
    taken = 0;
    auto fn = exported<MidiSendFn>(kMidiImage, kMidiSend);
    return fn ? fn(node.pdo(), deviceNumber, port, bytes.data(), static_cast<ULONG>(bytes.size()), &taken) : STATUS_NO_SUCH_DEVICE;
}

// Reads at most kMidiReceiveBytes per call. The data goes through a local buffer cut to the n
// bytes received, so bytes stays empty if the call fails.
NTSTATUS receiveMidi(const sim::DeviceNode& node, ULONG port, std::vector<UCHAR>& bytes)
{
    bytes.clear();
    auto fn = exported<MidiReceiveFn>(kMidiImage, kMidiReceive);
    if (!fn) return STATUS_NO_SUCH_DEVICE;
    std::vector<UCHAR> buffer(kMidiReceiveBytes);
    ULONG n = 0;
    const NTSTATUS s = fn(node.pdo(), port, buffer.data(), kMidiReceiveBytes, &n);
    if (NT_SUCCESS(s)) {
        buffer.resize(n);
        bytes.swap(buffer);
    }
    return s;
}

}  // namespace wdmfunc
