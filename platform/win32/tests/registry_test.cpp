/*
 * Exercises the registry calls against a simulated machine, from key creation and value queries to
 * deletion, access rights, code page conversion and storage on disk. Most tests use a fixture that
 * builds a fresh machine and enters a process on it, so the calls reach that machine's registry
 * and nothing carries over between tests. Its helpers create keys and write values, and the tests
 * then read them back through other handles, spellings or paths. The last test builds its own
 * machines one after another on the same file, to see what survives a restart and what happens to
 * a damaged file.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace {

// The member order matters: scope is initialised from machine, so machine must be declared first.
// Destruction runs in reverse, and the process scope ends before its machine goes away.
struct Registry : ::testing::Test {
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"registry_test.exe")};

    // Returns an open handle that the caller must close, or null when creation fails. EXPECT is
    // used because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    HKEY create(HKEY root, const char16_t* path, DWORD* disposition = nullptr, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &k, disposition), ERROR_SUCCESS);
        return k;
    }
    LONG setDword(HKEY k, const char16_t* name, DWORD v)
    {
        return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    // Registry sizes are in bytes and a string's size includes its terminator: "default" has 7
    // characters, so (7 + 1) * 2 = 16 bytes are stored.
    LONG setString(HKEY k, const char16_t* name, std::u16string v)
    {
        return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>((v.size() + 1) * 2));
    }
};

TEST_F(Registry, CreateReportsNewOrExistingKey)
{
    DWORD disposition = 0;
    HKEY a = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The same path in another case must reach the key made above. The value is then written
    // through a and read through b to show that both handles name one key.
    HKEY b = create(HKEY_LOCAL_MACHINE, u"software\\jemora\\DOVODIZU", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(setDword(a, u"Value", 3), ERROR_SUCCESS);
    DWORD v = 0, size = sizeof v, type = 0;
    EXPECT_EQ(RegQueryValueExW(b, u"VALUE", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    RegCloseKey(a);
    RegCloseKey(b);
}

TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirCreatedCase)
{
    HKEY base = create(HKEY_CURRENT_USER, u"Software\\JEMORA\\DOVodizu");
    HKEY sub = create(base, u"Control Panel");
    RegCloseKey(sub);
    // Opens the existing key rather than adding a second one: the enumeration below still finds
    // the first spelling at index 0 and nothing at index 1.
    sub = create(base, u"CONTROL PANEL");
    EXPECT_EQ(setDword(sub, u"ShowIcon", 1), ERROR_SUCCESS);
    // Overwrites the value just written. The data becomes 0, but the name keeps the case of the
    // first write.
    EXPECT_EQ(setDword(sub, u"showicon", 0), ERROR_SUCCESS);
    WCHAR name[64];
    DWORD cch = 64;
    ASSERT_EQ(RegEnumKeyExW(base, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Control Panel");
    // The returned count leaves out the terminator: "Control Panel" is 13 characters.
    EXPECT_EQ(cch, 13u);
    // The count is both capacity on input and length on output, so it has to be set back before
    // each enumeration call.
    cch = 64;
    EXPECT_EQ(RegEnumKeyExW(base, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    cch = 64;
    DWORD type = 0, v = 9, size = sizeof v;
    ASSERT_EQ(RegEnumValueW(sub, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"ShowIcon");
    EXPECT_EQ(v, 0u);
    cch = 64;
    EXPECT_EQ(RegEnumValueW(sub, 1, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(sub);
    RegCloseKey(base);
}

TEST_F(Registry, QueryValueSizeRules)
{
    HKEY k = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu");
    ASSERT_EQ(setString(k, u"Path", u"/opt/jemora"), ERROR_SUCCESS);
    // "/opt/jemora" has 11 characters, so the stored size is (11 + 1) * 2 = 24 bytes.
    const DWORD full = static_cast<DWORD>((std::u16string(u"/opt/jemora").size() + 1) * 2);
    // capacity is the size passed in and size the one expected back. A short buffer still reports
    // the full 24 bytes, so a caller can allocate and retry, while a missing value leaves the
    // passed 200 untouched.
    const struct {
        const char* what;
        const char16_t* name;
        bool withBuffer;
        DWORD capacity;
        LONG result;
        DWORD size;
    } cases[] = {
        {"size query", u"Path", false, 0, ERROR_SUCCESS, full},           {"exact buffer", u"Path", true, full, ERROR_SUCCESS, full},
        {"large buffer", u"Path", true, 200, ERROR_SUCCESS, full},        {"short buffer", u"Path", true, 4, ERROR_MORE_DATA, full},
        {"missing value", u"Nope", true, 200, ERROR_FILE_NOT_FOUND, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BYTE buf[200];
        DWORD size = c.capacity, type = 0;
        EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, c.withBuffer ? buf : nullptr, &size), c.result);
        EXPECT_EQ(size, c.size);
        // The buffer holds the text only after a successful call that was given one. In the other
        // cases it is uninitialised or incomplete and must not be read as a string.
        if (c.result == ERROR_SUCCESS && c.withBuffer) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), u"/opt/jemora");
        }
    }
    BYTE buf[4];
    // A data buffer without a size pointer is refused, since the call could not know how much room
    // there is.
    EXPECT_EQ(RegQueryValueExW(k, u"Path", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
    // Default value: a null or empty name.
    ASSERT_EQ(setString(k, nullptr, u"default"), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // The value was written under a null name and is found under an empty one: "default" and its
    // terminator make 16 bytes.
    EXPECT_EQ(size, 16u);
    RegCloseKey(k);
}

TEST_F(Registry, OpenMissingAndDeleteRules)
{
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    HKEY parent = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del");
    // Creates Child and Grandchild in one call. The returned handle is closed at once because only
    // the keys matter here.
    RegCloseKey(create(parent, u"Child\\Grandchild"));
    // RegDeleteKeyW refuses a key that still has subkeys, so the chain has to be removed from the
    // leaf upwards. The steps below go from Grandchild to Child, and the second deletion of Child
    // finds nothing.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child\\Grandchild"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(setDword(parent, u"V", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(parent, u"v"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(parent, u"v"), ERROR_FILE_NOT_FOUND);

    RegCloseKey(create(parent, u"A\\B\\C"));
    // Removes the named key together with everything below it, although parent is still open on
    // that key.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"), ERROR_SUCCESS);
    EXPECT_EQ(setDword(parent, u"V", 1), ERROR_KEY_DELETED);  // the open handle outlived its key
    RegCloseKey(parent);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // A handle to a deleted key still closes normally once. This second close finds the handle no
    // longer valid.
    EXPECT_EQ(RegCloseKey(parent), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, ClassesRootIsMachineSoftwareClasses)
{
    HKEY k = create(HKEY_CLASSES_ROOT, u"CLSID\\{25DC25B0-75C4-476C-9D68-416555C3F7B6}\\InprocServer32");
    ASSERT_EQ(setString(k, nullptr, u"/opt/jemora/libjmdasync.so"), ERROR_SUCCESS);
    RegCloseKey(k);
    // The key was made through HKEY_CLASSES_ROOT and is opened through the machine hive, with the
    // GUID in lower case to check the name comparison on the way.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{25dc25b0-75c4-476c-9d68-416555c3f7b6}\\InprocServer32", 0,
                            KEY_READ, &k),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(Registry, ViewsShareOneStore)
{
    // Created through the 32-bit view without naming Wow6432Node, then opened below through the
    // 64-bit view with that node spelled out. Both routes must end at the same key.
    HKEY k = create(HKEY_LOCAL_MACHINE, u"Software\\JEMORA\\DOVodizu", nullptr, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    ASSERT_EQ(setString(k, u"Path", u"/opt/jemora"), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\JEMORA\\DOVodizu", 0, KEY_READ | KEY_WOW64_64KEY, &k),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"Path", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(Registry, AccessRightsOfTheHandleAreEnforced)
{
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Rights"));
    // KEY_READ does not include the right to set values, so the write below must fail, even though
    // the current user's key itself was created with full access.
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    EXPECT_EQ(setDword(readOnly, u"V", 1), ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
}

TEST_F(Registry, NarrowFormsConvertThroughTheSystemCodePage)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Caf\xe9", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    // The literal is split because a hex escape takes in every hex digit that follows: written as
    // one piece, \xdf would also swallow the "e". The pieces join to 7 characters and a
    // terminator, 8 bytes in all.
    const char text[] =
        "Gr\xfc\xdf"
        "e \x80";  // Windows-1252: "Grüße €"
    ASSERT_EQ(RegSetValueExA(k, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
    WCHAR wide[32];
    DWORD size = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(k, u"text", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
    // Written in the narrow form and read in the wide one: byte 0x80 has to arrive as U+20AC,
    // which a plain widening of bytes would not give.
    EXPECT_EQ(std::u16string(wide), u"Gr\u00fc\u00dfe \u20ac");
    char narrowBuf[32];
    size = 0;
    ASSERT_EQ(RegQueryValueExA(k, "TEXT", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // The narrow query reports the size after conversion, 8 bytes, not the 16 that the same text
    // takes in UTF-16.
    EXPECT_EQ(size, sizeof text);
    // Three bytes are too few, so the call fails but sets size to the 8 it needs. The next call
    // passes that value on as its capacity, so the order of these calls matters.
    size = 3;
    EXPECT_EQ(RegQueryValueExA(k, "TEXT", nullptr, nullptr, reinterpret_cast<BYTE*>(narrowBuf), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    ASSERT_EQ(RegQueryValueExA(k, "TEXT", nullptr, nullptr, reinterpret_cast<BYTE*>(narrowBuf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(narrowBuf, text);
    RegCloseKey(k);
    char name[16];
    DWORD cch = sizeof name;
    HKEY software;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &software), ERROR_SUCCESS);
    ASSERT_EQ(RegEnumKeyExA(software, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Caf\xe9");
    RegCloseKey(software);
}

TEST_F(Registry, InfoAndTypesRoundTrip)
{
    HKEY k = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Types");
    const ULONGLONG q = 0x1122334455667788ull;
    // The literal adds its own terminator after the written one, which gives the double null that
    // ends a REG_MULTI_SZ list: 3 + 1 + 3 + 1 + 1 = 9 characters, or 18 bytes.
    const char16_t multi[] = u"one\0two\0";
    const BYTE bin[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(RegSetValueExW(k, u"Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), sizeof q), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, u"M", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, u"ibsData", 0, REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);
    // "%X%" and its terminator are 4 characters, so 8 bytes.
    ASSERT_EQ(RegSetValueExW(k, u"E", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(u"%X%"), 8), ERROR_SUCCESS);
    RegCloseKey(create(k, u"Sub"));
    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxValue = 0;
    ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    // Name lengths are counted in characters without the terminator: 3 for "Sub", and 7 for
    // "ibsData", the longest value name.
    EXPECT_EQ(maxSub, 3u);
    EXPECT_EQ(values, 4u);
    EXPECT_EQ(maxName, 7u);
    // The largest data is the multi-string with 18 bytes, ahead of the 16-byte binary value and
    // the two 8-byte ones.
    EXPECT_EQ(maxValue, 18u);
    BYTE back[32];
    DWORD size = sizeof back, type = 0;
    ASSERT_EQ(RegQueryValueExW(k, u"M", nullptr, &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // Compared as raw bytes, because a string comparison would stop at the null after "one".
    EXPECT_EQ(std::memcmp(back, multi, sizeof multi), 0);
    RegCloseKey(k);
}

TEST(RegistryFile, MachineKeepsItsRegistryInAFile)
{
    namespace fs = std::filesystem;
    // The process id keeps runs that overlap in separate directories. Clearing the directory first
    // drops leftovers from an earlier process with the same id.
    const fs::path dir = fs::temp_directory_path() / ("jmwin32reg-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = (dir / "registry.dat").string();
    {
        // Each block ends the life of its machine before the next one starts, so the second
        // machine can learn the value only from the file.
        sim::Machine::Options options;
        options.registryFile = file;
        sim::Machine machine(options);
        sim::ProcessScope scope(machine.createProcess(u"writer.exe"));
        HKEY k;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\DriverEnv", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        const DWORD speed = 2;
        ASSERT_EQ(RegSetValueExW(k, u"bsCustom", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&speed), sizeof speed), ERROR_SUCCESS);
        EXPECT_EQ(RegFlushKey(k), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    {
        sim::Machine::Options options;
        options.registryFile = file;
        sim::Machine machine(options);
        EXPECT_EQ(machine.registryLoadResult().outcome, sim::RegistryStore::LoadOutcome::Loaded);
        sim::ProcessScope scope(machine.createProcess(u"reader.exe"));
        HKEY k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\DriverEnv", 0, KEY_READ, &k), ERROR_SUCCESS);
        DWORD v = 0, size = sizeof v;
        EXPECT_EQ(RegQueryValueExW(k, u"bsCustom", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
        EXPECT_EQ(v, 2u);
        RegCloseKey(k);
    }
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the machine below reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "garbage";
        sim::Machine::Options options;
        options.registryFile = file;
        // Capturing has to start before the machine is built, since the constructor loads the file
        // and prints the message.
        testing::internal::CaptureStderr();
        sim::Machine machine(options);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(machine.registryLoadResult().outcome, sim::RegistryStore::LoadOutcome::Damaged);
        EXPECT_NE(err.find("damaged"), std::string::npos) << err;
        // The unreadable file is kept under a new name, and the machine goes on with a registry
        // that lacks the keys written earlier.
        EXPECT_TRUE(fs::exists(file + ".damaged"));
        sim::ProcessScope scope(machine.createProcess(u"reader.exe"));
        HKEY k;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    }
    fs::remove_all(dir);
}

}  // namespace
