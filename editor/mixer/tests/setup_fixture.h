// The setup page's tests' fixture: a scripted system listing the page's unit with its digital-I/O
// modes, the recording memory and the page.
#pragma once

#include <cstring>
#include <memory>

#include "editor/testing/system.h"
#include "fixture.h"
#include "mixer/look.h"
#include "mixer/setuppage.h"
#include "toolkit/combobox.h"
#include "toolkit/labels.h"
#include "toolkit/menubox.h"

namespace mixer::testing {

// Open takes the id as two halves, low one first: 0x11223344, then 0x000A0B0C. Both are non-zero
// and differ, so swapped or dropped halves would not match.
constexpr quint64 kUnit = 0x000A0B0C11223344ull;

class SetupPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        describeUnit(QStringLiteral("HT470DS"), {"ADAT x 4", "ADAT x 3 + Coax", "ADAT x 2 + Coax", "Coax + Opt"});
        // The page works on the bank of the unit's mixer window, which connected it.
        ASSERT_EQ(memory.bank.Open(static_cast<quint32>(kUnit), static_cast<quint32>(kUnit >> 32)), S_OK);
    }
    // The page holds pointers to the memory's bank and the scripted system, so it goes first,
    // while both still exist.
    void TearDown() override
    {
        page.reset();
        processEvents();
    }

    // The unit is placed second, behind another one, so the page has to find it by its id and not
    // by its position. The record starts zeroed and each bounded copy leaves the last byte alone,
    // so the names stay terminated.
    void describeUnit(const QString& name, const QStringList& modes)
    {
        ZuSystemStatus status{};
        status.unitCount = 2;
        status.units[0].deviceId = 0x55;
        std::strcpy(status.units[0].unitName, "other");
        zusystem::ZuSystemUnit& unit = status.units[1];
        unit.deviceId = kUnit;
        std::strncpy(unit.unitName, name.toLatin1().constData(), sizeof(unit.unitName) - 1);
        unit.digitalIoModeCount = static_cast<std::uint32_t>(modes.size());
        for (int i = 0; i < modes.size(); ++i) std::strncpy(unit.digitalIoModeNames[i], modes[i].toLatin1().constData(), 31);
        std::memcpy(system.status.data(), &status, sizeof(status));
    }
    // The old page is destroyed before the new one is built; assigning alone would build the
    // second while the first still lived. Pointers from an earlier call, dio() included, are then
    // dangling.
    DeviceSetupWidget* make()
    {
        page.reset();
        page = std::make_unique<DeviceSetupWidget>(nullptr, kUnit, &system, &memory.bank);
        processEvents();
        return page.get();
    }
    toolkit::ComboBoxController* dio() const { return page->combos().at(0); }
    QStringList items(toolkit::ComboBoxController* c) const
    {
        QStringList out;
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        return out;
    }

    Memory memory;
    editor::testing::ScriptedSystem system;
    std::unique_ptr<DeviceSetupWidget> page;
};

}  // namespace mixer::testing
