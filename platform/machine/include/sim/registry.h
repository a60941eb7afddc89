// The machine's registry store: one tree of keys and values shared by the Win32 registry API
// (HKEY_LOCAL_MACHINE ...) and the kernel's Zw registry (\Registry\Machine\...).
//
// Paths are NT style: "\Registry\Machine" is HKEY_LOCAL_MACHINE, "\Registry\User\<sid>" is
// HKEY_CURRENT_USER, "\Registry\User" is HKEY_USERS, and HKEY_CLASSES_ROOT is
// "\Registry\Machine\SOFTWARE\Classes". Key and value names compare case-insensitively and keep the case
// they were created with. The 32- and 64-bit views are one store; an explicit "Wow6432Node" key under
// SOFTWARE or SOFTWARE\Classes names the same keys as its parent.
//
// Results are Win32 error codes (the kernel layer maps them to NTSTATUS).
#pragma once

#include <jmbase/layout.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "jmbase/base.h"

namespace sim {

inline constexpr DWORD kRegNone = 0;
inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegExpandSz = 2;
inline constexpr DWORD kRegBinary = 3;
inline constexpr DWORD kRegDword = 4;
inline constexpr DWORD kRegMultiSz = 7;
inline constexpr DWORD kRegQword = 11;

// The one user of the machine: HKEY_CURRENT_USER is \Registry\User\ followed by this.
inline constexpr std::u16string_view kCurrentUserSid = u"S-1-5-21-1000";
inline constexpr std::u16string_view kMachinePath = u"\\Registry\\Machine";
inline constexpr std::u16string_view kUsersPath = u"\\Registry\\User";
inline constexpr std::u16string_view kCurrentUserPath = u"\\Registry\\User\\S-1-5-21-1000";
inline constexpr std::u16string_view kClassesPath = u"\\Registry\\Machine\\SOFTWARE\\Classes";

class JM_API RegistryStore {
public:
    struct Node;
    // An open key. It stays usable after the key is deleted: operations then fail with ERROR_KEY_DELETED.
    using Key = std::shared_ptr<Node>;

    struct KeyInfo {
        DWORD subKeys = 0;
        DWORD maxSubKeyLength = 0;  // characters
        DWORD values = 0;
        DWORD maxValueNameLength = 0;  // characters
        DWORD maxValueLength = 0;      // bytes
    };

    enum class LoadOutcome { Loaded, Missing, Damaged, Unreadable };
    struct LoadResult {
        LoadOutcome outcome = LoadOutcome::Missing;
        std::string message;  // for Damaged/Unreadable: what was wrong and where the file was kept
        std::string keptAs;   // Damaged: the name the damaged file was renamed to
    };

    RegistryStore();
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // Opens path below base; with a null base, path is absolute ("\Registry\Machine\SOFTWARE").
    // ERROR_FILE_NOT_FOUND when a key on the path is missing.
    LONG openKey(const Key& base, std::u16string_view path, Key& out) const;
    // Opens or creates every key on the path. created (optional) tells whether the last key was new.
    LONG createKey(const Key& base, std::u16string_view path, Key& out, bool* created = nullptr);
    Key open(std::u16string_view absolutePath) const;  // null when missing

    // Value data with Win32 size rules: data null asks only for the size; a capacity below the size
    // gives ERROR_MORE_DATA with *size set to what is needed. An empty name is the default value.
    LONG queryValue(const Key& key, std::u16string_view name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) const;
    LONG setValue(const Key& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
    LONG deleteValue(const Key& key, std::u16string_view name);
    // Subkeys in case-insensitive name order, values in creation order; ERROR_NO_MORE_ITEMS past the end.
    LONG enumKey(const Key& key, DWORD index, std::u16string& name) const;
    LONG enumValue(const Key& key, DWORD index, std::u16string& name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) const;
    LONG queryInfo(const Key& key, KeyInfo& info) const;
    // Deletes the key at path below base; ERROR_ACCESS_DENIED while it has subkeys.
    LONG deleteKey(const Key& base, std::u16string_view path);
    // Deletes the key at path with all its subkeys; an empty path deletes base's subkeys and values.
    LONG deleteTree(const Key& base, std::u16string_view path);
    // Full path of an open key ("\Registry\Machine\SOFTWARE\X").
    std::u16string pathOf(const Key& key) const;

    // Convenience for code that knows what it wants.
    LONG setString(std::u16string_view absolutePath, std::u16string_view name, std::u16string_view value);
    LONG setDword(std::u16string_view absolutePath, std::u16string_view name, DWORD value);
    bool getString(std::u16string_view absolutePath, std::u16string_view name, std::u16string& value) const;
    bool getDword(std::u16string_view absolutePath, std::u16string_view name, DWORD& value) const;

    // Persistence. attachFile loads the file (missing: empty store; damaged: the file is renamed
    // aside, the store starts empty and the result says so) and makes it the target of flush().
    LoadResult attachFile(const std::string& path);
    // Saves to the attached file when anything changed since the last save (temp file + rename).
    bool flush(std::string* error = nullptr);
    bool saveTo(const std::string& path, std::string* error = nullptr) const;
    bool dirty() const noexcept;

    // The file image of the store, and its inverse (false and an error text for a damaged image,
    // leaving the store unchanged).
    std::vector<BYTE> serialize() const;
    bool deserialize(const BYTE* data, std::size_t size, std::string* error);

    // Removes every key and value (the standard roots remain).
    void clear();

private:
    LONG resolve(const Key& base, std::u16string_view path, bool create, Key& out, bool* created) const;
    void ensureRoots();

    mutable std::shared_mutex mutex_;
    Key root_;
    Key software_;  // \Registry\Machine\SOFTWARE and its Classes, for the Wow6432Node alias
    Key classes_;
    std::string file_;
    std::atomic<std::uint64_t> changes_{0};
    std::atomic<std::uint64_t> saved_{0};
};

// The fixed header of the registry file (little-endian), followed by payloadSize bytes of key records:
//   key   = u16 name length (characters), name (UTF-16LE), u32 value count, values, u32 subkey count, keys
//   value = u16 name length, name, u32 type, u32 data size, data
// The payload starts with the root key (empty name). payloadCrc32 is the IEEE CRC-32 of the payload,
// headerCrc32 that of the header's first 28 bytes.
#pragma pack(push, 1)
struct RegistryFileHeader {
    char magic[8];  // "JMREGSTO"
    std::uint32_t version;
    std::uint32_t headerSize;
    std::uint64_t payloadSize;
    std::uint32_t payloadCrc32;
    std::uint32_t headerCrc32;
};
#pragma pack(pop)
JM_RECORD(RegistryFileHeader, 32);
JM_FIELD(RegistryFileHeader, version, 8);
JM_FIELD(RegistryFileHeader, headerSize, 12);
JM_FIELD(RegistryFileHeader, payloadSize, 16);
JM_FIELD(RegistryFileHeader, payloadCrc32, 24);
JM_FIELD(RegistryFileHeader, headerCrc32, 28);

inline constexpr char kRegistryFileMagic[8] = {'J', 'M', 'R', 'E', 'G', 'S', 'T', 'O'};
inline constexpr std::uint32_t kRegistryFileVersion = 1;

JM_API std::uint32_t crc32(const BYTE* data, std::size_t size, std::uint32_t seed = 0) noexcept;

}  // namespace sim
