// A machine with the test driver installed for one device, and a client process on the test thread.
#pragma once

#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "jmnt/testing.h"
#include "jmwin32/testing.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "testdriver.h"

namespace kit::testing {

// Interface paths of a class, through SetupAPI as a client finds them.
inline std::vector<std::u16string> interfacePaths(const GUID& cls)
{
    return jmwin32::testing::interfacePaths(cls);
}

// Member order matters here: process comes from machine and scope from process, and C++ destroys
// members in reverse, so machine goes last.
struct DeviceFixture : ::testing::Test {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope{process};
    sim::Ref<sim::DeviceNode> node;
    // Guards violations, which the handler, TearDown and takeViolations touch only with this lock
    // held.
    std::mutex violationsMutex;
    std::vector<std::string> violations;
    bool expectLeaks = false;

    void SetUp() override
    {
        // Set before the drivers are installed, so that a rule broken while they load or start is
        // recorded too.
        jmnt::setViolationHandler([this](const std::string& what) {
            std::lock_guard<std::mutex> g(violationsMutex);
            violations.push_back(what);
        });
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"jmtest", JM_TEST_DRIVER, {kTestHardwareId}, GUID_CLASS_JMTEST, u"Jemora Test Bus"});
        machine.devices().installDriver(sim::DriverInstall{u"jmtestchild", JM_TEST_CHILD, {kTestChildHardwareId}, GUID_CLASS_JMTEST, u""});
        node = addDevice(u"1&0");
        ASSERT_EQ(node->state(), sim::DeviceState::Started);
    }

    // Skips the removal when SetUp stopped before node was set or the test has already removed the
    // device. The leak check has to follow the removal, since a live device still owns pool.
    void TearDown() override
    {
        // The device goes, the drivers unload; nothing may be left in pool, no rule broken.
        if (node && node->state() != sim::DeviceState::Removed) {
            machine.devices().surpriseRemove(*node);
            EXPECT_TRUE(machine.devices().waitRemoved(*node));
        }
        if (!expectLeaks) {
            EXPECT_TRUE(jmnt::poolLeaks(machine).empty());
        }
        std::lock_guard<std::mutex> g(violationsMutex);
        // A test that breaks a rule on purpose must empty the list with takeViolations first, or
        // it fails here. Only the first entry is printed.
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
        // The handler captured this fixture, so it must not outlive it.
        jmnt::setViolationHandler(nullptr);
    }

    // Waits until the machine is idle, so the caller can check the node's state straight away.
    sim::Ref<sim::DeviceNode> addDevice(const std::u16string& instance)
    {
        sim::DeviceIdentity id;
        id.deviceId = kTestHardwareId;
        id.instanceId = instance;
        id.hardwareIds = {kTestHardwareId};
        auto n = machine.devices().createDevice(nullptr, id);
        machine.devices().waitIdle();
        return n;
    }

    // Gives the first path found, or an empty string when the class has no interface.
    std::u16string path(const GUID& cls = GUID_DEVINTERFACE_JMTEST)
    {
        auto paths = interfacePaths(cls);
        return paths.empty() ? std::u16string() : paths.front();
    }

    // Opens the interface with "\name" appended, as the clients do.
    HANDLE open(bool overlapped = false, const std::u16string& name = u"\\jmdcm", const GUID& cls = GUID_DEVINTERFACE_JMTEST)
    {
        const std::u16string p = path(cls) + name;
        return CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // The swap hands over the entries and leaves the list empty, so TearDown sees only what comes
    // later.
    std::vector<std::string> takeViolations()
    {
        std::lock_guard<std::mutex> g(violationsMutex);
        std::vector<std::string> v;
        v.swap(violations);
        return v;
    }
};

// DeviceIoControl needs a byte count pointer when there is no OVERLAPPED, so local stands in when
// the caller passes none.
inline BOOL control(HANDLE h, ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytes = nullptr,
                    OVERLAPPED* ov = nullptr)
{
    DWORD local = 0;
    return DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, bytes ? bytes : &local, ov);
}

// A count of 0 releases every pending request. Returns how many were completed, which stays 0 if
// the call fails.
inline ULONG releasePending(HANDLE h, ULONG count, ULONG value)
{
    JMTEST_RELEASE_REQUEST q{count, value};
    ULONG done = 0;
    control(h, IOCTL_JMTEST_RELEASE, &q, sizeof q, &done, sizeof done);
    return done;
}

}  // namespace kit::testing
