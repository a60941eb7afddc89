// The hardware pane's controller, the host's hardware device and the embedded panes' class table
// (htpanes/jemorazucomponent.h).
#include "htpanes/jemorazucomponent.h"

#include <parmbank/param_table.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "htext/attributes.h"
#include "htext/extension.h"
#include "htpanes/hwcontroller.h"
#include "htpanes/hwsetup.h"
#include "htpanes/wixrho.h"

namespace Quellmark {

namespace {

// Set by the constructor, cleared by the destructor and read through instance(). It holds no
// reference, so it does not keep the component alive.
JemoraZuComponent* gComponent = nullptr;

// The panes the component embeds (the loaded class, the one its presets carry, the name).
const EmbeddedPaneClass kPanes[] = {
    {{0xFBB698AD, 0x4C86490D, 0x8728A554, 0x53EBA756},
     {0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22},
     kEmbeddedPaneVendor,
     "Voxcell [m]"},
    {{0xE6BED7B5, 0x17A54B58, 0x9670B286, 0xD79440F5},
     {0x9CA7A917, 0x709C45EF, 0x96D73635, 0x6FBD0A0E},
     kEmbeddedPaneVendor,
     "Voxcell [s]"},
    {{0x51C9B199, 0x8DDF46AB, 0x888131AF, 0xF8B018A2}, {0x5C1C1FED, 0xA1E14009, 0x9A437B95, 0xCAB83CC4}, kEmbeddedPaneVendor, "ORB-Z Room"},
    {{0x382D7D99, 0x13624E04, 0x949239EA, 0xBFB43E97},
     {0xBF1630F5, 0xA9EE4B96, 0xB2D46DDA, 0xC4C52898},
     kEmbeddedPaneVendor,
     "ORB-Z Plate"},
    {{0x166DBD36, 0xFA854448, 0xB5F7E763, 0x43508C30}, {0x66A5D2E2, 0x210C44B2, 0x8D89C787, 0xD2735DB9}, kEmbeddedPaneVendor, "ORB-Z Hall"},
};

// createValues makes this many page tabs and valueChanged switches them, with tags running up from
// kPageHeadphones.
constexpr int32 kTabCount = 4;  // pageSelect0 to pageSelect3
// A unit named "A" gives the title "A Hardware Setup".
constexpr const char8* kTitleFormat = "%s Hardware Setup";
// The title when the selected unit has no name. It is also the key the localizer is asked to
// translate, so changing the text changes the lookup.
constexpr const char8* kUntitled = "Audio Hardware Setup";

}  // namespace

// The enumerator's value is the row number in kPanes, so the enum and the table have to be
// reordered together. The index is not checked.
const EmbeddedPaneClass& embeddedPaneClass(EmbeddedPane pane)
{
    return kPanes[static_cast<int32>(pane)];
}

// Type 1 gives the room pane, 2 the plate pane and any other number the hall pane. That includes
// 0, which the callers use when no unit is found.
EmbeddedPane reverbPaneOfType(int32 reverbType)
{
    return reverbType == 1 ? EmbeddedPane::RoomReverb : reverbType == 2 ? EmbeddedPane::PlateReverb : EmbeddedPane::HallReverb;
}

// --- JemoraZuComponent -----------------------------------------------------------------------------

JemoraZuComponent::JemoraZuComponent(WIX_RHO* module, PaneParts* parts) : module_(module), parts_(parts)
{
    // The component made last is the one instance() returns.
    gComponent = this;
    // Without a module there is no service, and then the loop below leaves every slot's parameter
    // bank null.
    IJemoraService* service = module_ ? module_->service() : nullptr;
    for (IZuParmBank*& memory : parmBanks_)
        if (!service || service->createParmBank(&memory) != 0) memory = nullptr;  // a slot without memory stays empty
}

JemoraZuComponent::~JemoraZuComponent()
{
    (void)terminate();  // what initialize made (terminate twice does nothing more)
    // A component made later may have taken the pointer over, and its entry must survive the end
    // of this one.
    if (gComponent == this) gComponent = nullptr;
}

// Null before a component exists and after the current one is destroyed, so callers test it. No
// reference is added for the caller.
JemoraZuComponent* JemoraZuComponent::instance()
{
    return gComponent;
}

// Several interfaces are inherited, so each answer is cast to its own base before it goes into the
// void pointer. FUnknown is answered through IPluginBase each time, which gives the object a
// single identity address. A successful query adds a reference that the caller releases.
tresult JemoraZuComponent::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid)) *obj = static_cast<IPluginBase*>(this);
    else if (iidEqual(iid, IPlugController::iid)) *obj = static_cast<IPlugController*>(this);
    else if (iidEqual(iid, IPlugController2::iid)) *obj = static_cast<IPlugController2*>(this);
    else if (iidEqual(iid, IPlugController3::iid)) *obj = static_cast<IPlugController3*>(this);
    else {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 JemoraZuComponent::addRef()
{
    return ++refs_;
}

uint32 JemoraZuComponent::release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Takes what the pane needs from the host, then makes the hardware controllers and the values.
// After a kResultFalse the interfaces already obtained stay held until terminate, which the
// destructor also runs.
tresult JemoraZuComponent::initialize(FUnknown* context)
{
    context_ = context;
    auto* product = queried<IHostProductInfo>(context);
    provider_ = queried<IHostObjectProvider>(context);
    // The product info is only a test that the host offers it. After this release the pointer
    // serves just as a null check in the next line.
    if (product) product->release();
    if (!product || !provider_) return kResultFalse;
    templates_ = createHostObject<IHostTemplateLoader>(provider_);
    if (!templates_) return kResultFalse;
    // A skin the host refuses gives no window; the extension goes on without the pane.
    (void)templates_->loadSkin(extensionModule(), kPaneSkinResource);
    // One controller is made per slot, also for slots without a unit, whose id is 0. A unit that
    // arrives later gets its controller through refreshUnits, which hands out new ids by position.
    if (module_)
        for (int32 slot = 0; slot < kPaneUnitSlots; ++slot) createHardwareController(unitIdAt(slot));
    createValues();
    return kResultOk;
}

// Takes down in reverse what initialize and later calls built: window, controllers, templates,
// values, parameter banks, provider. Pointers are set to null and lists emptied on the way, which
// is why a second call finds nothing to do.
tresult JemoraZuComponent::terminate()
{
    if (window_) {
        // The host's window would otherwise go on showing a controller that is ending.
        IHostWindow* w = window_;
        // Cleared before close, so that a windowClosed call arriving during it finds no match and
        // does not release the window a second time.
        window_ = nullptr;
        (void)w->close();  // a window the host closed already stays closed
        w->release();
    }
    // Taking the first entry out before ending it means the list does not hold a controller that
    // has already terminated, even if terminate calls back into the component.
    while (inputControllers_.count() > 0) {
        IPluginBase* c = inputControllers_.at(0);
        (void)inputControllers_.removeAt(0);  // there while the count is above 0
        (void)c->terminate();                 // its end cannot be refused
        c->release();
    }
    while (hardwareControllers_.count() > 0) {
        JemoraZuHardwareInstanceController* c = hardwareControllers_.at(0);
        (void)hardwareControllers_.removeAt(0);  // as above
        (void)c->terminate();
        c->release();
    }
    if (templates_) templates_->release();
    templates_ = nullptr;
    // The container was built on this controller and the provider, so it goes before the provider
    // is released further down.
    delete values_;
    values_ = nullptr;
    IJemoraService* service = module_ ? module_->service() : nullptr;
    for (IZuParmBank*& memory : parmBanks_) {
        // The banks came from the service's createParmBank and are returned there instead of being
        // deleted here.
        if (memory && service) (void)service->releaseParmBank(memory);  // the service takes back what it gave
        memory = nullptr;
    }
    if (provider_) provider_->release();
    provider_ = nullptr;
    context_ = nullptr;
    return kResultOk;
}

// Builds the value set afresh, at initialize and again at each closeAndReset. The old container is
// deleted first, so the code looks values up by tag on each use and keeps no IValue pointer from
// one rebuild to the next. What must outlast a rebuild is held in selectedHardware_ and
// currentPage_.
void JemoraZuComponent::createValues()
{
    delete values_;
    values_ = provider_ ? new (std::nothrow) PValueContainer(static_cast<IPlugController*>(this), provider_) : nullptr;
    if (!values_) return;
    (void)values_->createIntValue(kPageSelectTag, "pageSelect", 0, 4, 0);
    // The longest name made here, "hardwareSelect" with one digit, takes 15 characters and the
    // closing zero.
    char8 name[32];
    for (int32 i = 0; i < kTabCount; ++i) {
        std::snprintf(name, sizeof name, "pageSelect%d", i);
        (void)values_->createIntValue(kPageHeadphones + i, name, 0, 1, 0);
    }
    // The maximum of 3 is also the limit in the check below: a remembered selection of 0 to 2 is
    // kept, and 3 or more goes back to 0.
    IValue* hardware = values_->createIntValue(kHardwareSelectTag, "hardwareSelect", 0, 3, 0);
    for (int32 i = 0; i < kPaneUnitSlots; ++i) {
        std::snprintf(name, sizeof name, "hardwareSelect%d", i);
        (void)values_->createIntValue(kHardwareTabTag + i, name, 0, 1, 0);
    }
    setValue(kPageSelectTag, 0, true);
    if (hardware && selectedHardware_ >= hardware->getMaximum()) selectedHardware_ = 0;
    setValue(kHardwareSelectTag, selectedHardware_, true);
    // The tabs show the values set (a value set to what it held tells nobody).
    (void)valueChanged(values_->getValueByTag(kPageSelectTag), kPageSelectTag);
    (void)valueChanged(hardware, kHardwareSelectTag);
}

// With notify the change comes back through valueChanged; without it the value changes quietly.
// valueChanged sets the tabs quietly, since a notified tab would set the selection that is just
// being shown.
void JemoraZuComponent::setValue(int32 tag, int64 value, bool notify)
{
    IValue* v = values_ ? values_->getValueByTag(tag) : nullptr;
    if (!v) return;
    (void)(notify ? v->setInt(value) : v->setIntSilently(value));  // the host keeps the value in range
}

// Returns -1 when there are no values or the tag is unknown. Callers treat a negative result as no
// selection.
int32 JemoraZuComponent::valueOf(int32 tag) const
{
    IValue* v = values_ ? values_->getValueByTag(tag) : nullptr;
    return v ? static_cast<int32>(v->getInt()) : -1;
}

// An unknown name writes null to the out pointer, and the pointer itself may be null when only the
// result code is wanted.
tresult JemoraZuComponent::getValue(const char8* name, IValue** value)
{
    IValue* v = values_ ? values_->getValueByName(name) : nullptr;
    if (value) *value = v;
    return v ? kResultOk : kResultFalse;
}

// Keeps each selection value and its row of tabs in step, in both directions. Switching on
// hardware tab 2 sets hardwareSelect to 2; that change comes back here, sets the three tabs to 0,
// 0, 1 and updates the title. The tabs are set quietly, which ends the chain.
tresult JemoraZuComponent::valueChanged(IValue* value, int32 tag)
{
    // createValues passes on the result of a lookup, which is null when a value could not be made.
    if (!value) return kResultOk;
    const int64 v = value->getInt();
    if (tag == kPageSelectTag) {
        // At most one tab is left at 1. The selection's range reaches 4, and at 4 all four tabs
        // are 0.
        for (int32 i = 0; i < kTabCount; ++i) setValue(kPageHeadphones + i, v == i ? 1 : 0, false);
    } else if (tag == kHardwareSelectTag) {
        for (int32 i = 0; i < kPaneUnitSlots; ++i) setValue(kHardwareTabTag + i, v == i ? 1 : 0, false);
        updateTitle();
    } else if (tag >= kHardwareTabTag && tag < kHardwareTabTag + kPaneUnitSlots) {
        if (v == 0) return kResultOk;  // a tab switched off follows the one switched on
        const int32 position = tag - kHardwareTabTag;
        setValue(kHardwareSelectTag, position, true);
        const uint64 id = unitIdAt(position);
        // module_ needs no test of its own here, because unitIdAt returns 0 without a module.
        if (id != 0 && module_->driverLib()) (void)module_->driverLib()->identifyDevice(id);  // the unit's lights are the user's help only
    } else if (tag >= kPageHeadphones && tag <= kPageSettings) {
        if (v == 0) return kResultOk;  // as above
        setValue(kPageSelectTag, tag - kPageHeadphones, true);
        // The remembered page is a tag, not an index: for page 2 it is kPageHeadphones + 2.
        // openEditor subtracts the base again.
        currentPage_ = tag;
    }
    return kResultOk;
}

int32 JemoraZuComponent::unitCount() const
{
    return module_ ? module_->unitCount() : 0;
}

// Returns 0 for a position without a unit, a null unit entry or a missing module, so 0 stands for
// "no unit" throughout the component.
uint64 JemoraZuComponent::unitIdAt(int32 position) const
{
    if (!module_ || position < 0 || position >= module_->unitCount()) return 0;
    CVekDevInfo* u = module_->unit(position);
    return u ? unitIdOf(*u) : 0;
}

// False also when there is no unit at the position, so the reverb routing page is offered in that
// case.
bool JemoraZuComponent::unitInExternalFxMode(int32 position) const
{
    if (!module_ || position < 0 || position >= module_->unitCount()) return false;
    CVekDevInfo* u = module_->unit(position);
    return u && u->dioPatchMode == kExternalFxIoMode;
}

// Answers by name the conditions under which parts of the pane appear. An unknown name is false.
tresult JemoraZuComponent::testCondition(const char8* name)
{
    if (!name) return kResultFalse;
    const auto holds = [](bool b) { return b ? kResultOk : kResultFalse; };
    // Both names hold only from two units up; with a single unit neither does.
    if (std::strcmp(name, "hasDevice1") == 0 || std::strcmp(name, "hasDevice2") == 0) return holds(module_ && unitCount() >= 2);
    if (std::strcmp(name, "hasDevice3") == 0) return holds(module_ && unitCount() >= 3);
    // Judged by selectedHardware_, not by the hardwareSelect value, so a new selection has to be
    // stored there before the window is rebuilt.
    if (std::strcmp(name, "showReverbRouting") == 0) return holds(!unitInExternalFxMode(selectedHardware_));
    if (std::strcmp(name, "showHeadphoneRouting") == 0 || std::strcmp(name, "showMasterLevel") == 0 ||
        std::strcmp(name, "showSettings") == 0)
        return kResultOk;
    return kResultFalse;
}

// Accepts "hardware" and exactly one digit: "hardware1" gives the second controller, while
// "hardware" and "hardware12" are refused. The controller is handed out without an added
// reference; the list keeps owning it.
tresult JemoraZuComponent::getSubController(const char8* name, IPlugController** controller)
{
    if (controller) *controller = nullptr;
    constexpr std::size_t kPrefix = 8;  // "hardware"
    // The order of the tests keeps the reads inside the string. The character after the prefix is
    // read only once the prefix has matched, and the next one only once that is a digit.
    if (!name || !controller || std::strncmp(name, "hardware", kPrefix) != 0 || name[kPrefix] < '0' || name[kPrefix] > '9' ||
        name[kPrefix + 1] != 0)
        return kResultFalse;
    JemoraZuHardwareInstanceController* c = hardwareControllers_.at(name[kPrefix] - '0');
    if (!c) return kResultFalse;
    *controller = static_cast<IPlugController*>(c);
    return kResultOk;
}

// Handles a close that did not come from the pane. When the pane closes the window itself, window_
// is already null and the call ends at the first line.
void JemoraZuComponent::windowClosed(IHostWindow* window)
{
    if (!window || window != window_) return;
    // The selection is saved for the next opening; -1 means there is no value to save.
    if (const int32 selected = valueOf(kHardwareSelectTag); selected >= 0) selectedHardware_ = selected;
    window_ = nullptr;
    // With the flag down and no window, a reopen that is still pending does nothing, so a window
    // the user closed does not come back.
    closedForRebuild_ = false;
    window->release();
}

// Shows the selected unit's name in the window title and makes that selection the current one. If
// the move is between a unit in external effects mode and one that is not, it rebuilds the window
// instead, because the set of pages differs.
void JemoraZuComponent::updateTitle()
{
    if (!window_ || !values_) return;
    const int32 selected = valueOf(kHardwareSelectTag);
    if (selected < 0) return;
    if (module_ && selected != selectedHardware_) {
        const bool wasFx = unitInExternalFxMode(selectedHardware_);
        const bool isFx = unitInExternalFxMode(selected);
        if (wasFx != isFx) {
            // The reverb routing page comes or goes with the unit: the window is built again.
            if (currentPage_ == kPageReverbRouting && isFx) currentPage_ = kPageHeadphones;
            // Stored before closeAndReset, because createValues restores the selection from this
            // field.
            selectedHardware_ = selected;
            closeAndReset();
            requestReopen();
            return;
        }
    }
    selectedHardware_ = selected;
    const char8* unitName = module_ ? module_->unitNameAt(selected) : nullptr;
    // Longer unit names are cut by snprintf to 127 characters and the closing zero.
    char8 title[128];
    if (unitName && *unitName) {
        std::snprintf(title, sizeof title, kTitleFormat, unitName);
    } else {
        const char8* translated = nullptr;
        if (auto* localizer = createHostObject<IHostLocalizer>(provider_)) {
            translated = localizer->translate(kUntitled);
            // The translated text is copied before the localizer is released, as the string may
            // belong to it.
            std::snprintf(title, sizeof title, "%s", translated ? translated : kUntitled);
            localizer->release();
        } else {
            std::snprintf(title, sizeof title, "%s", kUntitled);
        }
    }
    (void)window_->setTitle(title);  // a host that keeps no title shows the template's
}

// The window is not opened here. The module is asked to do so, and reopen then brings the pane
// back with the remembered page and unit.
void JemoraZuComponent::requestReopen()
{
    if (module_) module_->requestPaneReopen();
}

// --- opening and closing ---------------------------------------------------------------------------

void JemoraZuComponent::openEditor()
{
    // The remembered tag is turned back into a page index, and the unit id 0 keeps the current
    // unit. A tag outside the four pages opens nothing.
    if (currentPage_ >= kPageHeadphones && currentPage_ <= kPageSettings) openPage(currentPage_ - kPageHeadphones, 0);
}

// Shows page 0 to 3, for the given unit or, with id 0, for the current one. A change of unit ends
// the call early, because the page then appears through the requested reopen.
void JemoraZuComponent::openPage(int32 page, uint64 unitId)
{
    if (page < 0 || page > 3) return;
    if (selectHardware(unitId)) {
        // The window was closed for the new unit; the IO module's reopen shows the page.
        if (module_ && page <= 1) currentPage_ = kPageHeadphones + page;
        return;
    }
    // The units are read before the window is built, so that the conditions and rows it asks for
    // are current. Page 1 is refreshed even when the window is already open.
    if (page == 1 || !window_) {
        refreshUnits();
        for (int32 i = 0; i < hardwareControllers_.count(); ++i) refreshHardwareController(hardwareControllers_.at(i)->unitId());
    }
    openWindow();
    setValue(kPageSelectTag, page, true);
    if (module_) {
        // The remembered position can lie past the end after units have gone; it then returns to
        // the first.
        if (selectedHardware_ >= unitCount()) selectedHardware_ = 0;
        setValue(kHardwareSelectTag, selectedHardware_, true);
    }
    currentPage_ = kPageHeadphones + page;
}

// True tells openPage that the unit changed and a reopen was requested, so it must stop there.
// False lets it go on with the current window and values.
bool JemoraZuComponent::selectHardware(uint64 unitId)
{
    if (!values_ || !values_->getValueByTag(kHardwareSelectTag)) return false;
    if (unitId != 0) {
        // An id that no controller carries leaves the index at 0, the first position.
        int32 index = 0;
        for (int32 i = 0; i < hardwareControllers_.count(); ++i)
            if (hardwareControllers_.at(i)->unitId() == unitId) {
                index = i;
                break;
            }
        if (index == selectedHardware_) return false;
        // Stored before the notified setValue below: updateTitle then finds the selection
        // unchanged and does not start a rebuild of its own.
        selectedHardware_ = index;
        setValue(kHardwareSelectTag, index, true);
        closeAndReset();
        requestReopen();
        return true;
    }
    // No unit was asked for, so the selection changes only if its position no longer exists.
    if (selectedHardware_ >= unitCount()) {
        selectedHardware_ = 0;
        setValue(kHardwareSelectTag, 0, true);
    }
    return false;
}

void JemoraZuComponent::openWindow()
{
    if (window_) {
        (void)window_->toFront();  // a host that cannot raise it shows it where it is
        return;
    }
    if (!templates_) return;
    IHostWindow* w = nullptr;
    // On failure window_ stays null and the next call tries again.
    if (templates_->createWindow(kPaneTemplate, static_cast<IPlugController*>(this), &w) != kResultOk || !w) return;
    // Set before open, so that calls arriving while the window opens already find it. The
    // reference from createWindow is held until windowClosed, closeAndReset or terminate releases
    // it.
    window_ = w;
    closedForRebuild_ = false;
    (void)w->setCloseNotification(static_cast<ICloseWindowNotification*>(this));  // without it the window is forgotten at the next reset
    (void)w->open();
    // The title of the selected unit (updateTitle's last step: the selection is current here).
    const int32 selected = valueOf(kHardwareSelectTag);
    // Brought into line with the value first; otherwise updateTitle could see a change of unit and
    // close the window that was just opened.
    if (selected >= 0) selectedHardware_ = selected;
    updateTitle();
}

// Closes the window and replaces the values of the component and its controllers, ready for a
// rebuild. Without an open window it changes nothing and leaves closedForRebuild_ as it is.
void JemoraZuComponent::closeAndReset()
{
    if (!window_) return;
    IHostWindow* w = window_;
    window_ = nullptr;  // the close notification that follows is the pane's own doing
    (void)w->close();
    w->release();
    closedForRebuild_ = true;
    // The old selection value is lost here, so callers put the new position in selectedHardware_
    // beforehand.
    createValues();
    for (int32 i = 0; i < hardwareControllers_.count(); ++i) hardwareControllers_.at(i)->createValues();
}

void JemoraZuComponent::reopen()
{
    // Goes on only for a window that was closed for a rebuild or is still open. One closed from
    // outside stays closed.
    if (!closedForRebuild_ && !window_) return;
    closedForRebuild_ = false;
    if (currentPage_ == kPageReverbRouting) {
        CVekDevInfo* u = module_ && selectedHardware_ < unitCount() ? module_->unit(selectedHardware_) : nullptr;
        // The mode is read from the unit's parameter here. In external effects mode the reverb
        // routing page is not shown, so the headphones page takes its place.
        if (u && u->getParameter(parmbank::SysDioPatchMode, 0) == kExternalFxIoMode) currentPage_ = kPageHeadphones;
    }
    openEditor();
}

// Selects by slot, limited to kPaneUnitSlots and not to the number of units present. With the
// window open, a different position closes it and requests a reopen; otherwise the selection is
// only stored.
void JemoraZuComponent::selectUnitAt(int32 position)
{
    if (position < 0 || position >= kPaneUnitSlots) return;
    if (position != selectedHardware_ && window_) {
        selectedHardware_ = position;
        setValue(kHardwareSelectTag, position, true);
        closeAndReset();
        requestReopen();
        return;
    }
    selectedHardware_ = position;
    setValue(kHardwareSelectTag, position, true);
}

void JemoraZuComponent::setCurrentPage(int32 pageTag)
{
    if (pageTag >= kPageHeadphones && pageTag <= kPageSettings) currentPage_ = pageTag;
}

// --- the units -------------------------------------------------------------------------------------

void JemoraZuComponent::refreshUnits()
{
    // Hands out the unit ids by position again, so that controllers follow units that have come,
    // gone or moved. A position without a unit gets id 0, for which pushUnitSettings does nothing.
    if (!module_) return;
    for (int32 i = 0; i < hardwareControllers_.count(); ++i) {
        JemoraZuHardwareInstanceController* c = hardwareControllers_.at(i);
        // The id has to be set first, since pushUnitSettings finds the controller by it.
        c->setUnitId(unitIdAt(i));
        c->setParmBank();
        pushUnitSettings(c->unitId());
    }
    module_->rebuildSetupModel();
}

// Returns the first match without adding a reference. Id 0 matches a controller whose slot is
// empty, so pushUnitSettings and showReverbPane rule out 0 themselves.
JemoraZuHardwareInstanceController* JemoraZuComponent::findHardwareController(uint64 unitId)
{
    for (int32 i = 0; i < hardwareControllers_.count(); ++i)
        if (hardwareControllers_.at(i)->unitId() == unitId) return hardwareControllers_.at(i);
    return nullptr;
}

// Compares addresses only and reads nothing through the pointer, so it can be asked about a
// controller before that is used.
bool JemoraZuComponent::ownsHardwareController(const JemoraZuHardwareInstanceController* controller) const
{
    for (int32 i = 0; i < hardwareControllers_.count(); ++i)
        if (hardwareControllers_.at(i) == controller) return true;
    return false;
}

// Reads the unit's state into its controller and rebuilds an open window if the number of rows on
// the shown page has changed.
void JemoraZuComponent::refreshHardwareController(uint64 unitId)
{
    JemoraZuHardwareInstanceController* c = findHardwareController(unitId);
    if (!c) return;
    c->refreshFromUnit();
    const int32 page = valueOf(kPageSelectTag);
    // The counts are remembered whether or not the pane is shown.
    const bool rowsCameOrWent = c->rowsChanged(page);
    if (window_ && rowsCameOrWent) {
        closeAndReset();
        requestReopen();
    }
    if (CHWSetupSettingController* settings = c->settings()) settings->setUnitSettings(unitId);
}

// Copies what the unit reports into its controller: the digital IO mode from the driver's status,
// the other two from the unit record.
void JemoraZuComponent::pushUnitSettings(uint64 unitId)
{
    if (!module_ || unitId == 0) return;
    CVekDevInfo* u = module_->findUnit(unitId);
    JemoraZuHardwareInstanceController* c = findHardwareController(unitId);
    if (!u || !c) return;
    if (CZuDriverLib* lib = module_->driverLib()) {
        const zusystem::ZuSystemStatus& status = lib->status();
        // Bounded by the reported count and by the array's size, so a larger count cannot lead
        // past the end of units.
        for (uint32 e = 0; e < status.unitCount && e < zusystem::kZuMaxUnits; ++e)
            if (status.units[e].deviceId == unitId && status.units[e].digitalIoModeCount > 0)
                c->setIoModeFromUnit(static_cast<int32>(status.units[e].digitalIoMode));
    }
    // A field at -1 carries no setting, and the controller then keeps what it shows.
    if (u->compEqPatchMode != -1) c->setVeloraFromUnit(u->compEqPatchMode);
    if (u->extFxMode != -1) c->setExternalTypeFromUnit(u->extFxMode);
}

IZuParmBank* JemoraZuComponent::parmBankOfSlot(int32 slot) const
{
    return slot >= 0 && slot < kPaneUnitSlots ? parmBanks_[slot] : nullptr;
}

// The bank belongs to the position, not to the unit: a unit found at position 1 uses bank 1. Id 0
// gives the first bank, an unknown id null.
IZuParmBank* JemoraZuComponent::parmBankForUnit(uint64 unitId)
{
    if (unitId == 0) return parmBanks_[0];
    if (!module_) return nullptr;
    for (int32 i = 0; i < module_->unitCount() && i < kPaneUnitSlots; ++i)
        if (unitIdAt(i) == unitId) return parmBanks_[i];
    return nullptr;
}

// Reports only while a window is open. Either out pointer may be null, and a name longer than size
// is cut.
bool JemoraZuComponent::getPaneState(char8* unitName, int32 size, int32* pageTag)
{
    if (!module_ || !window_) return false;
    if (unitName && size > 0) {
        const char8* name = module_->unitNameAt(selectedHardware_);
        std::snprintf(unitName, static_cast<std::size_t>(size), "%s", name ? name : "");
    }
    if (pageTag) *pageTag = valueOf(kPageSelectTag) + kPageHeadphones;
    return true;
}

// --- the controllers -------------------------------------------------------------------------------

void JemoraZuComponent::createHardwareController(uint64 unitId)
{
    if (!module_ || !module_->hwSetup()) return;
    CVekDevInfo* u = unitId ? module_->findUnit(unitId) : nullptr;
    // Without a unit the type is 0, so an empty slot starts with the hall reverb pane.
    const int32 type = u ? u->reverbType() : 0;
    auto* c = new (std::nothrow) JemoraZuHardwareInstanceController(this, unitId);
    if (!c) return;
    (void)c->initialize(context_);  // a controller that could not make its parts shows nothing
    if (parts_)
        if (FUnknown* pane = parts_->loadPane(context_, embeddedPaneClass(reverbPaneOfType(type)))) {
            c->attachReverbPane(pane);
            pane->release();  // the controller keeps its own
        }
    // On success the list takes over the reference from new, which terminate releases later.
    if (!hardwareControllers_.add(c)) c->release();  // without the memory the slot has no controller
}

// Loads the pane matching the unit's present reverb type and attaches it to the controller. Types
// outside 0 to 2 leave the attached pane alone, although reverbPaneOfType would answer hall for
// them.
void JemoraZuComponent::reloadReverbPane(JemoraZuHardwareInstanceController* controller)
{
    if (!controller || !parts_ || !module_ || !ownsHardwareController(controller)) return;
    CVekDevInfo* u = module_->findUnit(controller->unitId());
    const int32 type = u ? u->reverbType() : 0;
    if (type < 0 || type > 2) return;
    if (FUnknown* pane = parts_->loadPane(context_, embeddedPaneClass(reverbPaneOfType(type)))) {
        controller->attachReverbPane(pane);
        pane->release();  // as above
    }
}

// Makes a controller for one host channel, with a stereo strip pane for exactly two ports and a
// mono one otherwise. Two references exist on success: the list holds one and the caller gets the
// other.
IPlugController* JemoraZuComponent::createInputChannelController(FUnknown* hostChannel)
{
    if (!module_ || !hostChannel || !parts_ || !*hostTypeName(hostChannel)) return nullptr;
    IPluginBase* c = parts_->newInputChannelController(this, hostChannel);
    if (!c) return nullptr;
    (void)c->initialize(context_);  // a controller that made no values shows none
    bool stereo = false;
    if (module_->winkLed())
        if (IHostChannelConfig* config = module_->configOf(hostChannel)) {
            stereo = config->getPortCount() == 2;
            config->release();
        }
    if (FUnknown* pane = parts_->loadPane(context_, embeddedPaneClass(stereo ? EmbeddedPane::StereoStrip : EmbeddedPane::MonoStrip))) {
        parts_->attachStripPane(c, pane);
        pane->release();  // the controller keeps its own
    }
    // The query adds the reference that is returned to the caller.
    auto* shown = queried<IPlugController>(c);
    if (!shown || !inputControllers_.add(c)) {
        // Without the interface or room in the list, the query's reference goes first, then the
        // controller is ended and its last reference released.
        if (shown) shown->release();
        (void)c->terminate();
        c->release();
        return nullptr;
    }
    return shown;
}

// Takes the controller out of the list without calling terminate on it.
void JemoraZuComponent::removeInputChannelController(IPlugController* controller)
{
    if (!controller) return;
    for (int32 i = 0; i < inputControllers_.count(); ++i) {
        IPluginBase* c = inputControllers_.at(i);
        // The list holds IPluginBase pointers, whose addresses can differ from the IPlugController
        // address of the same object. Both sides are therefore compared as IPlugController, and
        // the query's reference is dropped at once because only the address is needed.
        auto* shown = queried<IPlugController>(c);
        if (shown) shown->release();
        if (shown != controller) continue;
        (void)inputControllers_.removeAt(i);  // i is below the count
        c->release();                         // the list's reference; the IO module releases its own
        return;
    }
}

// Opens or closes the reverb window of the unit the channel belongs to, then tells the setup
// model. A channel without a unit does nothing.
void JemoraZuComponent::showReverbPane(FUnknown* hostChannel, bool open)
{
    if (!module_ || !hostChannel) return;
    const uint64 unitId = module_->unitOfChannel(hostChannel);
    JemoraZuHardwareInstanceController* c = findHardwareController(unitId);
    if (!c || unitId == 0) return;
    if (open) c->openReverbWindow();
    else c->closeReverbWindow();
    if (CHWSetup* setup = module_->hwSetup()) setup->markReverbPaneShown(unitId, open);
}

// Passes the state to each input controller together with the unit id, without filtering by unit
// here.
void JemoraZuComponent::markReverbPaneShown(uint64 unitId, bool shown)
{
    if (!parts_) return;
    for (int32 i = 0; i < inputControllers_.count(); ++i) parts_->setReverbPaneShown(inputControllers_.at(i), unitId, shown);
}

void JemoraZuComponent::disconnectReverbPanes()
{
    for (int32 i = 0; i < hardwareControllers_.count(); ++i) {
        JemoraZuHardwareInstanceController* c = hardwareControllers_.at(i);
        if (c->reverbPane()) c->closeReverbWindow();
    }
}

void JemoraZuComponent::disconnectChannelPanes()
{
    if (!parts_) return;
    for (int32 i = 0; i < inputControllers_.count(); ++i) parts_->disconnectStripPane(inputControllers_.at(i));
}

// Closes the reverb window of units the module no longer finds. The controllers stay in the list,
// so the positions do not shift.
void JemoraZuComponent::dropAbsentUnits()
{
    if (!module_) return;
    for (int32 i = 0; i < hardwareControllers_.count(); ++i) {
        JemoraZuHardwareInstanceController* c = hardwareControllers_.at(i);
        if (c->unitId() != 0 && !module_->findUnit(c->unitId()) && c->reverbPane()) c->closeReverbWindow();
    }
}

// --- JemoraDevice ----------------------------------------------------------------------------------

JemoraDevice::~JemoraDevice()
{
    if (provider_) provider_->release();
}

// The same identity rule as in the component: FUnknown is answered through IPluginBase.
tresult JemoraDevice::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid)) *obj = static_cast<IPluginBase*>(this);
    else if (iidEqual(iid, IPlugDevice::iid)) *obj = static_cast<IPlugDevice*>(this);
    else {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 JemoraDevice::addRef()
{
    return ++refs_;
}

uint32 JemoraDevice::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

tresult JemoraDevice::initialize(FUnknown* context)
{
    auto* provider = queried<IHostObjectProvider>(context);
    if (!provider) return kResultFalse;
    // The new provider is obtained before the old one is released, so a failed second initialize
    // leaves the device as it was.
    if (provider_) provider_->release();
    provider_ = provider;
    return kResultOk;
}

tresult JemoraDevice::terminate()
{
    if (provider_) provider_->release();
    provider_ = nullptr;
    return kResultOk;
}

// Reaches the pane through the global instance, as the device holds no pointer to it. It returns 0
// whether or not a pane exists.
int32 JemoraDevice::openEditor()
{
    if (JemoraZuComponent* pane = JemoraZuComponent::instance()) pane->openEditor();
    return 0;
}

FUnknown* newHardwareDevice()
{
    auto* device = new (std::nothrow) JemoraDevice;
    // The cast names one base, because the device reaches FUnknown through more than one
    // interface. Null means there was no memory.
    return device ? static_cast<IPluginBase*>(device) : nullptr;
}

}  // namespace Quellmark
