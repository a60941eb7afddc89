// OLE's drop targets and data objects and the shell link with its shortcut files: what a window's
// target receives from the drags of jmcom::testing.
#include <gtest/gtest.h>

#include <ole2.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "jmcom/testing.h"
#include "sim/text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A drop target that records what it was given and answers copy when the source allows it.
class RecordingTarget final : public IDropTarget {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IDropTarget) {
            *ppv = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts: the target lives on a test's stack, and refs shows who still holds it.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // The effect arrives as what the source allows and leaves as the target's choice. Masking
    // keeps copy if it was offered: copy with move becomes copy, and link alone becomes none.
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override
    {
        calls.push_back("enter");
        read(data);
        lastKeys = keys;
        lastPoint = pt;
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override
    {
        calls.push_back("over");
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        calls.push_back("leave");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        calls.push_back("drop");
        read(data);
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }

    // Replaces what an earlier call recorded, so after a drop the fields show what Drop itself
    // received. A format the data object does not offer leaves its field empty.
    void read(IDataObject* data)
    {
        text.clear();
        files.clear();
        FORMATETC f{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (data->GetData(&f, &m) == S_OK) {
            // The text is copied into the string while the block is locked, as the medium is
            // released just below.
            text = static_cast<const char*>(GlobalLock(m.hGlobal));
            (void)GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
            // ReleaseStgMedium must also reset the medium, so the freed handle cannot be used
            // again.
            EXPECT_EQ(m.hGlobal, nullptr);
        }
        f.cfFormat = CF_HDROP;
        if (data->GetData(&f, &m) == S_OK) {
            const auto drop = static_cast<HDROP>(m.hGlobal);
            // This index asks for the number of files instead of a name.
            const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < n; ++i) {
                // Without a buffer the call returns the length without the terminator. The next
                // call passes size() + 1, because the zero goes into the string's own terminator
                // place.
                std::u16string name(DragQueryFileW(drop, i, nullptr, 0), u'\0');
                EXPECT_EQ(DragQueryFileW(drop, i, reinterpret_cast<LPWSTR>(name.data()), UINT(name.size() + 1)), name.size());
                files.push_back(name);
            }
            ReleaseStgMedium(&m);
        }
    }

    ULONG refs = 1;
    std::vector<std::string> calls;
    std::string text;
    std::vector<std::u16string> files;
    DWORD lastKeys = 0;
    POINTL lastPoint{0, 0};
};

LRESULT CALLBACK plainProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProcW(h, m, w, l);
}

struct Ole : ::testing::Test {
    HWND window = nullptr;
    void SetUp() override
    {
        // RegisterDragDrop needs OLE on the calling thread, not just COM.
        ASSERT_EQ(OleInitialize(nullptr), S_OK);
        WNDCLASSW wc{};
        wc.lpfnWndProc = plainProc;
        wc.lpszClassName = u"JmOleTest";
        // The class is not unregistered in TearDown, so a later test may find it already there.
        // The result is ignored and the window itself is checked instead.
        RegisterClassW(&wc);
        // The origin (100, 50) matters to the screen coordinates expected below, and a popup
        // without a border has its client area start right there.
        window = CreateWindowExW(0, u"JmOleTest", u"drops", WS_POPUP | WS_VISIBLE, 100, 50, 200, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        OleUninitialize();
    }
};

TEST_F(Ole, RegisteringATargetFollowsWindowsRules)
{
    RecordingTarget target;
    // The fixture already initialized this thread, so this call only raises the count and needs
    // the OleUninitialize that follows.
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);  // counted per thread
    OleUninitialize();
    EXPECT_EQ(RegisterDragDrop(nullptr, &target), DRAGDROP_E_INVALIDHWND);
    EXPECT_EQ(RegisterDragDrop(window, nullptr), E_INVALIDARG);
    ASSERT_EQ(RegisterDragDrop(window, &target), S_OK);
    // The registration holds one reference beside the test's own, and revoking must give it back.
    EXPECT_EQ(target.refs, 2u);
    EXPECT_EQ(RegisterDragDrop(window, &target), DRAGDROP_E_ALREADYREGISTERED);
    ASSERT_EQ(RevokeDragDrop(window), S_OK);
    EXPECT_EQ(target.refs, 1u);
    EXPECT_EQ(RevokeDragDrop(window), DRAGDROP_E_NOTREGISTERED);
    // After the revoke a drag finds no target, and the helper reports that through its registered
    // field.
    EXPECT_EQ(jmcom::testing::dragText(window, POINT{1, 1}, "x", DROPEFFECT_COPY).registered, DRAGDROP_E_NOTREGISTERED);
    // Without OLE on the thread (COM alone is not enough).
    OleUninitialize();
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // This is the error RegisterDragDrop gives when the thread has no OLE, although memory is not
    // the problem.
    EXPECT_EQ(RegisterDragDrop(window, &target), E_OUTOFMEMORY);
    CoUninitialize();
    // Puts back the initialization that the test took away, so that the OleUninitialize in
    // TearDown has its match.
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
}

TEST_F(Ole, DraggedTextAndFilesReachTheWindowsTarget)
{
    RecordingTarget target;
    ASSERT_EQ(RegisterDragDrop(window, &target), S_OK);
    const jmcom::testing::Drag text =
        jmcom::testing::dragText(window, POINT{10, 20}, "dropped text", DROPEFFECT_COPY | DROPEFFECT_MOVE, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(text.registered, S_OK);
    EXPECT_EQ(text.enter.result, S_OK);
    // The source offered copy and move, and the target's mask left copy.
    EXPECT_EQ(text.enter.effect, DWORD(DROPEFFECT_COPY));
    EXPECT_EQ(text.drop.effect, DWORD(DROPEFFECT_COPY));
    EXPECT_EQ(target.calls, (std::vector<std::string>{"enter", "over", "drop"}));
    EXPECT_EQ(target.text, "dropped text");
    EXPECT_EQ(target.lastKeys, DWORD(MK_LBUTTON | MK_SHIFT));
    // The drag point is relative to the window, but the target gets screen coordinates: 100 + 10 =
    // 110 and 50 + 20 = 70.
    EXPECT_EQ(target.lastPoint.x, 110);  // on the screen
    EXPECT_EQ(target.lastPoint.y, 70);

    // read() clears the text and the files but not the calls, so these must be emptied before the
    // second drag.
    target.calls.clear();
    // This drag offers link alone and ends by leaving. The target still records the files, because
    // DragEnter reads the data whatever the effect turns out to be.
    const jmcom::testing::Drag files = jmcom::testing::dragFiles(window, POINT{0, 0}, {u"/tmp/a.wav", u"/tmp/b c.vstpreset"},
                                                                 DROPEFFECT_LINK, MK_LBUTTON, jmcom::testing::DragEnd::Leave);
    EXPECT_EQ(files.enter.effect, DWORD(DROPEFFECT_NONE));  // the target takes copies only
    EXPECT_EQ(target.calls, (std::vector<std::string>{"enter", "over", "leave"}));
    EXPECT_EQ(target.files, (std::vector<std::u16string>{u"/tmp/a.wav", u"/tmp/b c.vstpreset"}));
    EXPECT_TRUE(target.text.empty());  // a file list offers no text
    ASSERT_EQ(RevokeDragDrop(window), S_OK);
    EXPECT_EQ(target.refs, 1u);  // every data object and medium was let go of its references too
}

Bytes readBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty result, which then fails the comparison with the
    // expected bytes.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(ShellLink, ShortcutFilesOfTheStandInsFormat)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const std::string file = ::testing::TempDir() + "jmcom_shortcut.lnk";
    const std::u16string path = sim::utf8ToUtf16(file);
    ASSERT_EQ(jmcom::testing::writeShortcut(path, u"/tmp/t.wav"), S_OK);
    const Bytes golden = {'J', 'M', 'L', 'K', 1,   0, 0,   0, 10,  0, 0,   0, '/', 0, 't', 0,
                          'm', 0,   'p', 0,   '/', 0, 't', 0, '.', 0, 'w', 0, 'a', 0, 'v', 0};
    EXPECT_EQ(readBytes(file), golden);

    // Made without registration; read back from the golden bytes.
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link)), S_OK);
    IPersistFile* persist = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    WCHAR target[MAX_PATH] = {};
    // An empty link is reported with S_FALSE, which still counts as success, so a SUCCEEDED check
    // would not notice it.
    EXPECT_EQ(link->GetPath(target, MAX_PATH, nullptr, 0), S_FALSE);  // nothing loaded yet
    EXPECT_EQ(link->Resolve(nullptr, SLR_NO_UI), E_FAIL);
    ASSERT_EQ(persist->Load(reinterpret_cast<LPCOLESTR>(path.c_str()), 0), S_OK);
    // With SLR_NO_UI the high word carries the time limit in milliseconds, here 500.
    EXPECT_EQ(link->Resolve(nullptr, SLR_NO_UI | SLR_ANY_MATCH | (500 << 16)), S_OK);
    WIN32_FIND_DATAW found{};
    ASSERT_EQ(link->GetPath(target, MAX_PATH, &found, SLGP_SHORTPATH), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(target)), u"/tmp/t.wav");  // the short path is the path itself
    // The find data holds the file name alone, without its directory.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(found.cFileName)), u"t.wav");
    CLSID id{};
    ASSERT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_TRUE(id == CLSID_ShellLink);

    // Damaged files are refused and the link keeps what it had.
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes longer = golden;
    // The count now claims 11 units while the file still holds the 10 of "/tmp/t.wav".
    longer[8] = 11;
    Bytes huge = golden;
    // This is the third byte of the little-endian count, so a 1 adds 65536 to the 10 already
    // there.
    huge[10] = 1;  // 65 546 units
    const Case cases[] = {{"empty", {}},
                          {"another magic", Bytes{'J', 'M', 'L', 'X', 1, 0, 0, 0, 0, 0, 0, 0}},
                          {"another version", Bytes{'J', 'M', 'L', 'K', 2, 0, 0, 0, 0, 0, 0, 0}},
                          {"cut short", longer},
                          {"too long a target", huge}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before Load opens it. Opening also empties the file, so nothing of the previous
        // case remains.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        EXPECT_EQ(persist->Load(reinterpret_cast<LPCOLESTR>(path.c_str()), 0), E_FAIL);
        // Load must check the whole file before it replaces the target; otherwise a refused file
        // would lose the path loaded earlier.
        ASSERT_EQ(link->GetPath(target, MAX_PATH, nullptr, 0), S_OK);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(target)), u"/tmp/t.wav");
    }
    std::remove(file.c_str());
    // A missing file has its own error, unlike a damaged one, which gives E_FAIL.
    EXPECT_EQ(persist->Load(reinterpret_cast<LPCOLESTR>(path.c_str()), 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The link has a target by now, so it is the buffer of size 0 that is refused.
    EXPECT_EQ(link->GetPath(target, 0, nullptr, 0), E_INVALIDARG);
    // Any object will do as the outer one, since the shell link refuses aggregation altogether.
    IUnknown* outer = link;
    void* inner = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &inner), CLASS_E_NOAGGREGATION);
    persist->Release();
    // Both interfaces belong to one object with one count, so zero here shows that the release of
    // persist was counted as well.
    EXPECT_EQ(link->Release(), 0u);
    CoUninitialize();
}

}  // namespace
