// The preferences in the user's registry: round trips, the edge cases of the layout, bad values.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "connmgr/preference.h"
#include "connmgr_testing.h"

namespace {

using namespace connmgr;

class ConnmgrPreference : public connmgr::testing::MachineTest {
public:
    CZuCMPreference prefs;
    std::vector<ZuRememberedUnit> list;

    void TearDown() override { FreeRemembered(list); }

    static ZuRememberedUnit unit(ULONG64 id, const char* name, LONG model)
    {
        ZuRememberedUnit u;
        u.unitId = id;
        u.name = NewUnitName(name);
        u.modelId = model;
        return u;
    }
    static bool subkeyExists(const std::string& name)
    {
        HKEY k = nullptr;
        const std::string path = std::string(kPreferenceKey) + "\\" + name;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    static std::string text(const std::string& sub, const char* value)
    {
        HKEY k = nullptr;
        const std::string path = sub.empty() ? std::string(kPreferenceKey) : std::string(kPreferenceKey) + "\\" + sub;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
        char b[300] = {};
        DWORD size = sizeof b - 1, type = 0;
        const LONG r = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(b), &size);
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? std::string(b, size) : "<none>";
    }
    static DWORD entries()
    {
        HKEY k = nullptr;
        DWORD v = 0xFFFFFFFF, size = sizeof v;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return v;
        (void)RegQueryValueExA(k, kDeviceEntriesValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(k);
        return v;
    }
    static void setText(const std::string& sub, const char* value, const std::string& t)
    {
        HKEY k = nullptr;
        const std::string path = std::string(kPreferenceKey) + "\\" + sub;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.data()), DWORD(t.size())), ERROR_SUCCESS);
        RegCloseKey(k);
    }
};

TEST_F(ConnmgrPreference, NoKeyLoadsNothing)
{
    ULONG64 master = 77;
    EXPECT_EQ(prefs.Load(&master, list), 0u);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(master, 77u);  // unchanged: the caller's 0 stays 0
    EXPECT_EQ(prefs.Delete(), 0u);
}

TEST_F(ConnmgrPreference, RoundTripWithTheAllOnesId)
{
    list.push_back(unit(~0ull, "HT470DS", 0x100012));
    list.push_back(unit(0x0001F2000000ABCDull, "HT470R(2)", 0x100011));
    ASSERT_EQ(prefs.Save(~0ull, list), 0u);
    EXPECT_EQ(text("", kWordClockMasterValue), "-1");
    EXPECT_EQ(text("0", "GUID"), "-1");
    EXPECT_EQ(text("1", "MODELID"), std::to_string(0x100011));
    EXPECT_EQ(text("1", "NAME"), "HT470R(2)");
    EXPECT_EQ(entries(), 2u);
    std::vector<ZuRememberedUnit> back;
    ULONG64 master = 0;
    ASSERT_EQ(prefs.Load(&master, back), 0u);
    EXPECT_EQ(master, ~0ull);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].unitId, ~0ull);
    EXPECT_STREQ(back[0].name, "HT470DS");
    EXPECT_EQ(back[0].master, 0);
    EXPECT_EQ(back[1].unitId, 0x0001F2000000ABCDull);
    EXPECT_EQ(back[1].modelId, 0x100011);
    EXPECT_STREQ(back[1].name, "HT470R(2)");
    FreeRemembered(back);
}

TEST_F(ConnmgrPreference, FewerUnitsLeaveOldSubkeysUnread)
{
    for (int i = 0; i < 4; ++i) list.push_back(unit(100 + i, ("U" + std::to_string(i)).c_str(), 0x100012));
    ASSERT_EQ(prefs.Save(101, list), 0u);
    FreeRemembered(list);
    list.push_back(unit(200, "A", 1));
    list.push_back(unit(201, "B", 1));
    ASSERT_EQ(prefs.Save(201, list), 0u);
    EXPECT_TRUE(subkeyExists("2"));
    EXPECT_TRUE(subkeyExists("3"));
    std::vector<ZuRememberedUnit> back;
    ULONG64 master = 0;
    ASSERT_EQ(prefs.Load(&master, back), 0u);
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(master, 201u);
    FreeRemembered(back);
}

TEST_F(ConnmgrPreference, DeleteForgetsUnitsAndKeepsTheMaster)
{
    list.push_back(unit(5, "A", 1));
    list.push_back(unit(6, "B", 1));
    ASSERT_EQ(prefs.Save(6, list), 0u);
    ASSERT_EQ(prefs.Delete(), 0u);
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(subkeyExists("0"));
    EXPECT_FALSE(subkeyExists("1"));
    EXPECT_EQ(text("", kWordClockMasterValue), "6");
    std::vector<ZuRememberedUnit> back;
    ULONG64 master = 0;
    ASSERT_EQ(prefs.Load(&master, back), 0u);
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(master, 6u);
}

// A garbled or over-long value: 4643, the units read before it kept.
TEST_F(ConnmgrPreference, BadValuesKeepTheUnitsReadSoFar)
{
    struct Row {
        const char* sub;
        const char* value;
        std::string text;
        size_t kept;
    };
    const Row rows[] = {
        {"2", "GUID", "12x4", 2},
        {"2", "GUID", "", 2},
        {"2", "GUID", " 12", 2},
        {"1", "MODELID", "99999999999", 1},
        {"1", "NAME", std::string(300, 'N'), 1},
        {"0", "GUID", "123456789012345678901234567890", 0},
    };
    for (const Row& r : rows) {
        FreeRemembered(list);
        for (int i = 0; i < 3; ++i) list.push_back(unit(10 + i, "X", 1));
        ASSERT_EQ(prefs.Save(10, list), 0u);
        setText(r.sub, r.value, r.text);
        std::vector<ZuRememberedUnit> back;
        ULONG64 master = 0;
        EXPECT_EQ(prefs.Load(&master, back), FWERR_REGISTRY) << r.sub << " " << r.value;
        EXPECT_EQ(back.size(), r.kept) << r.sub << " " << r.value;
        FreeRemembered(back);
    }
    // A missing subkey named by the count.
    FreeRemembered(list);
    list.push_back(unit(1, "A", 1));
    ASSERT_EQ(prefs.Save(1, list), 0u);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, KEY_WRITE, &k), ERROR_SUCCESS);
    const DWORD five = 5;
    ASSERT_EQ(RegSetValueExA(k, kDeviceEntriesValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), 4), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(prefs.Delete(), 0u);  // removes every subkey, count 0
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, KEY_WRITE, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, kDeviceEntriesValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), 4), ERROR_SUCCESS);
    RegCloseKey(k);
    std::vector<ZuRememberedUnit> back;
    ULONG64 master = 0;
    EXPECT_EQ(prefs.Load(&master, back), FWERR_REGISTRY);
    EXPECT_TRUE(back.empty());
}

}  // namespace
