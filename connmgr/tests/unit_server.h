// The register-space server the connection manager's tests run against (connmgr::testing), chosen
// in one place: the server itself (jmdhal), whose units answer from their own register spaces, or
// the tests' scripted double of it (lib1394_haldouble, registered under the same class id), whose
// commands are answered here from a model of each unit (ServedUnit) and recorded, for the tests
// that need a unit the simulator does not model (oversized descriptions, chosen phase values) or
// the trace of the commands sent.
#pragma once

#include <jmbase/buildpaths.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <hal/hal_wex_zu.h>
#include <lib1394/factory.h>
#include <lib1394/fwerr.h>

#include "lib1394/testing/hal_double.h"
#include "sim/text.h"

namespace connmgr::testing {

// What a unit answers through the register-space server.
struct ServedUnit {
    std::string model = "HT470DS";
    std::string nickname;
    std::string version = "1.0.2";
    // Returned as the second of the two words that kGetDeviceIds writes.
    ULONG modelId = 0x100012;
    ULONG transmitPlugs = 1;
    ULONG transmitChannels = 18;
    ULONG transmitPorts = 1;
    // The length of this list is also the number of receive plugs reported. By default plug 0 has
    // 14 audio channels and plug 1 has none, only the MIDI port listed below.
    std::vector<ULONG> receiveAudio{14, 0};  // per receive plug: audio channels
    std::vector<ULONG> receiveMidi{0, 1};    // per receive plug: MIDI ports
    ULONG transmitChannel = 0;
    ULONG receiveChannel = 0;
    // Besides being reported, this decides which rates kSetClockSource accepts.
    ULONG rate = 48000;
    std::vector<ULONG> masterRates{44100, 48000, 88200, 96000};
    std::vector<ULONG> followerRates{44100, 48000, 88200, 96000};
    // Handed out whole by kGetClockSourceTable; kSetClockSource changes only words[0].
    hal::HALClockSourceTable clock{};
    ULONG syncStatus = 1;
    ULONG clockPeriod = 3072;
    ULONG sytOffset = 0x3C;
    // Index 1 is the unit's receive direction, index 0 its transmit direction. While either is
    // set, channel and clock changes are refused.
    bool streaming[2] = {};
    std::vector<std::vector<ULONG>> phases;     // every phase request
    std::vector<std::vector<ULONG>> positions;  // every host stream position
    std::vector<std::string> trace;             // starts and stops, channel and clock settings
    std::map<ULONG, int> busyFor;               // command code -> how many tries answer 4607 first

    ServedUnit()
    {
        // The source selected at first. words[3] matches the three names filled in below.
        clock.words[0] = 0;
        clock.words[1] = 0xFFFFFFFFu;
        clock.words[3] = 3;
        clock.flags[0] = 1;
        clock.flags[1] = 1;
        clock.flags[2] = 0;
        std::strcpy(clock.names[0], "Internal Clock");
        std::strcpy(clock.names[1], "ADAT");
        std::strcpy(clock.names[2], "1394 Bus");
    }
};

// Stands between the tests and the loaded server module. With the double, Install hooks every code
// in kCodes to answer(), which finds the unit behind the calling transporter and replies from its
// ServedUnit, changing it where the command does. Tests set up units through unit() and afterwards
// read the recorded calls and traces. The object must stay in place while commands can arrive,
// because the hooks hold its address.
class UnitServer {
public:
    enum class Kind { Double, Real };

    // Registers the server and loads its state; false when it cannot be used. Only the double
    // answers from the ServedUnit models and records its calls.
    bool Install(Kind kind = Kind::Double)
    {
        if (kind == Kind::Real) {
#ifdef JM_JMDHAL
            // hal_ stays null for this kind, so callsOf can be used only with the double.
            module_ = LoadLibraryW(sim::utf8ToUtf16(JM_JMDHAL).c_str());
            auto reg = module_ ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer")) : nullptr;
            // Only S_OK counts as registered; another success code such as S_FALSE gives false as
            // well.
            return reg && reg() == S_OK;
#else
            return false;
#endif
        }
        module_ = LoadLibraryW(sim::utf8ToUtf16(JM_HAL_DOUBLE).c_str());
        if (!module_) return false;
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
        // The instance lives inside the module, so hal_ may be used only until Uninstall frees it.
        // The cast must match the exported function's real signature, which the compiler can't
        // check here.
        auto instance = reinterpret_cast<lib1394::testing::HalDouble* (*)()>(GetProcAddress(module_, "HalDoubleInstance"));
        if (!reg || !instance || reg() != S_OK) return false;
        hal_ = instance();
        hal_->reset();
        for (ULONG code : kCodes) {
            lib1394::testing::HalScript s;
            // The code is captured by value because the loop variable is gone by the time a
            // command arrives.
            s.answer = [this, code](BYTE* record, ULONG size) { return answer(code, record, size); };
            hal_->script[code] = s;
        }
        return true;
    }
    void Uninstall()
    {
        // This has to come before FreeLibrary: a server object released after its module is
        // unloaded would run code that is no longer mapped.
        lib1394::ReleaseIdleRegisterSpaceServers();
        if (module_) FreeLibrary(module_);
        // Clearing the handle keeps a second Uninstall from freeing the module twice.
        module_ = nullptr;
    }

    // The unit with this unique id (made on first use).
    ServedUnit& unit(ULONG64 id)
    {
        // The lock covers only the lookup. The reference stays valid when other units are added,
        // since a map doesn't move its elements, but changes made through it are unlocked, so make
        // them while no command is running.
        std::lock_guard g(m_);
        return units_[id];
    }
    // Every command sent for a unit: (code, record).
    std::vector<std::pair<ULONG, std::vector<BYTE>>> callsOf(ULONG64 id)
    {
        // The double's lock protects its call list and also ids_, which idOf may extend during the
        // loop.
        std::lock_guard g(hal_->m);
        std::vector<std::pair<ULONG, std::vector<BYTE>>> out;
        for (auto& c : hal_->calls)
            if (idOf(c.transporter) == id) out.emplace_back(c.code, c.record);
        return out;
    }
    // The order in which the units started and stopped their streams ("<id low> start 0").
    std::vector<std::string> streamTrace()
    {
        // Returns a copy, so the caller can inspect it while units go on starting and stopping.
        std::lock_guard g(m_);
        return streamTrace_;
    }
    void clearStreamTrace()
    {
        std::lock_guard g(m_);
        streamTrace_.clear();
    }

private:
    // A further command needs an entry here, which installs the hook, and a case in answer(). With
    // the entry alone it is answered with FWERR_NOT_SUPPORTED.
    static constexpr ULONG kCodes[] = {
        hal::cmd::kOpen,
        hal::cmd::kClose,
        hal::cmd::kGetDeviceIds,
        hal::cmd::kGetDeviceString,
        hal::cmd::kSetDeviceString,
        hal::cmd::kGetPlugCount,
        hal::cmd::kIsStreaming,
        hal::cmd::kStartStreaming,
        hal::cmd::kStopStreaming,
        hal::cmd::kGetPlugSpeed,
        hal::cmd::kSetPlugSpeed,
        hal::cmd::kGetSytOffset,
        hal::cmd::kGetClockPeriod,
        hal::cmd::kGetPlugDelay,
        hal::cmd::kAdjustInputPhase,
        hal::cmd::kGetPlugChannel,
        hal::cmd::kSetPlugChannel,
        hal::cmd::kGetSampleRate,
        hal::cmd::kSetSampleRate,
        hal::cmd::kGetPlugChannelCount,
        hal::cmd::kGetChannelFormat,
        hal::cmd::kGetPortCount,
        hal::cmd::kGetChannelInfo,
        hal::cmd::kAddCallback,
        hal::cmd::kRemoveCallback,
        hal::cmd::kIsAttached,
        hal::cmd::kAttach,
        hal::cmd::kDetach,
        hal::cmd::kConfigureConnections,
        hal::cmd::kGetSampleRatesByKind,
        hal::cmd::kGetSyncInfo,
        hal::cmd::kGetClockSourceTable,
        hal::cmd::kSetClockSource,
        hal::cmd::kSelectNodeControllerValue,
    };

    // The unit of a transporter (the double's lock held). Kept once seen: the node record the
    // transporter was made for is gone with the connection that made it, its calls stay.
    ULONG64 idOf(hal::HALTransporter t)
    {
        if (auto known = ids_.find(t); known != ids_.end()) return known->second;
        // The first lookup reads the node record itself, so it has to happen while the connection
        // exists. answer() sees to that by calling this for each command it serves.
        for (auto& c : hal_->created)
            if (c.handle == t && c.node) {
                auto* r = static_cast<lib1394::C1394NodeRecord*>(c.node);
                // The high half is widened before the shift, as shifting a 32-bit value by 32 is
                // undefined. High 1 and low 2 give 0x100000002.
                return ids_[t] = ULONG64(r->uniqueIdHigh) << 32 | r->uniqueIdLow;
            }
        // An unknown transporter gives 0 and is not remembered, so a later call searches again.
        return 0;
    }
    // Views the raw command record as R. The record must be at least sizeof(R) bytes long.
    template <class R>
    static R& as(BYTE* record)
    {
        return *reinterpret_cast<R*>(record);
    }
    // Fills the rest of the field with zeros and keeps the last byte for the terminator: "In 10"
    // in a room of 5 becomes "In 1". A room of 0 writes nothing.
    static void text(void* out, ULONG room, const std::string& t)
    {
        if (!out) return;
        std::memset(out, 0, room);
        std::memcpy(out, t.data(), std::min<size_t>(t.size(), room ? room - 1 : 0));
    }

    ULONG answer(ULONG code, BYTE* record, ULONG size)
    {
        using namespace hal;
        // Relies on the double having recorded the call before asking for its answer, and on its
        // lock being held. m_ is taken second, so code holding m_ must not go on to take the
        // double's lock, or the two could deadlock.
        const ULONG64 id = idOf(hal_->calls.back().transporter);
        std::lock_guard g(m_);
        ServedUnit& u = units_[id];
        auto need = [&](ULONG n) { return record && size >= n; };
        // Checked before the switch, so a busy try changes nothing in the unit. With busyFor[code]
        // = 2 the first two tries answer busy and the third is carried out.
        if (auto busy = u.busyFor.find(code); busy != u.busyFor.end() && busy->second > 0) {
            --busy->second;
            return lib1394::FWERR_BUSY;
        }
        switch (code) {
        case cmd::kOpen:
        case cmd::kClose:
        case cmd::kSetDeviceString:
        case cmd::kSetPlugSpeed:
        case cmd::kAddCallback:
        case cmd::kRemoveCallback:
        case cmd::kAttach:
        case cmd::kDetach:
        case cmd::kSelectNodeControllerValue:
            // These are accepted without any effect on the model: after kSetPlugSpeed, for
            // example, kGetPlugSpeed still reports 400.
            return 0;
        case cmd::kGetDeviceIds: {
            if (!need(sizeof(HALKindPointer))) return lib1394::FWERR_INVALID_PARAMETER;
            // The record carries only a pointer; the caller's buffer behind it must have room for
            // two ULONGs.
            auto* ids = static_cast<ULONG*>(as<HALKindPointer>(record).pointer);
            ids[0] = 0xA0DE;
            ids[1] = u.modelId;
            return 0;
        }
        case cmd::kGetDeviceString: {
            if (!need(sizeof(HALKindPointer))) return lib1394::FWERR_INVALID_PARAMETER;
            const ULONG kind = as<HALKindPointer>(record).kind;
            // Kind 2 is the model and 257 the nickname; any other kind gets the version. The
            // caller's buffer must hold 256 bytes, because text() clears that much.
            text(as<HALKindPointer>(record).pointer, 256, kind == 2 ? u.model : kind == 257 ? u.nickname : u.version);
            return 0;
        }
        case cmd::kGetPlugCount: {
            auto& r = as<HALDirValue>(record);
            r.value = r.dir ? ULONG(u.receiveAudio.size()) : u.transmitPlugs;
            return 0;
        }
        case cmd::kIsStreaming: {
            auto& r = as<HALFlags>(record);
            r.second = u.streaming[r.first ? 1 : 0];
            return 0;
        }
        case cmd::kStartStreaming:
        case cmd::kStopStreaming: {
            const UCHAR dir = as<HALFlags>(record).first ? 1 : 0;
            const bool start = code == cmd::kStartStreaming;
            u.streaming[dir] = start;
            // ULONG keeps the low 32 bits of the id, so unit 0x100000002 starting its transmit
            // stream is logged as "2 start 0". The list is shared by all units, which makes their
            // relative order visible.
            streamTrace_.push_back(std::to_string(ULONG(id)) + (start ? " start " : " stop ") + std::to_string(dir));
            return 0;
        }
        case cmd::kGetPlugSpeed:
            as<HALPlugValue>(record).value = 400;
            return 0;
        case cmd::kGetSytOffset:
            as<HALPlugValue>(record).value = u.sytOffset;
            return 0;
        case cmd::kGetClockPeriod:
            as<HALPlugValue>(record).value = u.clockPeriod;
            return 0;
        case cmd::kGetPlugDelay:
            as<HALPlugValue>(record).value = 0;
            return 0;
        case cmd::kAdjustInputPhase: {
            auto& r = as<HALInputPhase>(record);
            // Copies eight words from the record, one vector per request in order of arrival.
            u.phases.emplace_back(r.phase, r.phase + 8);
            return 0;
        }
        case cmd::kGetPlugChannel: {
            auto& r = as<HALPlugIndexValue>(record);
            // One channel is kept per direction; the plug index plays no part.
            r.value = r.dir ? u.receiveChannel : u.transmitChannel;
            return 0;
        }
        case cmd::kSetPlugChannel: {
            auto& r = as<HALPlugIndexValue>(record);
            // A refused change returns before the assignment and the trace entry, so the trace
            // lists only settings that took effect.
            if (u.streaming[0] || u.streaming[1]) return 4620;
            (r.dir ? u.receiveChannel : u.transmitChannel) = r.value;
            u.trace.push_back("channel " + std::to_string(r.value));
            return 0;
        }
        case cmd::kGetSampleRate:
            as<HALPlugIndexValue>(record).value = u.rate;
            return 0;
        case cmd::kSetSampleRate:
            // Stored without a look at masterRates or followerRates. Moving the clock to a rate of
            // the other layout works only after this has been set to a rate of that layout.
            u.rate = as<HALPlugIndexValue>(record).value;
            return 0;
        case cmd::kGetPlugChannelCount: {
            auto& r = as<HALClassValue>(record);
            const bool midi = r.channelClass == 128;
            if (r.dir) {
                const auto& v = midi ? u.receiveMidi : u.receiveAudio;
                // A plug index past the list has 0 channels, so the audio and MIDI lists may
                // differ in length.
                r.value = r.index < v.size() ? v[r.index] : 0;
            } else {
                r.value = midi ? u.transmitPorts : u.transmitChannels;
            }
            return 0;
        }
        case cmd::kGetChannelFormat:
            as<HALChannelValue>(record).value = 0x06;
            return 0;
        case cmd::kGetPortCount: {
            auto& r = as<HALChannelValue>(record);
            r.value = r.dir ? (r.index < u.receiveMidi.size() ? u.receiveMidi[r.index] : 0) : u.transmitPorts;
            return 0;
        }
        case cmd::kGetChannelInfo: {
            auto& r = as<HALChannelInfo>(record);
            // Channels and ports count from 0 but names from 1: transmit channel 0 is "In 1" and
            // receive MIDI port 0 is "Out MIDI 1".
            const std::string name = std::string(r.dir ? "Out " : "In ") +
                                     (r.channelClass == 128 ? "MIDI " + std::to_string(r.port + 1) : std::to_string(r.channel + 1));
            text(r.output, r.length, name);
            return 0;
        }
        case cmd::kIsAttached:
            as<HALFlags>(record).first = 1;
            return 0;
        case cmd::kConfigureConnections: {
            auto& r = as<HALConnectionPlan>(record);
            // The plan's seven words are kept as sent, so a test can compare them one by one.
            u.positions.emplace_back(r.words, r.words + 7);
            return 0;
        }
        case cmd::kGetSampleRatesByKind: {
            auto& r = as<HALRatesByKind>(record);
            const auto& v = r.kind ? u.masterRates : u.followerRates;
            // The count is rebuilt from 0 whatever the caller left in it, and tells how many rates
            // were written, not how many exist: a capacity of 2 with four rates gives 2, and a
            // null array gives 0.
            r.count = 0;
            for (ULONG rate : v)
                if (r.count < r.capacity && r.rates) r.rates[r.count++] = rate;
            return 0;
        }
        case cmd::kGetSyncInfo:
            as<HALWord>(record).value = u.syncStatus;
            return 0;
        case cmd::kGetClockSourceTable:
            as<HALClockSourceTable>(record) = u.clock;
            return 0;
        case cmd::kSetClockSource: {
            auto& r = as<HALThreeWords>(record);
            if (u.streaming[0] || u.streaming[1]) return 4620;
            // As the units' register spaces: a clock takes only the rates of the unit's current
            // layout (44.1 and 48 kHz, or 88.2 and 96 kHz).
            if ((r.third > 48000) != (u.rate > 48000)) return lib1394::FWERR_INVALID_PARAMETER;
            u.clock.words[0] = r.first;
            // The second word is printed signed, so 0xFFFFFFFF appears as -1, as in "clock 1 -1
            // 48000".
            u.trace.push_back("clock " + std::to_string(r.first) + " " + std::to_string(LONG(r.second)) + " " + std::to_string(r.third));
            return 0;
        }
        default:
            return lib1394::FWERR_NOT_SUPPORTED;
        }
    }

    HMODULE module_ = nullptr;
    lib1394::testing::HalDouble* hal_ = nullptr;
    // Guards units_ and streamTrace_.
    std::mutex m_;
    std::map<ULONG64, ServedUnit> units_;
    std::map<hal::HALTransporter, ULONG64> ids_;  // under the double's lock
    std::vector<std::string> streamTrace_;
};

}  // namespace connmgr::testing
