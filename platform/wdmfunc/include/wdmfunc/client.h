// Tests' side of the function-driver stand-ins: installing them in a machine for the child devices'
// ids, finding a child by its device instance, and calling the functions a stand-in exports
// (wdmfunc/standin.h) on the stand-in that sits on that child.
#pragma once

#include <jmbase/base.h>

#include <string>
#include <string_view>
#include <vector>

#include "sim/devices.h"
#include "sim/machine.h"
#include "wdmfunc/standin.h"

namespace wdmfunc {

// Services (and default images, found next to the executable) of the two stand-ins.
inline constexpr const char16_t* kAudioService = u"jmdaudio";
inline constexpr const char16_t* kMidiService = u"jmdmidi";
inline constexpr const char* kAudioImage = "jmdaudio";
inline constexpr const char* kMidiImage = "jmdmidi";
// Setup class of the devices they drive (media).
DEFINE_GUID(GUID_DEVCLASS_WDMFUNC_MEDIA, 0x4d36e96c, 0xe325, 0x11ce, 0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18);

// Binds jmdaudio to the audio child's hardware ids (adapters 01 to 08) and compatible id, and jmdmidi
// to the MIDI child's ids. Children present already get their stand-in now.
void install(sim::DeviceManager& devices, const std::string& audioImage = kAudioImage, const std::string& midiImage = kMidiImage);

// jmdaudio's playback signal on or off for the devices that start from now on (the machine's
// setting kSignalSettingValue under kSignalSettingKey; off when never set). A test that checks the
// signal sets it before the stand-ins start.
void setPlaybackSignal(sim::Machine& machine, bool on);

// The device node with that instance path (a child's is "<device id>\1&<bus devInst, hex>&<instance
// id>", e.g. "JMDBUS\AUDIOSTREAM&ADAPTER_01\1&2&J001"); null when none.
sim::Ref<sim::DeviceNode> findDevice(sim::DeviceManager& devices, std::u16string_view instancePath);
// The device nodes whose hardware ids include id (case-insensitive), oldest first.
std::vector<sim::Ref<sim::DeviceNode>> findByHardwareId(sim::DeviceManager& devices, std::u16string_view id);

// The stand-ins' functions for the stand-in on node. STATUS_NO_SUCH_DEVICE when the stand-in is not
// loaded or has no device there.
[[nodiscard]] NTSTATUS queryAudio(const sim::DeviceNode& node, AudioCounters& out);
// Takes the oldest captured frames (at most maxFrames), channels samples each, interleaved.
[[nodiscard]] NTSTATUS readCapture(const sim::DeviceNode& node, std::vector<LONG>& samples, ULONG64& firstFrame,
                                   ULONG maxFrames = kCaptureRingFrames);
[[nodiscard]] NTSTATUS controlAudio(const sim::DeviceNode& node, AudioControl control);
[[nodiscard]] NTSTATUS queryMidi(const sim::DeviceNode& node, MidiCounters& out);
// Offers bytes for port of deviceNumber; taken: how many the bus driver took.
[[nodiscard]] NTSTATUS sendMidi(const sim::DeviceNode& node, ULONG deviceNumber, ULONG port, const std::vector<UCHAR>& bytes, ULONG& taken);
// Takes every byte received on port so far.
[[nodiscard]] NTSTATUS receiveMidi(const sim::DeviceNode& node, ULONG port, std::vector<UCHAR>& bytes);

}  // namespace wdmfunc
