// A machine with the scripted lower 1394 stack (fake1394) and jmdbus installed, a client process on
// the test thread, and helpers for requests through the user-mode API.
#pragma once

#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <dlfcn.h>
#include <setupapi.h>
#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fake1394.h"
#include "jmnt/testing.h"
#include "jmwin32/testing.h"
#include "sim/machine.h"
#include "sim/testing.h"

namespace jmdbus::testing {

inline constexpr GUID kSetupClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
// The upper-case spelling matters: a test passes the same id in lower case to get a device that is
// not accepted.
inline constexpr const char16_t* kAcceptedId = u"V1394\\JMDBUS";

inline std::vector<std::u16string> interfacePaths(const GUID& cls)
{
    return jmwin32::testing::interfacePaths(cls);
}

// A request's outcome as user mode sees it.
struct Result {
    // error is meaningful only when ok is false; control and Pending::result set it to 0 on
    // success.
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD bytes = 0;
};

inline Result control(HANDLE h, ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize)
{
    Result r;
    r.ok = DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &r.bytes, nullptr);
    // The last error is read only after a failure, since a successful call may leave an older code
    // in place.
    r.error = r.ok ? 0 : GetLastError();
    return r;
}

// A request left pending on an overlapped handle.
struct Pending {
    // The system writes to ov and to the buffer's storage until the request completes, so the
    // object must stay where it is, neither copied nor moved, for that long.
    OVERLAPPED ov{};
    std::vector<UCHAR> buffer;
    bool started = false;

    Pending(HANDLE h, ULONG code, std::vector<UCHAR> in, DWORD outSize) : buffer(std::move(in))
    {
        // The buffer serves as input and output and only ever grows. With 8 bytes of input and an
        // outSize of 64 it becomes 64 bytes, and the request then also reports 64 bytes of input,
        // zeros after the first 8.
        if (buffer.size() < outSize) buffer.resize(outSize);
        // A manual-reset event stays signalled after completion, so done can be asked repeatedly
        // and result still finds it set.
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        const BOOL ok = DeviceIoControl(h, code, buffer.data(), DWORD(buffer.size()), buffer.data(), outSize, &bytes, &ov);
        // True only when the request really was left pending; one that finishes or is refused at
        // once leaves it false.
        started = !ok && GetLastError() == ERROR_IO_PENDING;
    }
    // Closes the event without cancelling or waiting, so the request has to be complete before the
    // object goes.
    ~Pending() { CloseHandle(ov.hEvent); }
    bool done() const { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
    Result result(HANDLE h)
    {
        Result r;
        // TRUE makes this wait, so calling it before something completes the request blocks the
        // test.
        r.ok = GetOverlappedResult(h, &ov, &r.bytes, TRUE);
        r.error = r.ok ? 0 : GetLastError();
        return r;
    }
};

// Copies the raw bytes of v, which must be trivially copyable, and appends extra zero bytes: a
// ULONG with extra 4 gives 8 bytes.
template <class T>
std::vector<UCHAR> bytesOf(const T& v, size_t extra = 0)
{
    std::vector<UCHAR> out(sizeof v + extra, 0);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

struct BusDeviceTest : ::testing::Test {
    // Declaration order matters: the process is created from the machine and the scope enters it,
    // and destruction runs in reverse.
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope{process};
    sim::Ref<sim::DeviceNode> bus;
    std::mutex violationsMutex;
    std::vector<std::string> violations;
    // Open handles with the process that holds them (handle values are per process).
    std::vector<std::pair<sim::Ref<sim::Process>, HANDLE>> handles;

    void SetUp() override
    {
        fake1394Reset();
        // Set before the kernel is attached, so violations during set-up are recorded too. It
        // captures this, which is why TearDown has to clear it.
        jmnt::setViolationHandler([this](const std::string& what) {
            std::lock_guard<std::mutex> g(violationsMutex);
            violations.push_back(what);
        });
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"fake1394", JM_FAKE1394, {jmdbus::testing::kBusHardwareId}, kSetupClass, u"Fake 1394 bus"});
        machine.devices().installDriver(sim::DriverInstall{
            u"jmdbus", JM_JMDBUS, {kAcceptedId, u"V61883\\Jemora&VekBus&10001"}, kSetupClass, u"Jemora Quellmark FW Bus"});
        sim::DeviceIdentity id;
        id.deviceId = jmdbus::testing::kBusHardwareId;
        id.instanceId = u"0";
        id.hardwareIds = {jmdbus::testing::kBusHardwareId};
        bus = machine.devices().createDevice(nullptr, id);
        machine.devices().waitIdle();
        // A fatal failure here skips the test body, while TearDown still runs.
        ASSERT_EQ(bus->state(), sim::DeviceState::Started);
    }

    void TearDown() override
    {
        // Each handle is closed inside the process that owns it, and before the bus goes, because
        // an open handle keeps its device object alive.
        for (auto& [owner, h] : handles) {
            sim::ProcessScope s(owner);
            CloseHandle(h);
        }
        handles.clear();
        if (bus && bus->state() != sim::DeviceState::Removed) {
            machine.devices().surpriseRemove(*bus);
            EXPECT_TRUE(machine.devices().waitRemoved(*bus));
        }
        // The driver unloaded with nothing left in pool and no kernel rule broken.
        if (void* image = dlopen(JM_JMDBUS, RTLD_NOW | RTLD_NOLOAD)) {
            // RTLD_NOLOAD returns a handle only for an image already in memory and adds a
            // reference to it, which is given back here.
            dlclose(image);
            ADD_FAILURE() << "jmdbus is still loaded";
        }
        EXPECT_TRUE(jmnt::poolLeaks(machine).empty());
        std::lock_guard<std::mutex> g(violationsMutex);
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
        jmnt::setViolationHandler(nullptr);
    }

    int addVirtualDevice(const char16_t* hardwareId = kAcceptedId)
    {
        const int index = fake1394AddChild(hardwareId);
        // On return the new device's start has ended, whether it succeeded or failed.
        machine.devices().waitIdle();
        return index;
    }

    HANDLE open(const GUID& cls = GUID_DEVINTERFACE_JMDBUS, bool overlapped = false, const std::u16string& name = u"\\jmdcm",
                size_t which = 0)
    {
        const auto paths = interfacePaths(cls);
        // Too few interfaces gives the same value as a failed open, so callers check for one
        // result.
        if (paths.size() <= which) return INVALID_HANDLE_VALUE;
        const std::u16string p = paths[which] + name;
        HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) handles.emplace_back(sim::currentProcessRef(), h);
        return h;
    }
    void close(HANDLE h)
    {
        CloseHandle(h);
        const sim::Process* owner = &sim::currentProcess();
        // Both owner and value must match, since another process may hold a different handle with
        // the same number.
        std::erase_if(handles, [&](const auto& e) { return e.first.get() == owner && e.second == h; });
    }
};

}  // namespace jmdbus::testing
