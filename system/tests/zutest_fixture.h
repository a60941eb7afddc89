// A machine with the system layer's test driver for one device (the bus driver's interface) and the
// test's own control handle on it.
#pragma once

#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <setupapi.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jmnt/testing.h"
#include "jmwin32/testing.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "zusystem/zusystemwin.h"
#include "zusystem/testing/zutest_support.h"
#include "zusystem/testing/zutestdriver.h"

namespace zusystem::testing {
// Runs each test against a simulated machine on which SetUp installs the test driver; addDevice
// then creates a device and opens the control handle. The helpers below it send requests over that
// handle, so addDevice must come before them. Clients made by openClient use the driver as a
// program would, while the test steers and inspects it from the side. Violations reported at any
// time between SetUp and TearDown are gathered in one list and judged at the end.
class DriverFixture : public ::testing::Test {
public:
    // Member order matters: process is made by machine and scope takes process, and destruction
    // runs in the reverse order.
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    sim::Ref<sim::Process> process = machine.createProcess(u"HTEditor.exe", 32);
    sim::ProcessScope scope{process};
    std::vector<sim::Ref<sim::DeviceNode>> nodes;
    HANDLE control = INVALID_HANDLE_VALUE;
    // Guards violations, which the handler fills and TearDown reads.
    std::mutex violationsMutex;
    std::vector<std::string> violations;

    void SetUp() override
    {
        // The handler captures this, so TearDown must clear it before the fixture is destroyed. It
        // is set before the driver is installed so that violations during installation are
        // recorded too.
        jmnt::setViolationHandler([this](const std::string& what) {
            std::lock_guard<std::mutex> g(violationsMutex);
            violations.push_back(what);
        });
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"zutest", JM_ZUTEST_DRIVER, {kZuTestHardwareId}, GUID_CLASS_ZUTEST, u"Zu Test Bus"});
    }
    void TearDown() override
    {
        if (control != INVALID_HANDLE_VALUE) CloseHandle(control);
        // A test may have removed a device itself; those are skipped.
        for (auto& n : nodes)
            if (n->state() != sim::DeviceState::Removed) machine.devices().surpriseRemove(*n);
        // Removal must have finished before the leak check, or memory the driver is still about to
        // free would count as leaked.
        machine.devices().waitIdle();
        EXPECT_TRUE(jmnt::poolLeaks(machine).empty());
        std::lock_guard<std::mutex> g(violationsMutex);
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
        jmnt::setViolationHandler(nullptr);
    }

    // The device with the bus driver's interface, and the test's control handle on the first one.
    void addDevice()
    {
        sim::DeviceIdentity id;
        id.deviceId = kZuTestHardwareId;
        // The number of nodes so far gives the digit, so the first device is 1&0 and the second
        // 1&1; there are digits for ten devices.
        id.instanceId = u"1&" + std::u16string(1, char16_t(u'0' + nodes.size()));
        id.hardwareIds = {kZuTestHardwareId};
        nodes.push_back(machine.devices().createDevice(nullptr, id));
        machine.devices().waitIdle();
        // A failed ASSERT returns from addDevice only; the calling test goes on unless it checks
        // for fatal failures.
        ASSERT_EQ(nodes.back()->state(), sim::DeviceState::Started);
        // Later devices keep the handle already open, so requests go on reaching the same one.
        if (control == INVALID_HANDLE_VALUE) {
            const auto paths = jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS);
            ASSERT_FALSE(paths.empty());
            control = CreateFileW((paths.front() + u"\\zutest").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(control, INVALID_HANDLE_VALUE);
        }
    }

    ULONG ask(ULONG code, const void* in, DWORD inSize)
    {
        ULONG out = 0;
        DWORD bytes = 0;
        // The handle is not opened for overlapped use, so this returns only when the request is
        // complete. A failure is recorded without stopping the test, and out keeps its 0 if
        // nothing was written.
        EXPECT_TRUE(DeviceIoControl(control, code, const_cast<void*>(in), inSize, &out, sizeof out, &bytes, nullptr)) << GetLastError();
        return out;
    }
    ULONG ask(ULONG code, ULONG v) { return ask(code, &v, sizeof v); }
    void setVersion(ULONG v) { ask(IOCTL_ZUTEST_SET_VERSION, v); }
    void setSnapshot(const JMDBUS_SYSTEM_INFO& s) { ask(IOCTL_ZUTEST_SET_SNAPSHOT, &s, sizeof s); }
    ULONG raise(ULONG bits) { return ask(IOCTL_ZUTEST_RAISE, bits); }
    ULONG failWaits(ULONG n) { return ask(IOCTL_ZUTEST_FAIL_WAITS, n); }
    void failSnapshots(ULONG n) { ask(IOCTL_ZUTEST_FAIL_SNAPSHOTS, n); }
    void resetCounts() { ask(IOCTL_ZUTEST_RESET_COUNTS, nullptr, 0); }
    void commandMode(bool pend, ULONG status = 0)
    {
        const ZUTEST_COMMAND_MODE m{pend ? 1u : 0u, status};
        ask(IOCTL_ZUTEST_COMMAND_MODE, &m, sizeof m);
    }
    ULONG completeCommands(ULONG n, ULONG status = 0)
    {
        const ULONG in[2] = {n, status};
        return ask(IOCTL_ZUTEST_COMPLETE_COMMANDS, in, sizeof in);
    }
    ZUTEST_STATE state()
    {
        // Zeroed first, so a failed request yields a state of zeros rather than stray values.
        ZUTEST_STATE s{};
        DWORD bytes = 0;
        EXPECT_TRUE(DeviceIoControl(control, IOCTL_ZUTEST_STATE, nullptr, 0, &s, sizeof s, &bytes, nullptr));
        return s;
    }

    // A client opened on the device(s); its callback records into recorder when given.
    Client openClient(Recorder* recorder = nullptr, std::uint32_t* result = nullptr)
    {
        Client c(zusystem::CZuSystemWin::create());
        EXPECT_TRUE(c);
        const std::uint32_t r = c->open();
        // A caller that passes result judges the code from open itself, so a test can expect a
        // failure; otherwise any nonzero code fails the test.
        if (result) {
            *result = r;
        } else {
            EXPECT_EQ(r, 0u);
        }
        if (recorder) {
            // Only the recorder's address is handed over, so it must outlive its registration with
            // the client.
            EXPECT_EQ(c->setNotificationCallback(Recorder::callback, recorder), 0u);
        }
        return c;
    }
    // The client's bus thread keeps its 20 waits pending.
    bool waitsPending(ULONG n = zusystem::CZuSystemWin::kNotificationRequests)
    {
        // The count must match exactly: a surplus of pending waits fails as a shortage does.
        return eventually([&] { return state().pendingWaits == n; });
    }
};

}  // namespace zusystem::testing
