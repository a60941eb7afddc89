// The shell link (CLSID_ShellLink) and its shortcut files. The file is the stand-in's own format:
// a 12-byte header ("JMLK", the version 1, the target's length in UTF-16 units, little-endian)
// and the target's UTF-16 units. Only the target is kept in the file; the other properties live
// with the object.
#include <shobjidl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "builtin.h"
#include "jmbase/layout.h"
#include "jmcom/testing.h"
#include "sim/text.h"

namespace {

// Byte arrays keep the record free of padding and of the machine's byte order. Load and Save
// address version and length by the plain offsets 4 and 8, so a change of layout has to be made
// there too.
struct ShortcutHeader {
    char magic[4];            // "JMLK"
    std::uint8_t version[4];  // 1
    std::uint8_t length[4];   // the target's UTF-16 units
};
JM_RECORD(ShortcutHeader, 12);
JM_FIELD(ShortcutHeader, magic, 0);
JM_FIELD(ShortcutHeader, version, 4);
JM_FIELD(ShortcutHeader, length, 8);

constexpr std::uint32_t kShortcutVersion = 1;
// A target longer than a long path is no shortcut of ours.
constexpr std::uint32_t kMaxTarget = 32767;

// Each byte is widened to an unsigned 32-bit value before its shift, so the top byte cannot run
// into a sign bit. The bytes 2C 01 00 00 give 0x012C, which is 300.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The inverse of le32: 300 is stored as 2C 01 00 00, whatever the byte order of the machine.
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::string pathOf(LPCOLESTR name)
{
    return sim::utf16ToUtf8(reinterpret_cast<const char16_t*>(name));
}

// Copies text into a buffer of cch characters (cut to cch - 1 and terminated); E_INVALIDARG for no room.
HRESULT copyOut(const std::u16string& text, LPWSTR out, int cch)
{
    if (!out || cch <= 0) return E_INVALIDARG;
    // One place is kept for the terminator: "hello" with cch 4 gives "hel", and with cch 1 only
    // the terminator. A cut text still answers S_OK, so the caller cannot tell it from a whole
    // one.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cch - 1));
    std::memcpy(out, text.data(), n * sizeof(char16_t));
    out[n] = 0;
    return S_OK;
}

// Both bases derive from IUnknown, so the object contains two of them; the single QueryInterface,
// AddRef and Release here override both and share one count.
class ShellLink final : public IShellLinkW, public IPersistFile {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // IUnknown is answered through the IShellLinkW base whichever interface is asked. COM
        // compares these pointers to tell whether two interfaces belong to one object, so the
        // choice has to stay the same.
        if (riid == IID_IUnknown || riid == IID_IShellLinkW) *ppv = static_cast<IShellLinkW*>(this);
        else if (riid == IID_IPersistFile || riid == IID_IPersist) *ppv = static_cast<IPersistFile*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // IShellLinkW
    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* pfd, DWORD) override
    {
        // Filled before the path is copied, so the caller has the name even when its path buffer
        // is refused. Everything but the name stays zero.
        if (pfd) {
            *pfd = WIN32_FIND_DATAW{};
            // The part after the last slash or backslash, or the whole target when it has neither:
            // "C:\dir\a.txt" gives "a.txt".
            const std::u16string name =
                target_.substr(target_.find_last_of(u"/\\") == std::u16string::npos ? 0 : target_.find_last_of(u"/\\") + 1);
            (void)copyOut(name, pfd->cFileName, 260);  // the room is there
        }
        // The copy comes before the test for an empty target, so a link without one still leaves a
        // terminated empty text along with S_FALSE.
        if (const HRESULT hr = copyOut(target_, file, cch); FAILED(hr)) return hr;
        return target_.empty() ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* pidl) override
    {
        if (pidl) *pidl = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR name, int cch) override { return copyOut(description_, name, cch); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR name) override { return set(description_, name); }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR dir, int cch) override { return copyOut(directory_, dir, cch); }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR dir) override { return set(directory_, dir); }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR args, int cch) override { return copyOut(arguments_, args, cch); }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR args) override { return set(arguments_, args); }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD* key) override
    {
        if (!key) return E_INVALIDARG;
        *key = hotkey_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD key) override
    {
        hotkey_ = key;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int* cmd) override
    {
        if (!cmd) return E_INVALIDARG;
        *cmd = showCmd_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int cmd) override
    {
        showCmd_ = cmd;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR path, int cch, int* icon) override
    {
        if (icon) *icon = icon_;
        return copyOut(iconPath_, path, cch);
    }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR path, int icon) override
    {
        icon_ = icon;
        return set(iconPath_, path);
    }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return S_OK; }
    // The stand-in's shortcuts name their targets outright: nothing to search, no window to show.
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return target_.empty() ? E_FAIL : S_OK; }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR file) override
    {
        // The same limit as in Load, so Save does not write a target that Load would refuse for
        // its length: 32767 units pass and 32768 do not. A null path skips the measuring and
        // clears the target.
        if (file && std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(file)) > kMaxTarget) return E_INVALIDARG;
        // The other setters leave this flag alone, because what they change is not written to the
        // file.
        dirty_ = true;
        return set(target_, file);
    }

    // IPersistFile
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override
    {
        if (!id) return E_POINTER;
        *id = CLSID_ShellLink;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // Everything is read into locals first, and the members change only after the last check. A
    // failed Load therefore leaves the target, the current file and the dirty flag as they were.
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR name, DWORD) override
    {
        if (!name) return E_INVALIDARG;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(pathOf(name).c_str(), "rb"), std::fclose);
        if (!f) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        std::uint8_t header[sizeof(ShortcutHeader)];
        // The size is tested first, so the mark and the version are looked at only in a completely
        // read header.
        if (std::fread(header, 1, sizeof header, f.get()) != sizeof header || std::memcmp(header, "JMLK", 4) != 0 ||
            le32(header + 4) != kShortcutVersion)
            return E_FAIL;
        const std::uint32_t length = le32(header + 8);
        // Checked before the buffer is made, so a damaged length cannot ask for gigabytes; the
        // largest one accepted needs 65534 bytes.
        if (length > kMaxTarget) return E_FAIL;
        std::vector<std::uint8_t> units(std::size_t(length) * 2);
        if (std::fread(units.data(), 1, units.size(), f.get()) != units.size()) return E_FAIL;
        std::u16string target;
        // Joins two bytes to one unit, low byte first, as Save writes them: 41 00 becomes u'A'.
        for (std::uint32_t i = 0; i < length; ++i) target += static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8));
        target_ = std::move(target);
        file_ = reinterpret_cast<const char16_t*>(name);
        dirty_ = false;
        return S_OK;
    }
    // A null name writes to the current file, which a Load or a remembered Save has set. A name
    // with remember FALSE writes only a copy: the current file and the dirty flag stay as they
    // are.
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR name, BOOL remember) override
    {
        const std::u16string file = name ? std::u16string(reinterpret_cast<const char16_t*>(name)) : file_;
        if (file.empty()) return E_INVALIDARG;
        std::vector<std::uint8_t> bytes(sizeof(ShortcutHeader));
        std::memcpy(bytes.data(), "JMLK", 4);
        put32(bytes.data() + 4, kShortcutVersion);
        // The length counts units, not bytes. For the target "C:\a" it is 4, and the file has 12 +
        // 2 * 4 = 20 bytes.
        put32(bytes.data() + 8, static_cast<std::uint32_t>(target_.size()));
        for (char16_t c : target_) {
            bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        std::FILE* f = std::fopen(sim::utf16ToUtf8(file).c_str(), "wb");
        if (!f) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose stands first so that the file is closed even after a short write. Its result
        // counts as well, since buffered bytes may reach the disk only then.
        if (std::fclose(f) != 0 || !written) return STG_E_MEDIUMFULL;
        if (remember || !name) {
            file_ = file;
            dirty_ = false;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* name) override
    {
        if (!name) return E_POINTER;
        *name = nullptr;
        // No file has been loaded or remembered yet: the caller gets a null name and has nothing
        // to free.
        if (file_.empty()) return S_FALSE;
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc((file_.size() + 1) * sizeof(OLECHAR)));
        if (!*name) return E_OUTOFMEMORY;
        // The size includes the terminator. The caller owns the copy and frees it with
        // CoTaskMemFree.
        std::memcpy(*name, file_.c_str(), (file_.size() + 1) * sizeof(OLECHAR));
        return S_OK;
    }

private:
    // Private, so that outside code can end the object only through Release.
    ~ShellLink() = default;
    static HRESULT set(std::u16string& field, LPCWSTR text)
    {
        // A null text clears the property, the same as an empty one.
        field = text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
        return S_OK;
    }
    std::u16string target_, description_, directory_, arguments_, iconPath_, file_;
    WORD hotkey_ = 0;
    int showCmd_ = SW_SHOWNORMAL;
    int icon_ = 0;
    bool dirty_ = false;
    ULONG refs_ = 1;
};

}  // namespace

namespace jmcom::detail {

HRESULT createShellLink(LPUNKNOWN outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* link = new (std::nothrow) ShellLink;
    if (!link) return E_OUTOFMEMORY;
    // QueryInterface adds the caller's reference and the Release below drops the one from
    // creation. On success the count goes 1, 2, 1; for an unknown interface it goes from 1 to 0
    // and the link is deleted.
    const HRESULT hr = static_cast<IShellLinkW*>(link)->QueryInterface(riid, ppv);
    static_cast<IShellLinkW*>(link)->Release();
    return hr;
}

}  // namespace jmcom::detail

namespace jmcom::testing {

// Goes through the same public calls as a client of the shell link. The first failure is returned
// and the later steps are skipped, so a target that SetPath refuses creates no file.
HRESULT writeShortcut(const std::u16string& path, const std::u16string& target)
{
    IShellLinkW* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link));
    if (FAILED(hr)) return hr;
    IPersistFile* file = nullptr;
    hr = link->SetPath(reinterpret_cast<LPCWSTR>(target.c_str()));
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
        hr = file->Save(reinterpret_cast<LPCOLESTR>(path.c_str()), TRUE);
        file->Release();
    }
    link->Release();
    return hr;
}

}  // namespace jmcom::testing
