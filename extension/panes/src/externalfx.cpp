// CExternalFX: the external-effect slots of the units and the plug-ins bound to them
// (htpanes/externalfx.h), and the IO module's calls into it.
#include "htpanes/externalfx.h"

#include <objbase.h>
#include <parmbank/izuparmbank.h>
#include <parmbank/param_table.h>

#include <cstring>
#include <new>

#include "htpanes/wixrho.h"

namespace Quellmark {

namespace {

constexpr tresult kFail = static_cast<tresult>(E_FAIL);

// Which slots of a unit serve a kind (the unit's model and external-effect type only). The
// HT470DS's types: 0 eight mono strips, 1 four stereo strips, 2 six mono strips and the reverb,
// 3 three stereo strips and the reverb; the HT470R has only its reverb, on slots 0 and 1.
bool slotServesKind(int32 slot, int32 kind, uint8 model, int32 type)
{
    const bool reverb = kind >= 2 && kind <= kExtFxHighestKind;
    if (model == kModelHT470R) return reverb && slot < 2;
    if (model != kModelHT470DS) return false;
    switch (type) {
    case 0:
        return kind == 0;
    case 1:
        return kind == 1;
    case 2:
        return slot < 6 ? kind == 0 : reverb;
    case 3:
        return slot < 6 ? kind == 1 : reverb;
    default:
        return false;
    }
}

int32 slotCountOfKind(int32 kind)
{
    return kind == 0 ? 1 : 2;
}

// The plug-in's routing interface on its component handler (one reference), or null.
IHostEffectRouting* routingOf(IJemoraPlugin* plugin)
{
    Vst::IComponentHandler* handler = plugin ? plugin->getComponentHandler() : nullptr;
    if (!handler) return nullptr;
    void* routing = nullptr;
    if (handler->queryInterface(IHostEffectRouting::iid, &routing) != kResultOk || !routing) return nullptr;
    return static_cast<IHostEffectRouting*>(routing);
}

void route(IHostEffectRouting* routing, IHostChannelConfig* output, IHostChannelConfig* input)
{
    IHostChannelConfig* outputs[1] = {output};
    IHostChannelConfig* inputs[1] = {input};
    // The host refuses only foreign configurations or negative counts; these are its own.
    (void)routing->setRouting(outputs, 1, inputs, 1);
}

// The port's name as an 8-bit text; null for a port that is missing or not an audio port.
const char8* audioPortName(IHostAudioPort* port)
{
    if (!port || !port->isAudio()) return nullptr;
    const char8* name = port->getName();
    return name ? name : "";
}

// Whether a host port's name equals a slot's: an empty slot name matches no port.
bool samePortName(const char8* slotName, const char8* portName)
{
    return slotName[0] != 0 && std::strcmp(slotName, portName) == 0;
}

}  // namespace

// --- slots and records -------------------------------------------------------------------------------

void tagExtFxSlot::release(bool unitFlag)
{
    if (!inputConfig || !outputConfig) return;
    // Empty ports: the insert no longer goes through the unit's ports.
    (void)inputConfig->connect(0, nullptr);  // an unconnected port stays unconnected
    (void)outputConfig->connect(0, nullptr);
    const int32 kind = plugin ? plugin->getEffectKind() : -1;
    if (kind >= 1 && kind <= kExtFxHighestKind) {
        (void)inputConfig->connect(1, nullptr);
        (void)outputConfig->connect(1, nullptr);
    }
    if (plugin) {
        if (IHostEffectRouting* routing = routingOf(plugin)) {
            route(routing, outputConfig, inputConfig);
            routing->release();
        }
        // Also without a controller: a released slot leaves the plug-in on no unit's memory.
        (void)plugin->connectParmBank(nullptr, 0, unitFlag ? 1 : 0);  // its own memory always takes it
    }
    dropConfigs();
}

void tagExtFxSlot::dropConfigs()
{
    if (inputConfig) inputConfig->release();
    if (outputConfig) outputConfig->release();
    inputConfig = nullptr;
    outputConfig = nullptr;
}

tagExtFxUnit::~tagExtFxUnit()
{
    for (tagExtFxSlot& slot : slots) slot.dropConfigs();
}

// --- the rules ---------------------------------------------------------------------------------------

bool CExternalFX::isKindAllowed(int32 kind, uint8 model, int32 type)
{
    switch (kind) {
    case 0:
        return model == kModelHT470DS && (type == 0 || type == 2);
    case 1:
        return model == kModelHT470DS && (type == 1 || type == 3);
    case 2:
    case 3:
    case 4:
        return model == kModelHT470R || (model == kModelHT470DS && (type == 2 || type == 3));
    default:
        return false;
    }
}

tresult CExternalFX::findFreeSlots(tagExtFxUnit* record, int32 kind, int32 count, tagExtFxSlot* out[2])
{
    if (!record || !out || count < 1 || count > 2) return kFail;
    int32 found = 0;
    for (int32 i = 0; i < kExtFxSlotCount; ++i) {
        tagExtFxSlot& slot = record->slots[i];
        if (!slotServesKind(i, kind, record->model, record->extFxType) || slot.plugin) continue;
        out[found++] = &slot;
        if (found == count) return kResultOk;
    }
    return kFail;
}

tresult CExternalFX::activatePlugin(IZuParmBank* bank, IJemoraPlugin* plugin, int32 slotIndex)
{
    if (!bank || !plugin) return kFail;
    const int32 kind = plugin->getEffectKind();
    const int32 channel = kind == 0 || kind == 1 ? slotIndex : 0;
    (void)plugin->connectParmBank(bank, channel, 0);  // the plug-in's storage takes any memory
    (void)plugin->setActive(true);                    // as above
    return kResultOk;
}

// --- the object --------------------------------------------------------------------------------------

CExternalFX::CExternalFX(WIX_RHO* owner) : owner_(owner) {}

CExternalFX::~CExternalFX()
{
    while (units_.count() > 0) {
        delete units_.at(0);
        (void)units_.removeAt(0);  // index 0 is there while the count is above 0
    }
    while (plugins_.count() > 0) {
        delete plugins_.at(0);
        (void)plugins_.removeAt(0);  // as above
    }
}

IHostAudioPorts* CExternalFX::audioPorts()
{
    IHostObjectProvider* provider = owner_ ? owner_->provider() : nullptr;
    if (!provider) return nullptr;
    void* ports = nullptr;
    if (provider->getObject(IHostAudioPorts::iid, &ports) != kResultOk || !ports) return nullptr;
    return static_cast<IHostAudioPorts*>(ports);
}

int32 CExternalFX::entryIndex(IJemoraPlugin* plugin) const
{
    for (int32 i = 0; i < plugins_.count(); ++i)
        if (plugins_.at(i)->plugin == plugin) return i;
    return -1;
}

bool CExternalFX::isRegistered(IJemoraPlugin* plugin) const
{
    return entryIndex(plugin) >= 0;
}

bool CExternalFX::isBound(IJemoraPlugin* plugin) const
{
    const int32 i = entryIndex(plugin);
    return i >= 0 && plugins_.at(i)->bound;
}

tresult CExternalFX::attach(IJemoraPlugin* plugin)
{
    if (!owner_ || !plugin) return kFail;
    if (plugin->getPaneKind() != 0) return kFail;
    const int32 kind = plugin->getEffectKind();
    for (int32 position = 0; position < units_.count(); ++position) {
        tagExtFxUnit* record = units_.at(position);
        if (record->ioMode != kExtFxIoMode || kind < 0 || kind > kExtFxHighestKind) continue;
        if (!isKindAllowed(kind, record->model, record->extFxType)) continue;
        tagExtFxSlot* found[2] = {};
        if (findFreeSlots(record, kind, slotCountOfKind(kind), found) != kResultOk) continue;
        if (found[0]->portName[0] == 0) continue;  // a slot without a host port cannot be reached
        int32 j = 0;
        while (j < kExtFxSlotCount && std::strcmp(record->slots[j].portName, found[0]->portName) != 0) ++j;
        CVekDevInfo* unit = position < owner_->unitCount() ? owner_->unit(position) : nullptr;
        if (!unit) return kFail;
        // Without the unit's memory the plug-in is not on the unit: it waits for the next retry.
        return activatePlugin(unit->parmBank(), plugin, j);
    }
    return kFail;
}

tresult CExternalFX::bind(IJemoraPlugin* plugin)
{
    if (!plugin) return kFail;
    const int32 kind = plugin->getEffectKind();
    for (int32 i = 0; i < units_.count(); ++i) {
        tagExtFxUnit* record = units_.at(i);
        if (record->ioMode != kExtFxIoMode || kind < 0 || kind > kExtFxHighestKind) continue;
        if (!isKindAllowed(kind, record->model, record->extFxType)) continue;
        if (bindSlots(record, plugin) == kResultOk) return kResultOk;
    }
    (void)plugin->connectParmBank(nullptr, 0, 0);  // back on its own memory, which always takes it
    (void)plugin->setActive(false);                // as above
    return kFail;
}

tresult CExternalFX::bindSlots(tagExtFxUnit* record, IJemoraPlugin* plugin)
{
    if (!plugin || !record || !owner_) return kFail;
    IHostObjectProvider* provider = owner_->provider();
    if (!provider) return kFail;
    IHostAudioPorts* ports = audioPorts();
    if (!ports) return kFail;
    const int32 kind = plugin->getEffectKind();
    const int32 count = slotCountOfKind(kind);
    const uint64 arrangement = count == 1 ? kExtFxMonoArrangement : kExtFxStereoArrangement;
    tagExtFxSlot* slots[2] = {};
    IHostEffectRouting* routing = nullptr;
    IHostChannelConfig* input = nullptr;
    IHostChannelConfig* output = nullptr;
    tresult result = kFail;
    if (findFreeSlots(record, kind, count, slots) == kResultOk) {
        routing = routingOf(plugin);
        void* made = nullptr;
        if (provider->getObject(IHostChannelConfig::iid, &made) == kResultOk) input = static_cast<IHostChannelConfig*>(made);
        made = nullptr;
        if (provider->getObject(IHostChannelConfig::iid, &made) == kResultOk) output = static_cast<IHostChannelConfig*>(made);
    }
    if (routing && input && output && input->setArrangement(arrangement) == kResultOk && output->setArrangement(arrangement) == kResultOk) {
        // Input channel 0, input channel 1, output channel 0, output channel 1; a mono binding has
        // no channel 1.
        tresult connected[4] = {kFail, kFail, kFail, kFail};
        if (count == 1) connected[1] = connected[3] = kResultOk;
        const int32 n = ports->getPortCount();
        for (int32 i = 0; i < n; ++i) {
            IHostAudioPort* port = ports->getPort(i);
            const char8* name = audioPortName(port);
            if (!name) continue;
            const int32 side = port->isInput() ? 0 : 2;
            IHostChannelConfig* config = side == 0 ? input : output;
            if (samePortName(slots[0]->portName, name)) connected[side] = config->connect(0, port);
            else if (count == 2 && slots[1] && samePortName(slots[1]->portName, name)) connected[side + 1] = config->connect(1, port);
            if (connected[0] == kResultOk && connected[1] == kResultOk && connected[2] == kResultOk && connected[3] == kResultOk) {
                route(routing, output, input);
                slots[0]->plugin = plugin;
                slots[0]->inputConfig = input;
                slots[0]->outputConfig = output;
                input = output = nullptr;  // the slot holds them now
                if (count == 2) slots[1]->plugin = plugin;
                result = kResultOk;
                break;
            }
        }
    }
    if (input) input->release();
    if (output) output->release();
    if (routing) routing->release();
    ports->release();
    return result;
}

tresult CExternalFX::connect(IJemoraPlugin* plugin)
{
    if (!plugin) return kFail;
    if (!isRegistered(plugin)) {
        // Listed before it binds: a plug-in that cannot be listed claims no slot (nothing could
        // free it).
        auto* entry = new (std::nothrow) Entry{plugin, false};
        if (!entry) return kFail;
        if (!plugins_.add(entry)) {
            delete entry;
            return kFail;
        }
        const tresult result = bind(plugin);
        entry->bound = result == kResultOk;
        return result;
    }
    for (int32 i = 0; i < units_.count(); ++i) {
        tagExtFxUnit* record = units_.at(i);
        for (tagExtFxSlot& slot : record->slots) {
            if (slot.plugin != plugin) continue;
            if (slot.inputConfig && slot.outputConfig) {
                if (IHostEffectRouting* routing = routingOf(plugin)) {
                    route(routing, slot.outputConfig, slot.inputConfig);
                    routing->release();
                }
            }
            break;
        }
    }
    return kFail;
}

void CExternalFX::retryWaiting(tresult* result)
{
    for (int32 i = 0; i < plugins_.count(); ++i) {
        Entry* entry = plugins_.at(i);
        if (entry->bound) continue;
        tresult r = attach(entry->plugin);
        if (r == kResultOk) r = bind(entry->plugin);
        if (r == kResultOk) entry->bound = true;
        if (result) *result = r;
    }
}

tresult CExternalFX::detach(IJemoraPlugin* plugin)
{
    if (!plugin) return kFail;
    tresult result = kFail;
    const int32 index = entryIndex(plugin);
    if (index >= 0) {
        for (int32 i = 0; i < units_.count(); ++i) {
            tagExtFxUnit* record = units_.at(i);
            bool holds = false;
            for (tagExtFxSlot& slot : record->slots) {
                if (slot.plugin != plugin) continue;
                holds = true;
                if (slot.inputConfig && slot.outputConfig) slot.release(false);
                slot.plugin = nullptr;
            }
            if (holds) break;  // a plug-in is bound on one unit only
        }
        delete plugins_.at(index);
        (void)plugins_.removeAt(index);  // found above
        result = kResultOk;
    }
    retryWaiting(&result);
    return result;
}

void CExternalFX::clearUnits(uint64 unitId)
{
    while (units_.count() > 0) {
        tagExtFxUnit* record = units_.at(0);
        const bool unitFlag = record->unitId == unitId;
        for (tagExtFxSlot& slot : record->slots)
            if (slot.plugin) slot.release(unitFlag);
        delete record;
        (void)units_.removeAt(0);  // index 0 is there while the count is above 0
    }
}

void CExternalFX::rebuildUnits()
{
    if (!owner_ || units_.count() > 0) return;
    const int32 n = owner_->unitCount();
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* unit = owner_->unit(i);
        // A record per entry, so that a record's position is its unit's.
        auto* record = new (std::nothrow) tagExtFxUnit;
        if (!record) break;  // the records so far stand; the rest come with the next rebuild
        if (unit) {
            std::memcpy(record->unitName, unit->unitName, sizeof unit->unitName);
            record->unitName[sizeof unit->unitName - 1] = 0;
            if (IZuParmBank* bank = unit->parmBank()) {
                int32 value = 0;
                if (SUCCEEDED(bank->GetValue(parmbank::SysDioPatchMode, 0, &value, 0))) record->ioMode = value;
                value = 0;
                if (SUCCEEDED(bank->GetValue(parmbank::SysExtFxMode, 0, &value, 0))) record->extFxType = value;
            }
            record->model = unit->model();
            record->unitId = (static_cast<uint64>(unit->idHigh()) << 32) | unit->idLow();
        }
        if (!units_.add(record)) {
            delete record;
            break;  // as above
        }
    }
    collectPortNames();
}

void CExternalFX::collectPortNames()
{
    IHostAudioPorts* ports = audioPorts();
    if (!ports) return;
    const int32 n = ports->getPortCount();
    for (int32 i = 0; i < n; ++i) {
        IHostAudioPort* port = ports->getPort(i);
        const char8* name = audioPortName(port);
        if (!name || !port->isInput() || !std::strstr(name, kExtFxPortTag)) continue;
        // A name the slot cannot hold whole is given to no slot.
        if (std::strlen(name) >= static_cast<std::size_t>(kExtFxNameSize)) continue;
        // The unit whose full name and a blank begin the port's name, the longest such name
        // winning ("My Desk 2 External FX 1" is "My Desk 2"'s, not "My Desk"'s).
        tagExtFxUnit* owner = nullptr;
        std::size_t longest = 0;
        for (int32 r = 0; r < units_.count(); ++r) {
            tagExtFxUnit* record = units_.at(r);
            const std::size_t length = std::strlen(record->unitName);
            if (portNameOfUnit(name, record->unitName) && length > longest) {
                owner = record;
                longest = length;
            }
        }
        if (!owner) continue;
        for (tagExtFxSlot& slot : owner->slots) {
            if (slot.portName[0] != 0) continue;
            std::memcpy(slot.portName, name, std::strlen(name) + 1);  // fits: checked above
            break;
        }
    }
    ports->release();
}

void CExternalFX::rebind(uint64 unitId)
{
    FGuard guard(rebindLock_);
    clearUnits(unitId);
    for (int32 i = 0; i < plugins_.count(); ++i) {
        Entry* entry = plugins_.at(i);
        (void)entry->plugin->setActive(false);  // the plug-in's storage always takes it
        entry->bound = false;
    }
    rebuildUnits();
    if (owner_ && owner_->masterDriverFlag()) {
        for (int32 i = 0; i < plugins_.count(); ++i) {
            Entry* entry = plugins_.at(i);
            if (attach(entry->plugin) == kResultOk && bind(entry->plugin) == kResultOk) entry->bound = true;
        }
    }
    setPortsHidden(false);
}

void CExternalFX::deactivateAll()
{
    for (int32 i = 0; i < plugins_.count(); ++i) {
        Entry* entry = plugins_.at(i);
        (void)entry->plugin->connectParmBank(nullptr, 0, 0);  // its own memory always takes it
        (void)entry->plugin->setActive(false);                // as above
        entry->bound = false;
    }
}

void CExternalFX::setPortsHidden(bool hidden)
{
    IHostAudioPorts* ports = audioPorts();
    if (!ports) return;
    const int32 n = ports->getPortCount();
    for (int32 i = 0; i < n; ++i) {
        IHostAudioPort* port = ports->getPort(i);
        const char8* name = audioPortName(port);
        if (name && std::strstr(name, kExtFxPortTag)) (void)port->setHidden(hidden ? 1 : 0);  // a refused one stays as it is
    }
    ports->release();
}

// --- the IO module's side ----------------------------------------------------------------------------

tresult WIX_RHO::attachExternalEffect(IJemoraPlugin* plugin)
{
    if (!plugin || !externalFx_) return kFail;
    return externalFx_->attach(plugin);
}

tresult WIX_RHO::detachExternalEffect(IJemoraPlugin* plugin)
{
    // Without external effects the core answers (a custom pane's processor 0 all the same).
    if (!plugin || !externalFx_) return IoModuleCore::detachExternalEffect(plugin);
    switch (plugin->getPaneKind()) {
    case 0:
        return externalFx_->detach(plugin);
    case 1:
        return kResultOk;  // a custom pane's processor holds no effect slot
    default:
        return kFail;
    }
}

tresult WIX_RHO::connectExternalEffect(IJemoraPlugin* plugin)
{
    if (!plugin || !externalFx_) return kFail;
    return externalFx_->connect(plugin);
}

void WIX_RHO::rebindExternalEffects()
{
    if (externalFx_) externalFx_->rebind(0);
}

void WIX_RHO::rebindUnitExternalEffects(uint64 unitId)
{
    if (externalFx_) externalFx_->rebind(unitId);
}

void WIX_RHO::removeExternalEffects()
{
    if (externalFx_) externalFx_->deactivateAll();
}

void WIX_RHO::rebuildExternalEffectUnits()
{
    if (externalFx_) externalFx_->rebuildUnits();
}

void WIX_RHO::showExternalFxPorts(bool show)
{
    if (externalFx_) externalFx_->setPortsHidden(!show);
}

}  // namespace Quellmark
