// The control panel's dialog in this test process, a client program of a simhost daemon with the
// whole system (simhost_system.h: the default bed, the servers registered, jmdcm connecting the
// units): the dialog, its driver client and the transfer library's manager made as the program
// makes them, its window's native side on the daemon (simctl screenshot reaches it and the dialogs
// open over it), and the GUI time on Qt's timers, since the daemon's clock is real time.
#pragma once

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cplapp.h"
#include "cplsheet.h"
#include "generalpage.h"
#include "qtwin/guitime.h"
#include "qtwin/nativewindow.h"
#include "qtwin/testing.h"
#include "sim/machine.h"
#include "jmdbus/testing/simhost_system.h"

namespace jmdcpl::testing {

using namespace std::chrono_literals;

// Runs the GUI thread's events (real time) until done holds or the time is up.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s)
{
    return jmdbus::testing::SimhostSystem::eventually(done, limit, [] { QTest::qWait(10); });
}

// Each unit's own streams at `rate` as simctl status lists them under the unit ("sends on channel
// 16, 96000 Hz: 1234 packets sent", "listens on channel 1, 96000 Hz: ..."): "<unit> sends" or
// "<unit> listens" to the packets counted.
inline std::map<std::string, unsigned long long> unitStreamsAt(const std::string& status, unsigned rate)
{
    std::map<std::string, unsigned long long> out;
    std::istringstream in(status);
    std::string unit;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ' && line.find("): node ") != std::string::npos) {
            unit = line.substr(4, line.find(' ', 4) - 4);
            continue;
        }
        char verb[16] = {};
        unsigned channel = 0, hz = 0;
        unsigned long long packets = 0;
        if (std::sscanf(line.c_str(), " %15s on channel %u, %u Hz: %llu", verb, &channel, &hz, &packets) != 4 || hz != rate) continue;
        const std::string v = verb;
        if (v == "sends" || v == "listens") out[unit + " " + v] = packets;
    }
    return out;
}

class PanelOnSimhost : public ::testing::Test {
protected:
    jmdbus::testing::SimhostSystem system;
    std::unique_ptr<simhost::testing::ClientScope> scope;
    zusystem::CZuSystemWin* client = nullptr;
    IVekAsync* manager = nullptr;
    jmdcpl::JemoraFWControlPanelDialog* dialog = nullptr;
    std::unique_ptr<qtwin::NativeWindow> native;
    bool comStarted = false;

    void SetUp() override
    {
        qtwin::GuiTime::useClock(nullptr);
        ASSERT_EQ(system.start(), "");
        ASSERT_TRUE(jmdbus::testing::SimhostSystem::eventually([&] { return system.unitsConnected(2); }))
            << system.status() << system.daemon.logText();
        // A request that reaches jmdcm while it still runs a pass is answered failed at once: the
        // tests start once both units stream both ways at 48 kHz.
        ASSERT_TRUE(unitsStreamAt(48000)) << system.status();
        scope = std::make_unique<simhost::testing::ClientScope>(system.daemon.socket);
        ASSERT_TRUE(*scope) << scope->error;
        comStarted = SUCCEEDED(CoInitialize(nullptr));
        ASSERT_TRUE(comStarted);
    }

    void TearDown() override
    {
        if (HasFailure()) ADD_FAILURE() << system.status() << system.daemon.logText();
        closePanel();
        if (comStarted) CoUninitialize();
        scope.reset();
        qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
    }

    // The dialog as jmdcpl opens it, shown, with its window's native side.
    void openPanel()
    {
        client = zusystem::CZuSystemWin::create();
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(client->open(), 0u);
        manager = jmdcpl::CreateTransferManager();
        ASSERT_NE(manager, nullptr);
        dialog = new jmdcpl::JemoraFWControlPanelDialog();
        ASSERT_EQ(dialog->AttachDriver(client, manager), 0);
        native = std::make_unique<qtwin::NativeWindow>(dialog);
        ASSERT_TRUE(native->ok());
        dialog->show();
        ASSERT_TRUE(eventually([&] { return sheet()->count() == 4; })) << "the General, the two unit and the About tabs";
    }

    void closePanel()
    {
        if (dialog) {
            dialog->OnEndSession();
            delete dialog;
            dialog = nullptr;
        }
        if (manager) manager->Release();
        manager = nullptr;
        delete client;
        client = nullptr;
        native.reset();
    }

    jmdcpl::QCPSheet* sheet() const { return dialog->Sheet(); }
    jmdcpl::QGeneralPage* general() const { return sheet()->GeneralPage(); }
    template <class W>
    W* child(const char* name)
    {
        auto* w = general()->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Both units send and listen at `rate`, their packet counts growing.
    bool unitsStreamAt(unsigned rate)
    {
        return eventually([&] {
            const auto before = unitStreamsAt(system.status(), rate);
            if (before.size() != 4) return false;
            return eventually(
                [&] {
                    const auto after = unitStreamsAt(system.status(), rate);
                    for (const auto& [stream, packets] : before)
                        if (!after.count(stream) || after.at(stream) <= packets) return false;
                    return true;
                },
                10s);
        });
    }

    // This test process's name on the daemon (simctl screenshot's PROCESS).
    static std::string ownProcess() { return std::filesystem::read_symlink("/proc/self/exe").filename().string(); }
};

}  // namespace jmdcpl::testing
