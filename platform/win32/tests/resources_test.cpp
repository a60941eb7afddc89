/*
 * Checks that resources are found by name, type and language in the table of the right module, and
 * that movable and fixed global memory blocks follow their locking and freeing rules. The resource
 * tests go through find, load, lock and size, comparing the bytes reached with known content. They
 * rely on tables built into the test executable and on a second module that is loaded and unloaded
 * during the test. The memory tests need no such data and follow single blocks from allocation to
 * release.
 */
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "jmwin32/resources.h"
#include "sim/text.h"

namespace {

const std::string kModulePath = JM_TEST_MODULE;

// The bytes of a resource of this executable or a module, empty when it is not found.
std::string resourceBytes(HMODULE module, LPCWSTR name)
{
    // The bytes are copied into a string, so a result taken from a loaded module can still be used
    // after that module is freed.
    HRSRC r = FindResourceW(module, name, u"PNG");
    if (!r) return {};
    HGLOBAL h = LoadResource(module, r);
    const void* p = LockResource(h);
    const DWORD n = SizeofResource(module, r);
    return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

TEST(Resources, FoundByNameAndTypeWithoutCaseInTheirOwnModule)
{
    // The test executable's table holds "Knob" and "Spare" (named in CMake); the test module's "module_back".
    const std::string knob = resourceBytes(nullptr, u"Knob");
    ASSERT_FALSE(knob.empty());
    // A PNG file starts with one non-text byte followed by the letters "PNG", so the comparison
    // begins at index 1.
    EXPECT_EQ(knob.substr(1, 3), "PNG");
    for (LPCWSTR name : {u"knob", u"KNOB", u"kNoB"}) EXPECT_EQ(resourceBytes(nullptr, name), knob);
    EXPECT_NE(FindResourceA(nullptr, "knob", "png"), nullptr);
    EXPECT_EQ(resourceBytes(GetModuleHandleW(nullptr), u"spare"), knob);  // one file under a second name

    HMODULE m = LoadLibraryA(kModulePath.c_str());
    ASSERT_NE(m, nullptr);
    const std::string back = resourceBytes(m, u"MODULE_BACK");
    EXPECT_EQ(back.size(), 74u);
    EXPECT_EQ(FindResourceW(m, u"Knob", u"PNG"), nullptr) << "another module's table";
    EXPECT_EQ(FindResourceW(nullptr, u"module_back", u"PNG"), nullptr);
    ASSERT_TRUE(FreeLibrary(m));
    // Unloaded: its table went with it.
    EXPECT_EQ(FindResourceW(m, u"module_back", u"PNG"), nullptr);
}

TEST(Resources, MissingNamesTypesAndBadHandlesFail)
{
    // The expected error depends on which step fails: an unknown name within a known type, an
    // unknown type, a null name, or a handle that belongs to no module.
    struct Case {
        HMODULE module;
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    } cases[] = {
        {nullptr, u"NoSuchPicture", u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {nullptr, u"Knob", u"BMP", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {nullptr, MAKEINTRESOURCEW(7), u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {nullptr, nullptr, u"PNG", ERROR_INVALID_PARAMETER},
        {reinterpret_cast<HMODULE>(0x1000), u"Knob", u"PNG", ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Resetting the error first makes sure the code checked below was set by this call and is
        // not left over from the previous case.
        SetLastError(0);
        EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The address of a local variable is non-null and readable but is no resource entry, so these
    // calls must recognise their own entries rather than just test for null.
    int notAResource = 0;
    auto bogus = reinterpret_cast<HRSRC>(&notAResource);
    EXPECT_EQ(LoadResource(nullptr, bogus), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, bogus), 0u);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(Resources, NumberedTypesAndLanguages)
{
    // The test executable's RCDATA tables: "TABLE.XML" in language 1041, "NEUTRAL.XML" in none.
    const LANGID japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
    // The sub-language sits above the low 10 bits: (1 << 10) | 0x11 = 1024 + 17 = 1041, the number
    // used in the resource table.
    ASSERT_EQ(japanese, 1041);
    // A null bytes field marks a case that must fail with error. Otherwise the lookup must succeed
    // and bytes is the exact content.
    struct Case {
        LPCWSTR name;
        int language;  // -1: FindResourceW (any language)
        const char* bytes;
        DWORD error;
    } cases[] = {
        {u"TABLE.XML", -1, "Japanese table", 0},
        {u"table.xml", japanese, "Japanese table", 0},
        {u"TABLE.XML", 0, nullptr, ERROR_RESOURCE_LANG_NOT_FOUND},
        {u"TABLE.XML", MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), nullptr, ERROR_RESOURCE_LANG_NOT_FOUND},
        {u"NEUTRAL.XML", -1, "Neutral table", 0},
        {u"NEUTRAL.XML", 0, "Neutral table", 0},
        {u"NEUTRAL.XML", japanese, nullptr, ERROR_RESOURCE_LANG_NOT_FOUND},
        {u"MISSING.XML", japanese, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        // The two calls take name and type in opposite order. A language of 0 is a real request
        // for the neutral entry, so the "any" case needs a negative marker.
        HRSRC r = c.language < 0 ? FindResourceW(nullptr, c.name, RT_RCDATA)
                                 : FindResourceExW(nullptr, RT_RCDATA, c.name, static_cast<WORD>(c.language));
        if (!c.bytes) {
            EXPECT_EQ(r, nullptr) << sim::utf16ToUtf8(c.name) << " " << c.language;
            EXPECT_EQ(GetLastError(), c.error) << sim::utf16ToUtf8(c.name) << " " << c.language;
            continue;
        }
        ASSERT_NE(r, nullptr) << sim::utf16ToUtf8(c.name) << " " << c.language;
        const auto* p = static_cast<const char*>(LockResource(LoadResource(nullptr, r)));
        // The length comes from SizeofResource, so the comparison also catches stray bytes after
        // the text.
        EXPECT_EQ(std::string(p, SizeofResource(nullptr, r)), c.bytes);
    }
    // The numbered type is the text "#10"; PNG tables do not answer for it.
    EXPECT_NE(FindResourceW(nullptr, u"TABLE.XML", u"#10"), nullptr);
    EXPECT_EQ(FindResourceW(nullptr, u"TABLE.XML", u"PNG"), nullptr);
    EXPECT_EQ(FindResourceW(nullptr, u"Knob", RT_RCDATA), nullptr);
    EXPECT_EQ(FindResourceExW(nullptr, RT_RCDATA, nullptr, 0), nullptr);
}

TEST(GlobalMemory, MovableBlocksLockCountAndFree)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 16u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    // A movable block's handle is distinct from its memory, so the address must be obtained by
    // locking.
    EXPECT_NE(static_cast<void*>(p), h);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
    std::memcpy(p, "abcdefghijklmnop", 16);
    // The second lock returns the same address and raises the count to 2. The first unlock leaves
    // 1 and returns true, the next reaches 0 and returns false with NO_ERROR, and one more returns
    // false with ERROR_NOT_LOCKED.
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_TRUE(GlobalUnlock(h));  // still locked once
    // A non-zero marker shows that the unlock itself clears the error. Without that, a caller
    // could not tell "now unlocked" from a failure.
    SetLastError(123);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

    HGLOBAL grown = GlobalReAlloc(h, 32, GMEM_ZEROINIT);
    EXPECT_EQ(grown, h);
    EXPECT_EQ(GlobalSize(h), 32u);
    // The pointer is fetched again because growing a block may move its memory, although the
    // handle stays the same.
    p = static_cast<unsigned char*>(GlobalLock(h));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 16), "abcdefghijklmnop");
    EXPECT_EQ(GlobalReAlloc(h, 64, 0), nullptr) << "a locked movable block does not move";
    (void)GlobalUnlock(h);
    // GlobalFree returns null on success and the handle itself on failure, so the second free
    // gives h back.
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalFree(h), h) << "freed twice";
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(GlobalMemory, FixedBlocksAreTheirPointers)
{
    // GPTR asks for fixed, zeroed memory. Even a size of 0 yields a usable handle, which is also
    // the block's address, so locking returns it unchanged.
    HGLOBAL h = GlobalAlloc(GPTR, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalReAlloc(h, 8, 0), nullptr) << "a fixed block grows only when it may move";
    // GMEM_MOVEABLE here permits a new address, so later calls must use moved and not h.
    HGLOBAL moved = GlobalReAlloc(h, 8, GMEM_MOVEABLE);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(GlobalSize(moved), 8u);
    EXPECT_EQ(GlobalFree(moved), nullptr);
    EXPECT_EQ(GlobalAlloc(0x8000, 4), nullptr);  // unknown flags
}

}  // namespace
