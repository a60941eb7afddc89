// OLE's start per thread, the drop targets of this process's windows, the media of data objects,
// and the drags of jmcom::testing, which play the shell's part: a data object of text or files
// handed to a window's target as DragEnter, DragOver and Drop (or DragLeave).
#include <ole2.h>
#include <shellapi.h>

#include <cstring>
#include <map>
#include <mutex>

#include "jmcom/testing.h"

namespace {

// OleInitialize calls of this thread not yet undone. It is kept apart from COM's own count, so
// OleUninitialize cannot undo a CoInitializeEx that OLE did not make.
thread_local int tlsOleCount = 0;

std::mutex gTargetsMutex;
std::map<HWND, IDropTarget*> gTargets;  // one reference each

// The reference is taken while the lock is held, so a RevokeDragDrop on another thread cannot
// release the last one between the lookup and the use. The caller releases it.
IDropTarget* targetOf(HWND hwnd)
{
    std::lock_guard<std::mutex> g(gTargetsMutex);
    auto it = gTargets.find(hwnd);
    if (it == gTargets.end()) return nullptr;
    it->second->AddRef();
    return it->second;
}

// A global block with a copy of size bytes.
HGLOBAL blockOf(const void* bytes, std::size_t size)
{
    // A movable block is a handle, not an address, so it has to be locked before the bytes can be
    // copied in.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!h) return nullptr;
    if (void* p = GlobalLock(h)) {
        std::memcpy(p, bytes, size);
        (void)GlobalUnlock(h);  // the lock was ours: its count only goes back
        return h;
    }
    (void)GlobalFree(h);  // unusable: nothing to report
    return nullptr;
}

// The data of one drag: text (CF_TEXT) or a file list (CF_HDROP), each in global memory on request.
class DragData final : public IDataObject {
public:
    DragData(CLIPFORMAT format, std::vector<unsigned char> bytes) : format_(format), bytes_(std::move(bytes)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDataObject) {
            *ppv = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied first because refs_ is gone once the object deletes itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // Each call makes a fresh block, so the receiver may change or free its own without touching
    // bytes_. The null pUnkForRelease hands over ownership: ReleaseStgMedium then frees the block
    // itself.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override
    {
        if (!f || !m) return E_INVALIDARG;
        if (const HRESULT hr = QueryGetData(f); hr != S_OK) return hr;
        HGLOBAL h = blockOf(bytes_.data(), bytes_.size());
        if (!h) return E_OUTOFMEMORY;
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = h;
        m->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override
    {
        if (!f) return E_INVALIDARG;
        if (f->cfFormat != format_ || f->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
        // tymed is a set of flags, so a caller that accepts several media passes as long as global
        // memory is among them.
        if (!(f->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override
    {
        if (out) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    // The formats cannot be listed, so a target has to probe for them with QueryGetData or
    // GetData.
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** e) override
    {
        if (e) *e = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** e) override
    {
        if (e) *e = nullptr;
        return OLE_E_ADVISENOTSUPPORTED;
    }

private:
    ~DragData() = default;
    CLIPFORMAT format_;
    std::vector<unsigned char> bytes_;
    // Starts with the creator's reference, which dragText and dragFiles drop after the drag. A
    // target that took its own reference keeps the data beyond that.
    ULONG refs_ = 1;
};

// Plays one whole drag at a single point. The results are recorded but do not steer the sequence:
// DragOver and the final call follow even when DragEnter fails. After a cancelled drag,
// drop.result holds what DragLeave answered.
jmcom::testing::Drag drag(HWND window, POINT client, IDataObject* data, DWORD allowed, DWORD keys, jmcom::testing::DragEnd end)
{
    jmcom::testing::Drag out;
    IDropTarget* target = targetOf(window);
    if (!target) {
        out.registered = DRAGDROP_E_NOTREGISTERED;
        return out;
    }
    POINT screen = client;
    // Drop targets are given screen coordinates, while the caller names a point in the window's
    // client area.
    ClientToScreen(window, &screen);
    const POINTL pt{screen.x, screen.y};
    out.enter.effect = allowed;
    out.enter.result = target->DragEnter(data, keys, pt, &out.enter.effect);
    // The effect is both input and output, so it is set back to the allowed set before each call;
    // otherwise the answer to DragEnter would narrow what DragOver is offered.
    out.over.effect = allowed;
    out.over.result = target->DragOver(keys, pt, &out.over.effect);
    if (end == jmcom::testing::DragEnd::Drop) {
        out.drop.effect = allowed;
        out.drop.result = target->Drop(data, keys, pt, &out.drop.effect);
    } else {
        out.drop.result = target->DragLeave();
    }
    target->Release();
    return out;
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE OleInitialize(LPVOID)
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return hr;
    // The answer follows OLE's own count: a thread that had already called CoInitialize still gets
    // S_OK from its first OleInitialize and S_FALSE from the second.
    return tlsOleCount++ == 0 ? S_OK : S_FALSE;
}

void STDAPICALLTYPE OleUninitialize()
{
    // A call without a matching OleInitialize stops here, so it takes nothing from COM's count.
    if (tlsOleCount == 0) return;
    --tlsOleCount;
    CoUninitialize();
}

HRESULT STDAPICALLTYPE RegisterDragDrop(HWND hwnd, LPDROPTARGET target)
{
    if (tlsOleCount == 0) return E_OUTOFMEMORY;
    DWORD process = 0;
    // The process is looked up only for an existing window. A window of another process is
    // refused, since the target is a plain pointer into this one.
    if (!IsWindow(hwnd) || (GetWindowThreadProcessId(hwnd, &process), process != GetCurrentProcessId())) return DRAGDROP_E_INVALIDHWND;
    if (!target) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(gTargetsMutex);
    if (gTargets.count(hwnd)) return DRAGDROP_E_ALREADYREGISTERED;
    target->AddRef();
    gTargets[hwnd] = target;
    return S_OK;
}

HRESULT STDAPICALLTYPE RevokeDragDrop(HWND hwnd)
{
    IDropTarget* target = nullptr;
    {
        std::lock_guard<std::mutex> g(gTargetsMutex);
        auto it = gTargets.find(hwnd);
        if (it == gTargets.end()) return DRAGDROP_E_NOTREGISTERED;
        target = it->second;
        gTargets.erase(it);
    }
    // Released after the lock is gone: this may run the target's destructor, and a call from there
    // into RegisterDragDrop or RevokeDragDrop would otherwise lock gTargetsMutex twice on one
    // thread.
    target->Release();
    return S_OK;
}

void STDAPICALLTYPE ReleaseStgMedium(LPSTGMEDIUM m)
{
    if (!m) return;
    // When pUnkForRelease is set, a global block belongs to whoever supplied it, so releasing that
    // object replaces freeing the block here.
    if (m->pUnkForRelease) {
        m->pUnkForRelease->Release();
    } else if (m->tymed == TYMED_HGLOBAL && m->hGlobal) {
        (void)GlobalFree(m->hGlobal);  // a block already gone: nothing to free
    } else if (m->tymed == TYMED_ISTREAM && m->pstm) {
        m->pstm->Release();
    } else if (m->tymed == TYMED_FILE && m->lpszFileName) {
        CoTaskMemFree(m->lpszFileName);
    }
    // With the medium marked empty, a second call on it takes none of the branches above and frees
    // nothing twice.
    m->tymed = TYMED_NULL;
    m->hGlobal = nullptr;
    m->pUnkForRelease = nullptr;
}

}  // extern "C"

namespace jmcom::testing {

Drag dragText(HWND window, POINT client, std::string_view text, DWORD allowed, DWORD keys, DragEnd end)
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    // CF_TEXT carries no length of its own; the zero ends it. The text "ab" becomes the three
    // bytes 61 62 00, and an empty text still gives a block of one byte.
    bytes.push_back(0);
    auto* data = new DragData(CF_TEXT, std::move(bytes));
    const Drag out = drag(window, client, data, allowed, keys, end);
    data->Release();
    return out;
}

Drag dragFiles(HWND window, POINT client, const std::vector<std::u16string>& files, DWORD allowed, DWORD keys, DragEnd end)
{
    DROPFILES header{};
    // pFiles is the offset from the start of the block to the list of names, which here follows
    // the header directly. fWide says that the names are UTF-16.
    header.pFiles = sizeof header;
    header.pt = client;
    header.fWide = TRUE;
    std::vector<unsigned char> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    // Low byte first: u'A' (0x0041) is stored as 41 00.
    const auto put = [&](char16_t c) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    };
    for (const std::u16string& f : files) {
        for (char16_t c : f) put(c);
        put(0);
    }
    // Each name has its own terminator, and one more ends the list: the files "a" and "b" give the
    // units a 0 b 0 0, which is ten bytes after the header.
    put(0);
    auto* data = new DragData(CF_HDROP, std::move(bytes));
    const Drag out = drag(window, client, data, allowed, keys, end);
    data->Release();
    return out;
}

}  // namespace jmcom::testing
