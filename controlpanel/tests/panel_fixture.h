// The control panel in process on the default bed: jmdbus with its virtual device, the transfer
// library registered (its unit side is the units' parameter-memory firmware), the connection
// manager's side played by ConnectionManagerHelper, the units listed in the driver as the
// connection manager lists them, and the GUI time on the bed machine's manual clock.
//
// Calls that wait on the machine's clock (opening a unit's port, sending a message) run on the GUI
// thread while a pump thread moves the clock on (pumping()); tests that count time stop the pump
// and step the clock themselves.
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <jmdasync/jmdasync.h>
#include <jmdbus/jmdbus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "jmdasync/testing/async_fixture.h"
#include "jmdbus/testing/cmhelper.h"
#include "cplapp.h"
#include "cplsheet.h"
#include "qtwin/guitime.h"
#include "qtwin/testing.h"
#include "unitpages.h"
#include "zusystem/testing/zutest_support.h"

namespace jmdcpl::testing {

using namespace std::chrono_literals;

// The digital I/O modes the test units list; the last one routes the external effects.
inline const char* const kModes[3] = {"ADAT", "S/PDIF", "External FX"};

inline JMDBUS_DEVICE_ENTRY unitEntry(ULONG64 id, ULONG model, const char* name, ULONG rxChannel)
{
    JMDBUS_DEVICE_ENTRY e = zusystem::testing::unit(id, rxChannel);
    e.ModelId = model;
    zusystem::testing::setText(e.DeviceName, name);
    zusystem::testing::setText(e.ModelName, name);
    e.DigitalIoModes.Count = 3;
    for (int i = 0; i < 3; ++i) zusystem::testing::setText(e.DigitalIoModes.Names[i], kModes[i]);
    return e;
}

class PanelBed : public jmdasync::testing::AsyncBed {
public:
    std::unique_ptr<jmdbus::testing::ConnectionManagerHelper> helper;
    HANDLE manager = INVALID_HANDLE_VALUE;
    zusystem::CZuSystemWin* client = nullptr;
    IVekAsync* vek = nullptr;
    jmdcpl::JemoraFWControlPanelDialog* dialog = nullptr;

    void SetUp() override
    {
        qtwin::GuiTime::useClock(&machine.clock());
        AsyncBed::SetUp();
        if (HasFatalFailure()) return;
        const std::u16string path = interfacePath();
        ASSERT_FALSE(path.empty());
        manager = CreateFileW((path + u"\\jmdcm").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(manager, INVALID_HANDLE_VALUE);
        helper = std::make_unique<jmdbus::testing::ConnectionManagerHelper>(path);
        ASSERT_TRUE(helper->ok());
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }

    void TearDown() override
    {
        closePanel();
        helper.reset();
        if (manager != INVALID_HANDLE_VALUE) CloseHandle(manager);
        manager = INVALID_HANDLE_VALUE;
        CoUninitialize();
        stopUnits();
        qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
        AsyncBed::TearDown();
    }

    // fn on the GUI thread while the clock runs on.
    template <class F>
    auto pumping(F fn) -> decltype(fn())
    {
        sim::SteppingInBackground pump([this] { step(); });
        return fn();
    }

    // Runs the GUI thread's events with the clock running until done holds (at most limit of
    // machine time).
    bool settleGui(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
    {
        return pumping([&] {
            const std::int64_t end = clock.now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
            while (!done()) {
                if (clock.now() >= end) return false;
                qtwin::testing::processEvents();
                std::this_thread::sleep_for(100us);
            }
            return true;
        });
    }

    ULONG direct(JMDBUS_CONFIG_COMMAND& c)
    {
        c.Direct = JMDBUS_COMMAND_DIRECT;
        DWORD got = 0;
        EXPECT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &got, nullptr)) << GetLastError();
        return c.Status;
    }
    // Units listed and enabled in the driver as the connection manager does it.
    void addUnits(std::initializer_list<JMDBUS_DEVICE_ENTRY> entries)
    {
        auto c = jmdbus::testing::directCommand(JMDBUS_CMD_ADD_DEVICES, 48000);
        for (const auto& u : entries) c->Devices[c->DeviceCount++] = u;
        ASSERT_EQ(direct(*c), JMDBUS_STATUS_SUCCESS);
        ULONG64 all = 0;
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &got, nullptr)) << GetLastError();
    }
    void removeUnit(ULONG64 id)
    {
        auto c = jmdbus::testing::directCommand(JMDBUS_CMD_REMOVE_DEVICES, 48000);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = id;
        ASSERT_EQ(direct(*c), JMDBUS_STATUS_SUCCESS);
    }
    // The bed's HT470DS (unit 0) and HT470R (unit 1).
    ULONG64 dsId() { return unit(0)->uniqueId(); }
    ULONG64 rId() { return unit(1)->uniqueId(); }
    JMDBUS_DEVICE_ENTRY dsEntry() { return unitEntry(dsId(), jmdcpl::kModelHT470DS, "HT470DS", 5); }
    JMDBUS_DEVICE_ENTRY rEntry() { return unitEntry(rId(), jmdcpl::kModelHT470R, "HT470R", 6); }
    void addBothUnits() { addUnits({dsEntry(), rEntry()}); }

    // The control panel's start-up (steps 4 to 7): the dialog, the driver client and the transfer
    // library's root object, attached. The dialog is shown.
    void openPanel()
    {
        ASSERT_EQ(dialog, nullptr);
        dialog = new jmdcpl::JemoraFWControlPanelDialog(nullptr, {});
        client = zusystem::CZuSystemWin::create();
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(pumping([&] { return client->open(); }), 0u);
        ASSERT_EQ(CoCreateInstance(CLSID_VekAsync, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IVekAsync,
                                   reinterpret_cast<void**>(&vek)),
                  S_OK);
        ASSERT_EQ(pumping([&] { return dialog->AttachDriver(client, vek); }), 0);
        dialog->show();
        qtwin::testing::processEvents();
    }
    void closePanel()
    {
        if (dialog)
            pumping([&] {
                dialog->OnEndSession();
                delete dialog;
            });
        dialog = nullptr;
        if (vek) vek->Release();
        vek = nullptr;
        delete client;
        client = nullptr;
    }
    jmdcpl::QCPSheet* sheet() { return dialog->Sheet(); }
    QStringList tabs()
    {
        QStringList t;
        for (int i = 0; i < sheet()->count(); ++i) t << sheet()->tabText(i);
        return t;
    }
    template <class Page>
    Page* page(int tab)
    {
        return dynamic_cast<Page*>(sheet()->widget(tab));
    }
};

}  // namespace jmdcpl::testing
