// The preferences in the user's registry.
#include "connmgr/preference.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace connmgr {

namespace {

// Room for 255 characters and a terminator, the same length limit as for unit names.
constexpr DWORD kReadBuffer = 256;

// Owns one registry handle and closes it on each way out of a function. It cannot be copied, since
// two owners would close the same handle.
class Key {
public:
    Key() = default;
    ~Key() { close(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For the open and create calls to write into. Use it on an empty Key only: a handle already
    // held would be overwritten without being closed.
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }
    // Lets a caller see the result of closing, which the destructor discards. The handle is
    // cleared, so a second close does nothing and returns success.
    LONG close()
    {
        LONG r = ERROR_SUCCESS;
        if (h_) r = RegCloseKey(h_);
        h_ = nullptr;
        return r;
    }

private:
    HKEY h_ = nullptr;
};

// A REG_SZ of at most 255 characters; false for another type, a longer value or a failure.
bool readText(HKEY key, const char* name, char (&out)[kReadBuffer])
{
    std::memset(out, 0, sizeof out);
    DWORD type = 0;
    DWORD size = kReadBuffer - 1;  // room for the terminator the value may not carry
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ || size >= kReadBuffer) return false;
    // The registry may hold text without a terminator, as writeText stores it. For the value "42"
    // size is 2, and the zero goes to out[2].
    out[size] = 0;
    return true;
}

// Accepts a whole decimal number between min and max and writes *value only on success. Empty
// text, trailing characters and overflow are refused.
bool parseSigned(const char* text, long long min, long long max, long long* value)
{
    if (!*text) return false;
    // strtoll reports overflow through errno and does not reset it on success, so an old error
    // must be cleared first.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || *end || end == text || v < min || v > max) return false;
    // Decimal digits only (no blanks or a plus sign).
    for (const char* p = text; *p; ++p)
        if (!(*p >= '0' && *p <= '9') && !(p == text && *p == '-')) return false;
    *value = v;
    return true;
}

// Stores the characters without a terminating zero; readText adds it when reading back.
LONG writeText(HKEY key, const char* name, const std::string& text)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size()));
}

// One remembered unit from its subkey; false when the subkey or one of its values cannot be read.
bool readEntry(HKEY key, const char* index, ZuRememberedUnit* out)
{
    Key sub;
    if (RegOpenKeyExA(key, index, 0, KEY_READ, sub.out()) != ERROR_SUCCESS) return false;
    char text[kReadBuffer];
    long long unitId = 0, model = 0;
    if (!readText(sub.get(), "GUID", text) || !parseSigned(text, LLONG_MIN, LLONG_MAX, &unitId)) return false;
    if (!readText(sub.get(), "MODELID", text) || !parseSigned(text, INT_MIN, INT_MAX, &model)) return false;
    if (!readText(sub.get(), "NAME", text)) return false;
    // The id is stored as signed text, so the upper half of the range is negative there: "-1"
    // becomes the id with all 64 bits set.
    out->unitId = ULONG64(unitId);
    out->modelId = LONG(model);
    // The name is allocated last, so no earlier return has anything to free. The caller owns it on
    // success.
    out->name = NewUnitName(text);
    return out->name != nullptr;
}

// The indices below count that name a subkey, in order: the subkeys present decide how many are
// tried, whatever the count says.
std::vector<DWORD> entryIndices(HKEY key, DWORD count)
{
    std::vector<DWORD> out;
    for (DWORD k = 0;; ++k) {
        char name[kReadBuffer] = {};
        DWORD length = kReadBuffer;
        const LONG r = RegEnumKeyExA(key, k, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) continue;  // a name too long for an index
        if (r != ERROR_SUCCESS) break;
        long long index = 0;
        // Comparing the printed number with the name refuses other spellings such as "007" or
        // "-0", which would otherwise stand for an index whose subkey has a different name.
        if (!parseSigned(name, 0, LLONG_MAX, &index) || ULONG64(index) >= count || std::to_string(index) != name) continue;
        out.push_back(DWORD(index));
    }
    // Enumeration does not give numeric order; "10" can come before "2". The list order decides
    // names and device numbers, so it is restored here.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Returns a zeroed buffer of kNameBuffer bytes whatever the length of the text, so a name can
// later be overwritten in place. Text beyond 255 characters is cut, null gives an empty name, and
// a failed allocation gives null. The caller frees it with delete[].
char* NewUnitName(const char* text)
{
    auto* name = new (std::nothrow) char[kNameBuffer];
    if (!name) return nullptr;
    std::memset(name, 0, kNameBuffer);
    if (text) std::strncpy(name, text, 255);
    return name;
}

// Entries have no destructor for their name, so a list must be emptied through here and not just
// cleared.
void FreeRemembered(std::vector<ZuRememberedUnit>& list)
{
    for (auto& u : list) delete[] u.name;
    list.clear();
}

// Appends the stored units to list and sets *master if a valid value exists. A key that does not
// exist is a success and leaves both untouched. The caller owns the names in the list.
ULONG CZuCMPreference::Load(ULONG64* master, std::vector<ZuRememberedUnit>& list)
{
    Key key;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, KEY_READ, key.out());
    if (r == ERROR_FILE_NOT_FOUND) return 0;
    if (r != ERROR_SUCCESS) return FWERR_REGISTRY;
    // A value that cannot be read counts as absent: no master, no count, an entry left out. The
    // units it would have named are numbered and named anew instead of never being connected.
    char text[kReadBuffer];
    long long id = 0;
    if (readText(key.get(), kWordClockMasterValue, text) && parseSigned(text, LLONG_MIN, LLONG_MAX, &id) && master) *master = ULONG64(id);
    DWORD count = 0, type = 0, size = sizeof count;
    // The type and size are checked as well, because a value of another kind could have left bytes
    // in count.
    if (RegQueryValueExA(key.get(), kDeviceEntriesValue, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof count)
        count = 0;
    for (DWORD i : entryIndices(key.get(), count)) {
        ZuRememberedUnit u;
        if (readEntry(key.get(), std::to_string(i).c_str(), &u)) list.push_back(u);
    }
    return 0;
}

// Writes the master, the count and one numbered subkey per unit in list order. Subkeys of a longer
// earlier list are not removed, but Load ignores them because their index is not below the count:
// after saving 2 units, an old "2" is skipped.
ULONG CZuCMPreference::Save(ULONG64 master, const std::vector<ZuRememberedUnit>& list)
{
    Key key;
    LONG r =
        RegCreateKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.out(), nullptr);
    if (r == ERROR_FILE_NOT_FOUND) return 0;
    if (r != ERROR_SUCCESS) return FWERR_REGISTRY;
    const DWORD count = DWORD(list.size());
    if (writeText(key.get(), kWordClockMasterValue, std::to_string(LONG64(master))) != ERROR_SUCCESS) return FWERR_REGISTRY;
    if (RegSetValueExA(key.get(), kDeviceEntriesValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count) != ERROR_SUCCESS)
        return FWERR_REGISTRY;
    for (DWORD i = 0; i < count; ++i) {
        const ZuRememberedUnit& u = list[i];
        Key sub;
        if (RegCreateKeyExA(key.get(), std::to_string(i).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, sub.out(),
                            nullptr) != ERROR_SUCCESS)
            return FWERR_REGISTRY;
        // The values are written in turn and the first failure ends the chain. The close comes
        // last and is checked too; if it is not reached, the destructor closes the subkey.
        if (writeText(sub.get(), "GUID", std::to_string(LONG64(u.unitId))) != ERROR_SUCCESS ||
            writeText(sub.get(), "MODELID", std::to_string(u.modelId)) != ERROR_SUCCESS ||
            writeText(sub.get(), "NAME", u.name ? std::string(u.name, strnlen(u.name, 255)) : std::string()) != ERROR_SUCCESS ||
            sub.close() != ERROR_SUCCESS)
            return FWERR_REGISTRY;
    }
    return key.close() == ERROR_SUCCESS ? 0 : FWERR_REGISTRY;
}

// Removes the subkeys and sets the count to 0. The key itself and the stored master value remain.
ULONG CZuCMPreference::Delete()
{
    Key key;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, KEY_ALL_ACCESS, key.out());
    if (r == ERROR_FILE_NOT_FOUND) return 0;
    if (r != ERROR_SUCCESS) return FWERR_REGISTRY;
    for (;;) {
        char name[kReadBuffer] = {};
        DWORD length = kReadBuffer;
        // Index 0 is asked for each time, because deleting a subkey moves the rest up; a rising
        // index would skip some of them.
        r = RegEnumKeyExA(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return FWERR_REGISTRY;
        if (RegDeleteKeyA(key.get(), name) != ERROR_SUCCESS) return FWERR_REGISTRY;
    }
    const DWORD zero = 0;
    if (RegSetValueExA(key.get(), kDeviceEntriesValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero) != ERROR_SUCCESS)
        return FWERR_REGISTRY;
    return key.close() == ERROR_SUCCESS ? 0 : FWERR_REGISTRY;
}

}  // namespace connmgr
