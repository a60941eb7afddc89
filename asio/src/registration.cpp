// Self-registration: the class key under HKEY_CLASSES_ROOT "CLSID" pointing at this module, and
// the entry in the ASIO driver list under HKLM "SOFTWARE\ASIO".
#include <objbase.h>
#include <olectl.h>
#include <winreg.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "asio_records.h"
#include "cunknown.h"
#include "jmdasio/jmdasio.h"

namespace jmdasio {
namespace {

// Internal results; every one of them surfaces as E_FAIL.
constexpr int kModuleNotLoaded = -101;
constexpr int kNoFileName = -102;
constexpr int kNoClassIdString = -103;
constexpr int kConversionFailed = -104;
constexpr int kRegistryFailed = -1;

// Buffers of this length are declared one byte longer and zeroed, so the text in them always ends
// in a zero.
constexpr DWORD kMaxFileName = 360;
constexpr int kMaxClassIdBytes = 100;

// Works on its own copy byte by byte; the cast to unsigned char keeps bytes above 127 from
// reaching tolower as negative values, which is undefined.
std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Steps 1 and 2: the module's lower-cased file name and the class id as text.
int identify(std::string& file, std::string& classId)
{
    // Looks the module up among those already loaded and takes no reference, so there is nothing
    // to free.
    HMODULE module = GetModuleHandleA(kModuleName);
    if (!module) return kModuleNotLoaded;
    char name[kMaxFileName + 1] = {};
    const DWORD n = GetModuleFileNameA(module, name, kMaxFileName);
    // A path that does not fit is cut and returns the full buffer size, so 360 means truncated and
    // 359 characters is the longest path accepted.
    if (n == 0 || n >= kMaxFileName) return kNoFileName;
    file = lower(std::string(name, n));
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(CLSID_AsioVek, &text)) || !text) return kNoClassIdString;
    char narrow[kMaxClassIdBytes] = {};
    // Length -1 converts the terminating zero too, so narrow is a complete string: the 38
    // characters of a braced class id give 39 bytes.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, kMaxClassIdBytes, nullptr, nullptr);
    // StringFromCLSID hands over ownership of the text; freeing it before the check covers the
    // failure return as well.
    CoTaskMemFree(text);
    if (bytes <= 0) return kConversionFailed;
    classId = narrow;
    return 0;
}

// REG_SZ without the terminating zero in the length.
LONG setText(HKEY key, const char* name, const std::string& value)
{
    // A null name writes the key's default value.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()), DWORD(value.size()));
}

bool keyExists(HKEY parent, const std::string& path)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// Subkeys of a key before the key, each level in enumeration order.
void collect(HKEY parent, const std::string& path, std::vector<std::string>& order)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        char name[256] = {};
        // RegEnumKeyExA overwrites length with the name's size, so it must be set again for each
        // subkey.
        DWORD length = sizeof name - 1;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.emplace_back(name, length);
    }
    // All names are read and the handle closed before descending, and nothing is deleted until the
    // walk ends, so the enumeration indexes cannot shift.
    RegCloseKey(key);
    for (const std::string& c : children) collect(parent, path + "\\" + c, order);
    order.push_back(path);
}

LONG deleteTree(HKEY parent, const std::string& path)
{
    std::vector<std::string> order;
    collect(parent, path, order);
    LONG result = ERROR_SUCCESS;
    for (const std::string& p : order) {
        // RegDeleteKeyA refuses a key that still has subkeys, hence "CLSID\X\InprocServer32" goes
        // before "CLSID\X". A failure does not stop the loop; the first error is returned.
        const LONG e = RegDeleteKeyA(parent, p.c_str());
        if (e != ERROR_SUCCESS && result == ERROR_SUCCESS) result = e;
    }
    return result;
}

// The default value of InprocServer32, lower-cased; false when it cannot be read.
bool registeredServer(const std::string& classKey, std::string& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char value[kMaxFileName + 1] = {};
    DWORD type = 0, size = kMaxFileName;
    const LONG e = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // An expandable string is accepted but its variables are not expanded, so such a path does not
    // equal the module's full name.
    if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // The stored length may or may not count a terminating zero, and setText leaves it out;
    // stopping at the first zero makes both forms compare equal.
    out = lower(std::string(value, strnlen(value, std::min<DWORD>(size, kMaxFileName))));
    return true;
}

int registerServer()
{
    std::string file, classId;
    if (const int e = identify(file, classId)) return e;
    const std::string classKey = "CLSID\\" + classId;

    // A class entry of this very file stays; any other (or one whose server cannot be read) is
    // replaced.
    bool keep = false;
    if (keyExists(HKEY_CLASSES_ROOT, classKey)) {
        std::string server;
        keep = registeredServer(classKey, server) && server == file;
        if (!keep) (void)deleteTree(HKEY_CLASSES_ROOT, classKey);  // creating it below reports any failure
    }
    // When the entry is kept, none of its values are rewritten, the threading model included.
    if (!keep) {
        HKEY cls = nullptr, inproc = nullptr;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &cls,
                            nullptr) != ERROR_SUCCESS)
            return kRegistryFailed;
        LONG e = setText(cls, nullptr, kDriverName);
        // Each step runs only if the one before succeeded, and inproc stays null until its key is
        // open, so one cleanup path serves every outcome.
        if (e == ERROR_SUCCESS)
            e = RegCreateKeyExA(cls, "InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &inproc, nullptr);
        if (e == ERROR_SUCCESS) e = setText(inproc, nullptr, file);
        if (e == ERROR_SUCCESS) e = setText(inproc, "ThreadingModel", "Apartment");
        if (inproc) RegCloseKey(inproc);
        RegCloseKey(cls);
        if (e != ERROR_SUCCESS) return kRegistryFailed;
    }

    // Unlike the class key, the driver list entry is rebuilt on every registration, even when the
    // class was kept.
    const std::string entry = std::string(kDriverListKey) + "\\" + kDriverName;
    if (keyExists(HKEY_LOCAL_MACHINE, entry)) (void)deleteTree(HKEY_LOCAL_MACHINE, entry);  // made again below
    HKEY list = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &list, nullptr) !=
        ERROR_SUCCESS)
        return kRegistryFailed;
    LONG e = setText(list, "CLSID", classId);
    if (e == ERROR_SUCCESS) e = setText(list, "Description", kDriverName);
    RegCloseKey(list);
    return e == ERROR_SUCCESS ? 0 : kRegistryFailed;
}

// Removes the class key whatever server file it names. Only identify can make this fail: absent
// keys are skipped and deletion results are ignored.
int unregisterServer()
{
    std::string file, classId;
    if (const int e = identify(file, classId)) return e;
    const std::string classKey = "CLSID\\" + classId;
    if (keyExists(HKEY_CLASSES_ROOT, classKey)) (void)deleteTree(HKEY_CLASSES_ROOT, classKey);  // gone either way
    const std::string entry = std::string(kDriverListKey) + "\\" + kDriverName;
    if (keyExists(HKEY_LOCAL_MACHINE, entry)) (void)deleteTree(HKEY_LOCAL_MACHINE, entry);
    return 0;
}

}  // namespace
}  // namespace jmdasio

STDAPI DllRegisterServer()
{
    return jmdasio::registerServer() == 0 ? S_OK : E_FAIL;
}

// With nothing registered this still returns S_OK, so a repeated call succeeds while the module
// can be identified.
STDAPI DllUnregisterServer()
{
    return jmdasio::unregisterServer() == 0 ? S_OK : E_FAIL;
}
