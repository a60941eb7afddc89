// qtwin::Settings: the QSettings operations over the machine's registry.
#include <gtest/gtest.h>

#include <windows.h>
#include <winreg.h>

#include "qtwin/settings.h"

namespace {

// Checks the store from both sides: values written through qtwin::Settings are looked up with the
// plain registry calls, and values planted with those calls are read through Settings. The
// organisation and application names given to Settings lead to this key under HKEY_CURRENT_USER,
// so the constant and the names in the tests have to change together. The fixture deletes the
// whole tree before and after each test, so a test starts from an empty store even if an earlier
// run was cut short.
constexpr char16_t kRoot[] = u"Software\\Jemora\\ZE Zoruro";

class QtSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { (void)RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }  // absent on the first run
    void TearDown() override { (void)RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }

    // The type and size of a value as the registry holds it; false when absent.
    static bool rawValue(const char16_t* path, const char16_t* name, DWORD* type, DWORD* size)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        // With no data buffer the query reports only the type and the size in bytes.
        const bool ok = RegQueryValueExW(key, name, nullptr, type, nullptr, size) == ERROR_SUCCESS;
        (void)RegCloseKey(key);
        return ok;
    }
    // Writes type and size exactly as given, even when they don't fit each other, which Settings
    // itself offers no way to do. A failed assertion leaves this helper but not the test.
    static void writeRaw(const char16_t* path, const char16_t* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
};

TEST_F(QtSettingsTest, IntegersAndTextsRoundTripAsDwordAndString)
{
    qtwin::Settings settings(QStringLiteral("Jemora"), QStringLiteral("ZE Zoruro"));
    EXPECT_EQ(settings.registryPath(), QString::fromUtf16(kRoot));
    EXPECT_EQ(settings.value(QStringLiteral("x"), 0x7FFFFFFF).toInt(), 0x7FFFFFFF);
    // Reading with a default returns the default without storing it.
    EXPECT_FALSE(settings.contains(QStringLiteral("x")));

    EXPECT_TRUE(settings.setValue(QStringLiteral("x"), -12));
    EXPECT_TRUE(settings.setValue(QStringLiteral("useDriver"), 0u));
    EXPECT_TRUE(settings.setValue(QStringLiteral("WorkingFolder"), QStringLiteral("C:/Scenes/\u221E")));
    EXPECT_TRUE(settings.setValue(QStringLiteral("Empty"), QString()));
    EXPECT_TRUE(settings.contains(QStringLiteral("x")));
    EXPECT_EQ(settings.value(QStringLiteral("x")).typeId(), QMetaType::Int);
    // A DWORD has no sign: -12 is held as 0xFFFFFFF4 and has to come back as a signed int.
    EXPECT_EQ(settings.value(QStringLiteral("x")).toInt(), -12);
    // The default differs from the stored 0, so a value that was lost would show up as 1.
    EXPECT_EQ(settings.value(QStringLiteral("useDriver"), 1).toInt(), 0);
    EXPECT_EQ(settings.value(QStringLiteral("WorkingFolder")).toString(), QStringLiteral("C:/Scenes/\u221E"));
    // An empty text counts as present: the result is empty and not the default "d".
    EXPECT_EQ(settings.value(QStringLiteral("Empty"), QStringLiteral("d")).toString(), QString());

    DWORD type = 0, size = 0;
    ASSERT_TRUE(rawValue(kRoot, u"x", &type, &size));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, 4u);
    ASSERT_TRUE(rawValue(kRoot, u"WorkingFolder", &type, &size));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The infinity sign is one UTF-16 unit, which makes the text 11 units long and the value 24
    // bytes.
    EXPECT_EQ(size, (11u + 1u) * 2u);  // with its terminator

    // A new object sees the same store.
    qtwin::Settings again(QStringLiteral("Jemora"), QStringLiteral("ZE Zoruro"));
    EXPECT_EQ(again.value(QStringLiteral("x")).toInt(), -12);
}

TEST_F(QtSettingsTest, GroupsAreSubkeys)
{
    qtwin::Settings settings(QStringLiteral("Jemora"), QStringLiteral("ZE Zoruro"));
    settings.beginGroup(QStringLiteral("FX"));
    EXPECT_TRUE(settings.setValue(QStringLiteral("ChStrip"), 3));
    EXPECT_TRUE(settings.setValue(QStringLiteral("ORBZ"), QStringLiteral("hall")));
    EXPECT_EQ(settings.group(), QStringLiteral("FX"));
    // Names are relative to the open group, without the "FX/" in front.
    EXPECT_EQ(settings.childKeys(), (QStringList{QStringLiteral("ChStrip"), QStringLiteral("ORBZ")}));
    settings.endGroup();
    // Outside any group, the slashes in a name create the subkeys on the way: Value lies in Inner,
    // which lies in Deep.
    EXPECT_TRUE(settings.setValue(QStringLiteral("Deep/Inner/Value"), 7));

    DWORD type = 0, size = 0;
    EXPECT_TRUE(rawValue(u"Software\\Jemora\\ZE Zoruro\\FX", u"ChStrip", &type, &size));
    EXPECT_TRUE(rawValue(u"Software\\Jemora\\ZE Zoruro\\Deep\\Inner", u"Value", &type, &size));
    EXPECT_EQ(settings.value(QStringLiteral("FX/ORBZ")).toString(), QStringLiteral("hall"));
    // Only the direct subkeys are listed, so Inner is missing here.
    EXPECT_EQ(settings.childGroups(), (QStringList{QStringLiteral("Deep"), QStringLiteral("FX")}));

    // remove: the value of that name and the group of that name.
    settings.remove(QStringLiteral("FX"));
    EXPECT_FALSE(settings.contains(QStringLiteral("FX/ChStrip")));
    // Removing one group leaves its neighbour alone.
    EXPECT_TRUE(settings.contains(QStringLiteral("Deep/Inner/Value")));
    settings.beginGroup(QStringLiteral("Deep"));
    settings.remove(QString());  // everything in the group
    settings.endGroup();
    EXPECT_FALSE(settings.contains(QStringLiteral("Deep/Inner/Value")));
}

TEST_F(QtSettingsTest, WrongTypesAndSizesReadAsAbsent)
{
    const char16_t* path = kRoot;
    const BYTE bytes[4] = {1, 2, 3, 4};
    const WORD shortWord = 5;
    const ULONGLONG qword = 9;
    writeRaw(path, u"binary", REG_BINARY, bytes, 4);
    // The type is right but only 2 of a DWORD's 4 bytes are there.
    writeRaw(path, u"short", REG_DWORD, &shortWord, 2);
    writeRaw(path, u"qword", REG_QWORD, &qword, 8);
    // Three bytes are no whole number of UTF-16 units.
    writeRaw(path, u"odd", REG_SZ, bytes, 3);
    qtwin::Settings settings(QStringLiteral("Jemora"), QStringLiteral("ZE Zoruro"));
    for (const char* name : {"binary", "short", "qword", "odd"}) {
        SCOPED_TRACE(name);
        // The default comes back in place of a converted or partly read value; even the 64-bit 9,
        // which would fit an int, is turned down for its type.
        EXPECT_EQ(settings.value(QString::fromLatin1(name), 42).toInt(), 42);
        EXPECT_FALSE(settings.contains(QString::fromLatin1(name)));
    }
    // Types the store does not keep are refused and write nothing.
    EXPECT_FALSE(settings.setValue(QStringLiteral("blob"), QByteArray("ab")));
    // 2 to the power of 40 doesn't fit in the 32 bits of a DWORD.
    EXPECT_FALSE(settings.setValue(QStringLiteral("big"), qlonglong(1) << 40));
    EXPECT_FALSE(settings.contains(QStringLiteral("blob")));
    // The four planted values are still in the registry, but childKeys leaves out what value can't
    // read, in agreement with contains.
    EXPECT_TRUE(settings.childKeys().isEmpty());
}

}  // namespace
