// The kernel's Plug and Play side: the machine's KernelServices, driver loading and unloading, the
// root enumerator's physical device objects, device properties, device interfaces and power.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <dirent.h>

#include "jmnt/hardware.h"
#include "kernel.h"
#include "sim/driverstore.h"
#include "sim/text.h"

namespace nt {
namespace {

// Turns the machine's device operations into driver calls and IRPs, and manages how long drivers
// stay loaded. addDevice finds or loads a driver and calls its AddDevice; later operations go
// through sendPnp or sendSync to the top of the device stack and travel down to the physical
// device object, where rootDispatch answers for root devices. A driver's boundNodes and
// liveDevices must both be zero before maybeUnload lets it go. The exported functions at the end
// serve drivers in the other direction, with device properties, interfaces and power requests.
struct RootPdoExtension {
    sim::DeviceNode* node;
};

std::string executableDirectory()
{
    char buf[4096];
    // readlink writes no terminator, so the string is built from the returned count.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<std::size_t>(n));
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// A path as it is, or a bare module name ("jmdbus", "jmdbus.sys") next to the executable.
std::string locate(const std::string& image)
{
    if (image.find('/') != std::string::npos) return image;
    std::string stem = image;
    // The extensions are tried once each in this order, so "jmdbus.sys" becomes "jmdbus" and is
    // then looked for as libjmdbus.so before jmdbus.so. The size test keeps a name that is nothing
    // but an extension from becoming empty.
    for (const char* ext : {".sys", ".dll", ".so"}) {
        const std::string e(ext);
        if (stem.size() > e.size() && stem.compare(stem.size() - e.size(), e.size(), e) == 0) stem.resize(stem.size() - e.size());
    }
    const std::string dir = executableDirectory();
    for (const std::string& c : {dir + "/lib" + stem + ".so", dir + "/" + stem + ".so"})
        if (access(c.c_str(), F_OK) == 0) return c;
    // An empty path tells loadDriver that no image exists.
    return {};
}

// Finds the half-open address range of the module that holds symbol: dladdr gives its base, and
// the walk over the loaded modules picks the one whose segments enclose that base. Both ends stay
// 0 when nothing matches.
void moduleRange(void* symbol, std::uintptr_t& low, std::uintptr_t& high)
{
    Dl_info info{};
    low = high = 0;
    if (!dladdr(symbol, &info) || !info.dli_fbase) return;
    struct Ctx {
        std::uintptr_t base, low, high;
    } ctx{reinterpret_cast<std::uintptr_t>(info.dli_fbase), 0, 0};
    dl_iterate_phdr(
        [](dl_phdr_info* i, size_t, void* p) -> int {
            auto* c = static_cast<Ctx*>(p);
            // These start values form an empty range, so a module without loadable segments fails
            // the test below. Segments at offsets 0 (size 0x1000) and 0x2000 (size 0x800) give a
            // range 0x2800 long.
            std::uintptr_t lo = ~std::uintptr_t(0), hi = 0;
            for (int k = 0; k < i->dlpi_phnum; ++k) {
                if (i->dlpi_phdr[k].p_type != PT_LOAD) continue;
                lo = std::min<std::uintptr_t>(lo, i->dlpi_addr + i->dlpi_phdr[k].p_vaddr);
                hi = std::max<std::uintptr_t>(hi, i->dlpi_addr + i->dlpi_phdr[k].p_vaddr + i->dlpi_phdr[k].p_memsz);
            }
            if (c->base < lo || c->base >= hi) return 0;
            c->low = lo;
            c->high = hi;
            // A nonzero result stops the walk.
            return 1;
        },
        &ctx);
    low = ctx.low;
    high = ctx.high;
}

// Stands in for the major functions a driver leaves unset. It completes the IRP itself, so the
// sender gets an answer, and returns the constant because the IRP may be gone after completion.
NTSTATUS invalidRequest(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

std::vector<std::u16string> parseMulti(PCWSTR p)
{
    std::vector<std::u16string> out;
    if (!p) return out;
    // The list ends at an empty string: "A\0B\0\0" gives A and B, stepping two characters each
    // time.
    while (*p) {
        std::u16string s(p);
        p += s.size() + 1;
        out.push_back(std::move(s));
    }
    return out;
}

// The root enumerator answers for the devices the machine creates.
NTSTATUS rootDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    auto* ext = static_cast<RootPdoExtension*>(device->DeviceExtension);
    // Starting from the status already in the IRP means that a minor function not handled below
    // completes unchanged, so the sender can tell that nobody answered.
    NTSTATUS status = irp->IoStatus.Status;
    if (s->MajorFunction == IRP_MJ_POWER) {
        if (s->MinorFunction == IRP_MN_SET_POWER || s->MinorFunction == IRP_MN_QUERY_POWER) status = STATUS_SUCCESS;
        if (s->MinorFunction == IRP_MN_SET_POWER && s->Parameters.Power.Type == DevicePowerState)
            PoSetPowerState(device, DevicePowerState, s->Parameters.Power.State);
        PoStartNextPowerIrp(irp);
    } else if (s->MajorFunction == IRP_MJ_PNP) {
        // The node is null once bindPdo has unbound the device; a default identity then stands in,
        // so a late request still completes.
        const sim::DeviceIdentity id = ext->node ? ext->node->identity() : sim::DeviceIdentity{};
        switch (s->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
            status = STATUS_SUCCESS;
            break;
        case IRP_MN_QUERY_CAPABILITIES: {
            PDEVICE_CAPABILITIES c = s->Parameters.DeviceCapabilities.Capabilities;
            c->Removable = id.removable;
            c->SurpriseRemovalOK = id.surpriseRemovalOk;
            c->UniqueID = id.uniqueId;
            c->SilentInstall = id.silentInstall;
            // The working state maps to D0 and the sleeping, hibernate and shutdown states to D3.
            c->DeviceState[PowerSystemWorking] = PowerDeviceD0;
            for (int i = PowerSystemSleeping1; i < PowerSystemMaximum; ++i) c->DeviceState[i] = PowerDeviceD3;
            status = STATUS_SUCCESS;
            break;
        }
        case IRP_MN_QUERY_DEVICE_RELATIONS:
            if (s->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
                auto* rel = static_cast<PDEVICE_RELATIONS>(poolAllocate(PagedPool, sizeof(DEVICE_RELATIONS), PoolTag("PnpR"), nullptr));
                if (rel) {
                    rel->Count = 1;
                    rel->Objects[0] = device;
                    // The reference goes to the receiver together with the list: by the PnP
                    // contract the receiver dereferences the object and frees the list.
                    referenceDevice(device);
                    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
                    status = STATUS_SUCCESS;
                } else {
                    status = STATUS_INSUFFICIENT_RESOURCES;
                }
            }
            break;
        default:
            break;
        }
    } else {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

std::mutex gBuiltInMutex;
// The list is created on the first call and not destroyed, so registration from static
// constructors does not depend on their order. Callers hold gBuiltInMutex.
std::vector<std::pair<std::string, PDRIVER_INITIALIZE>>& builtInDrivers()
{
    static auto* drivers = new std::vector<std::pair<std::string, PDRIVER_INITIALIZE>>;
    return *drivers;
}

PDRIVER_INITIALIZE builtInEntry(const std::string& image)
{
    std::lock_guard<std::mutex> g(gBuiltInMutex);
    for (const auto& [name, entry] : builtInDrivers())
        if (name == image) return entry;
    return nullptr;
}

Kernel* makeKernel(sim::Machine& m)
{
    return new Kernel(m);
}

// The constructor of this global registers the factory during static initialization, before a
// machine asks for its kernel.
struct Registration {
    Registration() { sim::registerKernelFactory(makeKernel); }
} gRegistration;

}  // namespace

Kernel::Kernel(sim::Machine& machine) : machine_(machine)
{
    InitializeListHead(&dpcQueue_);
    // The root enumerator gets an ordinary driver record so that its physical device objects have
    // a driver like others. builtIn keeps it out of unloading and out of loadedDrivers.
    root_ = new DriverRecord;
    root_->builtIn = true;
    root_->service = u"PnpManager";
    root_->driverName = u"\\Driver\\PnpManager";
    root_->object.Type = 4;
    // DriverSection leads from the driver object back to its record.
    root_->object.DriverSection = root_;
    root_->object.DriverExtension = &root_->extension;
    root_->extension.DriverObject = &root_->object;
    for (auto& f : root_->object.MajorFunction) f = rootDispatch;
    drivers_.push_back(root_);
}

Kernel::~Kernel()
{
    // Drivers unload and the workers are joined before the records are deleted, since both still
    // use them. After an explicit shutdown this call returns at once.
    shutdown();
    for (DriverRecord* d : drivers_) delete d;
}

DriverRecord* Kernel::loadDriver(const sim::DriverInstall& install, NTSTATUS& status)
{
    // One loaded driver serves several devices, so an existing record with the same service name
    // is reused. Unloaded records remain in the list but are skipped, and a later load makes a new
    // one.
    for (DriverRecord* d : drivers_)
        if (!d->builtIn && !d->unloaded && sim::equalsIgnoreCase(d->service, install.service)) return d;
    // A registered built-in driver takes precedence over an image file, and its record has no dl
    // handle to close.
    if (PDRIVER_INITIALIZE builtIn = builtInEntry(install.image)) return startDriver(install, install.image, nullptr, builtIn, status);
    const std::string path = locate(install.image);
    if (path.empty()) {
        std::fprintf(stderr, "kernel: driver image %s not found\n", install.image.c_str());
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a request, and
    // RTLD_LOCAL keeps one driver's symbols from satisfying another's.
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        std::fprintf(stderr, "kernel: cannot load %s: %s\n", path.c_str(), dlerror());
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(dl, "DriverEntry"));
    if (!entry) {
        dlclose(dl);
        status = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    return startDriver(install, path, dl, entry, status);
}

DriverRecord* Kernel::startDriver(const sim::DriverInstall& install, const std::string& path, void* dl, PDRIVER_INITIALIZE entry,
                                  NTSTATUS& status)
{
    auto* d = new DriverRecord;
    d->service = install.service;
    d->image = path;
    d->dl = dl;
    // The range is what recordLeaks later uses to pick out this driver's pool blocks.
    moduleRange(reinterpret_cast<void*>(entry), d->moduleLow, d->moduleHigh);
    d->driverName = u"\\Driver\\" + install.service;
    d->registryPath = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\" + install.service;
    sim::RegistryStore::Key key;
    machine_.registry().createKey(nullptr, d->registryPath, key);
    if (key) {
        const std::u16string image = sim::utf8ToUtf16(path);
        // The size is in bytes and includes the terminator: a path of 4 characters is stored as 10
        // bytes.
        machine_.registry().setValue(key, u"ImagePath", sim::kRegExpandSz, reinterpret_cast<const BYTE*>(image.c_str()),
                                     static_cast<DWORD>((image.size() + 1) * 2));
    }
    // The UNICODE_STRINGs point into the record's own strings, which therefore must not change
    // while the driver lives. Length counts bytes without the terminator, so the 9 characters of
    // "\Driver\x" give 18.
    d->registryPathString.Buffer = d->registryPath.data();
    d->registryPathString.Length = static_cast<USHORT>(d->registryPath.size() * 2);
    d->registryPathString.MaximumLength = d->registryPathString.Length;
    d->object.Type = 4;
    d->object.Size = sizeof(DRIVER_OBJECT);
    d->object.DriverSection = d;
    d->object.DriverExtension = &d->extension;
    d->object.DriverName.Buffer = d->driverName.data();
    d->object.DriverName.Length = static_cast<USHORT>(d->driverName.size() * 2);
    d->object.DriverName.MaximumLength = d->object.DriverName.Length;
    d->object.DriverInit = entry;
    d->extension.DriverObject = &d->object;
    // The defaults go in before DriverEntry, which overwrites the ones it supports; afterwards
    // they would wipe out the driver's handlers.
    for (auto& f : d->object.MajorFunction) f = invalidRequest;
    {
        // While driver code runs, the scope ties the thread to this kernel, and the former value
        // comes back at the end of the block.
        KernelScope scope(this);
        status = entry(&d->object, &d->registryPathString);
    }
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "kernel: DriverEntry of %s failed with 0x%08X\n", sim::utf16ToUtf8(install.service).c_str(),
                     static_cast<unsigned>(status));
        // Leaks are looked up while the image is still loaded, because its address range can go to
        // another module after dlclose.
        recordLeaks(*d);
        if (dl) dlclose(dl);
        delete d;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(driversMutex);
    // The record is listed after DriverEntry has succeeded, so a failed driver can be deleted
    // above without leaving a pointer in the list.
    drivers_.push_back(d);
    return d;
}

void Kernel::recordLeaks(DriverRecord& d)
{
    std::vector<PoolLeak> found = poolBlocksOf(d.moduleLow, d.moduleHigh, d.service);
    for (const auto& l : found) {
        // The tag's lowest byte is its first character: 0x206C644D prints as "Mdl ".
        const char t[5] = {static_cast<char>(l.tag & 0xFF), static_cast<char>((l.tag >> 8) & 0xFF), static_cast<char>((l.tag >> 16) & 0xFF),
                           static_cast<char>((l.tag >> 24) & 0xFF), 0};
        std::fprintf(stderr, "kernel: driver %s unloaded with pool left: tag \"%s\", %zu bytes\n", sim::utf16ToUtf8(d.service).c_str(), t,
                     l.size);
    }
    std::lock_guard<std::mutex> g(leaksMutex_);
    leaks_.insert(leaks_.end(), found.begin(), found.end());
}

std::vector<PoolLeak> Kernel::leaks() const
{
    std::lock_guard<std::mutex> g(leaksMutex_);
    return leaks_;
}

// Because unload sets unloaded first and clears dl last, a driver loaded from a file stays in this
// list while its DriverUnload is still running.
std::vector<std::u16string> Kernel::loadedDrivers()
{
    std::vector<std::u16string> out;
    std::lock_guard<std::mutex> g(driversMutex);
    for (const DriverRecord* d : drivers_)
        if (!d->builtIn && (!d->unloaded || d->dl)) out.push_back(d->service);  // until its image is closed
    return out;
}

void Kernel::unload(DriverRecord& d)
{
    {
        std::lock_guard<std::mutex> g(driversMutex);
        // Testing and setting the flag under one lock lets a single caller through when two
        // threads decide to unload the same driver. The lock is released before driver code runs.
        if (d.unloaded || d.builtIn) return;
        d.unloaded = true;
    }
    if (d.object.DriverUnload) {
        KernelScope scope(this);
        d.object.DriverUnload(&d.object);
    }
    // A queued DPC may point into the image, so the queue is flushed before dlclose. The leak
    // check also comes after DriverUnload, which is the driver's last chance to free its pool.
    flushDpcs();
    recordLeaks(d);
    if (d.dl) dlclose(d.dl);
    std::lock_guard<std::mutex> g(driversMutex);
    // The record outlives the image and is deleted with the kernel, so pointers to it held
    // elsewhere stay valid.
    d.dl = nullptr;
}

void Kernel::maybeUnload(DriverRecord* d)
{
    if (!d || d->builtIn) return;
    // The conditions are tested when the check runs, not when it is queued, since a device may
    // have been added in between.
    auto check = [this, d] {
        bool go;
        {
            std::lock_guard<std::mutex> g(driversMutex);
            // A driver without an AddDevice routine is not unloaded for lack of devices; it stays
            // until shutdown.
            go = !d->unloaded && d->boundNodes == 0 && d->liveDevices.load() == 0 && d->object.DriverExtension->AddDevice;
        }
        if (go) unload(*d);
    };
    // DriverUnload has to run at PASSIVE_LEVEL in a kernel thread context. A thread that offers
    // both runs the check at once, and otherwise a system worker does.
    if (thread().irql > PASSIVE_LEVEL || !thread().kernel) queueWork(check);
    else check();
}

sim::KernelDevice Kernel::createRootPdo(sim::DeviceNode& node)
{
    PDEVICE_OBJECT pdo = nullptr;
    KernelScope scope(this);
    if (!NT_SUCCESS(IoCreateDevice(&root_->object, sizeof(RootPdoExtension), nullptr, FILE_DEVICE_UNKNOWN, FILE_AUTOGENERATED_DEVICE_NAME,
                                   FALSE, &pdo)))
        return nullptr;
    // This is the extension's pointer, which rootDispatch reads; the one in the device record is
    // set by bindPdo.
    static_cast<RootPdoExtension*>(pdo->DeviceExtension)->node = &node;
    record(pdo)->rootPdo = true;
    pdo->Flags |= DO_BUS_ENUMERATED_DEVICE;
    // The I/O manager clears this flag itself for devices made in DriverEntry. This one is created
    // outside it, so it is cleared by hand.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return pdo;
}

void Kernel::bindPdo(sim::KernelDevice pdo, sim::DeviceNode* node)
{
    auto* d = static_cast<PDEVICE_OBJECT>(pdo);
    // A null node unbinds the device. A root device holds the pointer twice, in its record and in
    // its extension, and both must change together or rootDispatch would keep using the old node.
    record(d)->node = node;
    if (record(d)->rootPdo) static_cast<RootPdoExtension*>(d->DeviceExtension)->node = node;
}

void Kernel::releasePdo(sim::KernelDevice pdo)
{
    KernelScope scope(this);
    auto* d = static_cast<PDEVICE_OBJECT>(pdo);
    // A root device has no bus driver to delete it, so that happens here once bindPdo has cleared
    // its node. In the other cases just a reference is dropped.
    if (record(d)->rootPdo && !record(d)->deleted && !record(d)->node) {
        KernelScope scope(this);
        IoDeleteDevice(d);
        return;
    }
    dereferenceDevice(d);
}

NTSTATUS Kernel::addDevice(sim::DeviceNode& node, const sim::DriverInstall& install)
{
    NTSTATUS status = STATUS_SUCCESS;
    DriverRecord* d = loadDriver(install, status);
    if (!d) return status;
    // Without AddDevice the driver cannot join a device stack.
    if (!d->extension.AddDevice) return STATUS_NOT_SUPPORTED;
    {
        KernelScope scope(this);
        status = d->extension.AddDevice(&d->object, static_cast<PDEVICE_OBJECT>(node.pdo()));
    }
    if (!NT_SUCCESS(status)) {
        // If this was the driver's first device, nothing holds it any more and it may unload
        // again.
        maybeUnload(d);
        return status;
    }
    std::lock_guard<std::mutex> g(driversMutex);
    // The count goes up only after AddDevice has succeeded; removeDevice takes it down again.
    ++d->boundNodes;
    return STATUS_SUCCESS;
}

NTSTATUS Kernel::sendPnp(sim::DeviceNode& node, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& setup, ULONG_PTR* information)
{
    auto* pdo = static_cast<PDEVICE_OBJECT>(node.pdo());
    if (!pdo) return STATUS_NO_SUCH_DEVICE;
    // The request enters at the top of the stack so that the attached drivers see it before the
    // physical device object does. Capturing by reference works because sendSync waits for
    // completion. The function codes are set before setup runs, leaving it just the parameters to
    // fill in.
    return sendSync(
        topOf(pdo),
        [&](PIRP, PIO_STACK_LOCATION s) {
            s->MajorFunction = IRP_MJ_PNP;
            s->MinorFunction = minor;
            if (setup) setup(s);
        },
        information);
}

NTSTATUS Kernel::startDevice(sim::DeviceNode& node)
{
    return sendPnp(node, IRP_MN_START_DEVICE);
}

NTSTATUS Kernel::queryRemove(sim::DeviceNode& node)
{
    // A failure status is a driver's veto and goes back to the caller.
    return sendPnp(node, IRP_MN_QUERY_REMOVE_DEVICE);
}

void Kernel::cancelRemove(sim::DeviceNode& node)
{
    // Cancel, surprise removal and removal inform the drivers and cannot be refused, so their
    // status is dropped.
    sendPnp(node, IRP_MN_CANCEL_REMOVE_DEVICE);
}

void Kernel::surpriseRemoval(sim::DeviceNode& node)
{
    sendPnp(node, IRP_MN_SURPRISE_REMOVAL);
}

void Kernel::removeDevice(sim::DeviceNode& node)
{
    auto* pdo = static_cast<PDEVICE_OBJECT>(node.pdo());
    if (!pdo) return;
    // A driver that has no device left unloads here, before the PnP manager goes on.
    KernelScope scope(this);
    // The drivers of the stack above the physical device object: each loses this device.
    std::vector<DriverRecord*> stack;
    // The drivers are collected before the request goes out, because handling it detaches and
    // deletes the devices that this walk follows. Starting at AttachedDevice leaves out the
    // physical device object's own driver.
    for (PDEVICE_OBJECT d = pdo->AttachedDevice; d; d = d->AttachedDevice) stack.push_back(record(d)->driver);
    sendPnp(node, IRP_MN_REMOVE_DEVICE);
    for (DriverRecord* d : stack) {
        if (!d) continue;
        {
            std::lock_guard<std::mutex> g(driversMutex);
            // The test keeps the count from going negative for a driver whose devices addDevice
            // did not count.
            if (d->boundNodes > 0) --d->boundNodes;
        }
        maybeUnload(d);
    }
}

NTSTATUS Kernel::queryBusRelations(sim::DeviceNode& node, std::vector<sim::KernelDevice>& children)
{
    ULONG_PTR info = 0;
    const NTSTATUS s = sendPnp(
        node, IRP_MN_QUERY_DEVICE_RELATIONS, [](PIO_STACK_LOCATION st) { st->Parameters.QueryDeviceRelations.Type = BusRelations; }, &info);
    if (!NT_SUCCESS(s)) return s;
    auto* rel = reinterpret_cast<PDEVICE_RELATIONS>(info);
    // Success without a list means that the bus reported no children.
    if (!rel) return STATUS_SUCCESS;
    // Children are appended to what the caller passed in. The list is freed below, but the
    // references the bus driver took on the objects stay with the handles, and releasePdo drops
    // one.
    for (ULONG i = 0; i < rel->Count; ++i) children.push_back(rel->Objects[i]);
    // The bus driver allocated the list under a tag of its own choice, so the tag is not checked.
    poolFree(rel, 0, false);
    return STATUS_SUCCESS;
}

NTSTATUS Kernel::queryIdentity(sim::KernelDevice pdoHandle, sim::DeviceIdentity& out)
{
    auto* pdo = static_cast<PDEVICE_OBJECT>(pdoHandle);
    // Takes the physical device object directly instead of a node as sendPnp does. info is reset
    // for each request, so an old pointer cannot be mistaken for a new answer and freed twice.
    auto query = [&](UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& setup, ULONG_PTR& info) {
        info = 0;
        return sendSync(
            topOf(pdo),
            [&](PIRP, PIO_STACK_LOCATION s) {
                s->MajorFunction = IRP_MJ_PNP;
                s->MinorFunction = minor;
                setup(s);
            },
            &info);
    };
    auto id = [&](BUS_QUERY_ID_TYPE type, std::vector<std::u16string>& list, bool multi) {
        ULONG_PTR info;
        const NTSTATUS s = query(
            IRP_MN_QUERY_ID, [&](PIO_STACK_LOCATION st) { st->Parameters.QueryId.IdType = type; }, info);
        if (NT_SUCCESS(s) && info) {
            auto* p = reinterpret_cast<PCWSTR>(info);
            // Hardware and compatible IDs are lists ended by an empty string, while device and
            // instance IDs are single strings.
            if (multi) list = parseMulti(p);
            else list = {std::u16string(p)};
            poolFree(reinterpret_cast<PVOID>(info), 0, false);
        }
        return s;
    };
    std::vector<std::u16string> single;
    // The device ID is the one answer that is required. When another query fails, its fields in
    // out stay as they were.
    if (!NT_SUCCESS(id(BusQueryDeviceID, single, false)) || single.empty()) return STATUS_UNSUCCESSFUL;
    out.deviceId = single.front();
    id(BusQueryHardwareIDs, out.hardwareIds, true);
    id(BusQueryCompatibleIDs, out.compatibleIds, true);
    // Without this, an instance query that succeeds with no string would leave the device ID in
    // place to be taken for the instance ID.
    single.clear();
    if (NT_SUCCESS(id(BusQueryInstanceID, single, false)) && !single.empty()) out.instanceId = single.front();
    for (DEVICE_TEXT_TYPE t : {DeviceTextDescription, DeviceTextLocationInformation}) {
        ULONG_PTR info;
        const NTSTATUS s = query(
            IRP_MN_QUERY_DEVICE_TEXT,
            [&](PIO_STACK_LOCATION st) {
                st->Parameters.QueryDeviceText.DeviceTextType = t;
                st->Parameters.QueryDeviceText.LocaleId = 0x409;
            },
            info);
        if (NT_SUCCESS(s) && info) {
            (t == DeviceTextDescription ? out.description : out.location) = reinterpret_cast<PCWSTR>(info);
            poolFree(reinterpret_cast<PVOID>(info), 0, false);
        }
    }
    DEVICE_CAPABILITIES caps{};
    // The sender fills in size and version, and presets Address and UINumber to all ones, the
    // value for unknown, since 0 would be a real address or number.
    caps.Size = sizeof caps;
    caps.Version = 1;
    caps.Address = 0xFFFFFFFF;
    caps.UINumber = 0xFFFFFFFF;
    ULONG_PTR info;
    if (NT_SUCCESS(query(
            IRP_MN_QUERY_CAPABILITIES, [&](PIO_STACK_LOCATION st) { st->Parameters.DeviceCapabilities.Capabilities = &caps; }, info))) {
        out.uniqueId = caps.UniqueID;
        out.removable = caps.Removable;
        out.surpriseRemovalOk = caps.SurpriseRemovalOK;
        out.silentInstall = caps.SilentInstall;
    }
    // A bus driver can complete this with success and no data, so the pointer is tested as well.
    if (NT_SUCCESS(query(
            IRP_MN_QUERY_BUS_INFORMATION, [](PIO_STACK_LOCATION) {}, info)) &&
        info) {
        auto* b = reinterpret_cast<PPNP_BUS_INFORMATION>(info);
        out.busType = b->BusTypeGuid;
        out.legacyBusType = static_cast<ULONG>(b->LegacyBusType);
        out.busNumber = b->BusNumber;
        poolFree(b, 0, false);
    }
    return STATUS_SUCCESS;
}

// Sends a set-power request down the stack and waits for it. deviceState holds a
// DEVICE_POWER_STATE value, so 1 is D0 and 4 is D3.
NTSTATUS Kernel::setDevicePower(sim::DeviceNode& node, int deviceState)
{
    auto* pdo = static_cast<PDEVICE_OBJECT>(node.pdo());
    if (!pdo) return STATUS_NO_SUCH_DEVICE;
    return sendSync(
        topOf(pdo),
        [&](PIRP, PIO_STACK_LOCATION s) {
            s->MajorFunction = IRP_MJ_POWER;
            s->MinorFunction = IRP_MN_SET_POWER;
            s->Parameters.Power.Type = DevicePowerState;
            s->Parameters.Power.State.DeviceState = static_cast<DEVICE_POWER_STATE>(deviceState);
        },
        nullptr);
}

void Kernel::shutdown()
{
    {
        std::unique_lock<std::mutex> lock(workMutex_);
        if (stopping_) return;
    }
    // DPCs go first because they can queue work items, which the loop below then waits for.
    flushDpcs();
    std::vector<DriverRecord*> loaded;
    {
        std::lock_guard<std::mutex> g(driversMutex);
        // Works on a copy because unload takes driversMutex itself and would deadlock if it were
        // held across the loop.
        loaded = drivers_;
    }
    // Drivers whose devices are all gone unload now; drain the workers first (deferred closes).
    for (;;) {
        bool idle;
        {
            std::lock_guard<std::mutex> g(workMutex_);
            // An empty queue alone is not enough: an item that is running has already left it.
            // With no workers created yet, 0 equals 0 and the loop ends at once.
            idle = work_.empty() && idleWorkers_ == static_cast<int>(workers_.size());
        }
        if (idle) break;
        std::this_thread::yield();
    }
    for (DriverRecord* d : loaded) {
        if (d->builtIn || d->unloaded) continue;
        // Here just live device objects count, so drivers without AddDevice unload too. A driver
        // that still has devices is reported and left loaded.
        if (d->liveDevices.load() == 0) unload(*d);
        else
            std::fprintf(stderr, "kernel: driver %s still has %ld device objects at shutdown\n", sim::utf16ToUtf8(d->service).c_str(),
                         d->liveDevices.load());
    }
    {
        std::lock_guard<std::mutex> g(workMutex_);
        // The flag is set under the mutex so that a worker about to sleep cannot miss it. It comes
        // after the unloads, whose DriverUnload routines may still need the workers.
        stopping_ = true;
        workChanged_.notify_all();
    }
    // The mutex is free again by now, since workers need it to see the flag and leave.
    for (auto& t : workers_) t.join();
    workers_.clear();
}

}  // namespace nt

using namespace nt;

extern "C" {

NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer, PULONG resultLength)
{
    *resultLength = 0;
    DeviceRecord* r = record(pdo);
    // Properties exist just for a physical device object that is bound to a node, not for devices
    // attached above it.
    if (!r || !r->node) return STATUS_INVALID_DEVICE_REQUEST;
    const sim::DeviceIdentity id = r->node->identity();
    std::vector<BYTE> data;
    auto text = [&](const std::u16string& s) {
        // The zero fill supplies the terminator: "AB" takes 6 bytes.
        data.resize((s.size() + 1) * 2, 0);
        std::memcpy(data.data(), s.data(), s.size() * 2);
    };
    // Each string keeps its terminator and one more zero ends the list: A and BC take 6
    // characters, 12 bytes. An empty list is a single zero, 2 bytes.
    auto multi = [&](const std::vector<std::u16string>& list) {
        std::u16string all;
        for (const auto& s : list) {
            all += s;
            all.push_back(0);
        }
        all.push_back(0);
        data.resize(all.size() * 2);
        std::memcpy(data.data(), all.data(), data.size());
    };
    auto ulong = [&](ULONG v) {
        data.resize(4);
        std::memcpy(data.data(), &v, 4);
    };
    switch (property) {
    case DevicePropertyDeviceDescription:
        text(r->node->description());
        break;
    case DevicePropertyHardwareID:
        multi(id.hardwareIds);
        break;
    case DevicePropertyCompatibleIDs:
        multi(id.compatibleIds);
        break;
    case DevicePropertyClassGuid:
        text(sim::formatGuid16(r->node->setupClass()));
        break;
    case DevicePropertyLocationInformation:
        text(id.location);
        break;
    case DevicePropertyDriverKeyName: {
        // The device's class key below Control\Class ("{class}\0000"), named by its record.
        std::u16string driver;
        if (!r->kernel->machine().registry().getString(std::u16string(sim::kEnumKey) + u"\\" + r->node->instancePath(), u"Driver",
                                                       driver) ||
            driver.empty())
            return STATUS_INVALID_DEVICE_REQUEST;
        text(driver);
        break;
    }
    case DevicePropertyPhysicalDeviceObjectName:
        text(r->name);
        break;
    case DevicePropertyBusTypeGuid:
        // The bus type is returned as the raw GUID structure, while the class GUID above is
        // returned as text.
        data.resize(sizeof(GUID));
        std::memcpy(data.data(), &id.busType, sizeof(GUID));
        break;
    case DevicePropertyLegacyBusType:
        ulong(id.legacyBusType);
        break;
    case DevicePropertyBusNumber:
        ulong(id.busNumber);
        break;
    case DevicePropertyEnumeratorName: {
        const std::u16string& path = r->node->instancePath();
        // The enumerator is the part before the first backslash, so "ROOT\X\0000" gives "ROOT".
        text(path.substr(0, path.find(u'\\')));
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER_2;
    }
    *resultLength = static_cast<ULONG>(data.size());
    // The needed size has been stored by this point, so a caller can ask with no buffer, allocate
    // that many bytes and call again.
    if (!buffer || length < data.size()) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, data.data(), data.size());
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, const GUID* interfaceClass, PUNICODE_STRING reference, PUNICODE_STRING link)
{
    if (thread().irql > PASSIVE_LEVEL) violation("IoRegisterDeviceInterface above PASSIVE_LEVEL");
    DeviceRecord* r = record(pdo);
    if (!r || !r->node || !interfaceClass || !link) return STATUS_INVALID_DEVICE_REQUEST;
    std::u16string path;
    r->kernel->machine().devices().registerInterface(*r->node, *interfaceClass, toString(reference), path);
    // Kernel code sees "\??\..." where user mode sees "\\?\...".
    path[1] = u'?';
    path[2] = u'?';
    // The caller owns the new string and has to free it; its return address is passed along as the
    // origin of the allocation.
    return makeUnicodeString(path, PagedPool, link, __builtin_return_address(0));
}

NTSTATUS NTAPI IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable)
{
    if (thread().irql > PASSIVE_LEVEL) violation("IoSetDeviceInterfaceState above PASSIVE_LEVEL");
    std::u16string path = toString(link);
    // Keeps the index writes below within the string, which must at least hold the four-character
    // prefix.
    if (path.size() < 4) return STATUS_OBJECT_NAME_NOT_FOUND;
    path[1] = u'\\';
    path[2] = u'?';
    return current().machine().devices().setInterfaceState(path, enable != FALSE) == ERROR_SUCCESS ? STATUS_SUCCESS
                                                                                                   : STATUS_OBJECT_NAME_NOT_FOUND;
}

VOID NTAPI IoInvalidateDeviceRelations(PDEVICE_OBJECT pdo, DEVICE_RELATION_TYPE type)
{
    DeviceRecord* r = record(pdo);
    // Other relation types and devices without a node are ignored without an error, as the
    // function has no way to report one.
    if (!r || !r->node || type != BusRelations) return;
    r->kernel->machine().devices().invalidateRelations(*r->node);
}

POWER_STATE NTAPI PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state)
{
    DeviceRecord* r = record(device);
    POWER_STATE previous{};
    if (type == DevicePowerState) {
        // Just the member matching type is meaningful in the result. The call records the state
        // for later queries and sends nothing to the device.
        previous.DeviceState = r->devicePower;
        r->devicePower = state.DeviceState;
    } else {
        previous.SystemState = r->systemPower;
        r->systemPower = state.SystemState;
    }
    return previous;
}

// Power IRPs are not held back in a queue here, so there is no next one to start.
VOID NTAPI PoStartNextPowerIrp(PIRP) {}

NTSTATUS NTAPI PoCallDriver(PDEVICE_OBJECT device, PIRP irp)
{
    // Power requests take the same path as other IRPs.
    return IofCallDriver(device, irp);
}

NTSTATUS NTAPI PoRequestPowerIrp(PDEVICE_OBJECT pdo, UCHAR minor, POWER_STATE state, PREQUEST_POWER_COMPLETE completion, PVOID context,
                                 PIRP* irpOut)
{
    // The IRP is not handed out, so the caller learns of the outcome through completion.
    if (irpOut) *irpOut = nullptr;
    if (minor != IRP_MN_SET_POWER && minor != IRP_MN_QUERY_POWER) return STATUS_INVALID_PARAMETER_2;
    DeviceRecord* r = record(pdo);
    if (!r) return STATUS_INVALID_PARAMETER;
    Kernel* k = r->kernel;
    PDEVICE_OBJECT top = topOf(pdo);
    // The IRP needs a stack location for each device from the top down, hence the top's StackSize
    // and not that of pdo.
    PIRP irp = allocateIrp(top->StackSize, 0, nullptr);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    irp->AllocationFlags = kPowerIrp;
    // Origin keeps what the final completion needs to call the requester back, and kPowerIrp marks
    // the IRP for that treatment.
    irp->Origin = new PowerOrigin{completion, context, minor, state, pdo};
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // IofCallDriver advances to the next location, so that is the one to fill in.
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = IRP_MJ_POWER;
    s->MinorFunction = minor;
    s->Parameters.Power.Type = DevicePowerState;
    s->Parameters.Power.State = state;
    // The reference keeps the top device alive until the worker has sent the request and drops it.
    referenceDevice(top);
    // A worker sends the request, so the caller gets STATUS_PENDING without running the stack's
    // power handlers on its own thread, possibly at raised IRQL.
    k->queueWork([irp, top] {
        (void)IofCallDriver(top, irp);  // the power request completes through its completion routine
        dereferenceDevice(top);
    });
    return STATUS_PENDING;
}

}  // extern "C"

namespace jmnt {

// Registering an image name again replaces its entry, which affects later loads; a driver already
// loaded keeps running with the old one. The name must match the install's image exactly,
// including case, unlike service names.
void registerBuiltInDriver(const std::string& image, PDRIVER_INITIALIZE entry)
{
    std::lock_guard<std::mutex> g(nt::gBuiltInMutex);
    for (auto& [name, e] : nt::builtInDrivers())
        if (name == image) {
            e = entry;
            return;
        }
    nt::builtInDrivers().emplace_back(image, entry);
}

}  // namespace jmnt
