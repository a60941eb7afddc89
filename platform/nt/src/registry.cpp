// The Zw registry over the machine's registry store. Kernel handles live in the System process.
#include "kernel.h"
#include "sim/syncobjects.h"

using namespace nt;

namespace {

// The store reports Win32 error codes while the Zw calls return NTSTATUS, so each store result
// passes through here. An unlisted code comes out as STATUS_INVALID_PARAMETER; a new store error
// needs its own case if callers must tell it apart.
NTSTATUS mapError(LONG e)
{
    switch (e) {
    case ERROR_SUCCESS:
        return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // STATUS_BUFFER_OVERFLOW is a warning status, so NT_SUCCESS is false for it and callers that
    // test only that macro take the failure path.
    case ERROR_MORE_DATA:
        return STATUS_BUFFER_OVERFLOW;
    case ERROR_NO_MORE_ITEMS:
        return STATUS_NO_MORE_ENTRIES;
    case ERROR_ACCESS_DENIED:
        return STATUS_ACCESS_DENIED;
    case ERROR_KEY_DELETED:
        return STATUS_KEY_DELETED;
    case ERROR_INVALID_HANDLE:
        return STATUS_INVALID_HANDLE;
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
        return STATUS_OBJECT_NAME_INVALID;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// Only reports through violation(). It gives the caller no status, so if violation() returns, the
// Zw call carries on as usual.
void checkPassive(const char* what)
{
    if (thread().irql != PASSIVE_LEVEL) violation(std::string(what) + " above PASSIVE_LEVEL");
}

// Zw handles are inserted, looked up and closed in this one table, so a handle stays usable
// whichever process the calling thread belongs to.
sim::HandleTable& kernelHandles()
{
    return current().machine().systemProcess().handles();
}

// Asking the table for kKeyType is what makes the static_cast below valid. The access argument is
// 0, so no particular right is demanded of the handle. A handle of another type is reported like
// an unknown one, and out is left untouched on failure.
NTSTATUS keyOf(HANDLE h, sim::RegistryStore::Key& out)
{
    sim::Ref<sim::Object> o;
    const auto v = static_cast<sim::HandleValue>(reinterpret_cast<std::uintptr_t>(h));
    if (kernelHandles().reference(v, &sim::kKeyType, 0, o) != ERROR_SUCCESS) return STATUS_INVALID_HANDLE;
    out = static_cast<sim::KeyObject&>(*o).key();
    return STATUS_SUCCESS;
}

// Shared by ZwOpenKey and ZwCreateKey. The handle is nulled before the first check, so a caller
// sees a null handle after any failure; key itself must not be null.
NTSTATUS openOrCreate(PHANDLE key, POBJECT_ATTRIBUTES attributes, bool create, PULONG disposition)
{
    *key = nullptr;
    if (!attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    sim::RegistryStore::Key base;
    if (attributes->RootDirectory) {
        if (NTSTATUS s = keyOf(attributes->RootDirectory, base); !NT_SUCCESS(s)) return s;
    }
    const std::u16string path = toString(attributes->ObjectName);
    // Without a root directory the name must be absolute: "Software" alone is refused here, while
    // "\Registry\Machine" goes on to the store. With a root, the name is passed along with base,
    // even when empty.
    if (!base && (path.empty() || path[0] != u'\\')) return STATUS_OBJECT_PATH_NOT_FOUND;
    sim::RegistryStore& store = current().machine().registry();
    sim::RegistryStore::Key k;
    bool created = false;
    const LONG e = create ? store.createKey(base, path, k, &created) : store.openKey(base, path, k);
    if (e != ERROR_SUCCESS) return mapError(e);
    // created stays false unless the store made the key, so a create that finds an existing key
    // reports REG_OPENED_EXISTING_KEY.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    // The handle gets KEY_ALL_ACCESS whatever mask the caller asked for, as both entry points
    // leave that parameter unnamed. A zero handle from insert means failure.
    const sim::HandleValue h = kernelHandles().insert(sim::makeRef<sim::KeyObject>(std::move(k)), KEY_ALL_ACCESS);
    if (!h) return STATUS_INSUFFICIENT_RESOURCES;
    *key = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h));
    return STATUS_SUCCESS;
}

}  // namespace

extern "C" {

NTSTATUS NTAPI ZwOpenKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes)
{
    checkPassive("ZwOpenKey");
    return openOrCreate(key, attributes, false, nullptr);
}

// The title index, class string and create options are accepted but play no part in the result.
NTSTATUS NTAPI ZwCreateKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes, ULONG, PUNICODE_STRING, ULONG, PULONG disposition)
{
    checkPassive("ZwCreateKey");
    return openOrCreate(key, attributes, true, disposition);
}

NTSTATUS NTAPI ZwQueryValueKey(HANDLE h, PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS cls, PVOID info, ULONG length,
                               PULONG resultLength)
{
    checkPassive("ZwQueryValueKey");
    if (resultLength) *resultLength = 0;
    if (cls != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
    sim::RegistryStore::Key key;
    if (NTSTATUS s = keyOf(h, key); !NT_SUCCESS(s)) return s;
    sim::RegistryStore& store = current().machine().registry();
    const std::u16string valueName = toString(name);
    DWORD type = 0, size = 0;
    // The first query passes no buffer and learns only the type and size, which lets the length
    // checks run before anything is written to info.
    if (LONG e = store.queryValue(key, valueName, &type, nullptr, 0, &size); e != ERROR_SUCCESS) return mapError(e);
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // Data starts at offset 12, so a 4-byte value needs 16 bytes. A length of 8 gives
    // STATUS_BUFFER_TOO_SMALL with nothing written, 12 to 15 fill the header and give
    // STATUS_BUFFER_OVERFLOW, and 16 succeeds. resultLength is 16 in all three cases, so the
    // caller can retry with the right size.
    const ULONG needed = header + size;
    if (resultLength) *resultLength = needed;
    if (!info || length < header) return STATUS_BUFFER_TOO_SMALL;
    auto* p = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(info);
    p->TitleIndex = 0;
    p->Type = type;
    p->DataLength = size;
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
    DWORD got = size;
    // The capacity passed is size rather than length: exactly the bytes the check above showed to
    // fit after the header.
    if (LONG e = store.queryValue(key, valueName, &type, p->Data, size, &got); e != ERROR_SUCCESS) return mapError(e);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwSetValueKey(HANDLE h, PUNICODE_STRING name, ULONG, ULONG type, PVOID data, ULONG size)
{
    checkPassive("ZwSetValueKey");
    sim::RegistryStore::Key key;
    if (NTSTATUS s = keyOf(h, key); !NT_SUCCESS(s)) return s;
    // A null pointer is accepted with size 0, which sets a value that has no data.
    if (!data && size) return STATUS_INVALID_PARAMETER;
    return mapError(current().machine().registry().setValue(key, toString(name), type, static_cast<const BYTE*>(data), size));
}

NTSTATUS NTAPI ZwDeleteValueKey(HANDLE h, PUNICODE_STRING name)
{
    checkPassive("ZwDeleteValueKey");
    sim::RegistryStore::Key key;
    if (NTSTATUS s = keyOf(h, key); !NT_SUCCESS(s)) return s;
    return mapError(current().machine().registry().deleteValue(key, toString(name)));
}

// Callers count index up from 0 until the store answers ERROR_NO_MORE_ITEMS, which mapError turns
// into STATUS_NO_MORE_ENTRIES.
NTSTATUS NTAPI ZwEnumerateKey(HANDLE h, ULONG index, KEY_INFORMATION_CLASS cls, PVOID info, ULONG length, PULONG resultLength)
{
    checkPassive("ZwEnumerateKey");
    if (resultLength) *resultLength = 0;
    if (cls != KeyBasicInformation) return STATUS_INVALID_PARAMETER;
    sim::RegistryStore::Key key;
    if (NTSTATUS s = keyOf(h, key); !NT_SUCCESS(s)) return s;
    std::u16string name;
    if (LONG e = current().machine().registry().enumKey(key, index, name); e != ERROR_SUCCESS) return mapError(e);
    constexpr ULONG header = offsetof(KEY_BASIC_INFORMATION, Name);
    // NameLength is in bytes and no terminator is written. Name starts at offset 16, so a subkey
    // called "Run" has 6 name bytes and needs 22. Lengths 16 to 21 receive the header with the
    // full NameLength but no characters.
    const ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    if (resultLength) *resultLength = header + nameBytes;
    if (!info || length < header) return STATUS_BUFFER_TOO_SMALL;
    auto* p = static_cast<PKEY_BASIC_INFORMATION>(info);
    p->LastWriteTime.QuadPart = 0;
    p->TitleIndex = 0;
    p->NameLength = nameBytes;
    if (length < header + nameBytes) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(p->Name, name.data(), nameBytes);
    return STATUS_SUCCESS;
}

// Closes a handle of whatever type in the system table, not just keys, and folds each failure into
// STATUS_INVALID_HANDLE.
NTSTATUS NTAPI ZwClose(HANDLE h)
{
    checkPassive("ZwClose");
    const auto v = static_cast<sim::HandleValue>(reinterpret_cast<std::uintptr_t>(h));
    return kernelHandles().close(v) == ERROR_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

}  // extern "C"
