// WIX_RHO's view of the host's mixer and control room: which host channels are the units' outputs
// and inputs, their units, ports and buses, the strip mapping of the I/O modes, the output slots'
// parameters and the lookups the other panes use (htpanes/wixrho.h).
#include <parmbank/param_table.h>

#include <cstdio>
#include <cstring>

#include "htpanes/wixrho.h"

namespace Quellmark {

using namespace parmbank;

namespace {

// Resolves host mixer and control room channels to hardware units, stereo buses and parameter ids,
// and keeps each unit's output slots, reverb sends and headphone sources in step with them. The
// path runs from a channel to its host config, from there to port names, and through the driver
// library to channel indices and unit ordinals, which the bus and slot methods then turn into
// parameters. hostDevices_ is the shared list of output channels; bus lookups test membership in
// it, so it has to be refreshed with collectHostDevices() before slots are walked. The assertion
// guards the arithmetic that gets a bus's master level id by adding kMasterOffset to its send
// level id.
static_assert(kMasterOffset == MasterBus1Level - FxRevBus1Level);

// Returns a borrowed pointer, or null when the object is null or doesn't offer the node interface.
// Callers must not release it.
IHostNode* nodeOf(FUnknown* object)
{
    if (!object) return nullptr;
    void* node = nullptr;
    if (object->queryInterface(IHostNode::iid, &node) != kResultOk || !node) return nullptr;
    static_cast<IHostNode*>(node)->release();  // the host keeps its nodes; no reference is held here
    return static_cast<IHostNode*>(node);
}

// Searches within the name instead of comparing it whole, because a port name carries the unit's
// name in front.
bool isSpdifPortName(const char8* name)
{
    return name && (std::strstr(name, "S/PDIF (coax) L") || std::strstr(name, "S/PDIF (coax) R") || std::strstr(name, "S/PDIF (opt) L") ||
                    std::strstr(name, "S/PDIF (opt) R"));
}

// Takes the length separately so that a name can be tested as if it were cut there, without
// copying or terminating it.
bool endsWith(const char8* text, std::size_t length, const char8* tail)
{
    const std::size_t n = std::strlen(tail);
    return length >= n && std::strncmp(text + length - n, tail, n) == 0;
}

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
// High 1 and low 2 give 0x100000002.
uint64 idOfUnit(const CVekDevInfo& unit)
{
    return (static_cast<uint64>(unit.idHigh()) << 32) | unit.idLow();
}

}  // namespace

// Returns an empty string, not null, for a missing object or name, so callers can pass the result
// straight to strcmp.
const char8* hostTypeName(FUnknown* object)
{
    IHostNode* node = nodeOf(object);
    const char8* name = node ? node->getTypeName() : nullptr;
    return name ? name : "";
}

const char8* hostDisplayName(FUnknown* object)
{
    IHostNode* node = nodeOf(object);
    const char8* name = node ? node->getDisplayName() : nullptr;
    return name ? name : "";
}

// The order matters: each left or odd-numbered port sits at an even index with its partner right
// after it, which is how busIndexOfPortNames steps through pairs. Analog fills 0 to 7, ADAT 8 to
// 15, S/PDIF coax 16 and 17, optical 18 and 19.
const char8* const kPortNames[21] = {"Analog 1",       "Analog 2",       "Analog 3",   "Analog 4", "Analog 5",        "Analog 6",
                                     "Analog 7",       "Analog 8",       "ADAT 1",     "ADAT 2",   "ADAT 3",          "ADAT 4",
                                     "ADAT 5",         "ADAT 6",         "ADAT 7",     "ADAT 8",   "S/PDIF (coax) L", "S/PDIF (coax) R",
                                     "S/PDIF (opt) L", "S/PDIF (opt) R", "External FX"};

bool isControlRoomKind(const char8* typeName)
{
    return typeName && (std::strcmp(typeName, "StudioChannel") == 0 || std::strcmp(typeName, "ControlRoomChannel") == 0 ||
                        std::strcmp(typeName, "HeadphoneChannel") == 0);
}

// Adds the speaker outputs to the control room kinds. The two tests stay apart because a
// ControlRoomChannel takes its ports from the selected SpeakerOutChannel, and collectUnitOutputs
// lists the former but not the latter.
bool isControlRoomSectionChannel(const char8* typeName)
{
    return isControlRoomKind(typeName) || (typeName && std::strcmp(typeName, "SpeakerOutChannel") == 0);
}

// The blank after the prefix is required, so a unit "Rho 1" doesn't claim the port "Rho 10 Analog
// 1". An empty unit name matches nothing.
bool portNameOfUnit(const char8* portName, const char8* unitName)
{
    if (!portName || !unitName || !*unitName) return false;
    const std::size_t n = std::strlen(unitName);
    return std::strncmp(portName, unitName, n) == 0 && portName[n] == ' ';
}

// Gives the stereo bus for a left and right port name, or kNoBus unless both belong to the same
// unit and form a neighbouring pair. "Rho Analog 3" and "Rho Analog 4" with firstChannel 2 give
// bus 1; S/PDIF pairs have the fixed buses 8 and 9 whatever firstChannel is.
int32 busIndexOfPortNames(const char8* first, const char8* second, int32 firstChannel)
{
    if (!first || !second) return kNoBus;
    // The pairs of the table (the end marker is never a channel).
    for (int32 i = 1; i < 20; i += 2) {
        // A substring hit alone isn't enough, since a unit's name could contain such text; the
        // prefix and kind tests below confirm it.
        if (!std::strstr(first, kPortNames[i - 1]) || !std::strstr(second, kPortNames[i])) continue;
        // Cutting at the last blank drops the number or the L/R letter, so both names must agree
        // on everything before it, the unit's name included.
        const char8* cut = std::strrchr(second, ' ');
        if (!cut) continue;
        const std::size_t length = static_cast<std::size_t>(cut - second);
        if (std::strncmp(first, second, length) != 0) continue;
        // The kind is the text before the channel's number; the unit's name before it may hold
        // blanks of its own.
        if (endsWith(second, length, " Analog") || endsWith(second, length, " ADAT")) return firstChannel / 2;
        if (endsWith(second, length, " S/PDIF (coax)")) return 8;
        if (endsWith(second, length, " S/PDIF (opt)")) return 9;
    }
    return kNoBus;
}

// Translates a hardware channel into the strip that shows it when compEqPatchMode is 1;
// stripToInputIndex is the reverse. Channels 0 to 7, other patch modes and channels the digital
// mode doesn't route are left as they were.
void mapChannelForIoMode(int32 compEqPatchMode, int32 dioPatchMode, ChannelTriple& c)
{
    if (compEqPatchMode != 1 || c.channel <= 7) return;
    int32 channel = c.channel;
    int32 pair = c.pair;
    bool mapped = false;
    // Both lambdas read the untouched c and write to locals, so a second call in the same case
    // can't remap the result of the first.
    const auto shift = [&](int32 from, int32 to, int32 base) {
        if (c.channel >= from && c.channel <= to) {
            channel = c.channel - base;
            pair = c.pair - base;
            mapped = true;
        }
    };
    // The pair is set to the right-hand strip whichever side c.channel is. With spdif(16, 6),
    // channel 16 becomes strip 6 and 17 becomes strip 7, both with pair 7.
    const auto spdif = [&](int32 left, int32 to) {
        if (c.channel == left || c.channel == left + 1) {
            channel = to + (c.channel - left);
            pair = to + 1;
            mapped = true;
        }
    };
    switch (dioPatchMode) {
    case 0:
        shift(8, 15, 8);
        break;
    case 1:
        shift(8, 13, 8);
        spdif(16, 6);
        break;
    case 2:
        shift(8, 11, 8);
        spdif(16, 4);
        break;
    // The optical pair comes first on the strips: 18 and 19 land on 0 and 1, coax 16 and 17 on 2
    // and 3.
    case 3:
        spdif(16, 2);
        spdif(18, 0);
        break;
    default:
        break;
    }
    if (!mapped) return;
    c.channel = channel;
    // A mono channel keeps the pair value it came with.
    if (c.portCount == 2) c.pair = pair;
}

// Must stay the exact reverse of mapChannelForIoMode. In digital mode 1, strip 5 gives input 13
// and strip 6 gives 16; in mode 2, strip 4 gives 16. Strips with no routed input, such as 6 in
// mode 2, come back unchanged.
int32 stripToInputIndex(int32 compEqPatchMode, int32 dioPatchMode, int32 strip)
{
    if (compEqPatchMode != 1 || strip < 0 || strip > 7) return strip;
    switch (dioPatchMode) {
    case 0:
        return strip + 8;
    case 1:
        return strip <= 5 ? strip + 8 : 16 + (strip - 6);
    case 2:
        if (strip <= 3) return strip + 8;
        return strip <= 5 ? 16 + (strip - 4) : strip;
    case 3:
        if (strip <= 1) return 18 + strip;
        return strip <= 3 ? 16 + (strip - 2) : strip;
    default:
        return strip;
    }
}

// --- the host tree ---------------------------------------------------------------------------------

IHostNode* WIX_RHO::channelsNode()
{
    if (!mixer_) return nullptr;
    const int32 n = mixer_->getChildCount();
    for (int32 i = 0; i < n; ++i) {
        IHostNode* child = nodeOf(mixer_->getChild(i));
        if (child && child->getTypeName() && std::strcmp(child->getTypeName(), "Channels") == 0) return child;
    }
    return nullptr;
}

// Relies on position: the first child of the control room is taken as the holder of its channels,
// without a look at its type.
IHostNode* WIX_RHO::controlRoomChannels()
{
    if (!controlRoom_ || controlRoom_->getChildCount() < 1) return nullptr;
    return nodeOf(controlRoom_->getChild(0));
}

bool WIX_RHO::controlRoomOn()
{
    // The host value is a "disable" switch, hence the inverted test. Starting from 1 and requiring
    // a successful read makes a missing or unreadable switch count as off.
    int64 off = 1;
    return controlRoom_ && disableControlRoom_ && disableControlRoom_->getInt(off) == kResultOk && off == 0;
}

// Returns a config filled from the channel, or null. The caller owns the reference and must
// release it; on a failed fill it is released here.
IHostChannelConfig* WIX_RHO::configOf(FUnknown* channel, IHostObjectProvider* provider)
{
    if (!channel) return nullptr;
    void* object = nullptr;
    if (channel->queryInterface(IHostMixerChannel::iid, &object) != kResultOk || !object) return nullptr;
    auto* mixerChannel = static_cast<IHostMixerChannel*>(object);
    IHostChannelConfig* config = nullptr;
    if (!provider) {
        config = hostObject<IHostChannelConfig>();
    } else if (void* made = nullptr; provider->getObject(IHostChannelConfig::iid, &made) == kResultOk) {
        config = static_cast<IHostChannelConfig*>(made);
    }
    if (config && mixerChannel->fillConfig(config) != kResultOk) {
        config->release();
        config = nullptr;
    }
    mixerChannel->release();
    return config;
}

// Mode 0 lists the control room section first and then the mixer's outputs; mode 1 lists inputs
// only. The order carries meaning: unitIndexOfChannel lets earlier inputs claim ports, and
// findHostBus returns the first name that matches. The entries are borrowed pointers.
void WIX_RHO::collectHostDevices(TArray<FUnknown*>& list, int32 mode)
{
    list.removeAll();
    if (mode == 0)
        if (IHostNode* section = controlRoomChannels()) {
            const int32 n = section->getChildCount();
            for (int32 i = 0; i < n; ++i) {
                FUnknown* child = section->getChild(i);
                if (child && isControlRoomSectionChannel(hostTypeName(child))) (void)list.add(child);  // a full list ends the walk's use
            }
        }
    IHostNode* channels = channelsNode();
    if (!channels) return;
    const int32 n = channels->getChildCount();
    for (int32 i = 0; i < n; ++i) {
        FUnknown* child = channels->getChild(i);
        void* object = nullptr;
        if (!child || child->queryInterface(IHostMixerChannel::iid, &object) != kResultOk || !object) continue;
        auto* mixerChannel = static_cast<IHostMixerChannel*>(object);
        const bool input = mixerChannel->isInput() != 0;
        mixerChannel->release();
        if (input == (mode == 1)) (void)list.add(child);  // as above
    }
}

void WIX_RHO::collectHostDevices()
{
    collectHostDevices(hostDevices_, 0);
}

// Compares pointers and never touches the object, so a slot can ask about a channel the host may
// already have removed. The answer is only as fresh as the last collectHostDevices().
bool WIX_RHO::containsHostDevice(FUnknown* object)
{
    return object && hostDevices_.find(object) >= 0;
}

// Resolves the control room's output choice to the speaker channel that has the real ports. Null
// means no valid choice.
FUnknown* WIX_RHO::selectedSpeakerOut()
{
    if (!controlRoom_) return nullptr;
    IHostValue* select = controlRoom_->getMember("outputSelect");
    if (!select) return nullptr;
    int64 wanted = -1;
    const bool read = select->getInt(wanted) == kResultOk;
    select->release();
    if (!read || wanted < 0) return nullptr;
    IHostNode* section = controlRoomChannels();
    if (!section) return nullptr;
    // The selection counts speaker outputs alone, from 0. With children Studio, Speaker A, Speaker
    // B, a value of 1 picks Speaker B, not the child at index 1.
    int64 seen = 0;
    const int32 n = section->getChildCount();
    for (int32 i = 0; i < n; ++i) {
        FUnknown* child = section->getChild(i);
        if (std::strcmp(hostTypeName(child), "SpeakerOutChannel") != 0) continue;
        // The counter moves on at each speaker output, matched or not.
        if (seen++ == wanted) return child;
    }
    return nullptr;
}

// The ports of a channel: their objects, names, unit channels and unit ordinals.
bool WIX_RHO::readChannelPorts(FUnknown* channel, int32 kind, ChannelPorts& out)
{
    out = ChannelPorts{};
    if (!driverLib_) return false;
    IHostChannelConfig* config = configOf(channel);
    if (!config) return false;
    out.count = config->getPortCount();
    bool ok = out.count >= 1 && out.count <= 2;
    for (int32 i = 0; ok && i < out.count; ++i) {
        IHostAudioPort* port = config->getPort(i);
        const char8* name = port ? port->getName() : nullptr;
        if (!port || !port->isAvailable() || !name) {
            ok = false;
            break;
        }
        // The pointer serves as the port's identity; sharesPort compares it and doesn't call
        // through it.
        out.port[i] = port;
        std::snprintf(out.name[i], sizeof out.name[i], "%s", name);
        out.index[i] = driverLib_->findChannelByNameOfKind(kind, out.name[i], &out.ordinal[i]);
    }
    config->release();
    return ok;
}

// Unlike unitIndexOfChannel, this accepts ports the driver can't place and reports them as index
// -1. Outputs must have exactly two ports, inputs may have one.
bool WIX_RHO::getChannelPortIndices(FUnknown* channel, int32 mode, ChannelPorts& out)
{
    out = ChannelPorts{};
    if (!driverLib_ || !channel) return false;
    // Membership is tested against a fresh list for the requested direction, so an input channel
    // asked for with mode 0 is refused.
    TArray<FUnknown*> list{16};
    collectHostDevices(list, mode);
    if (list.find(channel) < 0) return false;
    // The control room channel stands in for whichever speaker output is selected, so its ports
    // are read from there. The membership test has to come first, on the channel the caller
    // passed.
    if (std::strcmp(hostTypeName(channel), "ControlRoomChannel") == 0) {
        channel = selectedSpeakerOut();
        if (!channel) return false;
    }
    if (!readChannelPorts(channel, mode, out)) return false;
    if (mode == 0 && out.count != 2) return false;
    for (int32 i = 0; i < out.count; ++i)
        if (out.index[i] < 0) out.index[i] = -1;
    return true;
}

namespace {

// True when any port object appears in both channels. With spdifExempt, a shared S/PDIF port
// doesn't count.
bool sharesPort(const WIX_RHO::ChannelPorts& a, const WIX_RHO::ChannelPorts& b, bool spdifExempt)
{
    for (int32 i = 0; i < a.count; ++i)
        for (int32 j = 0; j < b.count; ++j)
            if (a.port[i] == b.port[j] && !(spdifExempt && isSpdifPortName(a.name[i]))) return true;
    return false;
}

// A hardware stereo pair starts on an even index and stays within one unit: indices 2 and 3 pass,
// 3 and 4 don't.
bool validPair(const WIX_RHO::ChannelPorts& p)
{
    return p.count == 2 && p.index[0] >= 0 && p.index[0] % 2 == 0 && p.index[1] == p.index[0] + 1 && p.ordinal[0] == p.ordinal[1];
}

}  // namespace

// Gives the index of the unit that serves the channel, or -1 if the channel can't be used.
// Stricter than getChannelPortIndices: each port must be known to the driver, two ports must form
// a valid pair, and an input must not collide with one listed before it.
int32 WIX_RHO::unitIndexOfChannel(int32 kind, FUnknown* channel)
{
    if (!channel || !driverLib_) return -1;
    TArray<FUnknown*> list{16};
    collectHostDevices(list, kind);
    const int32 position = list.find(channel);
    if (position < 0) return -1;
    const bool controlRoom = kind == 0 && controlRoomOn();
    if (controlRoom && std::strcmp(hostTypeName(channel), "ControlRoomChannel") == 0) {
        channel = selectedSpeakerOut();
        if (!channel) return -1;
    }
    ChannelPorts ports;
    if (!readChannelPorts(channel, kind, ports)) return -1;
    if (controlRoom ? ports.count != 2 : (kind == 0 && ports.count < 2)) return -1;
    for (int32 i = 0; i < ports.count; ++i)
        if (ports.index[i] < 0) return -1;
    // S/PDIF inputs are accepted only as a stereo pair.
    if (kind == 1 && ports.count == 1 && isSpdifPortName(ports.name[0])) return -1;
    const int32 unitIndex = ports.ordinal[0];
    if (unitIndex < 0 || unitIndex >= unitCount()) return -1;
    if (ports.count == 2 && !validPair(ports)) return -1;
    if (kind == 1) {
        // The first input in list order wins a port. If channel A at position 0 and channel B at
        // position 1 both use Analog 1, A keeps its unit and B gets -1. Inputs whose ports can't
        // be read claim nothing.
        for (int32 i = 0; i < position; ++i) {
            ChannelPorts earlier;
            if (!readChannelPorts(list.at(i), kind, earlier)) continue;
            if (earlier.count == 2 && ports.count == 2 && earlier.port[1] == ports.port[1]) return -1;
            // An earlier valid pair claims its S/PDIF ports too. Where the earlier channel isn't a
            // valid pair, the next test lets a shared S/PDIF port pass.
            if (validPair(earlier) && sharesPort(earlier, ports, false)) return -1;
            if (sharesPort(earlier, ports, true)) return -1;
        }
    } else {
        if (ports.count != 2) return -1;
        // In external effect mode only outputs 0 to 7 of the unit are usable, so a pair starting
        // at 8 is refused.
        if ((unit(unitIndex)->externalEffectState & kExternalFxModeBit) && ports.index[0] > 7) return -1;
    }
    return unitIndex;
}

// Needs a current hostDevices_; a channel missing from it gives kNoBus even if its ports could be
// read.
int32 WIX_RHO::busIndexOfChannel(FUnknown* channel)
{
    if (!containsHostDevice(channel)) return kNoBus;
    ChannelPorts ports;
    if (!getChannelPortIndices(channel, 0, ports) || ports.count != 2) return kNoBus;
    return busIndexOfPortNames(ports.name[0], ports.name[1], ports.index[0]);
}

// The ids of the buses are consecutive, so bus 3 uses FxRevBus1Level + 3. Returns the bus, or -1
// with both outputs untouched; either pointer may be null.
int32 WIX_RHO::reverbSendParams(FUnknown* channel, int32* onId, int32* levelId)
{
    const int32 bus = busIndexOfChannel(channel);
    if (bus == kNoBus) return -1;
    if (onId) *onId = FxRevBus1Onf + bus;
    if (levelId) *levelId = FxRevBus1Level + bus;
    return bus;
}

// The return value tells whether this is the first pair, not whether text was written. Indices 2
// and 3 write "03 + 04" and return false; 0 and 1 write "01 + 02" and return true. On failure the
// text is empty.
bool WIX_RHO::describeChannelPair(FUnknown* channel, char8* text, int32 size)
{
    if (!text || size <= 0) return false;
    text[0] = 0;
    ChannelPorts ports;
    if (!getChannelPortIndices(channel, 0, ports) || ports.count != 2) return false;
    const int32 a = ports.index[0] + 1;
    const int32 b = ports.index[1] + 1;
    std::snprintf(text, static_cast<std::size_t>(size), "%02d + %02d", a, b);
    return a == 1 && b == 2;
}

void WIX_RHO::mapChannelForIoMode(CVekDevInfo* u, ChannelTriple& channels)
{
    if (!u) return;
    Quellmark::mapChannelForIoMode(u->compEqPatchMode, u->dioPatchMode, channels);
}

int32 WIX_RHO::stripToInputIndex(int32 strip, CVekDevInfo* u)
{
    if (!u) return strip;
    return Quellmark::stripToInputIndex(u->compEqPatchMode, u->dioPatchMode, strip);
}

// --- output slots ----------------------------------------------------------------------------------

void WIX_RHO::bindOutputs(bool on, uint64 unitId)
{
    CVekDevInfo* u = findUnit(unitId);
    if (!u || !u->parmBank() || !u->memObserver() || !hardwarePaneExists()) return;
    IZuParmBank* bank = u->parmBank();
    IMemObserver* observer = u->memObserver();
    if (on) {
        (void)bank->Advise(FxRevTime, 0, observer);  // a refused registration leaves the pane's value unfollowed
        if (!setupApplied_) {
            const int32 time = u->getParameter(FxRevTime, 0);
            u->setReverbValue(0, time);
            (void)bank->SetValue(FxRevTime, 0, time, 0, 0, true);  // written back as it was read
            if (!projectLoaded_) giveHardwareController(u, FxRevTime, time);
        }
        for (uint16 id : {uint16{SysHeadphone1Level}, uint16{SysHeadphone2Level}}) {
            (void)bank->Advise(id, 0, observer);  // as above
            giveHardwareController(u, id, u->getParameter(id, 0));
        }
    } else {
        for (uint16 id : {uint16{FxRevTime}, uint16{SysHeadphone1Level}, uint16{SysHeadphone2Level}})
            (void)bank->Unadvise(id, 0, observer);  // one never registered is not there
    }
    // Must precede the slot loop: containsHostDevice and reverbSendParams both look in
    // hostDevices_.
    collectHostDevices();
    bool fxSend = false;
    for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s) {
        CVekDevInfo::OutputSlot& slot = u->outputSlot(s);
        if (!containsHostDevice(slot.hostChannel)) {
            // The channel is gone, so its bus can't be looked up any more; the parameter id
            // remembered in the slot is the only way to end its registrations.
            if (slot.reverbLevelParameter) {
                (void)bank->Unadvise(static_cast<uint16>(slot.reverbLevelParameter), 0, observer);  // as above
                (void)bank->Unadvise(static_cast<uint16>(slot.reverbLevelParameter + kMasterOffset), 0, observer);
            }
            if (!setupApplied_) u->clearOutputSlot(s);
            continue;
        }
        int32 levelId = 0;
        const int32 bus = reverbSendParams(slot.hostChannel, nullptr, &levelId);
        if (bus < 0) break;
        const auto level = static_cast<uint16>(levelId);
        const auto master = static_cast<uint16>(levelId + kMasterOffset);
        if (!on) {
            (void)bank->Unadvise(level, 0, observer);  // as above
            (void)bank->Unadvise(master, 0, observer);
            continue;
        }
        (void)bank->Advise(level, 0, observer);  // as above
        if (!setupApplied_) slot.reverbLevel = u->getParameter(level, 0);
        giveHardwareController(u, levelId, slot.reverbLevel);
        (void)bank->Advise(master, 0, observer);  // as above
        if (!setupApplied_) u->setMasterLevel(s, u->getParameter(master, 0));
        giveHardwareController(u, master, u->masterLevel(s));
        // Each marked slot writes its own bus, so with several marks the last one written stands.
        if (slot.destinationMark) {
            (void)bank->SetValue(PatchFxSend, 0, bus, 0, 0, true);  // a failing write has no further effect
            fxSend = true;
        }
        if (hasHardwareController(u)) {
            pushHeadphoneSource(u, 0);
            pushHeadphoneSource(u, 1);
        } else {
            (void)bank->SetValue(PatchHeadphone1Output, 0, kNoBus, 0, 0, true);  // as above
            (void)bank->SetValue(PatchHeadphone2Output, 0, kNoBus, 0, 0, true);
        }
    }
    if (on && !fxSend) (void)bank->SetValue(PatchFxSend, 0, kNoBus, 0, 0, true);  // as above
}

// Patches one headphone output to the bus of its stored slot. A slot number out of range falls
// back to slot 0, and a slot without a channel patches kNoBus.
void WIX_RHO::pushHeadphoneSource(CVekDevInfo* u, int32 index)
{
    if (!u || !u->parmBank() || index < 0 || index > 1) return;
    if (u->headphoneSlots[index] == kForgottenHeadphoneSource) {
        // The user muted the phones: they stay muted until a source is chosen again.
        (void)u->parmBank()->SetValue(static_cast<uint16>(PatchHeadphone1Output + index), 0, kNoBus, 0, 0, true);  // as below
        return;
    }
    int32 slotIndex = u->headphoneSlots[index];
    if (slotIndex < 0 || slotIndex >= CVekDevInfo::kOutputSlots) slotIndex = 0;
    FUnknown* channel = u->outputSlot(slotIndex).hostChannel;
    int32 bus = kNoBus;
    if (channel) bus = busIndexOfChannel(channel);
    else slotIndex = 0;
    (void)u->parmBank()->SetValue(static_cast<uint16>(PatchHeadphone1Output + index), 0, bus, 0, 0, true);  // as above
    // While the pane is marked as rebuilt, the stored choice is left alone, so a fallback used for
    // this write doesn't replace it.
    if (!hardwarePaneRebuilt_) {
        u->headphoneSlots[index] = slotIndex;
        u->headphoneChannels[index] = u->outputSlot(slotIndex).hostChannel;
    }
}

// Follows each headphone source by channel, not by slot number. If the stored channel moved from
// slot 2 to slot 1, the number becomes 1 and the source counts as kept; false means at least one
// channel had left the slots and was reset to slot 0.
bool WIX_RHO::checkHeadphoneSources(uint64 unitId)
{
    bool kept = true;
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = unit(i);
        if (idOfUnit(*u) != unitId) continue;
        for (int32 h = 0; h < 2; ++h) {
            FUnknown* stored = u->headphoneChannels[h];
            int32 at = u->headphoneSlots[h];
            if (at < 0 || at >= CVekDevInfo::kOutputSlots) at = 0;
            if (!stored || stored == u->outputSlot(at).hostChannel) continue;
            int32 found = -1;
            for (int32 s = 0; s < CVekDevInfo::kOutputSlots && found < 0; ++s)
                if (u->outputSlot(s).hostChannel == stored) found = s;
            if (found >= 0) {
                u->headphoneSlots[h] = found;
                continue;
            }
            u->headphoneSlots[h] = 0;
            u->headphoneChannels[h] = u->outputSlot(0).hostChannel;
            headphoneSourceReset(u, h);
            kept = false;
        }
    }
    return kept;
}

// Fills the list with the unit's usable outputs, control room channels before mixer outputs, and
// stops at kOutputSlots. Speaker outputs are never listed themselves.
int32 WIX_RHO::collectUnitOutputs(TArray<FUnknown*>& list, uint64 unitId)
{
    list.removeAll();
    const auto take = [&](FUnknown* channel) {
        if (list.count() >= CVekDevInfo::kOutputSlots || !channel) return;
        if (unitIndexOfChannel(0, channel) < 0) return;
        // Ownership is judged by the selected speaker output, but the control room channel is what
        // gets listed.
        FUnknown* owner = channel;
        if (std::strcmp(hostTypeName(channel), "ControlRoomChannel") == 0) owner = selectedSpeakerOut();
        if (owner && unitOfChannel(owner) == unitId) (void)list.add(channel);  // a full list ends the walk's use
    };
    if (controlRoomOn())
        if (IHostNode* section = controlRoomChannels()) {
            const int32 n = section->getChildCount();
            for (int32 i = 0; i < n; ++i) {
                FUnknown* child = section->getChild(i);
                if (isControlRoomKind(hostTypeName(child))) take(child);
            }
        }
    TArray<FUnknown*> outputs{16};
    collectHostDevices(outputs, 0);
    for (int32 i = 0; i < outputs.count(); ++i)
        if (!isControlRoomSectionChannel(hostTypeName(outputs.at(i)))) take(outputs.at(i));
    return list.count();
}

// Finds the slot by its displayed name and sets the master level of its bus. Nothing is written
// when the hardware already holds the value.
void WIX_RHO::setOutputMasterLevel(uint64 unitId, const char16* slotName, int32 value)
{
    CVekDevInfo* u = findUnit(unitId);
    if (!u || !u->parmBank() || !slotName) return;
    int32 at = -1;
    for (int32 s = 0; s < CVekDevInfo::kOutputSlots && at < 0; ++s)
        if (ConstString(u->outputSlot(s).wideName).compare(ConstString(slotName)) == 0) at = s;
    if (at < 0) return;  // a name that matches no slot writes nothing
    const int32 sendId = u->outputSlot(at).reverbLevelParameter;
    if (sendId <= 0) return;
    const auto masterId = static_cast<uint16>(sendId + kMasterOffset);
    int32 current = 0;
    if (FAILED(u->parmBank()->GetValue(masterId, 0, &current, 0)) || current == value) return;
    // Slots with the same send parameter are on the same bus and share one master, so all of them
    // take the new value.
    for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s)
        if (u->outputSlot(s).reverbLevelParameter == sendId) {
            u->setMasterLevel(s, value);
            giveHardwareController(u, masterId, value);
        }
    (void)u->parmBank()->SetValue(masterId, 0, value, 0, 0, true);  // a failing write has no further effect
}

// Judges by the first port alone and takes the direction from the port itself, so it works for
// inputs and outputs. 0 means no unit was found.
uint64 WIX_RHO::unitOfChannel(FUnknown* channel)
{
    if (!driverLib_) return 0;
    IHostChannelConfig* config = configOf(channel);
    if (!config) return 0;
    IHostAudioPort* port = config->getPortCount() > 0 ? config->getPort(0) : nullptr;
    const char8* name = port ? port->getName() : nullptr;
    int32 ordinal = -1;
    const int32 index = name ? driverLib_->findChannelByNameOfKind(port->isInput() ? 1 : 0, name, &ordinal) : -1;
    // The config is released only after the lookup, because the port and its name were obtained
    // through it.
    config->release();
    if (index < 0 || ordinal < 0 || ordinal >= unitCount()) return 0;
    return idOfUnit(*unit(ordinal));
}

// The longest matching unit name wins. With units "Rho" and "Rho B", the port "Rho B Analog 1"
// matches both and goes to "Rho B". Returns -1 when none matches.
int32 WIX_RHO::unitOfPortName(const char8* portName)
{
    int32 best = -1;
    std::size_t longest = 0;
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i) {
        const char8* name = unit(i)->unitName;
        const std::size_t length = std::strlen(name);
        if (portNameOfUnit(portName, name) && length > longest) {
            best = i;
            longest = length;
        }
    }
    return best;
}

// Returns the parameter bank of the unit behind one or two monitor entries, or null. Each entry's
// input and output must lie on the same unit, and two entries need neighbouring outputs that start
// even, such as 4 and 5; their inputs needn't be neighbours.
IZuParmBank* WIX_RHO::unitForChannelSet(const MonitorEntry* entries, int32 count, uint8* state, ChannelLookup* lookup)
{
    if (!entries || count < 1 || count > 2 || !driverLib_) return nullptr;
    if (count == 2 && (entries[0].output % 2 != 0 || entries[1].output != entries[0].output + 1)) return nullptr;
    // A supplied lookup answers in place of the driver library, under the same kinds and numbers.
    const auto find = [&](int32 kind, int32 number, int32* ordinal) {
        if (lookup) return lookup->find(kind, number, ordinal);
        int32 local = 0;
        char8 name[33] = {};
        return driverLib_->findChannel(kind, number, &local, name, ordinal);
    };
    int32 first = -1;
    for (int32 i = 0; i < count; ++i) {
        int32 inputOrdinal = -1, outputOrdinal = -1;
        if (!find(CZuDriverLib::kInputKind, entries[i].input, &inputOrdinal)) return nullptr;
        if (!find(CZuDriverLib::kOutputKind, entries[i].output, &outputOrdinal)) return nullptr;
        if (inputOrdinal != outputOrdinal) return nullptr;
        if (i == 0) first = inputOrdinal;
    }
    if (first < 0 || first >= unitCount()) return nullptr;
    CVekDevInfo* u = unit(first);
    if (state) *state = u->externalEffectState;
    return u->parmBank();
}

// Studio and headphone channels have no monitor counterpart and give null, the control room
// channel gives the unit's setup channel, and other channels stand for themselves.
FUnknown* WIX_RHO::mapMonitorChannel(FUnknown* channel, uint64 unitId)
{
    const char8* type = hostTypeName(channel);
    if (std::strcmp(type, "StudioChannel") == 0 || std::strcmp(type, "HeadphoneChannel") == 0) return nullptr;
    if (std::strcmp(type, "ControlRoomChannel") == 0) return hwSetupChannel(unitId);
    return channel;
}

// Returns true when the setup had to be rebuilt, either because its channel model changed or
// because a marked slot's channel no longer resolves to a unit. It stops at the first such slot,
// so a call rebuilds at most once.
bool WIX_RHO::checkOutputs()
{
    collectHostDevices();
    if (hwSetupChannelModelChanged()) {
        rebuildHwSetup();
        return true;
    }
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = unit(i);
        for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s) {
            const CVekDevInfo::OutputSlot& slot = u->outputSlot(s);
            if (slot.destinationMark && slot.hostChannel && unitIndexOfChannel(0, slot.hostChannel) == -1) {
                collectHostDevices();
                rebuildHwSetup();
                return true;
            }
        }
    }
    return false;
}

// Returns the first channel with exactly this display name. For outputs the control room section
// is searched first, so it wins over a mixer output of the same name.
FUnknown* WIX_RHO::findHostBus(bool input, const char8* name)
{
    if (!name) return nullptr;
    TArray<FUnknown*> list{16};
    collectHostDevices(list, input ? 1 : 0);
    for (int32 i = 0; i < list.count(); ++i) {
        IHostNode* node = nodeOf(list.at(i));
        if (node && node->getDisplayName() && std::strcmp(node->getDisplayName(), name) == 0) return list.at(i);
    }
    return nullptr;
}

}  // namespace Quellmark
