// KADE morph presets: the 512-byte preset block (kade file, "ssd"), the tree of preset files and
// folders scanned from the shared folder "<common documents>\Jemora\KADE" (the files in it and in
// its direct sub-folders), the flattened selection list the preset browser shows, the search for
// the entry that matches the unit's morph data, and the hand-over of a block to the unit through
// the channel-strip storage.
//
// The block (all other bytes zero):
//   0    4   "KADE" (no terminator)
//   8    4   format number 1, unsigned 32-bit little-endian
//   16   4   the morph data id (the unit's MorphSystemId, address 226, elements 0..3)
//   32   360 nine morph points of 40 bytes, point 0 first: 17 unsigned 16-bit big-endian values
//            (addresses 207..223 in order), then 6 zero bytes
// The preset's name is the file name without its extension.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "jstrip/table_format.h"

namespace JSTRIP_NAMESPACE {

class JDAX_VoxcellStorage;

// ---- the block
inline constexpr int32 kKadeFileSize = 512;
inline constexpr int32 kKadeFormatOffset = 8;
inline constexpr int32 kKadeIdOffset = 16;
inline constexpr int32 kKadePointsOffset = 32;
inline constexpr int32 kKadePointSize = 40;
inline constexpr int32 kKadePointValues = 17;
inline constexpr int32 kKadePoints = 9;
inline constexpr uint32 kKadeFormat = 1;

using KadeId = std::array<uint8, 4>;
using KadePoints = std::array<std::array<uint16, kKadePointValues>, kKadePoints>;

// Read access to a block's fields; the accessors read nothing beyond size bytes (0 there).
class KadeBlockView {
public:
    KadeBlockView(const uint8* data, int32 size) : data_(data), size_(data ? size : 0) {}
    bool hasMagic() const;
    uint32 format() const;
    KadeId id() const;
    uint16 pointValue(int32 point, int32 value) const;
    bool isComplete() const { return size_ == kKadeFileSize; }

private:
    uint32 byteAt(int32 offset) const { return offset >= 0 && offset < size_ ? data_[offset] : 0u; }
    const uint8* data_;
    int32 size_;
};

// A block of the given id and points (the magic, format 1, zeros elsewhere).
std::array<uint8, kKadeFileSize> encodeKadeBlock(const KadeId& id, const KadePoints& points);

// ---- the tree
inline constexpr int32 kKadeNameSize = 256;

class KADE_Data;
// A folder's children and the manager's top-level entries (owned, in scan order).
using KADE_DataList = std::vector<std::unique_ptr<KADE_Data>>;
// A list of entries owned elsewhere (the sorted copies the selection list is built from).
using KADE_DataRefs = std::vector<KADE_Data*>;

class KADE_Data {
public:
    KADE_Data();
    virtual ~KADE_Data();

    // A folder before a file; entries of one kind by name without regard to case (byte-wise,
    // C locale).
    virtual bool lessThan(const KADE_Data& other) const;
    // No data or a size of 0.
    virtual bool isFolder() const;
    virtual bool isExpanded() const;
    virtual void setExpanded(bool expanded);
    virtual const char* getName() const;
    // The four id bytes at offset 16 of the data; nothing is written for a folder or data too
    // short to hold them.
    virtual void getTag(uint8* out) const;
    virtual const uint8* getData() const;
    virtual int32 getSize() const;
    // Replaces target's contents with the children.
    virtual void copyChildren(KADE_DataRefs& target) const;
    virtual KADE_DataList& getChildren();
    const KADE_DataList& getChildren() const { return children_; }
    // Stores at most 255 bytes of name; answers the children list.
    virtual KADE_DataList& setName(const char* name);
    // Sets name and size and allocates the data buffer (none for a size of 0 or below).
    virtual uint8* allocate(const char* name, int32 size);

private:
    char name_[kKadeNameSize] = {};
    std::unique_ptr<uint8[]> data_;
    int32 size_ = 0;
    KADE_DataList children_;
    uint8 expanded_ = 0;
};

// The unstable sort of the selection list and the top level.
void sortEntries(KADE_DataRefs& list);
void sortEntries(KADE_DataList& list);

class KADE_Select {
public:
    KADE_Select(KADE_Data* data, int32 depth) : data_(data), depth_(depth) {}
    KADE_Data* getData() const { return data_; }
    int32 getDepth() const { return depth_; }

private:
    KADE_Data* data_;
    int32 depth_;
};

class KADE_Manager {
public:
    explicit KADE_Manager(JDAX_VoxcellStorage* storage);
    virtual ~KADE_Manager();

    // Scans the folder into the entry list, sorts it and rebuilds the selection list.
    virtual void load();
    virtual const std::vector<std::unique_ptr<KADE_Select>>& getSelectList() const;
    virtual KADE_Data* getSelected() const;
    virtual void setSelected(KADE_Data* entry);
    // Depth-first, folders by their stored children: the first file whose name's first length
    // bytes equal name's and whose id equals id as a string of at most 4 characters.
    virtual KADE_Data* find(const char* name, int32 length, const uint8* id, const KADE_DataList& list) const;
    // Selects the entry matching the unit's morph name and id (none when nothing matches).
    virtual void syncFromStorage();
    // Appends a line per entry and, after an expanded folder, the lines of its sorted children at
    // depth + 1; answers the number of entries of list.
    virtual int32 buildSelectList(int32 depth, const KADE_DataRefs& list);
    virtual void rebuild();
    virtual KADE_Data* findByName(const char* name) const;
    [[nodiscard]] virtual int32 applyToStorage(const char* name, const uint8* data, int32 size);
    virtual void clearAll();
    virtual void clearSelects();

    const KADE_DataList& entries() const { return entries_; }

private:
    static KADE_Data* findByNameIn(const char* name, const KADE_DataList& list);

    JDAX_VoxcellStorage* storage_;
    KADE_DataList entries_;
    std::vector<std::unique_ptr<KADE_Select>> selects_;
    KADE_Data* selected_ = nullptr;
};

// The scan's platform part.
class KADE_CollectionImp {
public:
    virtual ~KADE_CollectionImp() = default;
    virtual void scan(KADE_DataList& list) = 0;
};

// The folder walk over the Windows file search (FindFirstFileW, CSIDL_COMMON_DOCUMENTS).
class KADE_WinCollectionImp : public KADE_CollectionImp {
public:
    ~KADE_WinCollectionImp() override;
    void scan(KADE_DataList& list) override;
    // Enumerates the folder of pattern (its last character the "*"): sub-folders at depth 0 (each
    // walked at depth 1 into its entry's children), "ssd" files at every depth walked.
    virtual void walk(int32 depth, const char16_t* pattern, KADE_DataList& list);
    // The KADE folder into folder_; false when the common documents folder is unknown or the
    // KADE folder is none.
    virtual bool locateFolder();

private:
    char16_t folder_[260] = {};
};

class KADE_Collection {
public:
    static void scan(KADE_DataList& list);
};

}  // namespace JSTRIP_NAMESPACE
