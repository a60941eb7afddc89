// A frame's OLE drop target and the drag container of one drag (text, or files with shortcuts
// replaced by their targets).
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "fenestra/drawing.h"
#include "fenestra/frame.h"
#include "sim/text.h"

namespace Fenestra {

namespace {

// The drag in progress over a frame of this process.
WinDragContainer* gDrag = nullptr;

// Capacity in WCHARs, terminator included, of the stack buffers for dropped file names and
// shortcut targets.
constexpr int32 kMaxFileName = 2048;

// Asks for the data as a global memory block; the index -1 means the whole content.
FORMATETC formatOf(CLIPFORMAT format)
{
    return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// A shortcut names its target by the file's last extension, ".lnk" in any case.
bool isShortcut(const std::u16string& name)
{
    const auto dot = name.rfind(u'.');
    // The dot counts among the four characters: "song.LNK" has its dot at 4 and a length of 8, so
    // 8 - 4 = 4 passes, while "a.lnk.txt" reaches the loop and fails there on ".txt".
    if (dot == std::u16string::npos || name.size() - dot != 4) return false;
    const std::u16string ext = name.substr(dot);
    const char16_t* lnk = u".lnk";
    for (int i = 0; i < 4; ++i)
        if (sim::foldCase(ext[static_cast<std::size_t>(i)]) != sim::foldCase(lnk[i])) return false;
    return true;
}

// The target of a shortcut file (found without user interface, any match, within 500 ms, as a short
// path); the name itself when it cannot be read.
std::u16string resolveShortcut(const std::u16string& name)
{
    IShellLinkW* link = nullptr;
    // COM must be initialised on this thread; otherwise the creation fails and the shortcut's own
    // name is used.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link))))
        return name;
    std::u16string target = name;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        // The high word of Resolve's flags is its timeout in milliseconds, which counts only
        // together with SLR_NO_UI.
        if (SUCCEEDED(file->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), STGM_READ)) &&
            SUCCEEDED(link->Resolve(nullptr, SLR_ANY_MATCH | SLR_NO_UI | (500u << 16)))) {
            WCHAR path[kMaxFileName] = {};
            WIN32_FIND_DATAW found{};
            // GetPath answers S_FALSE, a success code, when the link has no file path, so only
            // S_OK may replace the name.
            if (link->GetPath(path, kMaxFileName, &found, SLGP_SHORTPATH) == S_OK) target = reinterpret_cast<const char16_t*>(path);
        }
        file->Release();
    }
    link->Release();
    return target;
}

// Picks a single effect from the mask the source allows, copy before move before link: copy and
// move together give copy.
DWORD effectFor(DWORD allowed)
{
    if (allowed & DROPEFFECT_COPY) return DROPEFFECT_COPY;
    if (allowed & DROPEFFECT_MOVE) return DROPEFFECT_MOVE;
    if (allowed & DROPEFFECT_LINK) return DROPEFFECT_LINK;
    return DROPEFFECT_NONE;
}

// The mouse in the frame's coordinates, read while a drawing context on its window exists.
CPoint mouseIn(CFrame* frame)
{
    CDrawContext* context = new CDrawContext(frame, nullptr, frame->getSystemWindow());
    CPoint where;
    (void)frame->getCurrentMouseLocation(where);  // (0, 0) without a window
    // The context was made with one reference, so this forget deletes it and gives the window's
    // device context back.
    context->forget();
    return where;
}

// Gives up only the reference held here, so a view that remembered the container keeps it.
// Clearing gDrag makes later drag callbacks return early.
void endDrag()
{
    if (gDrag) gDrag->forget();
    gDrag = nullptr;
}

}  // namespace

// --- the drag container ---------------------------------------------------------------------------

WinDragContainer::WinDragContainer(IDataObject* data) : data_(data)
{
    // Text wins over files: when the data offers both, only the text is delivered, as a single
    // item.
    if (!data_) return;
    FORMATETC text = formatOf(CF_TEXT);
    if (data_->QueryGetData(&text) == S_OK) {
        text_ = true;
        nbItems_ = 1;
        return;
    }
    FORMATETC files = formatOf(CF_HDROP);
    STGMEDIUM medium{};
    if (data_->GetData(&files, &medium) == S_OK) {
        // The index 0xFFFFFFFF makes DragQueryFileW return the number of files instead of a name.
        nbItems_ = static_cast<int32>(DragQueryFileW(static_cast<HDROP>(medium.hGlobal), 0xFFFFFFFF, nullptr, 0));
        ReleaseStgMedium(&medium);
    }
}

WinDragContainer::~WinDragContainer()
{
    std::free(lastItem_);
}

int32 WinDragContainer::getType(int32) const
{
    if (!data_) return kError;
    return text_ ? kText : kFile;
}

void* WinDragContainer::first(int32& size, int32& type)
{
    iterator_ = 0;
    return next(size, type);
}

// Returns the next item as a zero-terminated block that the container owns. The following call to
// first or next frees it, as does the destructor, so a caller that needs it longer must copy it.
// Null comes back with kError when there is no data object, and with kUnknown at the end or when
// an item cannot be fetched.
void* WinDragContainer::next(int32& size, int32& type)
{
    size = 0;
    if (!data_) {
        type = kError;
        return nullptr;
    }
    std::free(lastItem_);
    lastItem_ = nullptr;
    type = kUnknown;
    if (text_) {
        // The one text item goes out while the iterator is 0; every later call finds it above 0
        // until first resets it.
        if (iterator_++ > 0) return nullptr;
        FORMATETC text = formatOf(CF_TEXT);
        STGMEDIUM medium{};
        if (data_->GetData(&text, &medium) != S_OK) return nullptr;
        const SIZE_T bytes = GlobalSize(medium.hGlobal);
        const void* block = GlobalLock(medium.hGlobal);
        // The limit keeps the size within int32, and the extra byte holds a terminator in case the
        // block has none. The size reported is that of the whole global block, so it can include
        // the text's own terminator and padding.
        if (block && bytes < 0x7FFFFFFF && (lastItem_ = std::malloc(bytes + 1))) {
            std::memcpy(lastItem_, block, bytes);
            static_cast<char*>(lastItem_)[bytes] = 0;
            size = static_cast<int32>(bytes);
            type = kText;
        }
        if (block) (void)GlobalUnlock(medium.hGlobal);  // the lock was ours: its count only goes back
        ReleaseStgMedium(&medium);
        return lastItem_;
    }
    if (iterator_ >= nbItems_) return nullptr;
    FORMATETC files = formatOf(CF_HDROP);
    STGMEDIUM medium{};
    if (data_->GetData(&files, &medium) != S_OK) return nullptr;
    WCHAR name[kMaxFileName] = {};
    // The name is copied into the local buffer here, so the medium can be released before the
    // result is looked at.
    const UINT n = DragQueryFileW(static_cast<HDROP>(medium.hGlobal), static_cast<UINT>(iterator_++), name, kMaxFileName);
    ReleaseStgMedium(&medium);
    if (n == 0) return nullptr;
    std::u16string file(reinterpret_cast<const char16_t*>(name), n);
    if (isShortcut(file)) file = resolveShortcut(file);
    const std::string utf8 = sim::utf16ToUtf8(file);
    if (!(lastItem_ = std::malloc(utf8.size() + 1))) return nullptr;
    // The copy includes the terminator, but the size reported below leaves it out.
    std::memcpy(lastItem_, utf8.c_str(), utf8.size() + 1);
    size = static_cast<int32>(utf8.size());
    type = kFile;
    return lastItem_;
}

// --- the drop target ------------------------------------------------------------------------------

CDropTarget::CDropTarget(CFrame* frame) : frame_(frame) {}

HRESULT CDropTarget::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDropTarget) {
        *ppv = static_cast<IDropTarget*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CDropTarget::AddRef()
{
    return static_cast<ULONG>(++refs_);
}

ULONG CDropTarget::Release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const int32 left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

// Starts a drag: a container left from an earlier drag is dropped, a new one is built and the
// frame is told. On entry *effect holds what the source allows, and on return the one effect
// chosen. Without data or a frame the drop is refused with DROPEFFECT_NONE.
HRESULT CDropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect)
{
    if (!data || !frame_) {
        if (effect) *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    endDrag();
    gDrag = new (std::nothrow) WinDragContainer(data);
    if (!gDrag) return E_OUTOFMEMORY;
    frame_->onDragEnter(gDrag, mouseIn(frame_));
    if (effect) *effect = effectFor(*effect);
    return S_OK;
}

HRESULT CDropTarget::DragOver(DWORD, POINTL, DWORD* effect)
{
    if (!gDrag || !frame_) return S_OK;
    // The position OLE passes is ignored, as it is in screen coordinates; mouseIn reads the mouse
    // in the frame's own.
    frame_->onDragMove(gDrag, mouseIn(frame_));
    if (effect) *effect = effectFor(*effect);
    return S_OK;
}

HRESULT CDropTarget::DragLeave()
{
    if (!gDrag || !frame_) return S_OK;
    frame_->onDragLeave(gDrag, mouseIn(frame_));
    endDrag();
    return S_OK;
}

// The data object passed here is not used: the views get the container built in DragEnter.
HRESULT CDropTarget::Drop(IDataObject*, DWORD, POINTL, DWORD*)
{
    if (!gDrag || !frame_) return S_OK;
    (void)frame_->onDrop(gDrag, mouseIn(frame_));  // what the views took is theirs to tell
    // OLE does not call DragLeave after Drop, so the container has to be let go here as well.
    endDrag();
    return S_OK;
}

}  // namespace Fenestra
