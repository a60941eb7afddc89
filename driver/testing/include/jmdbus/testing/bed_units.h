// The default bed's units as the connection manager describes them to the bus driver: the HT470DS
// sends on channel 1 and the HT470R on channel 2, each with 18 PCM channels and a MIDI port each
// way, and both take their part of the host transmit stream on channel 0. Shared by the
// low-latency tests and the ASIO driver's tests.
#pragma once

#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "jmdbus/testing/bed_fixture.h"

namespace jmdbus::testing {

inline constexpr ULONG kBedRate = 48000;
inline constexpr ULONG kBedHostChannel = 0;    // the computer's transmit stream
inline constexpr ULONG kBedUnitChannels = 18;  // PCM channels of both models, each way
inline constexpr ULONG64 kBedIdDs = 0x00A0DE0000000101ull;
inline constexpr ULONG64 kBedIdR = 0x00A0DE0000000102ull;

inline void setBedText(CHAR (&field)[JMDBUS_TEXT_LENGTH], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// A unit as the connection manager describes it: it sends on rxChannel and takes its part of the
// host transmit stream.
inline JMDBUS_DEVICE_ENTRY unitEntry(ULONG64 id, ULONG number, ULONG rxChannel, const char* name)
{
    JMDBUS_DEVICE_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.DeviceId = id;
    e.DeviceNumber = number;
    e.ModelId = 0x100012;
    setBedText(e.ModelName, name);
    setBedText(e.DeviceName, name);
    e.StreamCount = 2;
    JMDBUS_STREAM_ENTRY& rx = e.Streams[0];
    rx = streamEntry(JMDBUS_STREAM_KIND_RECEIVE, rxChannel, kBedUnitChannels, 1, 10, 4);
    JMDBUS_STREAM_ENTRY& tx = e.Streams[1];
    tx = streamEntry(JMDBUS_STREAM_KIND_TRANSMIT, kBedHostChannel, kBedUnitChannels, 1, 10, 4);
    for (ULONG i = 0; i < kBedUnitChannels; ++i) {
        std::snprintf(rx.ChannelNames[i], JMDBUS_TEXT_LENGTH, "In %u", i + 1);
        std::snprintf(tx.ChannelNames[i], JMDBUS_TEXT_LENGTH, "Out %u", i + 1);
    }
    return e;
}

// Sub-commands 0 (add) and 1 (remove) as the connection manager sends them (direct) on its handle;
// after an add every unit is enabled. The command's status, or ~0 when the request failed.
inline ULONG configureUnits(HANDLE manager, ULONG sub, std::initializer_list<JMDBUS_DEVICE_ENTRY> units, ULONG rate = kBedRate)
{
    auto c = directCommand(sub, rate);
    for (const auto& u : units) c->Devices[c->DeviceCount++] = u;
    DWORD bytes = 0;
    if (!DeviceIoControl(manager, IOCTL_JMDBUS_CONFIG_COMMAND, c.get(), sizeof *c, c.get(), sizeof *c, &bytes, nullptr)) return 0xFFFFFFFFu;
    if (sub == JMDBUS_CMD_ADD_DEVICES) {
        ULONG64 all = 0;
        DeviceIoControl(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &bytes, nullptr);
    }
    return c->Status;
}

// Both units of the bed added and enabled: the HT470DS (device number 1) and the HT470R (2).
inline ULONG addBedUnits(HANDLE manager)
{
    return configureUnits(manager, JMDBUS_CMD_ADD_DEVICES, {unitEntry(kBedIdDs, 1, 1, "HT470DS"), unitEntry(kBedIdR, 2, 2, "HT470R")});
}

}  // namespace jmdbus::testing
