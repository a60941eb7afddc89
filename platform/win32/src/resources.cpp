// Module resources from the tables modules register (jmwin32/resources.h), and global memory blocks.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common.h"
#include "jmwin32/resources.h"
#include "sim/text.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Serves module resources from registered tables and keeps the process's global memory blocks.
// Modules register tables under their base address; FindResource searches these and returns a
// pointer to the matching entry as the HRSRC, which LoadResource and SizeofResource check against
// the tables again before use. Global memory is separate: GlobalAlloc puts a Block in gBlocks
// under its handle and the other Global functions look it up there. Each half has its own mutex,
// and helpers such as entryOf and blockOf rely on the caller holding it.
struct Table {
    const void* anchor = nullptr;
    const jmwin32::ResourceEntry* entries = nullptr;
    std::size_t count = 0;
};

// Guards gTables. It is not recursive, so findResource, which takes it, must not be called while
// it is held.
std::mutex gResourcesMutex;
std::map<ULONG_PTR, std::vector<Table>> gTables;  // by module base: the build's table, and any a test adds

// The name a resource argument stands for: the text, or "#id" for an integer id.
template <class Char>
std::u16string resourceName(const Char* name)
{
    const auto v = reinterpret_cast<ULONG_PTR>(name);
    // An integer id arrives as a pointer whose value fits in 16 bits, so it must not be read as
    // text: 101 becomes "#101". The text "#101" gives the same name, so both forms find the same
    // entry.
    if ((v >> 16) == 0) return u"#" + utf8ToUtf16(std::to_string(v));
    if constexpr (sizeof(Char) == 1) return widen(name);
    else return std::u16string(name);
}

// Null stands for the executable. The result has to equal the base registerResources stored the
// table under.
ULONG_PTR moduleOrExecutable(HMODULE h)
{
    return reinterpret_cast<ULONG_PTR>(h ? h : GetModuleHandleW(nullptr));
}

// language: the one wanted, or -1 for any.
HRSRC findResource(HMODULE module, const std::u16string& name, const std::u16string& type, int language = -1)
{
    std::lock_guard<std::mutex> g(gResourcesMutex);
    auto it = gTables.find(moduleOrExecutable(module));
    if (it == gTables.end() || it->second.empty()) return fail<HRSRC>(ERROR_RESOURCE_DATA_NOT_FOUND, nullptr);
    bool typeFound = false;
    // Tables are searched in the order they were registered and the first match wins, so an entry
    // in an earlier table hides the same one in a later table.
    for (const Table& t : it->second)
        for (std::size_t i = 0; i < t.count; ++i) {
            const jmwin32::ResourceEntry& e = t.entries[i];
            if (!equalsIgnoreCase(e.type, type)) continue;
            // Noted before the language and name tests, so that the error can tell a missing type
            // from a missing name. A wrong language also ends as ERROR_RESOURCE_NAME_NOT_FOUND
            // here; FindResourceExW refines that.
            typeFound = true;
            if (language >= 0 && e.language != language) continue;
            if (equalsIgnoreCase(e.name, name)) return reinterpret_cast<HRSRC>(const_cast<jmwin32::ResourceEntry*>(&e));
        }
    return fail<HRSRC>(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr);
}

// The entry an HRSRC stands for, when it is one of a registered table's (under gResourcesMutex).
const jmwin32::ResourceEntry* entryOf(HRSRC h)
{
    // The pointer is only compared with the table ranges until it proves to lie in one. Once a
    // table is unregistered its old HRSRCs are no longer found, and their users get
    // ERROR_INVALID_HANDLE.
    const auto* e = reinterpret_cast<const jmwin32::ResourceEntry*>(h);
    for (const auto& [base, tables] : gTables)
        for (const Table& t : tables)
            if (t.count && e >= t.entries && e < t.entries + t.count) return e;
    return nullptr;
}

// Global memory. A fixed block's handle is its pointer; a movable block's is the address of its record.
struct Block {
    // Held apart from the record, so a movable block can get new bytes while its handle, the
    // record's address, stays the same.
    std::unique_ptr<unsigned char[]> bytes;
    SIZE_T size = 0;
    bool moveable = false;
    // Counted for movable blocks only; while it is above 0, GlobalReAlloc refuses to replace the
    // bytes a caller may be pointing at.
    UINT locks = 0;
};

std::mutex gGlobalMutex;
std::map<HGLOBAL, std::unique_ptr<Block>> gBlocks;

std::unique_ptr<unsigned char[]> allocateBytes(SIZE_T size, bool zero)
{
    // At least one byte is allocated, so an empty fixed block still has a non-null address of its
    // own to serve as handle. nothrow turns a lack of memory into null, which callers report as
    // ERROR_NOT_ENOUGH_MEMORY.
    auto p = std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size ? size : 1]);
    if (p && zero) std::memset(p.get(), 0, size ? size : 1);
    return p;
}

// Call with gGlobalMutex held and use the pointer only while it is held, as GlobalFree may destroy
// the block afterwards.
Block* blockOf(HGLOBAL h)
{
    auto it = gBlocks.find(h);
    return it == gBlocks.end() ? nullptr : it->second.get();
}

}  // namespace

namespace jmwin32 {

// The entries are not copied: the array must stay in place until unregisterResources is called for
// the same anchor.
void registerResources(const void* anchor, const ResourceEntry* entries, std::size_t count)
{
    std::lock_guard<std::mutex> g(gResourcesMutex);
    std::vector<Table>& tables = gTables[moduleBaseOf(anchor)];
    for (Table& t : tables)
        if (t.anchor == anchor) {
            // Registering an anchor again replaces its table in place, which avoids duplicates and
            // keeps its position in the search order.
            t = Table{anchor, entries, count};
            return;
        }
    tables.push_back(Table{anchor, entries, count});
}

void unregisterResources(const void* anchor)
{
    std::lock_guard<std::mutex> g(gResourcesMutex);
    auto it = gTables.find(moduleBaseOf(anchor));
    if (it == gTables.end()) return;
    std::erase_if(it->second, [&](const Table& t) { return t.anchor == anchor; });
    // An empty list is dropped, so the map holds only modules that still have tables.
    if (it->second.empty()) gTables.erase(it);
}

}  // namespace jmwin32

extern "C" {

HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    if (!name || !type) return fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
    return findResource(module, resourceName(name), resourceName(type));
}

// Takes type before name, the reverse of FindResourceW, and wants an exact language. A WORD is
// never negative, so it cannot be mistaken for the -1 that means any.
HRSRC WINAPI FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    if (!name || !type) return fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
    HRSRC found = findResource(module, resourceName(name), resourceName(type), language);
    // Searches again without the language: if the name exists in another one, the error becomes
    // ERROR_RESOURCE_LANG_NOT_FOUND; otherwise the second search has set the name error again.
    if (!found && GetLastError() == ERROR_RESOURCE_NAME_NOT_FOUND && findResource(module, resourceName(name), resourceName(type)))
        return fail<HRSRC>(ERROR_RESOURCE_LANG_NOT_FOUND, nullptr);
    return found;
}

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    if (!name || !type) return fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
    return findResource(module, resourceName(name), resourceName(type));
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC info)
{
    std::lock_guard<std::mutex> g(gResourcesMutex);
    const jmwin32::ResourceEntry* e = entryOf(info);
    if (!e) return fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
    // The handle is the data pointer itself, which is why LockResource can return it unchanged. It
    // is not a block of gBlocks, so the Global functions do not know it.
    return const_cast<unsigned char*>(e->data);
}

LPVOID WINAPI LockResource(HGLOBAL data)
{
    return data;
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC info)
{
    std::lock_guard<std::mutex> g(gResourcesMutex);
    const jmwin32::ResourceEntry* e = entryOf(info);
    if (!e) return fail<DWORD>(ERROR_INVALID_HANDLE, 0);
    return static_cast<DWORD>(e->size);
}

BOOL WINAPI FreeResource(HGLOBAL)
{
    // For FreeResource, FALSE is the value that means success.
    return FALSE;  // resources stay with their module
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T size)
{
    if (flags & ~static_cast<UINT>(GMEM_MOVEABLE | GMEM_ZEROINIT)) return fail<HGLOBAL>(ERROR_INVALID_PARAMETER, nullptr);
    auto block = std::make_unique<Block>();
    block->bytes = allocateBytes(size, (flags & GMEM_ZEROINIT) != 0);
    if (!block->bytes) return fail<HGLOBAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    block->size = size;
    block->moveable = (flags & GMEM_MOVEABLE) != 0;
    // Taken before the block moves into the map. Moving the unique_ptr leaves the Block and its
    // bytes at their addresses, so the handle stays right.
    HGLOBAL h = block->moveable ? static_cast<HGLOBAL>(block.get()) : static_cast<HGLOBAL>(block->bytes.get());
    std::lock_guard<std::mutex> g(gGlobalMutex);
    gBlocks[h] = std::move(block);
    return h;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL h, SIZE_T size, UINT flags)
{
    std::lock_guard<std::mutex> g(gGlobalMutex);
    Block* b = blockOf(h);
    if (!b) return fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
    // A locked movable block, and a fixed one without GMEM_MOVEABLE, cannot move.
    if ((b->moveable && b->locks) || (!b->moveable && !(flags & GMEM_MOVEABLE) && size > b->size))
        return fail<HGLOBAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    // New bytes are allocated before the old ones are given up, so a failure leaves the block as
    // it was. With GMEM_ZEROINIT the part beyond the copied data is zero.
    auto bytes = allocateBytes(size, (flags & GMEM_ZEROINIT) != 0);
    if (!bytes) return fail<HGLOBAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    // Copies the smaller of the two sizes: growing from 4 to 10 keeps 4 bytes, shrinking from 10
    // to 4 keeps the first 4.
    std::memcpy(bytes.get(), b->bytes.get(), std::min(size, b->size));
    b->bytes = std::move(bytes);
    b->size = size;
    if (b->moveable) return h;
    // A fixed block's handle is its data pointer, so new bytes mean a new key. Extracting the node
    // changes the key without destroying the Block; the caller must go on with the returned
    // handle.
    auto node = gBlocks.extract(h);
    HGLOBAL moved = node.mapped()->bytes.get();
    node.key() = moved;
    gBlocks.insert(std::move(node));
    return moved;
}

LPVOID WINAPI GlobalLock(HGLOBAL h)
{
    std::lock_guard<std::mutex> g(gGlobalMutex);
    Block* b = blockOf(h);
    if (!b) return fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
    // Each lock of a movable block needs its own GlobalUnlock before the block can be resized.
    if (b->moveable) ++b->locks;
    return b->bytes.get();
}

BOOL WINAPI GlobalUnlock(HGLOBAL h)
{
    std::lock_guard<std::mutex> g(gGlobalMutex);
    Block* b = blockOf(h);
    if (!b) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!b->moveable || b->locks == 0) return fail<BOOL>(ERROR_NOT_LOCKED, FALSE);
    // The unlock that brings the count to 0 returns FALSE as well; NO_ERROR as the last error
    // tells it from a failure. After two locks, the first unlock returns TRUE and the second
    // FALSE.
    if (--b->locks == 0) return fail<BOOL>(NO_ERROR, FALSE);
    return TRUE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL h)
{
    std::lock_guard<std::mutex> g(gGlobalMutex);
    Block* b = blockOf(h);
    // Gives the size asked for, so a block of size 0 reports 0 although a byte was allocated. Only
    // the last error tells this from an invalid handle.
    return b ? b->size : fail<SIZE_T>(ERROR_INVALID_HANDLE, 0);
}

HGLOBAL WINAPI GlobalHandle(LPCVOID p)
{
    std::lock_guard<std::mutex> g(gGlobalMutex);
    // Walks all blocks, since the map is ordered by handle and not by data address. Only the start
    // of a block matches, not a pointer into it.
    for (const auto& [h, b] : gBlocks)
        if (b->bytes.get() == p) return h;
    return fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
}

HGLOBAL WINAPI GlobalFree(HGLOBAL h)
{
    std::lock_guard<std::mutex> g(gGlobalMutex);
    // Failure returns the handle and success null. Erasing the entry destroys the Block and its
    // bytes together.
    if (!gBlocks.erase(h)) return fail<HGLOBAL>(ERROR_INVALID_HANDLE, h);
    return nullptr;
}

}  // extern "C"
