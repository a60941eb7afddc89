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

// The helpers below read and write the registry directly with the Windows calls, so a test can
// check the layout Save leaves, or damage it, without relying on Load. A test fills list and hands
// it to Save; Load fills a separate list, which the test frees itself.
class ConnmgrPreference : public connmgr::testing::MachineTest {
public:
    CZuCMPreference prefs;
    std::vector<ZuRememberedUnit> list;

    // Also runs after a failed ASSERT has left the test early, so the names still in list are
    // freed then too.
    void TearDown() override { FreeRemembered(list); }

    // The name comes from NewUnitName and belongs to the list the unit is put in, until
    // FreeRemembered is called on that list.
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
    // Answers 0xFFFFFFFF when the key or the value is missing, so that a stored count of 0 can be
    // told from no count.
    static DWORD entries()
    {
        HKEY k = nullptr;
        DWORD v = 0xFFFFFFFF, size = sizeof v;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return v;
        (void)RegQueryValueExA(k, kDeviceEntriesValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(k);
        return v;
    }
    // A value of the key (sub empty) or of one of its subkeys, as text or as a number of the text.
    static void setValue(const std::string& sub, const char* value, const std::string& t, DWORD type)
    {
        HKEY k = nullptr;
        const std::string path = sub.empty() ? std::string(kPreferenceKey) : std::string(kPreferenceKey) + "\\" + sub;
        // Opens the key or creates it, so a test can also plant subkeys that Save never wrote,
        // such as "01". A failed ASSERT here leaves only this helper; the test itself goes on.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
        const DWORD number = type == REG_DWORD ? DWORD(std::stoul(t)) : 0;
        const BYTE* bytes = type == REG_DWORD ? reinterpret_cast<const BYTE*>(&number) : reinterpret_cast<const BYTE*>(t.data());
        // Text is stored without its terminator, so an empty text becomes a value of zero bytes.
        const DWORD size = type == REG_DWORD ? DWORD(sizeof number) : DWORD(t.size());
        ASSERT_EQ(RegSetValueExA(k, value, 0, type, bytes, size), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static void setDword(const char* value, DWORD v) { setValue("", value, std::to_string(v), REG_DWORD); }
};

TEST_F(ConnmgrPreference, NoKeyLoadsNothing)
{
    // Starts at a value other than 0 so that a write by Load would show.
    ULONG64 master = 77;
    EXPECT_EQ(prefs.Load(&master, list), 0u);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(master, 77u);  // unchanged: the caller's 0 stays 0
    EXPECT_EQ(prefs.Delete(), 0u);
}

// Ids are stored as signed decimal text: all 64 bits set is written as "-1" and must come back as
// ~0, for the master as well as for a unit.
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
    // This unit is the saved master, yet Load leaves the field 0; the master comes back only
    // through the first argument.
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
    // The saves that follow count on FreeRemembered leaving the list empty, not just freeing the
    // names.
    FreeRemembered(list);
    list.push_back(unit(200, "A", 1));
    list.push_back(unit(201, "B", 1));
    ASSERT_EQ(prefs.Save(201, list), 0u);
    // The old entries 2 and 3 must still be there, otherwise the two units read below would not
    // prove that the count sets the limit.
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
    // 0 and not 0xFFFFFFFF: Delete leaves a count of 0 behind instead of removing the value.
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

// A garbled, over-long or mistyped value of an entry leaves that entry out: Load answers 0 with the
// others, so one damaged entry never keeps the units from connecting (they are numbered anew).
TEST_F(ConnmgrPreference, BadValuesKeepTheUnitsReadSoFar)
{
    // sub is the index of the damaged entry and also tells which id the result must lack.
    struct Row {
        const char* sub;
        const char* value;
        std::string text;
        DWORD type;
    };
    // The ids fail by a stray letter, by being empty, by a leading blank and by 30 digits, where
    // 64 bits hold at most 20. The model 99999999999 exceeds 32 bits. The names fail by length and
    // by type.
    const Row rows[] = {
        {"2", "GUID", "12x4", REG_SZ},
        {"2", "GUID", "", REG_SZ},
        {"2", "GUID", " 12", REG_SZ},
        {"1", "MODELID", "99999999999", REG_SZ},
        {"1", "NAME", std::string(300, 'N'), REG_SZ},
        {"1", "NAME", "1234", REG_DWORD},
        {"0", "GUID", "123456789012345678901234567890", REG_SZ},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.sub) + " " + r.value);
        // Each row starts from three good entries: Save must overwrite the damage of the row
        // before, even a value of another type.
        FreeRemembered(list);
        for (int i = 0; i < 3; ++i) list.push_back(unit(10 + i, "X", 1));
        ASSERT_EQ(prefs.Save(11, list), 0u);
        setValue(r.sub, r.value, r.text, r.type);
        std::vector<ZuRememberedUnit> back;
        ULONG64 master = 0;
        EXPECT_EQ(prefs.Load(&master, back), 0u);
        // The master is a value of the key itself, so it stays 11 even in the rows that drop entry
        // 1, the unit with that id.
        EXPECT_EQ(master, 11u);
        std::vector<ULONG64> ids;
        for (const auto& u : back) ids.push_back(u.unitId);
        std::vector<ULONG64> want;
        // Unit i has the id 10 + i, so damage in entry "1" leaves 10 and 12, in this order.
        for (ULONG64 i = 0; i < 3; ++i)
            if (std::to_string(i) != r.sub) want.push_back(10 + i);
        EXPECT_EQ(ids, want);
        FreeRemembered(back);
    }
}

// The key's own values: an unreadable master counts as none, an unreadable count as no entries; a
// count beyond the subkeys present reads those present (a huge one too, without trying them all).
TEST_F(ConnmgrPreference, DamagedMasterOrCountReadsWhatIsThere)
{
    for (int i = 0; i < 3; ++i) list.push_back(unit(20 + i, "Y", 1));
    ASSERT_EQ(prefs.Save(21, list), 0u);
    auto load = [&](ULONG64* master) {
        std::vector<ZuRememberedUnit> back;
        EXPECT_EQ(prefs.Load(master, back), 0u);
        const size_t n = back.size();
        FreeRemembered(back);
        return n;
    };
    setValue("", kWordClockMasterValue, "twenty-one", REG_SZ);
    ULONG64 master = 0;
    EXPECT_EQ(load(&master), 3u);
    EXPECT_EQ(master, 0u);  // the caller's 0 stays: no master
    for (DWORD count : {5u, 0xFFFFFFFFu}) {
        setDword(kDeviceEntriesValue, count);
        EXPECT_EQ(load(&master), 3u) << count;
    }
    setDword(kDeviceEntriesValue, 2);
    EXPECT_EQ(load(&master), 2u);  // the count still decides which are read
    // The number is right but the type is text, which makes the count unreadable.
    setValue("", kDeviceEntriesValue, "3", REG_SZ);
    EXPECT_EQ(load(&master), 0u);
    // Subkeys whose names are no index in the count's range are not entries.
    ASSERT_EQ(prefs.Delete(), 0u);
    // A count of 3 admits the names "0", "1" and "2" only. "01" must not pass for 1, and "3" is
    // one past the end.
    setDword(kDeviceEntriesValue, 3);
    setValue("01", "GUID", "5", REG_SZ);
    setValue("x", "GUID", "5", REG_SZ);
    setValue("3", "GUID", "5", REG_SZ);
    EXPECT_EQ(load(&master), 0u);
}

}  // namespace
