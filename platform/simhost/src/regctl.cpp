/*
 * Carries out get, list, set and delete on the simulated registry for keys and values written as
 * text. A key such as HKCU\A is first translated to the registry's own path, and an unknown root
 * ends the request before the registry is touched. Stored data is shown in the same dword: and sz:
 * forms that set accepts, while other types are shown by number and size. The outcome is a Windows
 * error code together with a text that holds either the result or the reason for the failure.
 */
#include "simhost/regctl.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/registry.h"
#include "sim/text.h"

namespace simhost {

namespace {

// The NT path of KEY, empty when its root is unknown.
std::u16string ntPath(const std::string& key)
{
    // Without a backslash the search gives npos, and the substring is then the whole key, so a
    // bare root works as well.
    const std::size_t slash = key.find('\\');
    std::string root = key.substr(0, slash);
    for (char& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::u16string base;
    if (root == "HKCU" || root == "HKEY_CURRENT_USER") base = sim::kCurrentUserPath;
    else if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") base = sim::kMachinePath;
    else if (root == "HKU" || root == "HKEY_USERS") base = sim::kUsersPath;
    else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") base = sim::kClassesPath;
    else return {};
    if (slash == std::string::npos || slash + 1 == key.size()) return base;
    return base + u"\\" + sim::utf8ToUtf16(key.substr(slash + 1));
}

// Data whose size does not fit its type, such as a dword of 3 bytes or a string of an odd number
// of bytes, falls through to the type-and-size form instead of being misread.
std::string describe(DWORD type, const std::vector<BYTE>& data)
{
    if (type == sim::kRegDword && data.size() == 4) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), 4);
        return "dword:" + std::to_string(v);
    }
    if ((type == sim::kRegSz || type == sim::kRegExpandSz) && data.size() % 2 == 0) {
        // The bytes are copied into a real UTF-16 string because a byte buffer need not be aligned
        // for 16-bit access. Trailing terminators are then dropped, so the shown text matches what
        // was given to set.
        std::u16string s(data.size() / 2, u'\0');
        if (!data.empty()) std::memcpy(s.data(), data.data(), data.size());
        while (!s.empty() && s.back() == u'\0') s.pop_back();
        return "sz:" + sim::utf16ToUtf8(s);
    }
    return "type " + std::to_string(type) + ", " + std::to_string(data.size()) + " bytes";
}

LONG readValue(const sim::RegistryStore& registry, const sim::RegistryStore::Key& key, const std::u16string& name, std::string& out)
{
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns the size; the second fetches the data.
    // Either failure is returned to the caller, which decides whether to skip the value or report
    // it.
    LONG r = registry.queryValue(key, name, &type, nullptr, 0, &size);
    if (r != ERROR_SUCCESS) return r;
    std::vector<BYTE> data(size);
    r = registry.queryValue(key, name, &type, data.data(), size, &size);
    if (r != ERROR_SUCCESS) return r;
    // The second query writes the size again, so the buffer is trimmed to what was actually
    // delivered.
    data.resize(size);
    out = describe(type, data);
    return ERROR_SUCCESS;
}

DWORD fail(DWORD error, const std::string& why, std::string& text)
{
    text = why;
    return error;
}

// The key's values, each on a line indented under the key's name, then its subkeys the same way.
void listTree(const sim::RegistryStore& registry, const sim::RegistryStore::Key& key, const std::string& name, std::string& text)
{
    text += name + "\n";
    std::u16string entry;
    // There is no count to go by: the index runs until the enumeration fails. A value that can be
    // enumerated but not read is skipped, and the listing goes on.
    for (DWORD i = 0;; ++i) {
        DWORD type = 0, size = 0;
        if (registry.enumValue(key, i, entry, &type, nullptr, 0, &size) != ERROR_SUCCESS) break;
        std::string value;
        if (readValue(registry, key, entry, value) != ERROR_SUCCESS) continue;
        text += "  " + (entry.empty() ? std::string("(default)") : sim::utf16ToUtf8(entry)) + " = " + value + "\n";
    }
    // The names of the subkeys are gathered before any of them is entered, so the walk below works
    // on a fixed list and reuses no enumeration index across the recursion.
    std::vector<std::u16string> subkeys;
    for (DWORD i = 0; registry.enumKey(key, i, entry) == ERROR_SUCCESS; ++i) subkeys.push_back(entry);
    for (const std::u16string& sub : subkeys) {
        sim::RegistryStore::Key child;
        if (registry.openKey(key, sub, child) != ERROR_SUCCESS) continue;  // gone meanwhile
        // The full name is passed down, so a nested key appears as HKCU\A\B and each heading can
        // be used as a key again.
        listTree(registry, child, name + "\\" + sim::utf16ToUtf8(sub), text);
    }
}

}  // namespace

DWORD registryControl(sim::RegistryStore& registry, const std::string& action, const std::string& key, const std::string& name,
                      const std::string& data, std::string& text)
{
    const std::u16string path = ntPath(key);
    if (path.empty()) return fail(ERROR_INVALID_PARAMETER, "reg: unknown root in " + key + " (HKCU, HKLM, HKU, HKCR)", text);
    const std::u16string valueName = sim::utf8ToUtf16(name);
    if (action == "get") {
        sim::RegistryStore::Key k;
        if (registry.openKey(nullptr, path, k) != ERROR_SUCCESS) return fail(ERROR_FILE_NOT_FOUND, "reg: no key " + key, text);
        // With a name, get returns that one value. Without one it lists the direct subkeys, each
        // ending in a backslash, followed by the values; it does not descend as list does.
        if (!name.empty()) {
            std::string value;
            if (readValue(registry, k, valueName, value) != ERROR_SUCCESS)
                return fail(ERROR_FILE_NOT_FOUND, "reg: no value " + name + " in " + key, text);
            text = value;
            return ERROR_SUCCESS;
        }
        text.clear();
        std::u16string entry;
        for (DWORD i = 0; registry.enumKey(k, i, entry) == ERROR_SUCCESS; ++i) text += sim::utf16ToUtf8(entry) + "\\\n";
        for (DWORD i = 0;; ++i) {
            DWORD type = 0, size = 0;
            if (registry.enumValue(k, i, entry, &type, nullptr, 0, &size) != ERROR_SUCCESS) break;
            std::string value;
            if (readValue(registry, k, entry, value) != ERROR_SUCCESS) continue;
            text += (entry.empty() ? std::string("(default)") : sim::utf16ToUtf8(entry)) + " = " + value + "\n";
        }
        // An existing key with nothing in it gets a text of its own, which tells it apart from a
        // missing key.
        if (text.empty()) text = key + ": empty\n";
        return ERROR_SUCCESS;
    }
    if (action == "list") {
        sim::RegistryStore::Key k;
        if (registry.openKey(nullptr, path, k) != ERROR_SUCCESS) return fail(ERROR_FILE_NOT_FOUND, "reg: no key " + key, text);
        text.clear();
        // This local name hides the parameter. Trailing backslashes are removed so that the names
        // of subkeys do not get a doubled separator.
        std::string name = key;
        while (name.size() > 1 && name.back() == '\\') name.pop_back();
        listTree(registry, k, name, text);
        return ERROR_SUCCESS;
    }
    if (action == "set") {
        if (name.empty()) return fail(ERROR_INVALID_PARAMETER, "reg: set needs a value name", text);
        sim::RegistryStore::Key k;
        // The data is parsed before createKey in both forms, so a malformed number or an unknown
        // prefix leaves no new key behind.
        if (data.rfind("dword:", 0) == 0) {
            const std::string digits = data.substr(6);
            char* end = nullptr;
            // Base 0 accepts prefixes: 0x10 is 16 and 010 is 8.
            const unsigned long long v = std::strtoull(digits.c_str(), &end, 0);
            // A non-zero *end means characters were left over, as in 12x. The leading minus is
            // refused separately because strtoull negates in unsigned arithmetic, so
            // -18446744073709551615 would come out as 1 and pass the range check.
            if (digits.empty() || !end || *end || v > 0xFFFFFFFFull || digits[0] == '-')
                return fail(ERROR_INVALID_PARAMETER, "reg: dword:N takes a number from 0 to 4294967295", text);
            const DWORD value = static_cast<DWORD>(v);
            if (registry.createKey(nullptr, path, k) != ERROR_SUCCESS) return fail(ERROR_ACCESS_DENIED, "reg: cannot make " + key, text);
            const LONG r = registry.setValue(k, valueName, sim::kRegDword, reinterpret_cast<const BYTE*>(&value), 4);
            if (r != ERROR_SUCCESS) return fail(static_cast<DWORD>(r), "reg: cannot write " + name, text);
        } else if (data.rfind("sz:", 0) == 0) {
            std::u16string value = sim::utf8ToUtf16(data.substr(3));
            // The terminator is stored as part of the data: sz:ab becomes three UTF-16 units, or 6
            // bytes, and an empty text still takes 2.
            value.push_back(u'\0');
            if (registry.createKey(nullptr, path, k) != ERROR_SUCCESS) return fail(ERROR_ACCESS_DENIED, "reg: cannot make " + key, text);
            const LONG r = registry.setValue(k, valueName, sim::kRegSz, reinterpret_cast<const BYTE*>(value.data()),
                                             static_cast<DWORD>(value.size() * 2));
            if (r != ERROR_SUCCESS) return fail(static_cast<DWORD>(r), "reg: cannot write " + name, text);
        } else {
            return fail(ERROR_INVALID_PARAMETER, "reg: the value is dword:N or sz:TEXT", text);
        }
        text = key + " " + name + " = " + data;
        return ERROR_SUCCESS;
    }
    if (action == "delete") {
        // With a value name only that value goes and the key stays; without one the key is removed
        // with everything below it.
        if (!name.empty()) {
            sim::RegistryStore::Key k;
            if (registry.openKey(nullptr, path, k) != ERROR_SUCCESS) return fail(ERROR_FILE_NOT_FOUND, "reg: no key " + key, text);
            if (registry.deleteValue(k, valueName) != ERROR_SUCCESS) return fail(ERROR_FILE_NOT_FOUND, "reg: no value " + name, text);
            text = key + " " + name + " deleted";
            return ERROR_SUCCESS;
        }
        // The path is cut at its last backslash, since deletion works from the parent: HKCU\A\B
        // opens HKCU\A and leaves B as the leaf.
        const std::size_t cut = path.rfind(u'\\');
        sim::RegistryStore::Key parent;
        if (key.find('\\') == std::string::npos || cut == std::u16string::npos ||
            registry.openKey(nullptr, path.substr(0, cut), parent) != ERROR_SUCCESS)
            return fail(ERROR_INVALID_PARAMETER, "reg: cannot delete " + key, text);
        const std::u16string leaf = path.substr(cut + 1);
        // This result alone decides between success and failure. The deleteKey that follows has
        // its result ignored, so it does not matter if the leaf is already gone by then.
        if (registry.deleteTree(parent, leaf) != ERROR_SUCCESS) return fail(ERROR_FILE_NOT_FOUND, "reg: no key " + key, text);
        (void)registry.deleteKey(parent, leaf);
        text = key + " deleted";
        return ERROR_SUCCESS;
    }
    return fail(ERROR_INVALID_PARAMETER, "reg: get, list, set or delete", text);
}

}  // namespace simhost
