/*
 * Checks streams made by CreateStreamOnHGlobal against the global memory block underneath them.
 * One test hands over a filled block with delete-on-release set and follows it through reads,
 * seeks and a clone until the last release frees it. The other lets the stream make its own block,
 * grows and shrinks it, and frees it by hand after the release. Both read back through readAll,
 * which starts at the stream's current position.
 */
#include <gtest/gtest.h>

#include <objidl.h>

#include <cstring>
#include <string>

namespace {

std::string readAll(IStream* s)
{
    std::string out;
    char buf[5];
    for (;;) {
        ULONG got = 0;
        EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
        // A read at the end still gives S_OK, so the zero count ends the loop: "hello world"
        // arrives as 5, 5, 1 and then 0 bytes.
        if (!got) return out;
        out.append(buf, got);
    }
}

LARGE_INTEGER at(LONGLONG v)
{
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}

TEST(HGlobalStream, ReadsTheBlockAndFreesItWhenAsked)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 11);
    std::memcpy(GlobalLock(block), "hello world", 11);
    (void)GlobalUnlock(block);
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &s), S_OK);
    EXPECT_EQ(readAll(s), "hello world");

    STATSTG st{};
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 11u);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    ULARGE_INTEGER pos{};
    EXPECT_EQ(s->Seek(at(-5), STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 6u);
    EXPECT_EQ(readAll(s), "world");
    EXPECT_EQ(s->Seek(at(-1), STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Seek(at(0), 7, nullptr), STG_E_INVALIDFUNCTION);

    // A clone shares the block with its own position; the block goes with the last reference.
    IStream* clone = nullptr;
    ASSERT_EQ(s->Seek(at(6), STREAM_SEEK_SET, nullptr), S_OK);
    // The clone starts at the position its source has now, 6, which is why it later reads "world"
    // without a seek.
    ASSERT_EQ(s->Clone(&clone), S_OK);
    EXPECT_EQ(s->Release(), 0u);
    HGLOBAL shared = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(clone, &shared), S_OK);
    EXPECT_EQ(shared, block);
    EXPECT_EQ(GlobalSize(block), 11u) << "still alive while the clone is";
    EXPECT_EQ(readAll(clone), "world");
    EXPECT_EQ(clone->Release(), 0u);
    // The handle is dead by now, so the size is 0 and the reason is in the last error, read before
    // another call can replace it.
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HGlobalStream, WritesGrowTheBlockAndKeepItWithoutDeleteOnRelease)
{
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, &s), S_OK);
    ULONG written = 0;
    EXPECT_EQ(s->Write("abc", 3, &written), S_OK);
    EXPECT_EQ(written, 3u);
    ASSERT_EQ(s->Seek(at(10), STREAM_SEEK_SET, nullptr), S_OK);
    // One byte written at position 10, beyond the three already there, stretches the block to 10 +
    // 1 = 11 bytes.
    EXPECT_EQ(s->Write("z", 1, nullptr), S_OK);
    ULARGE_INTEGER size{};
    size.QuadPart = 4;
    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s, &block), S_OK);
    EXPECT_EQ(GlobalSize(block), 11u);
    EXPECT_EQ(s->SetSize(size), S_OK);
    ASSERT_EQ(s->Seek(at(0), STREAM_SEEK_SET, nullptr), S_OK);
    // The explicit length keeps the zero byte in the expected string, which would otherwise end at
    // "abc".
    EXPECT_EQ(readAll(s), std::string("abc\0", 4));
    EXPECT_EQ(s->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);

    IUnknown* unknown = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    // Starts non-null so that the check below can see a failed QueryInterface clear it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(s->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_GE(GlobalSize(block), 4u) << "kept: not deleted on release";
    EXPECT_EQ(GlobalFree(block), nullptr);

    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, nullptr), E_INVALIDARG);
    int notABlock = 0;
    EXPECT_EQ(CreateStreamOnHGlobal(&notABlock, FALSE, &s), E_INVALIDARG);
}

}  // namespace
