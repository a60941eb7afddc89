// WIX_RHO's life cycle: the host gate, start-up, the first-run ASIO question, the hardware device,
// the idle stages, the change dispatch, the project notifications and shut-down (htpanes/wixrho.h).
#include <objbase.h>
#include <parmbank/param_table.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "htext/driversetup.h"
#include "htpanes/hwsetup.h"
#include "htext/extension.h"
#include "htpanes/externalfx.h"
#include "htpanes/wixrho.h"
#include "htpanes/jemoraaadm.h"

namespace Quellmark {

using namespace parmbank;

namespace {

// Compared as whole strings by isSupportedHost, so "Trevia" does not cover "Trevia 4"; a new
// product name needs its own entry here. The minimum version hangs on the name too: "Ostrel" has
// its own and the rest share kTreviaMinimum.
constexpr const char8* kSupportedProducts[] = {"Trevia",       "Trevia Brisa 4", "Ostrel",       "Trevia 4",      "Trevia RP 4",
                                               "Trevia Brisa", "Trevia RP",      "Trevia Corvo", "Trevia Corvo 4"};
constexpr double kOstrelMinimum = 4.2;
constexpr double kTreviaMinimum = 4.5;

// The preferences of the first-run question.
constexpr const char8* kZuAsioKey = "Zu-ASIO";
constexpr const char8* kZuDateKey = "Zu-DATE2";
constexpr const char8* kTranslationTable = "extension_zu-alert-u.xml";

// Read by the WIX_RHO constructor, which decides there whether the module gets its AADM lock.
// Setting it later gives no lock to a module that already exists.
std::atomic<bool> gDirectMonitoringMode{false};

// The one registration of the "Audio Hardware Setup" device in the process.
std::mutex gDeviceMutex;
// 0 stands for not registered. Reads and writes go through gDeviceMutex, because the handle
// belongs to the process and not to one module.
int64 gDeviceHandle = 0;

// A missing preferences object, a missing key and a stored 0 look alike to the caller. The
// first-run question relies on this: an answer never stored counts as one not given.
int32 preferenceInt(IHostPreferences* preferences, const char8* key)
{
    int32 value = 0;
    if (!preferences || !preferences->getInt(kJemoraServiceSection, key, value)) return 0;
    return value;
}

}  // namespace

// The class id under which registerHardwareDevice announces the device to the host. It is copied
// there by the size of a TUID, so it has to keep its 16 bytes.
const uint8 kHardwareSetupClass[16] = {0x41, 0xEF, 0x8D, 0x99, 0x69, 0x12, 0x7C, 0x4F, 0xB3, 0xDE, 0x4E, 0x8A, 0x9C, 0xFB, 0x3A, 0x8C};

void setDirectMonitoringMode(bool on)
{
    gDirectMonitoringMode.store(on);
}

bool directMonitoringMode()
{
    return gDirectMonitoringMode.load();
}

// --- the host gate ---------------------------------------------------------------------------------

bool hostVersionNumber(const char8* versionText, double* number)
{
    // On each failing path *number is left untouched, so a caller must look at the result before
    // it uses the value.
    if (!versionText || !number) return false;
    // Searching from the end skips words before the number: "Version 4.5.20" leaves " 4.5.20". A
    // text without a blank, or whose last blank is its first character, is refused.
    const char8* blank = std::strrchr(versionText, ' ');
    if (!blank || blank == versionText) return false;
    // The number after the last blank; its first ',' counts as '.'.
    char8 text[256];
    std::snprintf(text, sizeof text, "%s", blank);
    if (char8* comma = std::strchr(text, ',')) *comma = '.';
    // Tries each start position until strtod accepts one, so letters before the digits do no harm:
    // " v4,5" has become " v4.5", fails at the blank and at the 'v', and gives 4.5 from the '4'.
    // Parsing stops at a second point, so " 4.5.20" also gives 4.5.
    for (const char8* p = text; *p; ++p) {
        char8* end = nullptr;
        const double value = std::strtod(p, &end);
        if (end != p) {
            *number = value;
            return true;
        }
    }
    return false;
}

bool isSupportedHost(const char8* product, const char8* versionText)
{
    if (!product || !versionText) return false;
    const char8* name = nullptr;
    for (const char8* candidate : kSupportedProducts)
        if (std::strcmp(product, candidate) == 0) {
            name = candidate;
            break;
        }
    if (!name) return false;
    double version = 0;
    if (!hostVersionNumber(versionText, &version)) return false;
    // The limits are inclusive: "Ostrel" with "Version 4.2" passes, while "Trevia 4" with the same
    // text fails because 4.2 is below 4.5.
    return version >= (std::strcmp(name, "Ostrel") == 0 ? kOstrelMinimum : kTreviaMinimum);
}

// --- the object ------------------------------------------------------------------------------------

IoModuleCore* newIoModule()
{
    // Gives null when memory is short, since the allocation does not throw; the caller has to
    // check. The host gate is not applied here but in initialize.
    return new (std::nothrow) WIX_RHO;
}

// The view of the module that is handed to the project file. As a nested class it reaches
// WIX_RHO's private members, and it keeps a reference to the module, so it must not outlive it.
class WIX_RHO::SetupSite final : public HWSetupSite {
public:
    explicit SetupSite(WIX_RHO& module) : m_(module) {}
    int32 unitCount() override { return m_.unitCount(); }
    CVekDevInfo* unit(int32 index) override { return m_.unit(index); }
    CZuDriverLib* driverLib() override { return m_.driverLib(); }
    bool hasHardwarePane() override { return m_.hardwarePaneExists(); }
    int32 hardwarePanePage() override { return m_.hardwarePanePage(); }
    const char8* hardwarePaneName() override { return m_.hardwarePaneName(); }
    void collectHostDevices() override { m_.collectHostDevices(); }
    bool knowsDevice(FUnknown* device) override { return m_.containsHostDevice(device); }
    bool deviceBus(FUnknown* device, DeviceBus* out) override { return out && m_.setupDeviceBus(device, *out); }
    bool hasControlRoom() override { return m_.controlRoom_ != nullptr; }
    // The range is checked before unit(u) is fetched, so a negative or too large index answers
    // false instead of reaching the unit list.
    bool isHardwareInstance(int32 u) override { return u >= 0 && u < m_.unitCount() && m_.hardwareControllerFlag(m_.unit(u)); }
    int32 inputTrackCount() override { return m_.trackCount(); }
    // The track's view lives until the next call (the project file takes what it needs at once).
    Track* inputTrack(int32 index) override { return m_.setupTrack(index, track_) ? &track_ : nullptr; }
    int32 inputChannelValue(const Track& track, int32 tag) override { return m_.setupTrackValue(track, tag); }
    bool findHostTrack(const HWInputBus& record) override { return m_.hostTrackFed(record.names); }
    void sendUnitMessage(CVekDevInfo* unit, const uint8* data, uint32 size) override { m_.sendUnitMessage(unit, data, size); }
    FUnknown* hostBus(bool input, const char8* name) override { return m_.findHostBus(input, name); }
    int64 nowMs() override { return m_.nowMs(); }

private:
    WIX_RHO& m_;
    // The single buffer behind inputTrack: a second call overwrites what the first returned, so
    // two tracks cannot be held by pointer at the same time.
    Track track_;
};

WIX_RHO::WIX_RHO()
{
    site_ = new SetupSite(*this);
    // In direct monitoring mode the lock is taken at construction, before initialize runs, and
    // stays held beyond it. The thread id is kept because a critical section may be left only by
    // the thread that entered it.
    if (directMonitoringMode()) {
        aadmLock_ = new FLock("AADM-Lock");
        aadmLock_->lock();
        aadmHeld_ = true;
        aadmOwner_ = GetCurrentThreadId();
    }
}

WIX_RHO::~WIX_RHO()
{
    // The order below matters: threads are stopped before the objects they work with are deleted,
    // and host references are released after the helpers that were built on them. Members that
    // terminate has already set to null are skipped, so this works with or without a terminate
    // before it.
    endHardwarePane();                                   // a module never terminated still ends its pane before its units go
    if (winkThread_) (void)winkThread_->stop(INFINITE);  // a thread never started ends at once
    delete winkThread_;
    winkThread_ = nullptr;
    dropTracks();
    for (int32 i = 0; i < panes_.count(); ++i) delete panes_.at(i);  // the host's pane sites went with terminate
    panes_.removeAll();
    releaseUnits();
    clearPendingMessages();
    freeCaches();
    for (int32 i = 0; i < 3; ++i) {
        // The wait has no limit, so the thread has ended before its event object is deleted two
        // lines further on.
        if (portThreads_[i]) (void)portThreads_[i]->stop(INFINITE);  // a thread never started ends at once
        delete portThreads_[i];
        delete portEvents_[i];
    }
    while (refreshRequests_.count() > 0) {
        delete refreshRequests_.at(0);
        (void)refreshRequests_.removeAt(0);  // index 0 is there while the count is above 0
    }
    // Comes before the delete so that a lock this thread still holds is left first; on another
    // thread the call does nothing.
    leaveAadmLock();
    delete aadmLock_;
    delete trackListLock_;
    delete driverLib_;
    delete projectFile_;
    delete externalFx_;
    delete hwSetup_;
    delete wink_;
    delete switcher_;
    // Frees the device list the module owns. hostDevices_ beside it is merely emptied.
    freeDeviceList(devices_);
    hostDevices_.removeAll();
    if (transfer_) transfer_->Release();
    if (comInitialized_) CoUninitialize();
    detachFromHost();
    unwatchAudioPorts();
    if (templates_) templates_->release();
    if (preferences_) preferences_->release();
    if (projects_) projects_->release();
    if (idle_) idle_->release();
    if (provider_) provider_->release();
    // Goes last because CProjectFile was given this pointer when it was made, and the project file
    // is deleted further up.
    delete site_;
}

// The bases each bring their own FUnknown, so a plain cast would be ambiguous. FUnknown is
// answered through IPluginBase every time, which gives callers one stable pointer to compare for
// identity.
tresult WIX_RHO::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid)) *obj = static_cast<IPluginBase*>(this);
    else if (iidEqual(iid, IProjectNotification2::iid)) *obj = static_cast<IProjectNotification2*>(this);
    else if (iidEqual(iid, IDependent::iid)) *obj = static_cast<IDependent*>(this);
    else if (iidEqual(iid, IProjectStorageNotification::iid)) *obj = static_cast<IProjectStorageNotification*>(this);
    else {
        *obj = nullptr;
        return kNoInterface;
    }
    // The reference is counted for the caller, who has to release it. The failing path returns
    // earlier, with *obj null and nothing counted.
    addRef();
    return kResultOk;
}

HWSetupSite* WIX_RHO::setupSite()
{
    return site_;
}

int64 WIX_RHO::nowMs()
{
    // Milliseconds since the system started, in 64 bits. Good for measuring intervals, not as a
    // time of day.
    return static_cast<int64>(GetTickCount64());
}

void WIX_RHO::notifyDirectMonitoring()
{
    reapplyDirectMonitoring();
}

void WIX_RHO::sleepMs(uint32 ms)
{
    Sleep(ms);
}

void WIX_RHO::leaveAadmLock()
{
    // Only the thread that entered it leaves it (a lock another thread holds is not this one's).
    if (!aadmLock_ || !aadmHeld_ || aadmOwner_ != GetCurrentThreadId()) return;
    // The flag is cleared while the lock is still held. Cleared after the unlock, it could
    // overwrite what the next holder has just set.
    aadmHeld_ = false;
    aadmLock_->unlock();
}

namespace {

// Whether another thread could take the lock at once (a critical section is the holder's own to
// enter again, so the probe runs on a thread of its own).
bool freeForAnotherThread(FLock* lock)
{
    if (!lock) return true;
    bool free = false;
    // The lambda captures locals by reference, which holds because the thread is joined before the
    // function returns. The lock is given back at once, so the answer describes that moment and
    // reserves nothing.
    std::thread probe([&] {
        free = lock->trylock();
        if (free) lock->unlock();
    });
    probe.join();
    return free;
}

}  // namespace

bool WIX_RHO::aadmLockFree()
{
    // True also when there is no lock, as outside direct monitoring mode or after initialize has
    // disabled the module.
    return freeForAnotherThread(aadmLock_);
}

bool WIX_RHO::trackListLockFree()
{
    return freeForAnotherThread(trackListLock_);
}

// --- start-up --------------------------------------------------------------------------------------

tresult WIX_RHO::initialize(FUnknown* context)
{
    (void)IoModuleCore::initialize(context);  // the core keeps the provider for the unit access too
    context_ = context;
    if (context) {
        void* provider = nullptr;
        if (context->queryInterface(IHostObjectProvider::iid, &provider) == kResultOk && provider)
            provider_ = static_cast<IHostObjectProvider*>(provider);
    }
    // The way out for each start-up step that fails. It still reports kResultOk, so the host keeps
    // a module that does nothing: onIdle returns at once while disabled_ is set. The AADM lock is
    // left and deleted here because no later step would give it back.
    const auto disable = [this] {
        leaveAadmLock();
        delete aadmLock_;
        aadmLock_ = nullptr;
        disabled_ = true;
        return kResultOk;
    };
    // Stays false when there is no context or the context offers no product info, so a host that
    // cannot be identified is treated as unsupported.
    bool supported = false;
    if (context) {
        void* info = nullptr;
        if (context->queryInterface(IHostProductInfo::iid, &info) == kResultOk && info) {
            auto* product = static_cast<IHostProductInfo*>(info);
            supported = isSupportedHost(product->getProductName(), product->getVersionText());
            product->release();
        }
    }
    if (!provider_ || !supported) return disable();
    // Must be acquired before the unit access is set up; an acquire result other than 0 disables
    // the module.
    switcher_ = new (std::nothrow) CZuSwitcherHigh;
    if (!switcher_ || switcher_->acquire() != 0) return disable();

    // driverLib_ is tested after setupUnitAccess has returned, and the objects made below, such as
    // CWinkLED, are given that pointer.
    if (!setupUnitAccess() || !driverLib_) return disable();

    startHardwarePane(context);
    projectFile_ = new (std::nothrow) CProjectFile(site_, provider_);
    externalFx_ = new (std::nothrow) CExternalFX(this);
    wink_ = new (std::nothrow) CWinkLED(this, provider_, driverLib_);
    initializeDirectMonitoring(context);

    preferences_ = hostObject<IHostPreferences>();
    templates_ = hostObject<IHostTemplateLoader>();
    // The templates have to be loaded before promptMasterDriver, which puts no question without
    // the template loader.
    if (!templates_ || !selectLanguageTemplates()) return disable();

    promptMasterDriver();
    // Read after the question, because a yes there can change the selected driver. The idle stages
    // from page upkeep onwards run only while this is true.
    masterDriverSelected_ = isMasterDriverSelected();

    projects_ = hostObject<IHostProjectManager>();
    // The result is remembered so that terminate removes only a registration that was really made;
    // the idle handler below is treated the same way.
    if (projects_) projectsRegistered_ = projects_->addNotification(static_cast<IProjectNotification2*>(this)) == kResultOk;
    idle_ = hostObject<IHostIdleManager>();
    if (idle_) idleRegistered_ = idle_->addIdleHandler(static_cast<IIdleHandler*>(this)) == kResultOk;

    // Asks for a registration but does not force one: registerHardwareDevice tests the selected
    // driver and the connected units itself.
    registerHardwareDevice(true);
    watchAudioPorts();
    // The LED thread re-sends the units' LED messages once a second.
    winkThread_ = new (std::nothrow) FWinkLEDThread(this);
    if (!winkThread_) return disable();
    // Period in milliseconds, set before the thread starts so that its first round already uses
    // it.
    winkThread_->setPeriod(1000);
    (void)winkThread_->setPriority(2);  // 2 is in range
    if (!winkThread_->start()) return disable();
    showExternalFxPorts(true);
    return kResultOk;
}

bool WIX_RHO::selectLanguageTemplates()
{
    if (!templates_) return false;
    // Used when there is no localizer, no language code or a code missing from the table. "de"
    // picks the -g resource, while "de-AT" matches nothing and stays with this one.
    const char8* resource = "setupasio_zu-e.xml";
    if (IHostLocalizer* localizer = hostObject<IHostLocalizer>()) {
        static constexpr struct {
            const char8* code;
            const char8* resource;
        } kTemplates[] = {{"de", "setupasio_zu-g.xml"},
                          {"fr", "setupasio_zu-f.xml"},
                          {"jp", "setupasio_zu-j.xml"},
                          {"it", "setupasio_zu-it.xml"},
                          {"es", "setupasio_zu-es.xml"}};
        if (const char8* code = localizer->getLanguage())
            for (const auto& t : kTemplates)
                if (std::strcmp(code, t.code) == 0) resource = t.resource;  // the whole code, its terminator too
        // Released after the comparisons, since the code string came from this object.
        localizer->release();
    }
    return templates_->loadTemplates(extensionModule(), resource) == kResultOk;
}

void WIX_RHO::readInstalledDate()
{
    std::memset(installedDate_, 0, sizeof installedDate_);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\Extensions", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD type = 0;
    // Size in bytes, not characters: 260 bytes are 130 UTF-16 units, which makes index 129 the
    // last one the query can fill.
    DWORD bytes = 260;
    if (RegQueryValueExW(key, u"InstalledDate_Zu2", nullptr, &type, reinterpret_cast<LPBYTE>(installedDate_), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        std::memset(installedDate_, 0, sizeof installedDate_);
    // A registry string need not be stored with its terminator, so one is forced into the last
    // place the query could have written.
    installedDate_[129] = 0;
    (void)RegCloseKey(key);  // a key opened for reading has nothing to write back
}

// False only when the user chose not to be asked again and the installed date is still the one
// stored with that choice. A different date, as after a new installation, brings the question
// back. Where preferences exist, each true result also resets Zu-ASIO to 0, which the caller tests
// next.
bool WIX_RHO::shouldAskForMasterDriver(IHostPreferences* preferences)
{
    // Runs before the preferences are looked at, because promptMasterDriver uses installedDate_
    // after this call, whatever the result.
    readInstalledDate();
    if (!preferences) return true;
    char8 stored[260] = {};
    const bool hasDate = preferences->getString(kJemoraServiceSection, kZuDateKey, stored, sizeof stored) != 0;
    // Without both dates there is nothing to compare, so an earlier "do not ask" cannot be shown
    // to belong to this installation and is dropped.
    if (!hasDate || installedDate_[0] == 0) {
        (void)preferences->setInt(kJemoraServiceSection, kZuAsioKey, 0);  // a refused write asks again next time
        return true;
    }
    String date(installedDate_);
    (void)date.toMultiByte();  // the stored form is in the ANSI code page
    if (preferenceInt(preferences, kZuAsioKey) != 0 && std::strcmp(stored, date.text8()) == 0) return false;
    (void)preferences->setInt(kJemoraServiceSection, kZuAsioKey, 0);  // as above
    return true;
}

void WIX_RHO::promptMasterDriver()
{
    // Without a connected unit the question is put off, not used up: no preference has been
    // written yet, so a later start can still ask.
    if (!driverLib_ || driverLib_->status().unitCount < 1) return;
    if (preferenceInt(preferences_, kSetupZuAsioKey) != 0) return;
    IHostAsioDrivers* drivers = hostObject<IHostAsioDrivers>();
    if (!drivers) return;
    if (!templates_) {
        drivers->release();
        return;
    }
    const char8* current = drivers->getCurrentName();
    // The family's driver is already the selected one, so there is nothing to ask; this path also
    // leaves the preferences as they are.
    if (current && std::strcmp(current, kFamilyAsioDriver) == 0) {
        drivers->release();
        return;
    }
    if (shouldAskForMasterDriver(preferences_) && preferenceInt(preferences_, kZuAsioKey) == 0) {
        CDriverSetupDialog dialog(extensionModule(), provider_, kTranslationTable);
        // Written before the dialog opens, so the early return on this key applies at the next
        // start even if the dialog fails or the process ends while it is open.
        if (preferences_) (void)preferences_->setInt(kJemoraServiceSection, kSetupZuAsioKey, 1);  // the question goes either way
        const char16* name = u"Jemora Quellmark FW ASIO";
        bool yes = false;
        bool doNotAsk = false;
        if (dialog.askSelectMasterDriver(name, &yes, &doNotAsk)) {
            // The date is stored only when one was read. shouldAskForMasterDriver needs it
            // together with Zu-ASIO at 1 before it stays silent.
            if (doNotAsk && installedDate_[0] != 0 && preferences_) {
                String date(installedDate_);
                if (date.toMultiByte()) (void)preferences_->setString(kJemoraServiceSection, kZuDateKey, date.text8());  // best effort
            }
            if (yes) {
                // Looks the driver up in the host's own list and passes the listed name to select.
                // If the driver is not listed, the loop ends without a selection and without an
                // error message.
                const int32 count = drivers->getCount();
                for (int32 i = 0; i < count; ++i) {
                    const char8* listed = drivers->getName(i);
                    if (!listed || std::strcmp(listed, kFamilyAsioDriver) != 0) continue;
                    if (drivers->select(listed, 0) == kResultOk) requestUnitFxState();
                    else (void)dialog.showSelectError(name);  // shown or not, nothing follows
                    break;
                }
            }
            if (preferences_) (void)preferences_->setInt(kJemoraServiceSection, kZuAsioKey, doNotAsk ? 1 : 0);  // best effort
        } else {
            (void)dialog.showSelectError(name);  // the question could not be put: the error is all there is
        }
    }
    drivers->release();
}

bool WIX_RHO::isMasterDriverSelected()
{
    IHostAsioDrivers* drivers = hostObject<IHostAsioDrivers>();
    if (!drivers) return false;
    const char8* current = drivers->getCurrentName();
    // Evaluated before the release below, while the object that supplied the name is still
    // referenced.
    const bool selected = current && std::strcmp(current, kFamilyAsioDriver) == 0;
    drivers->release();
    return selected;
}

int64 WIX_RHO::hardwareDeviceHandle() const
{
    // The mutex is not recursive, so this must not be called from code that already holds
    // gDeviceMutex, such as the body of registerHardwareDevice.
    std::lock_guard<std::mutex> g(gDeviceMutex);
    return gDeviceHandle;
}

// Brings the registration in line with the present state and may be called repeatedly. With on set
// but the driver not selected or no unit present, an existing registration is removed; with a
// handle already there, nothing is registered twice.
void WIX_RHO::registerHardwareDevice(bool on)
{
    IHostDeviceRegistry* registry = hostObject<IHostDeviceRegistry>();
    if (!registry) return;
    std::lock_guard<std::mutex> g(gDeviceMutex);
    if (on && isMasterDriverSelected() && driverLib_ && driverLib_->status().unitCount >= 1 && unitCount() > 0) {
        if (gDeviceHandle == 0) {
            TUID classId;
            std::memcpy(classId, kHardwareSetupClass, sizeof classId);
            gDeviceHandle = registry->registerDevice(classId, 0, 0);
        }
    } else if (gDeviceHandle != 0) {
        (void)registry->unregisterDevice(gDeviceHandle);  // forgotten either way
        gDeviceHandle = 0;
    }
    registry->release();
}

void WIX_RHO::watchAudioPorts()
{
    audioPorts_ = hostObject<IHostAudioPorts>();
    if (!audioPorts_) return;
    updates_ = hostObject<IUpdateHandler>();
    // Either the watch stands and both pointers are set, or both are given back and null. A
    // non-null audioPorts_ therefore means that there is a dependency to remove.
    if (!updates_ || updates_->addDependent(audioPorts_, static_cast<IDependent*>(this)) != kResultOk) {
        if (updates_) updates_->release();
        updates_ = nullptr;
        audioPorts_->release();
        audioPorts_ = nullptr;
    }
}

// updates_ is kept, because the host attachment uses the same handler. detachFromHost releases it
// once audioPorts_ is null, so at shut-down this call has to come first.
void WIX_RHO::unwatchAudioPorts()
{
    if (updates_ && audioPorts_) (void)updates_->removeDependent(audioPorts_, static_cast<IDependent*>(this));  // gone either way
    if (audioPorts_) audioPorts_->release();
    audioPorts_ = nullptr;
}

// Host attachment: the mixer, the control room and its "disableControlRoom" value are watched.
void WIX_RHO::attachToHost()
{
    // Drops an earlier attachment first, so a repeated call neither leaks the node references nor
    // registers twice with the same objects.
    detachFromHost();
    if (IHostNodeDirectory* directory = hostObject<IHostNodeDirectory>()) {
        // The nodes stay referenced until detachFromHost, and update recognises them by comparing
        // pointers. Either may be null when the host does not have it.
        mixer_ = directory->findNode("VST Mixer", 0);
        controlRoom_ = directory->findNode("VST Control Room", 0);
        directory->release();
    }
    disableControlRoom_ = controlRoom_ ? controlRoom_->getMember("disableControlRoom") : nullptr;
    if (!updates_) updates_ = hostObject<IUpdateHandler>();
    if (!updates_) return;
    for (FUnknown* object :
         {static_cast<FUnknown*>(mixer_), static_cast<FUnknown*>(controlRoom_), static_cast<FUnknown*>(disableControlRoom_)})
        if (object) (void)updates_->addDependent(object, static_cast<IDependent*>(this));  // an object the host refuses is not watched
}

void WIX_RHO::detachFromHost()
{
    if (updates_)
        for (FUnknown* object :
             {static_cast<FUnknown*>(mixer_), static_cast<FUnknown*>(controlRoom_), static_cast<FUnknown*>(disableControlRoom_)})
            if (object) (void)updates_->removeDependent(object, static_cast<IDependent*>(this));  // gone either way
    if (disableControlRoom_) disableControlRoom_->release();
    if (controlRoom_) controlRoom_->release();
    if (mixer_) mixer_->release();
    mixer_ = nullptr;
    controlRoom_ = nullptr;
    disableControlRoom_ = nullptr;
    // The handler is shared with the audio port watch, so it goes only when that watch no longer
    // needs it.
    if (updates_ && !audioPorts_) {
        updates_->release();
        updates_ = nullptr;
    }
}

// --- idle ------------------------------------------------------------------------------------------

bool WIX_RHO::idleThrottle(int64& last, int64 period)
{
    // Without a host clock nothing is held back and the stage runs at every call.
    if (!idle_) return true;
    const int64 now = idle_->currentTime();
    // A negative time means not started. The first call only starts the clock: with a period of
    // 1000 and a first call at 5000 the answer is false, at 5999 still false, and at 6000 true,
    // from where the next period counts.
    if (last < 0) {
        last = now;
        return false;
    }
    if (now - last < period) return false;
    last = now;
    return true;
}

// Runs as a ladder: a stage that had work usually returns, so one idle call stays short and later
// stages wait for the next. The order is part of the logic, for example the attachment finds the
// mixer that the project stage needs. Stages marked as continuing fall through.
void WIX_RHO::onIdle()
{
    // 1. Disabled (or ended).
    if (disabled_ || terminated_) return;
    // The units' own changes, queued by their memory observers: all of them at every call.
    routeUnitChanges();
    // 2. The driver's unit list.
    if (idleThrottle(lastUnitStatusCheck_, kUnitStatusPeriodMs) && checkUnitStatus()) return;
    // 3. Start-up.
    if (!finishStartup()) return;
    // 4. Host attachment, once.
    if (!hostAttached_) {
        // Set before the work, so the attachment is tried once and not repeated when the host
        // lacks a mixer or control room.
        hostAttached_ = true;
        releaseInputPanes();
        rebuildInputPanes();
        attachToHost();
        rebuildExternalEffectUnits();
        return;
    }
    // 5. A project was loaded.
    if (projectLoaded_ && mixer_) {
        // projectLoaded_ stays set until a mixer is known, so a project loaded before the host
        // attachment is dealt with on a later call.
        rebuildWatchedTracks();
        if (!projects_) {
            resetUnits();
            projectCreated_ = false;
            return;
        }
        releaseInputPanes();
        rebuildInputPanes();
        projectLoaded_ = false;
        refreshTrackInputs();
        // No stored setup is waiting to be applied, so the units' present state is captured as
        // this project's setup. Otherwise the next stage takes over and a capture here would
        // replace what is still to be applied.
        if (!setupApplied_) {
            if (projectFile_ && currentProject_) {
                refreshHardwarePane();
                projectFile_->captureSetup(currentProject_);
            }
            setupStored_ = true;
            notifyDirectMonitoring();
        }
        return;
    }
    // 6. A project's setup being applied.
    if (setupApplied_ && projects_ && projectFile_ && currentProject_) {
        // setupApplied_ means here that applying is still under way. onProjectLoaded sets it, and
        // this stage returns at each idle call, holding back the stages below, until the connected
        // units match the project.
        collectHostDevices();
        (void)projectFile_->applyCachedSetup(currentProject_, 0);  // a setup that does not fit is applied again below
        if (projectFile_->matchesConnectedUnits(currentProject_)) {
            releaseInputPanes();
            rebuildInputPanes();
            setupApplied_ = false;
            refreshHardwarePane();
            (void)projectFile_->applyCachedSetup(currentProject_, 0);  // the second pass settles what the first began
            restoreFromProject();
        }
        // True only in the call in which the units matched. Messages and pane releases queued
        // while the setup was being applied are thrown away, so they do not act on the panes just
        // rebuilt.
        if (!setupApplied_) {
            setupStored_ = true;
            notifyDirectMonitoring();
            clearPendingMessages();
            FGuard guard(repliesLock_);
            releaseAllPanes_.removeAll();
        }
        return;
    }
    // 7. The mixer changed.
    if (mixerChanged_) {
        // Cleared before the work, so a change reported while it runs sets the flag again and is
        // handled in a later call.
        mixerChanged_ = false;
        rebuildWatchedTracks();
        if (!inputPanesMatchMixer()) {
            releaseInputPanes();
            rebuildInputPanes();
        }
        // The hardware setup is rebuilt when the number of host devices moved or none were known
        // before: 3 before and 4 after rebuilds, 3 and 3 does not.
        const int32 before = hostDevices_.count();
        collectHostDevices();
        if (before == 0 || before != hostDevices_.count()) rebuildHwSetup();
        refreshHardwarePane();
        return;
    }
    // 8. The input-channel panes.
    if (validateInputPanes()) return;
    // The stages below are skipped while the family's driver is not the host's selected one.
    if (!masterDriverSelected_) return;
    // 9. Page upkeep (continuing).
    if (panePageRefresh_ && hardwarePaneExists()) {
        redrawHardwarePane();
        panePageRefresh_ = false;
    }
    // 10. A refresh request.
    if (refreshRequests_.count() > 0) {
        // Taken off the list before it is worked on, so the refresh finds the list without it; the
        // request is owned here and deleted afterwards. One request is handled per idle call.
        RefreshRequest* request = refreshRequests_.at(0);
        (void)refreshRequests_.removeAt(0);  // there while the count is above 0
        refreshUnitController(request->unitId, request->withSetup);
        delete request;
        return;
    }
    // 11. A deferred call of a hardware controller.
    {
        // The oldest call is copied out under the cache lock and run after the guard's scope has
        // closed, so the lock is not held while the call does its work.
        DeferredCall call{};
        bool any = false;
        {
            FGuard guard(cacheLock());
            if (deferredCalls_.count() > 0) {
                DeferredCall* oldest = deferredCalls_.at(0);
                (void)deferredCalls_.removeAt(0);  // there while the count is above 0
                call = *oldest;
                delete oldest;
                any = true;
            }
        }
        if (any) {
            runDeferredCall(call);
            return;
        }
    }
    // 12. and 13. The pane release queues.
    {
        // Only the decision is made under the locks; the panes are released after both guards are
        // gone. A release of all panes goes first, and a queued unit id then stays in its list for
        // a later idle call.
        uint64 id = 0;
        bool all = false;
        bool one = false;
        {
            FGuard guard(repliesLock_);
            if (releaseAllPanes_.count() > 0) {
                (void)releaseAllPanes_.removeAt(0);  // there while the count is above 0
                all = true;
            }
        }
        if (!all && trackListLock_) {
            // Filled by the routing of the units' changes, under the same lock.
            FGuard guard(*trackListLock_);
            if (releaseUnitPanes_.count() > 0) {
                id = releaseUnitPanes_.at(0);
                (void)releaseUnitPanes_.removeAt(0);  // there while the count is above 0
                one = true;
            }
        }
        if (all) {
            releaseInputPanes();
            return;
        }
        if (one) {
            releaseUnitPanes(id);
            return;
        }
    }
    // 14. A unit reply.
    if (actOnUnitReply()) return;
    // 15. The LED follows the host's selection (continuing).
    followHostSelection();
    // 16. The outputs.
    if (idleThrottle(lastOutputCheck_, kOutputCheckPeriodMs) && checkOutputs()) return;
    // 17. The project's modified mark.
    if (idleThrottle(lastModifiedCheck_, kModifiedCheckPeriodMs)) markProjectModifiedIfChanged();
}

// --- input LEDs ------------------------------------------------------------------------------------

bool WIX_RHO::isReady()
{
    // With no units connected the loop finds nothing unready, so the answer is true as soon as
    // start-up has finished and no rescan is running.
    if (rescanning_ || !startupFinished_) return false;
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i)
        if (!unit(i)->ready()) return false;
    return true;
}

void WIX_RHO::followHostSelection()
{
    if (wink_) wink_->follow();
}

void WIX_RHO::stopBlinking()
{
    if (wink_) wink_->requestSend(true);
}

bool WIX_RHO::handInputSelection(const CReqParam& reply)
{
    // The selection is read from data[7], the eighth byte, so a shorter reply is refused. False
    // tells the caller that the reply was not used.
    if (!wink_ || trackCount() == 0 || reply.length < 8) return false;
    wink_->onUnitInputSelect(reply.portIndex, reply.data[7]);
    return true;
}

// --- changes ---------------------------------------------------------------------------------------

void WIX_RHO::update(FUnknown* changed, int32 message)
{
    // Finds out what changed by asking for interfaces in a fixed order: audio ports, value, node.
    // Each pointer obtained is released straight away and afterwards used only within this call,
    // while the notifying object is still there.
    if (!changed || terminated_) return;
    void* object = nullptr;
    if (changed->queryInterface(IHostAudioPorts::iid, &object) == kResultOk && object) {
        static_cast<IHostAudioPorts*>(object)->release();
        if (message >= 100 && message <= 102) onAudioPortsChanged();
        return;
    }
    if (changed->queryInterface(IHostValue::iid, &object) == kResultOk && object) {
        auto* value = static_cast<IHostValue*>(object);
        value->release();
        // Message 2 is tested before the value is identified, so for it the watched tracks are
        // dropped whichever value reported it.
        if (message == 2) dropWatchedTracks();
        else if (value == disableControlRoom_) {
            collectHostDevices();
            rebuildHwSetup();
        } else {
            onTrackValueChanged(value);
        }
        return;
    }
    if (changed->queryInterface(IHostNode::iid, &object) == kResultOk && object) {
        auto* node = static_cast<IHostNode*>(object);
        node->release();
        if (node == mixer_) {
            if (message == 2) dropWatchedTracks();
            else mixerChanged_ = true;
        } else if (node == controlRoom_) {
            if (message == 2) dropWatchedTracks();
            else if (int64 off = 0; disableControlRoom_ && disableControlRoom_->getInt(off) == kResultOk && off != 0) {
                collectHostDevices();
                rebuildHwSetup();
            }
        }
    }
}

// --- projects --------------------------------------------------------------------------------------

void WIX_RHO::onProjectCreated(FUnknown* project)
{
    if (!project) return;
    void* object = nullptr;
    if (project->queryInterface(IHostProject::iid, &object) == kResultOk && object) {
        auto* hostProject = static_cast<IHostProject*>(object);
        (void)hostProject->addStorageNotification(static_cast<IProjectStorageNotification*>(this));  // without it no store is told
        hostProject->release();
    }
    projectCreated_ = true;
    // False means that the project's stored setup has not been read yet. onProjectActivated reads
    // it for entries in this state and then sets them to true.
    projectsRead_[project] = false;
}

void WIX_RHO::onProjectActivated(FUnknown* project)
{
    currentProject_ = project;
    // Both flags describe the project that was active before, so they are reset even when the rest
    // of the activation is skipped below.
    setupApplied_ = false;
    setupStored_ = false;
    auto entry = projectsRead_.find(project);
    // Only the first activation of a project announced through onProjectCreated goes further.
    // Switching back to an open project ends here and does not read its setup again.
    if (entry == projectsRead_.end() || entry->second) return;
    clearSnapshots();  // emptied for the new project
    while (refreshRequests_.count() > 0) {
        delete refreshRequests_.at(0);
        (void)refreshRequests_.removeAt(0);  // there while the count is above 0
    }
    refreshHardwarePane();
    bool first = false;
    void* object = nullptr;
    if (project && project->queryInterface(IHostProject::iid, &object) == kResultOk && object) {
        auto* hostProject = static_cast<IHostProject*>(object);
        first = hostProject->isFirstActivation() != 0;
        hostProject->release();
    }
    if (!first) {
        // Takes the AADM lock again before the units are reset, unless it is still held; the owner
        // is recorded so that leaveAadmLock works on this thread.
        if (aadmLock_ && !aadmHeld_) {
            aadmLock_->lock();
            aadmHeld_ = true;
            aadmOwner_ = GetCurrentThreadId();
        }
        resetUnits();
    }
    // Marked before the read, so a project without a readable setup is not tried again at its next
    // activation.
    entry->second = true;
    if (projectFile_ && projectFile_->readFromProject(project)) {
        // Carries the result over to onProjectLoaded, which makes the first pass at applying the
        // setup.
        restorePending_ = true;
        setupRead_ = true;
    }
}

void WIX_RHO::onProjectLoaded(FUnknown*)
{
    releaseInputPanes();
    // The panes are rebuilt by the project stage of onIdle and not here, as they also need the
    // mixer to be known.
    projectLoaded_ = true;
    if (restorePending_ && projects_ && projects_->getCurrentProject() && projectFile_) {
        refreshHardwarePane();
        (void)projectFile_->applyCachedSetup(currentProject_, 1);  // idle stage 6 applies it again
        restorePending_ = false;
        setupApplied_ = true;
        // Holds the calling thread for a full second after the first pass. Further passes come
        // from onIdle, so they cannot start before this returns on the same thread.
        sleepMs(1000);
    }
}

void WIX_RHO::onProjectDeactivated(FUnknown* project)
{
    if (!project || project != currentProject_) return;
    currentProject_ = nullptr;
    // setupStored_ is set once the setup has settled or the project has been stored, so a project
    // left while its setup is still being applied does not get a half-applied state captured. The
    // parameter is used because currentProject_ is already null.
    if (setupStored_ && projectFile_) projectFile_->captureSetup(project);
    refreshHardwarePane();
    stopBlinking();
    dropWatchedTracks();
    releaseInputPanes();
    setupRead_ = false;
}

void WIX_RHO::onProjectClosed(FUnknown* project)
{
    if (!project || project != currentProject_) return;
    void* object = nullptr;
    if (project->queryInterface(IHostProject::iid, &object) == kResultOk && object) {
        auto* hostProject = static_cast<IHostProject*>(object);
        (void)hostProject->removeStorageNotification(static_cast<IProjectStorageNotification*>(this));  // gone either way
        hostProject->release();
    }
    if (projectFile_) projectFile_->removeProject(project);
    currentProject_ = nullptr;
    refreshHardwarePane();
    stopBlinking();
    dropWatchedTracks();
    releaseInputPanes();
    projectsRead_.erase(project);
    setupApplied_ = false;
    setupStored_ = false;
    setupRead_ = false;
}

void WIX_RHO::onProjectStore(FUnknown* project)
{
    if (!project || project != currentProject_ || !projectFile_) return;
    projectFile_->writeToProject(project);
    // Storing makes the present state the project's setup, so an unfinished application ends here
    // and the idle stage no longer repeats it.
    setupApplied_ = false;
    setupRead_ = false;
    setupStored_ = true;
}

// --- shut-down -------------------------------------------------------------------------------------

tresult WIX_RHO::terminate()
{
    // The host may refuse, and then kResultFalse is returned before anything has been taken down,
    // so the module goes on working. A host without this object is taken to agree.
    if (IHostApplicationState* state = hostObject<IHostApplicationState>()) {
        const bool may = state->canTerminate() != 0;
        state->release();
        if (!may) return kResultFalse;
    }
    endIoModule();
    // From here on onIdle and update return at once, so notifications arriving during the steps
    // below do not touch what is being released.
    terminated_ = true;
    registerHardwareDevice(false);
    endHardwarePane();
    clearIoModeCache();
    // Has to precede detachFromHost, which releases the shared update handler only when
    // audioPorts_ is already null.
    unwatchAudioPorts();
    releaseInputPanes();
    dropTracks();
    hostDevices_.removeAll();
    detachFromHost();
    // The count is asked for again in each round, and the first unit that fails ends the loop.
    for (int32 i = 0; i < unitCount(); ++i)
        if (FAILED(unit(i)->clearChannelParameters())) break;
    clearPendingMessages();
    {
        FGuard guard(repliesLock_);
        releaseAllPanes_.removeAll();
    }
    clearSnapshots();
    unitChanges_.clear();
    // The LED thread is woken for its end (it is given at most 2000 ms) before the units go.
    if (winkThread_ && winkThread_->stop(2000)) {
        delete winkThread_;
        winkThread_ = nullptr;
    }
    releaseUnits();
    if (templates_) templates_->release();
    // Set to null like the pointers below, so the destructor does not release the same reference a
    // second time.
    templates_ = nullptr;
    if (preferences_) preferences_->release();
    preferences_ = nullptr;
    if (idle_) {
        if (idleRegistered_) (void)idle_->removeIdleHandler(static_cast<IIdleHandler*>(this));  // gone either way
        idle_->release();
        idle_ = nullptr;
    }
    if (projects_) {
        if (projectsRegistered_) (void)projects_->removeNotification(static_cast<IProjectNotification2*>(this));  // as above
        projects_->release();
        projects_ = nullptr;
    }
    showExternalFxPorts(false);
    // Released after the other host objects and after the external effect ports are hidden,
    // because it is the source those objects are obtained from.
    if (provider_) provider_->release();
    provider_ = nullptr;
    (void)IoModuleCore::terminate();  // the core's part: the provider it kept
    return kResultOk;
}

}  // namespace Quellmark
