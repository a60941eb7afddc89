/*
 * Finds preset files in a folder under the common documents, keeps them in an owned tree, and
 * packs and unpacks the fixed-layout KADE block. load() scans the disk into the tree, sorts it and
 * flattens it into the rows of the select list. Those rows and the current selection point into
 * the tree without owning it, so they have to be dropped before or together with the entries.
 * Choosing a preset passes its bytes to the storage, and syncFromStorage() goes the other way,
 * finding the entry that matches the storage's name and id.
 */
#include "jstrip/kade.h"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "jstrip/strip_plugin.h"

namespace JSTRIP_NAMESPACE {

namespace {

constexpr char kMagic[4] = {'K', 'A', 'D', 'E'};
// Counts the terminating zero, which leaves 259 units for the path itself.
constexpr int32 kPathLength = 260;

// C-locale case folding of one byte.
unsigned char lowerByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

int compareIgnoreCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const unsigned char x = lowerByte(*a), y = lowerByte(*b);
        // Also stops at a common end of text. A shorter name sorts first, because its zero is
        // below any other byte: "ab" comes before "ABC".
        if (x != y || x == 0) return x < y ? -1 : x > y ? 1 : 0;
    }
}

// Appends parts to a path of at most 259 units (longer paths are cut).
void formPath(char16_t (&out)[kPathLength], std::initializer_list<std::u16string_view> parts)
{
    std::u16string path;
    for (std::u16string_view p : parts) path += p;
    const std::size_t n = std::min<std::size_t>(path.size(), kPathLength - 1);
    path.copy(out, n);
    // basic_string::copy writes no terminator, so it is added here.
    out[n] = 0;
}

// Accepts the extension in either case and reports the last dot, so the caller can cut the name
// there: "a.b.SSD" gives true with dot 3.
bool endsWithSsd(std::u16string_view name, std::size_t& dot)
{
    dot = name.find_last_of(u'.');
    if (dot == std::u16string_view::npos) return false;
    const std::u16string_view ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    const char16_t want[] = u"ssd";
    for (std::size_t i = 0; i < 3; ++i) {
        char16_t c = ext[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != want[i]) return false;
    }
    return true;
}

// Wide text as bytes of a code page, at most 255 bytes (never half a character); empty when it
// does not convert.
std::string toCodePage(UINT codePage, std::u16string_view text)
{
    if (text.empty()) return {};
    // The first call only measures; the second has to fill exactly that many bytes, or the text
    // counts as not converted.
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr) != n) return {};
    if (out.size() > static_cast<std::size_t>(kKadeNameSize - 1)) {
        std::size_t cut = kKadeNameSize - 1;
        // In UTF-8 the cut goes before a continuation byte's lead.
        if (codePage == CP_UTF8)
            while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

}  // namespace

// ---- the block

bool KadeBlockView::hasMagic() const
{
    for (int32 i = 0; i < 4; ++i)
        if (byteAt(i) != static_cast<uint8>(kMagic[i])) return false;
    return true;
}

// The format is stored lowest byte first, unlike the point values, which are stored highest byte
// first.
uint32 KadeBlockView::format() const
{
    return byteAt(kKadeFormatOffset) | byteAt(kKadeFormatOffset + 1) << 8 | byteAt(kKadeFormatOffset + 2) << 16 |
           byteAt(kKadeFormatOffset + 3) << 24;
}

KadeId KadeBlockView::id() const
{
    KadeId id{};
    for (int32 i = 0; i < 4; ++i) id[static_cast<std::size_t>(i)] = static_cast<uint8>(byteAt(kKadeIdOffset + i));
    return id;
}

// An index out of range answers 0 rather than reading a neighbouring field. Bytes 0x12 and 0x34
// give 0x1234.
uint16 KadeBlockView::pointValue(int32 point, int32 value) const
{
    if (point < 0 || point >= kKadePoints || value < 0 || value >= kKadePointValues) return 0;
    const int32 at = kKadePointsOffset + kKadePointSize * point + 2 * value;
    return static_cast<uint16>(byteAt(at) << 8 | byteAt(at + 1));
}

// The mirror of KadeBlockView: offsets and byte orders here must match its readers. The block
// starts zeroed, so bytes that no field covers are written as 0.
std::array<uint8, kKadeFileSize> encodeKadeBlock(const KadeId& id, const KadePoints& points)
{
    std::array<uint8, kKadeFileSize> block{};
    std::memcpy(block.data(), kMagic, sizeof kMagic);
    for (int32 i = 0; i < 4; ++i) block[static_cast<std::size_t>(kKadeFormatOffset + i)] = static_cast<uint8>(kKadeFormat >> (8 * i));
    std::copy(id.begin(), id.end(), block.begin() + kKadeIdOffset);
    for (int32 p = 0; p < kKadePoints; ++p)
        for (int32 v = 0; v < kKadePointValues; ++v) {
            const auto at = static_cast<std::size_t>(kKadePointsOffset + kKadePointSize * p + 2 * v);
            const uint16 value = points[static_cast<std::size_t>(p)][static_cast<std::size_t>(v)];
            block[at] = static_cast<uint8>(value >> 8);
            block[at + 1] = static_cast<uint8>(value);
        }
    return block;
}

// ---- KADE_Data

KADE_Data::KADE_Data() = default;
KADE_Data::~KADE_Data() = default;

// Folders come before files, and within each kind the names are compared without regard to ASCII
// case.
bool KADE_Data::lessThan(const KADE_Data& other) const
{
    if (isFolder() != other.isFolder()) return isFolder();
    return compareIgnoreCase(name_, other.name_) < 0;
}

// No kind is stored: an entry without bytes counts as a folder, which includes one allocated with
// size 0.
bool KADE_Data::isFolder() const
{
    return !data_ || size_ == 0;
}

bool KADE_Data::isExpanded() const
{
    return expanded_ != 0;
}

void KADE_Data::setExpanded(bool expanded)
{
    expanded_ = expanded ? 1 : 0;
}

const char* KADE_Data::getName() const
{
    return name_;
}

// Leaves the target untouched for a folder or a block too short to hold an id, so callers should
// clear it first, as find() does.
void KADE_Data::getTag(uint8* out) const
{
    if (!out || isFolder() || size_ < kKadeIdOffset + 4) return;
    std::memcpy(out, data_.get() + kKadeIdOffset, 4);
}

const uint8* KADE_Data::getData() const
{
    return data_.get();
}

int32 KADE_Data::getSize() const
{
    return size_;
}

// Hands out borrowed pointers, valid as long as the tree keeps the entries. Sorting the copy
// leaves the owned order alone.
void KADE_Data::copyChildren(KADE_DataRefs& target) const
{
    target.clear();
    for (const auto& c : children_) target.push_back(c.get());
}

KADE_DataList& KADE_Data::getChildren()
{
    return children_;
}

KADE_DataList& KADE_Data::setName(const char* name)
{
    // Clearing the whole array and copying at most one byte less than the name size keeps the name
    // terminated, even when a long one is cut.
    std::memset(name_, 0, sizeof name_);
    if (name) std::strncpy(name_, name, kKadeNameSize - 1);
    return children_;
}

uint8* KADE_Data::allocate(const char* name, int32 size)
{
    (void)setName(name);  // a file has no children to hand back
    size_ = size > 0 ? size : 0;
    // The trailing parentheses zero the buffer, which is what makes a short read end in zeros. The
    // entry keeps ownership of the pointer returned.
    data_.reset(size_ > 0 ? new uint8[static_cast<std::size_t>(size_)]() : nullptr);
    return data_.get();
}

void sortEntries(KADE_DataRefs& list)
{
    std::sort(list.begin(), list.end(), [](const KADE_Data* a, const KADE_Data* b) { return a->lessThan(*b); });
}

void sortEntries(KADE_DataList& list)
{
    // Sorting moves the unique pointers, not the entries, so raw pointers to entries stay valid.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->lessThan(*b); });
}

// ---- KADE_Manager

KADE_Manager::KADE_Manager(JDAX_VoxcellStorage* storage) : storage_(storage) {}

KADE_Manager::~KADE_Manager()
{
    // The rows were built from pointers into the tree, so they go first.
    clearSelects();
    clearAll();
    selected_ = nullptr;
}

void KADE_Manager::load()
{
    // The scan appends to entries_ and nothing here empties it, so loading again without
    // clearAll() would list the presets twice.
    KADE_Collection::scan(entries_);
    sortEntries(entries_);
    rebuild();
}

const std::vector<std::unique_ptr<KADE_Select>>& KADE_Manager::getSelectList() const
{
    return selects_;
}

KADE_Data* KADE_Manager::getSelected() const
{
    return selected_;
}

void KADE_Manager::setSelected(KADE_Data* entry)
{
    selected_ = entry;
}

// Searches depth first for a file that matches in both name and id. The caller must pass four
// readable id bytes, while a null name is treated as empty.
KADE_Data* KADE_Manager::find(const char* name, int32 length, const uint8* id, const KADE_DataList& list) const
{
    for (const auto& entry : list) {
        if (entry->isFolder()) {
            if (KADE_Data* found = find(name, length, id, entry->getChildren())) return found;
            continue;
        }
        if (!entry->getData()) continue;
        const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
        // Only the first length bytes are compared. With "Pop" and length 3 an entry named "Pop
        // Vocal" passes as well, and the id then decides.
        if (std::strncmp(entry->getName(), name ? name : "", n) != 0) continue;
        uint8 tag[4] = {};
        entry->getTag(tag);
        if (std::strncmp(reinterpret_cast<const char*>(tag), reinterpret_cast<const char*>(id), 4) == 0) return entry.get();
    }
    return nullptr;
}

void KADE_Manager::syncFromStorage()
{
    if (!storage_) return;
    char name[kKadeNameSize + 1] = {};
    uint8 id[4] = {};
    storage_->getKadeName(name);
    storage_->getKadeTag(id);
    // Cleared before the search, so a preset that is not in the tree leaves no selection instead
    // of the previous one.
    selected_ = nullptr;
    if (KADE_Data* found = find(name, static_cast<int32>(std::strlen(name)), id, entries_)) selected_ = found;
}

// Adds a row per entry, with an open folder's children directly below it and one level deeper. An
// open folder with two files followed by one top-level file gives depths 0, 1, 1, 0, and the top
// call returns 2.
int32 KADE_Manager::buildSelectList(int32 depth, const KADE_DataRefs& list)
{
    for (KADE_Data* entry : list) {
        selects_.push_back(std::make_unique<KADE_Select>(entry, depth));
        if (entry->isFolder() && entry->isExpanded()) {
            KADE_DataRefs children;
            entry->copyChildren(children);
            // Children are sorted here, on the borrowed list, because load() sorts the top level
            // alone.
            sortEntries(children);
            (void)buildSelectList(depth + 1, children);  // the count of the children's list is not needed here
        }
    }
    return static_cast<int32>(list.size());
}

// Rows reflect the expanded flags at the time of this call, so a folder opened or closed later
// needs another rebuild.
void KADE_Manager::rebuild()
{
    clearSelects();
    KADE_DataRefs top;
    for (const auto& e : entries_) top.push_back(e.get());
    (void)buildSelectList(0, top);  // the answer is the top level's size, known already
}

// Returns the first exact match, depth first. Case counts here, unlike in the sort order, and
// folder names are not matched.
KADE_Data* KADE_Manager::findByNameIn(const char* name, const KADE_DataList& list)
{
    for (const auto& entry : list) {
        if (entry->isFolder()) {
            if (KADE_Data* found = findByNameIn(name, entry->getChildren())) return found;
        } else if (std::strcmp(entry->getName(), name) == 0) {
            return entry.get();
        }
    }
    return nullptr;
}

KADE_Data* KADE_Manager::findByName(const char* name) const
{
    return name ? findByNameIn(name, entries_) : nullptr;
}

int32 KADE_Manager::applyToStorage(const char* name, const uint8* data, int32 size)
{
    return storage_ ? storage_->applyKadeBlock(name, data, size) : kKadeNoMemory;
}

// Destroys the entries but not the rows, so clearSelects() belongs before it, as in the
// destructor.
void KADE_Manager::clearAll()
{
    if (selected_) selected_ = nullptr;  // the selection would point into the destroyed tree
    entries_.clear();
}

void KADE_Manager::clearSelects()
{
    selects_.clear();
}

// ---- the scan

void KADE_Collection::scan(KADE_DataList& list)
{
    KADE_WinCollectionImp imp;
    imp.scan(list);
}

KADE_WinCollectionImp::~KADE_WinCollectionImp() = default;

// Forms the preset folder's path in folder_ and answers whether that folder exists. When it does
// not, scan() leaves the list as it was.
bool KADE_WinCollectionImp::locateFolder()
{
    WCHAR documents[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, SHGFP_TYPE_CURRENT, documents))) return false;
    formPath(folder_, {std::u16string_view(reinterpret_cast<const char16_t*>(documents)), u"\\", u"Jemora", u"\\", u"KADE"});
    // Present when it is a folder; a missing one holds no presets.
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(folder_));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void KADE_WinCollectionImp::scan(KADE_DataList& list)
{
    if (!locateFolder()) return;
    char16_t pattern[kPathLength];
    formPath(pattern, {folder_, u"\\", u"*"});
    walk(0, pattern, list);
}

void KADE_WinCollectionImp::walk(int32 depth, const char16_t* pattern, KADE_DataList& list)
{
    std::u16string_view p(pattern);
    if (p.empty()) return;
    // The pattern has to end in "*". Dropping that one character leaves the folder with its
    // backslash, ready for a name to be appended.
    const std::u16string_view prefix = p.substr(0, p.size() - 1);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(reinterpret_cast<LPCWSTR>(pattern), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::u16string_view name(reinterpret_cast<const char16_t*>(found.cFileName));
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Subfolders are followed from the top level only, so the tree is at most two levels
            // deep. In a do-while, continue still evaluates the condition, so the search moves on
            // to the next file.
            if (name == u"." || name == u".." || depth != 0) continue;
            auto folder = std::make_unique<KADE_Data>();
            // The entry lives on the heap, so this pointer and the children reference below stay
            // valid while the list grows.
            KADE_Data* entry = folder.get();
            list.push_back(std::move(folder));
            // Folder names are kept in the system's ANSI code page, whereas the file names below
            // are kept in UTF-8.
            KADE_DataList& children = entry->setName(toCodePage(CP_ACP, name).c_str());
            char16_t inner[kPathLength];
            formPath(inner, {prefix, name, u"\\", u"*"});
            walk(depth + 1, inner, children);
            continue;
        }
        std::size_t dot = 0;
        if (!endsWithSsd(name, dot)) continue;
        char16_t path[kPathLength];
        formPath(path, {prefix, name});
        FILE* file = _wfopen(reinterpret_cast<const WCHAR*>(path), reinterpret_cast<const WCHAR*>(u"rb"));
        if (!file) continue;
        const std::string utf8 = toCodePage(CP_UTF8, name.substr(0, dot));
        // A preset's size is an int32: a larger file is no preset and is skipped.
        if (!utf8.empty() && found.nFileSizeHigh == 0 && found.nFileSizeLow <= 0x7FFFFFFFu) {
            auto entry = std::make_unique<KADE_Data>();
            const auto size = static_cast<int32>(found.nFileSizeLow);
            if (uint8* data = entry->allocate(utf8.c_str(), size))
                (void)std::fread(data, 1, static_cast<std::size_t>(size), file);  // a short read leaves zeros; the block fails when applied
            list.push_back(std::move(entry));
        }
        std::fclose(file);
    } while (FindNextFileW(search, &found));
    (void)FindClose(search);  // the search ends here either way
}

}  // namespace JSTRIP_NAMESPACE
