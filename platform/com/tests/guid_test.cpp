/*
 * Checks GUIDs as text in both directions, the task allocator and freshly made GUIDs. The text
 * tests share one known class id, which is formatted and then parsed back, while malformed strings
 * must be refused.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstring>
#include <string>

namespace {

DEFINE_GUID(kAsyncClass, 0x25DC25B0, 0x75C4, 0x476C, 0x9D, 0x68, 0x41, 0x65, 0x55, 0xC3, 0xF7, 0xB6);

TEST(GuidText, StringFromClsidIsBracedUpperCase)
{
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kAsyncClass, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{25DC25B0-75C4-476C-9D68-416555C3F7B6}");
    CoTaskMemFree(text);
    // The braced form has 38 characters, so 39 leaves room for the zero; one less must give 0.
    WCHAR buf[39];
    EXPECT_EQ(StringFromGUID2(IID_IClassFactory, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{00000001-0000-0000-C000-000000000046}");
    EXPECT_EQ(StringFromGUID2(IID_IClassFactory, buf, 38), 0);
    EXPECT_EQ(sim::formatGuid8(kAsyncClass), "{25DC25B0-75C4-476C-9D68-416555C3F7B6}");
}

TEST(GuidText, ClsidFromStringAcceptsOnlyTheBracedForm)
{
    const struct {
        const char16_t* text;
        HRESULT result;
    } cases[] = {
        {u"{25DC25B0-75C4-476C-9D68-416555C3F7B6}", NOERROR},          {u"{25dc25b0-75c4-476c-9d68-416555c3f7b6}", NOERROR},
        {u"25DC25B0-75C4-476C-9D68-416555C3F7B6", CO_E_CLASSSTRING},   {u"{25DC25B0-75C4-476C-9D68-416555C3F7B}", CO_E_CLASSSTRING},
        {u"{25DC25B0-75C4-476C-9D68-416555C3F7B6 ", CO_E_CLASSSTRING}, {u"{25DC25B0+75C4-476C-9D68-416555C3F7B6}", CO_E_CLASSSTRING},
        {u"{25DC25B0-75C4-476C-9D6G-416555C3F7B6}", CO_E_CLASSSTRING}, {u"", CO_E_CLASSSTRING},
    };
    for (const auto& c : cases) {
        CLSID id{};
        // The text is narrowed for the failure message, which is fine for these ASCII strings.
        EXPECT_EQ(CLSIDFromString(c.text, &id), c.result) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        if (c.result == NOERROR) {
            EXPECT_TRUE(IsEqualCLSID(id, kAsyncClass));
        }
    }
    CLSID id{};
    EXPECT_EQ(CLSIDFromString(nullptr, &id), CO_E_CLASSSTRING);
    // The same kind of bad text gives a different error here than from CLSIDFromString.
    EXPECT_EQ(IIDFromString(u"nonsense", &id), E_INVALIDARG);
}

TEST(TaskMemory, AllocReallocFree)
{
    auto* p = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(p, nullptr);
    // Four bytes include the terminator, which the comparison after reallocation needs.
    std::memcpy(p, "abc", 4);
    p = static_cast<char*>(CoTaskMemRealloc(p, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
}

TEST(GuidText, CoCreateGuidGivesNewVersionFourIds)
{
    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    // The top four bits of Data3 hold the version.
    EXPECT_EQ(a.Data3 >> 12, 4);
    // The top two bits must be binary 10, so this byte lies between 0x80 and 0xBF.
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
    EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

}  // namespace
