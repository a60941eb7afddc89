// The host's media library, preset browser and item streams (vst3host/media.h).
#include "vst3host/media.h"

#include <windows.h>
#include <wingdi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "objects.h"
#include "vst3host/streams.h"

namespace vst3host {

using namespace Quellmark;
using namespace QmMedia;

namespace {

constexpr const char8* kPresetExtension = ".vstpreset";
constexpr const char16_t* kPresetsViewClass = u"Vst3HostPresets";

// Turns an identification into the name shown to the user: the part after the last slash, without
// the preset extension. "Bass/Warm.vstpreset" is cut at the slash to "Warm.vstpreset" (14
// characters), then loses the 10 of the extension and becomes "Warm". The size test is strict, so
// a file called just ".vstpreset" keeps its name instead of ending up empty.
std::string nameOf(const std::string& identification)
{
    const auto slash = identification.rfind('/');
    std::string name = slash == std::string::npos ? identification : identification.substr(slash + 1);
    const std::string ext = kPresetExtension;
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) name.resize(name.size() - ext.size());
    return name;
}

// Identifications are held as UTF-8 bytes. Going through u8string makes std::filesystem decode
// them as UTF-8; a plain std::string would be read in the system's narrow encoding on Windows.
std::filesystem::path utf8Path(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// An immutable item: the pointers it hands out point into its own strings, so they hold as long as
// the item does.
class MediaItem final : public CountedObject<IMediaItem> {
public:
    explicit MediaItem(std::string identification) : identification_(std::move(identification)), name_(nameOf(identification_)) {}
    const char8* getIdentification() override { return identification_.c_str(); }
    const char8* getName() override { return name_.c_str(); }

private:
    // Must stay declared before name_: members are initialised in declaration order, and name_ is
    // computed from this one after the constructor argument has been moved away.
    std::string identification_;
    std::string name_;
};

class MediaAttributes final : public CountedObject<IMediaAttributes> {
public:
    // out: the store's record of the item, which outlives the attributes (the client keeps no
    // reference of its own after createItem).
    explicit MediaAttributes(std::vector<MediaLibrary::Attribute>& out) : out_(out) {}
    // Keeps one entry per key, stored as text whatever the value's type. A string is taken as it
    // is, an integer is written in decimal (12 becomes "12"), and a value of another type is
    // refused. Setting a key again replaces its text and flags in place, so the order of first
    // insertion is kept.
    tresult setAttribute(const char8* key, const FVariant& value, int32 flags) override
    {
        if (!key) return kInvalidArgument;
        const char8* text = value.getString8();
        if (!text && value.getType() != FVariant::kInteger) return kInvalidArgument;
        MediaLibrary::Attribute a{key, text ? std::string(text) : std::to_string(value.getInt()), flags};
        const auto it = std::find_if(out_.begin(), out_.end(), [&](const auto& e) { return e.key == a.key; });
        if (it != out_.end()) *it = a;
        else out_.push_back(a);
        return kResultOk;
    }
    // The value comes back as a string even if it was set as an integer. An unknown key gives
    // kResultFalse and leaves the variant untouched.
    tresult getAttribute(const char8* key, FVariant& value) override
    {
        if (!key) return kInvalidArgument;
        for (const auto& a : out_)
            if (a.key == key) {
                value.setString8(a.text.c_str());
                return kResultOk;
            }
        return kResultFalse;
    }

private:
    std::vector<MediaLibrary::Attribute>& out_;
};

class MediaBrowser;

// The browser's view: a child window in the place the template gives it.
class PresetsView final : public CountedObject<IPlugView> {
public:
    PresetsView(MediaLibrary& library, std::shared_ptr<MediaLibrary::Browser> browser, IHostMediaBrowser* owner, ViewRect rect)
        : library_(library), browser_(std::move(browser)), owner_(owner), rect_(rect)
    {
        owner_->addRef();  // the browser lives while its view does
    }
    tresult isPlatformTypeSupported(FIDString type) override
    {
        return type && std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultOk : kResultFalse;
    }
    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }
    // Reports the size with its origin at 0, 0; the position from the template's rectangle is
    // dropped, since the child window sits at its parent's corner.
    tresult getSize(ViewRect* size) override
    {
        if (!size) return kInvalidArgument;
        *size = ViewRect{0, 0, rect_.getWidth(), rect_.getHeight()};
        return kResultOk;
    }
    // Works before and after attached(): without a window the rectangle is just remembered and
    // becomes the size at creation. SWP_NOMOVE keeps the window where it is, so the new
    // rectangle's left and top have no effect on screen.
    tresult onSize(ViewRect* newSize) override
    {
        if (!newSize) return kInvalidArgument;
        rect_ = *newSize;
        if (window_) SetWindowPos(window_, nullptr, 0, 0, rect_.getWidth(), rect_.getHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return kResultOk;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame*) override { return kResultOk; }
    tresult canResize() override { return kResultFalse; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultFalse; }

private:
    ~PresetsView() override
    {
        if (window_) DestroyWindow(window_);
        owner_->release();
    }
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void paint();
    void openMenu();

    MediaLibrary& library_;
    // Shared with the MediaBrowser that made the view and with the library, so a folder or client
    // set on the browser later is seen at the next paint or menu.
    std::shared_ptr<MediaLibrary::Browser> browser_;
    IHostMediaBrowser* owner_;  // one reference
    ViewRect rect_;
    // Null until attached() and again after removed(); the other methods use this to tell whether
    // there is a window.
    HWND window_ = nullptr;
};

// The plug-in's handle on one Browser record. The setters just write into that record; the views
// and the library's store, choose and undo read it from there.
class MediaBrowser final : public CountedObject<IHostMediaBrowser> {
public:
    explicit MediaBrowser(MediaLibrary& library) : library_(library), record_(library.addBrowser()) {}
    // A null rect gives the default 135 by 21 place, while an empty or inverted one is refused
    // with the out pointer cleared. The view takes its own reference to this browser, so the
    // caller may release the browser first.
    tresult createView(const ViewRect* rect, IPlugView** view) override
    {
        if (!view) return kInvalidArgument;
        const ViewRect place = rect ? *rect : ViewRect{0, 0, 135, 21};
        if (place.getWidth() <= 0 || place.getHeight() <= 0) {
            *view = nullptr;
            return kInvalidArgument;
        }
        *view = new PresetsView(library_, record_, this, place);
        ++record_->views;
        return kResultOk;
    }
    // Null is accepted and withdraws the client: "Store Preset" is then greyed in the menu and
    // MediaLibrary::store refuses.
    tresult setCreateClient(IMediaCreateClient* client) override
    {
        record_->createClient = client;
        return kResultOk;
    }
    tresult setSelectClient(IMediaSelectClient* client) override
    {
        record_->selectClient = client;
        return kResultOk;
    }
    // The folder is relative to the library's root. A refused folder leaves the previous one in
    // force.
    tresult setFolder(const char8* folder) override
    {
        if (!folder || !MediaLibrary::isSafeFolder(folder)) return kInvalidArgument;
        record_->folder = folder;
        return kResultOk;
    }
    tresult setKey(const char8* key) override
    {
        if (!key) return kInvalidArgument;
        record_->key = key;
        return kResultOk;
    }

private:
    // Runs once no view is left, as each view holds a reference. The library keeps its share of
    // the record, so the record is marked dead and its clients are cleared here to stop later
    // calls through them.
    ~MediaBrowser() override
    {
        record_->alive = false;
        record_->createClient = nullptr;
        record_->selectClient = nullptr;
    }
    MediaLibrary& library_;
    std::shared_ptr<MediaLibrary::Browser> record_;
};

tresult PresetsView::attached(void* parent, FIDString type)
{
    // A view has at most one window: a second attach without removed() in between is refused, so
    // the first handle is not lost.
    if (!parent || isPlatformTypeSupported(type) != kResultOk || window_) return kInvalidArgument;
    // The window class is shared by all views in the process, so the static initialiser registers
    // it once, on the first attach.
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = &PresetsView::proc;
        c.lpszClassName = reinterpret_cast<LPCWSTR>(kPresetsViewClass);
        c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        return RegisterClassW(&c) != 0;
    }();
    (void)registered;  // a second registration fails harmlessly
    window_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(kPresetsViewClass), u"", WS_CHILD | WS_VISIBLE, 0, 0, rect_.getWidth(),
                              rect_.getHeight(), static_cast<HWND>(parent), nullptr, nullptr, nullptr);
    if (!window_) return kResultFalse;
    // Messages sent during CreateWindowExW arrive before this pointer is set and go to
    // DefWindowProcW. The invalidation that follows makes sure a WM_PAINT comes once proc can find
    // the view.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    InvalidateRect(window_, nullptr, TRUE);
    return kResultOk;
}

tresult PresetsView::removed()
{
    if (!window_) return kResultFalse;
    // Detach the view first: DestroyWindow sends messages to proc synchronously, and with the
    // pointer cleared they get default handling instead of reaching this object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
    return kResultOk;
}

LRESULT CALLBACK PresetsView::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null while the window is being created and after removed(), so both cases fall through to
    // the default handling below.
    auto* self = reinterpret_cast<PresetsView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_PAINT) {
        self->paint();
        return 0;
    }
    if (self && message == WM_LBUTTONDOWN) {
        self->openMenu();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Draws the box, the current preset's name and the arrow. The name is asked of the select client
// at each paint and not cached, which is why openMenu() invalidates the window after a choice.
// Each brush is deleted once used, because GDI objects are not freed by themselves.
void PresetsView::paint()
{
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window_, &ps);
    if (!dc) return;
    RECT box{0, 0, rect_.getWidth(), rect_.getHeight()};
    HBRUSH back = CreateSolidBrush(RGB(0x2B, 0x2E, 0x33));
    FillRect(dc, &box, back);
    DeleteObject(back);
    HBRUSH edge = CreateSolidBrush(RGB(0x6A, 0x70, 0x78));
    FrameRect(dc, &box, edge);
    DeleteObject(edge);
    const char8* current = browser_->selectClient ? browser_->selectClient->getCurrentIdentification() : nullptr;
    const std::string name = current ? nameOf(current) : std::string("No Preset");
    const std::u16string text(name.begin(), name.end());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xE8, 0xEA, 0xED));
    // Leaves 14 pixels on the right for the arrow: in the default 135 wide box the text runs from
    // 5 to 121 and the arrow is centred on 126.
    RECT inner{box.left + 5, box.top, box.right - 14, box.bottom};
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()), &inner, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // The menu's arrow.
    const int cx = box.right - 9, cy = box.bottom / 2 - 1;
    HBRUSH arrow = CreateSolidBrush(RGB(0xE8, 0xEA, 0xED));
    // Three one-pixel rows, each narrower by a pixel on both sides: 5, 3 and 1 wide, since a
    // RECT's right edge is exclusive. In a box 21 high, cy is 9 and the rows lie at 9, 10 and 11,
    // around the middle.
    for (int row = 0; row < 3; ++row) {
        RECT line{cx - 2 + row, cy + row, cx + 3 - row, cy + row + 1};
        FillRect(dc, &line, arrow);
    }
    DeleteObject(arrow);
    EndPaint(window_, &ps);
}

// Builds the menu, waits for a choice and acts on it. Command numbers are consecutive: the base is
// the store command, item i is base + 1 + i, and undo follows the last item. With three items
// these are base + 1 to base + 3, undo is base + 4, and a choice of base + 2 maps back to
// items[1].
void PresetsView::openMenu()
{
    // The list is read once and kept for the whole call, so the chosen number still refers to the
    // entry that was shown even if the folder changes while the menu is open.
    const std::vector<std::string> items = library_.list(browser_->folder);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    const UINT store = kMediaMenuCommandBase;
    AppendMenuW(menu, MF_STRING | (browser_->createClient ? 0 : MF_GRAYED), store, reinterpret_cast<LPCWSTR>(u"Store Preset"));
    if (!items.empty()) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string name = nameOf(items[i]);
        const std::u16string text(name.begin(), name.end());
        AppendMenuW(menu, MF_STRING | (browser_->selectClient ? 0 : MF_GRAYED), store + 1 + static_cast<UINT>(i),
                    reinterpret_cast<LPCWSTR>(text.c_str()));
    }
    // Reserved even when no undo entry is added, as it also serves as the upper bound of the item
    // numbers below.
    const UINT undo = store + 1 + static_cast<UINT>(items.size());
    if (browser_->snapshot) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, undo, reinterpret_cast<LPCWSTR>(u"Undo"));
    }
    RECT r{};
    GetWindowRect(window_, &r);
    IPlugView* self = this;
    self->addRef();  // the view stays while the menu's choice is acted on
    // TPM_RETURNCMD makes the call return the chosen number instead of posting WM_COMMAND. A
    // dismissed menu gives 0, which matches no branch below as long as the command base is above
    // 0.
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN, r.left, r.bottom, 0, window_, nullptr));
    DestroyMenu(menu);
    if (chosen == store) (void)library_.store(*browser_);  // a refused store leaves the item as it was
    else if (chosen > store && chosen < undo) (void)library_.choose(*browser_, items[chosen - store - 1]);
    else if (chosen == undo && browser_->snapshot) (void)library_.undo(*browser_);
    // Messages are dispatched while the menu is open and clients are called afterwards, so
    // removed() may have run by now and cleared window_.
    if (window_) InvalidateRect(window_, nullptr, TRUE);
    self->release();
}

// The streams of items: each written one remembers the temporary file and the item's file.
class MediaStreams final : public CountedObject<IHostMediaStreams> {
public:
    explicit MediaStreams(MediaLibrary& library) : library_(library) {}
    // Opens a ".part" file beside the item's file, so an existing item stays intact until close()
    // renames the new one over it. The caller gets the pointer without an extra reference: the one
    // from open() belongs to written_ and is dropped by close() or the destructor, so the caller
    // ends its use with close().
    tresult openWrite(IMediaItem* item, int32 mode, IBStream** stream) override
    {
        if (!stream) return kInvalidArgument;
        *stream = nullptr;
        if (!item || mode != kMediaStreamWrite) return kInvalidArgument;
        // An item without an identification is treated as an empty one, for which pathOf() gives
        // no path, so the call ends with kResultFalse.
        const std::string path = library_.pathOf(item->getIdentification() ? item->getIdentification() : "");
        if (path.empty()) return kResultFalse;
        std::error_code e;
        // The error is not looked at here: if the directory could not be made, opening the file in
        // it fails next and is reported there.
        std::filesystem::create_directories(utf8Path(path).parent_path(), e);
        const std::string part = path + ".part";
        Vst::FileStream* file = Vst::FileStream::open(part.c_str(), "wb");
        if (!file) return kResultFalse;
        written_[file] = {part, path};
        *stream = file;
        return kResultOk;
    }
    // Reads the item's own file, so a write still in progress is not seen until its close(). The
    // reference is kept in read_ under the same ownership as in openWrite().
    tresult openRead(IMediaItem* item, int32 mode, IBStream** stream) override
    {
        if (!stream) return kInvalidArgument;
        *stream = nullptr;
        if (!item || mode != kMediaStreamRead) return kInvalidArgument;
        const std::string path = library_.pathOf(item->getIdentification() ? item->getIdentification() : "");
        Vst::FileStream* file = path.empty() ? nullptr : Vst::FileStream::open(path.c_str(), "rb");
        if (!file) return kResultFalse;
        read_.push_back(file);
        *stream = file;
        return kResultOk;
    }
    // Ends either kind of stream. The pointer is first looked up and not dereferenced unless
    // found, so a stream not opened here, or one closed already, gives kInvalidArgument.
    tresult close(IBStream* stream) override
    {
        if (!stream) return kInvalidArgument;
        const auto w = written_.find(stream);
        if (w != written_.end()) {
            // A copy, not a reference: the strings in the map are destroyed by the erase on the
            // next line but are needed for the rename.
            const auto [part, path] = w->second;
            written_.erase(w);
            // The cast holds because openWrite() puts nothing but FileStreams into written_.
            const bool committed = static_cast<Vst::FileStream*>(stream)->commit();
            // The reference goes before the rename, because Windows normally refuses to rename a
            // file that is still open.
            stream->release();
            std::error_code e;
            // Replaces an item already at that path. If the commit or the rename fails, the
            // temporary file is removed and the former item remains.
            if (committed) std::filesystem::rename(utf8Path(part), utf8Path(path), e);
            if (!committed || e) {
                std::filesystem::remove(utf8Path(part), e);
                return kResultFalse;
            }
            return kResultOk;
        }
        const auto r = std::find(read_.begin(), read_.end(), stream);
        if (r == read_.end()) return kInvalidArgument;
        read_.erase(r);
        stream->release();
        return kResultOk;
    }

private:
    ~MediaStreams() override
    {
        // Streams never closed: a written one leaves the item as it was.
        for (auto& [stream, files] : written_) {
            stream->release();
            std::error_code e;
            std::filesystem::remove(utf8Path(files.first), e);
        }
        for (IBStream* stream : read_) stream->release();
    }
    MediaLibrary& library_;
    // Open write streams, each mapped to its temporary path and then the item's final path. Holds
    // one reference per stream.
    std::map<IBStream*, std::pair<std::string, std::string>> written_;
    std::vector<IBStream*> read_;
};

// A memory stream that goes with its last reference, answering IBStream and IHostMemoryStream.
class HostMemoryStream final : public IHostMemoryStream {
public:
    // IHostMemoryStream is answered here; other ids, IBStream among them, go to the shared helper.
    // A successful query adds a reference that the caller must release.
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (obj && iidEqual(iid, IHostMemoryStream::iid)) {
            *obj = static_cast<IHostMemoryStream*>(this);
            addRef();
            return kResultOk;
        }
        return answer<HostMemoryStream, IBStream>(this, iid, obj);
    }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    tresult read(void* buffer, int32 n, int32* done) override { return bytes_.read(buffer, n, done); }
    tresult write(void* buffer, int32 n, int32* done) override { return bytes_.write(buffer, n, done); }
    tresult seek(int64 pos, int32 mode, int64* result) override { return bytes_.seek(pos, mode, result); }
    tresult tell(int64* pos) override { return bytes_.tell(pos); }

private:
    // Counted destroys the object when the count runs out and needs access to the private
    // destructor, which in turn keeps others from deleting a counted object directly.
    friend class vst3host::Counted;
    ~HostMemoryStream() = default;
    Counted refs_;
    Vst::MemoryStream bytes_;
};

}  // namespace

// Accepts relative paths with forward slashes whose segments are all real names; the empty string
// stands for the root itself. "Bass/Warm" and "Bass/" pass, while "/Bass", "Bass//Warm" and
// "Bass/../Warm" are refused. pathOf() applies the same rules to item identifications.
bool MediaLibrary::isSafeFolder(const std::string& folder)
{
    if (folder.empty()) return true;
    // Windows also treats a backslash as a separator, and the loop below splits at forward slashes
    // alone, so a backslash is refused outright.
    if (folder.front() == '/' || folder.find('\\') != std::string::npos || folder.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    while (start < folder.size()) {
        // Without a further slash, find gives npos and min turns it into the string's length, so
        // the last segment is checked too. For "Bass/", start becomes 5, the length, and the loop
        // ends with no empty segment seen.
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        const std::string segment = folder.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// Gives the full path of an item, or an empty string if there is no root or the identification is
// refused; callers test for empty. The trailing slash needs its own test because isSafeFolder()
// accepts it, though it names a folder and not an item.
std::string MediaLibrary::pathOf(const std::string& identification) const
{
    if (root_.empty() || identification.empty() || identification.back() == '/' || !isSafeFolder(identification)) return {};
    return root_ + "/" + identification;
}

// Returns identifications relative to the root, such as "Bass/Warm.vstpreset", which can be passed
// straight to pathOf() or choose(). Subfolders are not entered. Temporary ".part" files do not end
// in the preset extension and stay out.
std::vector<std::string> MediaLibrary::list(const std::string& folder) const
{
    std::vector<std::string> out;
    if (root_.empty() || !isSafeFolder(folder)) return out;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::error_code e;
    // The error_code overloads avoid exceptions: a folder that does not exist sets e and gives an
    // empty list.
    for (std::filesystem::directory_iterator it(utf8Path(root_ + "/" + prefix), e), end; !e && it != end; it.increment(e)) {
        if (!it->is_regular_file(e)) continue;
        const std::u8string name = it->path().filename().u8string();
        const std::string file(name.begin(), name.end());
        const std::string ext = kPresetExtension;
        if (file.size() > ext.size() && file.compare(file.size() - ext.size(), ext.size(), ext) == 0) out.push_back(prefix + file);
    }
    // Directory order is unspecified, so the entries are sorted for a stable menu. The order is by
    // bytes: "Preset 10.vstpreset" comes before "Preset 2.vstpreset".
    std::sort(out.begin(), out.end());
    return out;
}

// Finds the lowest free number: with "Preset 1" and "Preset 3" present it returns "Preset 2". The
// name is not reserved, so until a file is written a second call gives the same one. The loop ends
// because the list of taken names is finite.
std::string MediaLibrary::newItemIn(const std::string& folder) const
{
    if (root_.empty() || !isSafeFolder(folder)) return {};
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::vector<std::string> taken = list(folder);
    for (int n = 1;; ++n) {
        const std::string candidate = prefix + "Preset " + std::to_string(n) + kPresetExtension;
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) return candidate;
    }
}

std::shared_ptr<MediaLibrary::Browser> MediaLibrary::addBrowser()
{
    browsers_.push_back(std::make_shared<Browser>());
    return browsers_.back();
}

// Has the create client write a new item under a free name in the browser's folder. The attempt is
// recorded in created_ even if the client reports failure, with stored then false.
bool MediaLibrary::store(Browser& browser)
{
    if (!browser.createClient) return false;
    const std::string identification = newItemIn(browser.folder);
    if (identification.empty()) return false;
    Created record{identification, {}, false};
    IMediaItem* item = newMediaItem(identification);
    auto* attributes = new MediaAttributes(record.attributes);
    record.stored = browser.createClient->createItem(item, attributes) != 0;
    // Released before the record is moved, since the attributes object refers to the vector inside
    // this local record.
    attributes->release();
    item->release();
    created_.push_back(std::move(record));
    return created_.back().stored;
}

// Loads an item through the select client. The snapshot is taken before the load so that undo()
// can return to the state before it; each choice takes a new one, so undo goes back one step.
bool MediaLibrary::choose(Browser& browser, const std::string& identification)
{
    if (!browser.selectClient || pathOf(identification).empty()) return false;
    browser.snapshot = browser.selectClient->takeSnapshot() != 0;
    IMediaItem* item = newMediaItem(identification);
    const bool loaded = browser.selectClient->loadItem(item) != 0;
    item->release();
    return loaded;
}

bool MediaLibrary::undo(Browser& browser)
{
    if (!browser.selectClient || !browser.snapshot) return false;
    // Cleared before the restore, so a snapshot is used once and the menu no longer offers Undo,
    // whatever the client returns.
    browser.snapshot = false;
    return browser.selectClient->restoreSnapshot() != 0;
}

// The caller owns the first reference, as store() and choose() show: they release the item once
// the client call returns.
IMediaItem* newMediaItem(const std::string& identification)
{
    return new MediaItem(identification);
}

IHostMediaBrowser* newMediaBrowser(MediaLibrary& library)
{
    return new MediaBrowser(library);
}

IHostMediaStreams* newMediaStreams(MediaLibrary& library)
{
    return new MediaStreams(library);
}

IHostMemoryStream* newHostMemoryStream()
{
    return new HostMemoryStream;
}

}  // namespace vst3host
