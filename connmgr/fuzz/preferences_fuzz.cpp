// Random preference keys through the connection manager's loader: the master and count values and
// up to eight subkeys, each value absent, well formed, or of random type and bytes, the subkeys
// named by an index or by random text. Load must answer 0 (the key opens), read every entry that
// is well formed and counted, and leave out the rest; what it read is saved and loaded back whole.
//
// The input, read front to back (a short input reads zeros):
//   master form, [8-byte id | raw]
//   count form, [4-byte count | raw]
//   number of subkeys (low 3 bits), then per subkey:
//     name form, [length byte, bytes]
//     per value (GUID, MODELID, NAME): form, then [8-byte id | 4-byte model | length byte, name
//     bytes | raw]
// Form: 0 absent, 1 well formed, anything else raw: a type byte, a 2-byte length (below 1024) and
// the bytes. A subkey's name form 1 names it by its position, anything else by a length byte and
// text. Numbers are little-endian; text bytes map onto printable characters (' ' + byte % 95).
// Seeds: connmgr/fuzz/seeds.
#include <windows.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connmgr/preference.h"
#include "sim/machine.h"
#include "sim/process.h"

using namespace connmgr;

namespace {

struct Live {
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"connmgr_preferences_fuzz.exe")};
};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    std::uint8_t byte()
    {
        if (!left_) return 0;
        --left_;
        return *p_++;
    }
    std::uint64_t number(int bytes)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(byte()) << (8 * i);
        return v;
    }
    std::string bytes(std::size_t n)
    {
        std::string s;
        while (n-- && left_) s.push_back(char(byte()));
        return s;
    }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "preferences: %s\n", what);
    std::abort();
}

void set(HKEY key, const char* name, DWORD type, const std::string& bytes)
{
    if (RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())) != ERROR_SUCCESS)
        fail("a value could not be written");
}

// A raw value: any type, any bytes (one the registry refuses is left absent). Its type and bytes
// when it was written.
std::pair<DWORD, std::string> setRaw(HKEY key, const char* name, Input& in)
{
    const DWORD type = in.byte() % 12;
    const std::string bytes = in.bytes(std::size_t(in.number(2) % 1024));
    if (RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())) != ERROR_SUCCESS)
        return {REG_NONE, {}};
    return {type, bytes};
}

// A name the loader takes: printable text of at most 255 characters.
std::string printable(Input& in)
{
    std::string s = in.bytes(in.byte());
    for (char& c : s) c = char(' ' + (unsigned char)c % 95);
    return s;
}

struct Expected {
    ULONG64 id = 0;
    LONG model = 0;
    std::string name;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Live* live = new Live;
    (void)live;
    (void)RegDeleteTreeA(HKEY_CURRENT_USER, kPreferenceKey);  // absent after the first input
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        fail("the key could not be made");
    Input in(data, size);

    bool masterKnown = false;
    ULONG64 master = 0;
    switch (const std::uint8_t form = in.byte(); form) {
    case 0:
        break;
    case 1:
        master = in.number(8);
        masterKnown = true;
        set(key, kWordClockMasterValue, REG_SZ, std::to_string(LONG64(master)));
        break;
    default:
        setRaw(key, kWordClockMasterValue, in);
    }
    bool countKnown = false;
    DWORD count = 0;
    switch (const std::uint8_t form = in.byte(); form) {
    case 0:
        break;
    case 1: {
        count = DWORD(in.number(4));
        countKnown = true;
        set(key, kDeviceEntriesValue, REG_DWORD, std::string(reinterpret_cast<const char*>(&count), sizeof count));
        break;
    }
    default:
        // Random bytes may make a well-formed count after all.
        if (const auto [type, bytes] = setRaw(key, kDeviceEntriesValue, in); type == REG_DWORD && bytes.size() == sizeof count) {
            std::memcpy(&count, bytes.data(), sizeof count);
            countKnown = true;
        }
    }

    // The entries the loader must read: counted index subkeys whose three values are well formed.
    std::map<DWORD, Expected> expected;
    std::set<std::string> made;  // names folded to lower case, as the registry compares them
    const int subkeys = in.byte() & 7;
    for (int k = 0; k < subkeys; ++k) {
        std::string name;
        const bool indexName = in.byte() == 1;
        if (indexName) name = std::to_string(k);
        else {
            name = printable(in);
            for (char& c : name)
                if (c == '\\') c = '/';
            if (name.empty()) name = "x";
        }
        std::string folded = name;
        for (char& c : folded) c = char(std::tolower((unsigned char)c));
        if (!made.insert(folded).second) continue;  // a subkey already made: its values stay as they are
        HKEY sub = nullptr;
        if (RegCreateKeyExA(key, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return 0;  // a name the registry refuses: nothing to load
        }
        Expected e;
        int wellFormed = 0;
        for (const char* value : {"GUID", "MODELID", "NAME"}) {
            const std::uint8_t form = in.byte();
            if (form == 0) continue;
            if (form != 1) {
                setRaw(sub, value, in);
                continue;
            }
            ++wellFormed;
            if (value[0] == 'G') {
                e.id = in.number(8);
                set(sub, value, REG_SZ, std::to_string(LONG64(e.id)));
            } else if (value[0] == 'M') {
                e.model = LONG(std::int32_t(in.number(4)));
                set(sub, value, REG_SZ, std::to_string(e.model));
            } else {
                e.name = printable(in);
                set(sub, value, REG_SZ, e.name);
            }
        }
        RegCloseKey(sub);
        if (indexName && wellFormed == 3 && countKnown && DWORD(k) < count) expected[DWORD(k)] = e;
    }
    RegCloseKey(key);

    CZuCMPreference prefs;
    std::vector<ZuRememberedUnit> list;
    ULONG64 loadedMaster = 0;
    if (prefs.Load(&loadedMaster, list) != 0) fail("Load refused a key it can open");
    if (masterKnown && loadedMaster != master) fail("a well-formed master was not read");
    if (!countKnown && !list.empty()) fail("entries were read without a count");
    if (countKnown && list.size() > count) fail("more entries than the count");
    for (const ZuRememberedUnit& u : list)
        if (!u.name || std::memchr(u.name, 0, 256) == nullptr) fail("a name without its terminator");
    // Every well-formed entry is there.
    for (const auto& [index, e] : expected) {
        bool found = false;
        for (const ZuRememberedUnit& u : list) found = found || (u.unitId == e.id && u.modelId == e.model && e.name == u.name);
        if (!found) fail("a well-formed entry was left out");
    }

    // What was read is saved and read back the same.
    if (prefs.Save(loadedMaster, list) != 0) fail("Save failed");
    std::vector<ZuRememberedUnit> back;
    ULONG64 backMaster = 0;
    if (prefs.Load(&backMaster, back) != 0) fail("Load after Save failed");
    if (backMaster != loadedMaster || back.size() != list.size()) fail("the saved list did not read back");
    for (std::size_t i = 0; i < list.size(); ++i)
        if (back[i].unitId != list[i].unitId || back[i].modelId != list[i].modelId || std::strcmp(back[i].name, list[i].name) != 0)
            fail("a saved entry read back changed");
    FreeRemembered(back);
    FreeRemembered(list);
    return 0;
}
