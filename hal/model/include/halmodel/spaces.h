// The spaces of the register window: the register directory (CPrivateSpace), the configuration
// space with its banks, the core space with its header, sub-spaces and comm space, and the node
// controller and node application spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "halmodel/layout.h"
#include "halmodel/sync.h"

namespace halmodel {

// Turns raw images of a unit's register window into host-side objects. Directory offsets become
// 64-bit bus addresses, which the other spaces take through SetBase together with a size through
// SetSize. The Parse and Load methods take image bytes, and the plain getters then answer from
// members without touching the bus; methods that need the bus are handed an IRegisterAccess. Bases
// and descriptor addresses start at 0, which lies outside the window, so they have to be set
// before an address built on them is used.
inline constexpr std::uint32_t kRegisterDirectorySize = sizeof(RegisterDirectory);

class CPrivateSpace {
public:
    virtual ~CPrivateSpace() = default;
    // Copies the record as it stands, with no range check on its offsets or sizes, and has no
    // status to return. The image overload takes a byte count and reports a status.
    void Parse(const RegisterDirectory& directory) { dir_ = directory; }
    [[nodiscard]] ULONG Parse(const std::uint8_t* image, std::size_t size);
    const RegisterDirectory& directory() const { return dir_; }
    // The directory keeps bus-order bytes, so each getter decodes its field on every call. An
    // offset of 0x400 gives 0x0000FFFFE0000400. Before a Parse the directory is all zero, and the
    // four address getters then return the window base itself.
    std::uint64_t ConfigurationAddress() const { return windowAddress(dir_.configurationOffset.get()); }
    ULONG ConfigurationSize() const { return dir_.configurationSize.get(); }
    std::uint64_t CoreAddress() const { return windowAddress(dir_.coreOffset.get()); }
    ULONG CoreSize() const { return dir_.coreSize.get(); }
    std::uint64_t NodeControllerAddress() const { return windowAddress(dir_.nodeControllerOffset.get()); }
    ULONG NodeControllerSize() const { return dir_.nodeControllerSize.get(); }
    std::uint64_t NodeApplicationAddress() const { return windowAddress(dir_.nodeApplicationOffset.get()); }
    ULONG NodeApplicationSize() const { return dir_.nodeApplicationSize.get(); }

private:
    RegisterDirectory dir_{};
};

class CCommSpace {
public:
    virtual ~CCommSpace() = default;
    void SetBase(std::uint64_t address) { base_ = address; }
    std::uint64_t GetBase() const { return base_; }
    void Parse(const CommBlock& block);
    bool GetFlag() const { return flag_; }
    ULONG GetMode() const { return mode_; }
    ULONG GetValueA() const { return a_; }
    ULONG GetValueB() const { return b_; }
    ULONG GetReceiveOffsetCentre() const { return centre_; }
    ULONG GetValueC() const { return c_; }

private:
    std::uint64_t base_ = 0;
    bool flag_ = false;
    // Values are held in host order and read as 0 until a block is parsed, so a zero here does not
    // prove that the unit reported zero.
    ULONG mode_ = 0, a_ = 0, b_ = 0, centre_ = 0, c_ = 0;
};

class CBankDataEntry {
public:
    // Only the offset and size come from the constructor; the bus address stays 0 until SetAddress
    // is called.
    CBankDataEntry(ULONG offset, ULONG size) : offset_(offset), size_(size) {}
    virtual ~CBankDataEntry() = default;
    ULONG GetOffset() const { return offset_; }
    ULONG GetSize() const { return size_; }
    // Skips the 20-byte bank header: a bank at offset 0x50 has its data at 0x64. The result counts
    // from the same origin as the bank offset and is not a bus address.
    ULONG GetDataOffset() const { return offset_ + sizeof(BankHeader); }
    void SetAddress(std::uint64_t address) { address_ = address; }
    std::uint64_t GetAddress() const { return address_; }
    // One block write of the 20-byte header: four zero quadlets and the plug layout.
    [[nodiscard]] ULONG WriteHeader(IRegisterAccess& t, ULONG plugLayout);

private:
    ULONG offset_ = 0;
    ULONG size_ = 0;
    std::uint64_t address_ = 0;
};

class CConfigurationSpace {
public:
    virtual ~CConfigurationSpace() = default;
    void SetBase(std::uint64_t address) { base_ = address; }
    std::uint64_t GetBase() const { return base_; }
    void SetSize(ULONG size) { size_ = size; }
    ULONG GetSize() const { return size_; }
    // 4611 when the header or the bank entries run past the image.
    [[nodiscard]] ULONG Parse(const std::uint8_t* image, std::size_t size);
    // Counts the bank objects held, not the stored bankCount_ value, so it drops to 0 after Clear.
    ULONG GetBankCount() const { return ULONG(banks_.size()); }
    // The -1 tells "no banks" apart from bank 0. The number is not compared with the count of
    // banks here; GetBank does that and returns null for an index outside.
    LONG GetCurrentBank() const { return banks_.empty() ? -1 : LONG(currentBank_); }
    // The space keeps ownership; the pointer dangles once Clear has destroyed the banks.
    const CBankDataEntry* GetBank(ULONG index) const { return index < banks_.size() ? banks_[index].get() : nullptr; }
    // Points at the 16 words inside this object, so it is valid only as long as the space lives.
    const std::uint32_t* GetHeaderWords() const { return header_; }
    [[nodiscard]] ULONG DataAddress(LONG bank, std::uint64_t* address) const;
    [[nodiscard]] ULONG CommitHeader(IRegisterAccess& t, LONG* bank, ULONG plugLayout);
    [[nodiscard]] ULONG WriteEndMarker(LONG bank, IRegisterAccess& t, std::uint64_t address);
    // Drops only the banks. Base, size, header words and the stored bank number keep their old
    // values, though GetCurrentBank reports -1 from then on.
    void Clear() { banks_.clear(); }

private:
    std::vector<std::unique_ptr<CBankDataEntry>> banks_;
    std::uint64_t base_ = 0;
    ULONG size_ = 0;
    std::uint32_t header_[16] = {};
    std::uint32_t currentBank_ = 0;
    ULONG bankCount_ = 0;
};

// Sole owner of its five sub-spaces through unique_ptr, which also makes it non-copyable. The
// accessors dereference these pointers without a null check, so each must be set before its first
// use.
class CCoreSpace {
public:
    CCoreSpace();
    virtual ~CCoreSpace() = default;

    void SetBase(std::uint64_t address) { base_ = address; }
    std::uint64_t GetBase() const { return base_; }
    void SetSize(ULONG size) { size_ = size; }
    ULONG GetSize() const { return size_; }
    void SetWorkArea(std::uint64_t address) { workArea_ = address; }
    std::uint64_t GetWorkArea() const { return workArea_; }

    [[nodiscard]] ULONG Parse(const std::uint8_t* image, std::size_t size);
    [[nodiscard]] ULONG SelectLayout(ULONG index);
    [[nodiscard]] ULONG WriteTables(IRegisterAccess& t, ULONG* count);

    ULONG GetLayoutCount() const { return table_->GetCount(); }
    CPlugLayout* GetCurrentLayout() const { return table_->GetCurrentLayout(); }
    // Null when the index is past the loaded plugs, so callers must test the result.
    CISP* GetISP(ULONG index) const { return isp_->GetPlug(index); }
    CNCP* GetNCP(ULONG index) const { return ncp_->GetChannel(index); }
    ULONG GetReceiveOffsetCentre() const { return comm_->GetReceiveOffsetCentre(); }
    const CoreHeader& header() const { return header_; }

    CISPSpace& isp() { return *isp_; }
    CNCPSpace& ncp() { return *ncp_; }
    CSyncSpace& sync() { return *sync_; }
    CCommSpace& comm() { return *comm_; }
    CPlugLayoutTable& table() { return *table_; }
    const CPlugLayoutTable& table() const { return *table_; }
    const CSyncSpace& sync() const { return *sync_; }

private:
    // Kept in bus order; its offsets count from the core base, not from the window base.
    CoreHeader header_{};
    std::unique_ptr<CISPSpace> isp_;
    std::unique_ptr<CNCPSpace> ncp_;
    std::unique_ptr<CSyncSpace> sync_;
    std::unique_ptr<CCommSpace> comm_;
    std::unique_ptr<CPlugLayoutTable> table_;
    std::uint64_t base_ = 0;
    ULONG size_ = 0;
    std::uint64_t workArea_ = 0;
};

class CNodeControllerSpace {
public:
    virtual ~CNodeControllerSpace() = default;
    void SetBase(std::uint64_t address) { base_ = address; }
    std::uint64_t GetBase() const { return base_; }
    void SetSize(ULONG size) { size_ = size; }
    ULONG GetSize() const { return size_; }
    void SetDescriptorAddress(std::uint64_t address) { descriptor_ = address; }

    // 4611 when the header or a name record lies outside the image.
    [[nodiscard]] ULONG Load(const std::uint8_t* image, std::size_t size);
    [[nodiscard]] ULONG GetValueFlag(ULONG* out) const;
    // Returns the stored value without a bus access; GetSelection does the same, while
    // ReadSelection is given the transporter.
    ULONG GetValue() const { return value_; }
    [[nodiscard]] ULONG SetValue(ULONG value, IRegisterAccess& t);
    [[nodiscard]] ULONG GetLayoutIndex(ULONG* out) const;
    [[nodiscard]] ULONG SetLayoutIndex(ULONG index, IRegisterAccess& t);
    [[nodiscard]] ULONG SelectValue(ULONG value, IRegisterAccess& t);
    ULONG GetSelection() const { return selection_; }
    [[nodiscard]] ULONG ReadSelection(ULONG* out, IRegisterAccess& t);
    // Passes 31, the size of the record's text field, as the limit, so the buffer must be sized
    // with that in mind. The buffer pointer is not checked here.
    void GetName1(char* buffer) const { CopyName(name1_, buffer, kNameTextSize); }
    void GetName2(char* buffer) const { CopyName(name2_, buffer, kNameTextSize); }
    // Refers to the record inside this object, so a later change to the stored name shows through
    // the reference.
    const NameRecord& name1() const { return name1_; }
    const NameRecord& name2() const { return name2_; }
    ULONG GetName1Offset() const { return name1Offset_; }
    ULONG GetName2Offset() const { return name2Offset_; }
    [[nodiscard]] ULONG SetName1(std::string_view text, IRegisterAccess& t);
    [[nodiscard]] ULONG WriteDescriptors(IRegisterAccess& t, ULONG* length);

private:
    std::uint16_t firstHalf_ = 0, secondHalf_ = 0;
    ULONG word1_ = 0, value_ = 0, layout_ = 0, selection_ = 0, name1Offset_ = 0, word6_ = 0, name2Offset_ = 0;
    NameRecord name1_{}, name2_{};
    std::uint64_t descriptor_ = 0;
    std::uint64_t base_ = 0;
    ULONG size_ = 0;
};

// Holds only where the space lies and how large it is; it has no register access of its own.
class CNodeApplicationSpace {
public:
    virtual ~CNodeApplicationSpace() = default;
    void SetBase(std::uint64_t address) { base_ = address; }
    void SetSize(ULONG size) { size_ = size; }
    std::uint64_t GetBase() const { return base_; }
    ULONG GetSize() const { return size_; }

private:
    std::uint64_t base_ = 0;
    ULONG size_ = 0;
};

}  // namespace halmodel
