// The host's integration objects (vst3host/integration.h).
#include "vst3host/integration.h"

#include "objects.h"

#include "vst3host/host.h"
#include "vst3host/module.h"
#include "vst3host/projects.h"
#include "sim/text.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <tuple>
#include <unordered_map>

namespace vst3host {

using namespace Quellmark;

namespace {

// A counted front for a PreferenceStore that it holds by reference, so the store must outlive it.
// Objects made over one store see each other's values at once.
class Preferences final : public IHostPreferences {
public:
    explicit Preferences(PreferenceStore& store) : store_(store) {}
    tresult queryInterface(const TUID iid, void** obj) override { return answer<Preferences, IHostPreferences>(this, iid, obj); }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    tresult setInt(const char8* section, const char8* key, int32 value) override
    {
        if (!section || !key) return kInvalidArgument;
        store_.setInt(section, key, value);
        // The whole store is written on each set. When the file can't be written the caller gets
        // kInternalError, but the new value stays in memory and getInt returns it.
        return store_.save() ? kResultOk : kInternalError;
    }
    TBool getInt(const char8* section, const char8* key, int32& value) override
    {
        if (!section || !key) return 0;
        const PreferenceStore::Value* v = store_.find(section, key);
        // The kinds are kept apart: a key last written by setString reads as absent here, and
        // value is left as the caller had it.
        if (!v || !v->isInt) return 0;
        value = v->i;
        return 1;
    }
    tresult unused5() override { return kNotImplemented; }
    tresult unused6() override { return kNotImplemented; }
    tresult setString(const char8* section, const char8* key, const char8* value) override
    {
        if (!section || !key || !value) return kInvalidArgument;
        store_.setString(section, key, value);
        return store_.save() ? kResultOk : kInternalError;
    }
    TBool getString(const char8* section, const char8* key, char8* value, int32 size) override
    {
        if (!section || !key || !value || size <= 0) return 0;
        const PreferenceStore::Value* v = store_.find(section, key);
        if (!v || v->isInt) return 0;
        // A text too long for the buffer is cut to size - 1 bytes and still ends in a zero: with
        // size 4, "abcdef" arrives as "abc", and the answer is 1 all the same.
        std::snprintf(value, static_cast<std::size_t>(size), "%s", v->s.c_str());
        return 1;
    }

    ~Preferences() = default;

private:
    PreferenceStore& store_;
    Counted refs_;
};

// A keyed list of whole numbers, texts, byte blocks and counted objects. The map finds an entry by
// key and order_ keeps the sequence, so the two must hold the same keys; put() is where both are
// changed together.
class Attributes final : public IAttributes {
public:
    tresult queryInterface(const TUID iid, void** obj) override { return answer<Attributes, IAttributes>(this, iid, obj); }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    tresult set(const char8* key, const FVariant& data) override
    {
        if (!key) return kInvalidArgument;
        Entry e;
        // The owner flag shares the type field, so it is masked off first; otherwise a string the
        // variant owns would not compare equal to kString8.
        const uint16 type = data.getType() & ~FVariant::kOwner;
        if (type == FVariant::kInteger) {
            e.kind = Entry::Int;
            e.i = data.getInt();
        } else if (type == FVariant::kString8 && data.getString8()) {
            e.kind = Entry::Text;
            e.text = data.getString8();
        } else if (type == FVariant::kObject && data.getObject()) {
            e.kind = Entry::Object;
            e.object = data.getObject();
            // The list holds its own reference for as long as the entry stands. It is given back
            // in put() when the key is set again, or in the destructor.
            e.object->addRef();
        } else {
            return kInvalidArgument;  // floats, 16-bit texts and empty variants are not kept by this host
        }
        // Refused data has returned before this point, so a failed set leaves an earlier entry
        // under the same key as it was.
        put(key, std::move(e));
        return kResultOk;
    }
    tresult queue(const char8*, const FVariant&) override { return kNotImplemented; }
    tresult setBinaryData(const char8* key, const void* data, uint32 bytes, bool) override
    {
        if (!key || (!data && bytes > 0)) return kInvalidArgument;
        Entry e;
        e.kind = Entry::Binary;
        // Null data gets here only with 0 bytes; adding 0 to a null pointer is valid in C++, and
        // the result is an empty block under the key.
        e.binary.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
        put(key, std::move(e));
        return kResultOk;
    }
    tresult get(const char8* key, FVariant& data) override
    {
        if (!key) return kInvalidArgument;
        auto it = entries_.find(key);
        if (it == entries_.end()) return kResultFalse;
        switch (it->second.kind) {
        case Entry::Int:
            data.setInt(it->second.i);
            break;
        case Entry::Text:
            // The pointer is to the entry's own buffer, which lasts until the key is set again or
            // the list is destroyed.
            data.setString8(it->second.text.c_str());
            break;
        case Entry::Object:
            data.setObject(it->second.object);
            break;
        case Entry::Binary:
            return kResultFalse;  // a block is read with getBinaryData
        }
        return kResultOk;
    }
    tresult unqueue(const char8*, FVariant&) override { return kNotImplemented; }
    int32 getQueueItemCount(const char8*) override { return 0; }
    tresult resetQueue(const char8*) override { return kNotImplemented; }
    uint32 getBinaryDataSize(const char8* key) override
    {
        // A null key is turned into end() before any std::string is built from it, which would be
        // undefined. An entry of another kind also gives 0, so 0 doesn't tell an empty block from
        // a missing one.
        auto it = key ? entries_.find(key) : entries_.end();
        return it != entries_.end() && it->second.kind == Entry::Binary ? static_cast<uint32>(it->second.binary.size()) : 0;
    }
    tresult getBinaryData(const char8* key, void* data, uint32 bytes) override
    {
        auto it = key ? entries_.find(key) : entries_.end();
        if (it == entries_.end() || it->second.kind != Entry::Binary) return kResultFalse;
        if (!data && bytes > 0) return kInvalidArgument;
        // The smaller size wins: asking for 100 bytes of a 40 byte block copies 40, leaves the
        // other 60 untouched and still returns kResultOk. The true length comes from
        // getBinaryDataSize.
        const std::size_t n = std::min<std::size_t>(bytes, it->second.binary.size());
        // memcpy must not be given a null pointer even for 0 bytes, and both an empty vector and
        // the caller may supply one.
        if (n > 0) std::memcpy(data, it->second.binary.data(), n);
        return kResultOk;
    }

    // The entries in the order they were set.
    void items(std::vector<AttributeItem>& out) const
    {
        out.clear();
        for (const std::string& key : order_) {
            // at() finds each key because put() adds to order_ just what it has placed in the map.
            const Entry& e = entries_.at(key);
            AttributeItem item;
            item.key = key;
            // The cast carries the number over, so AttributeItem::Kind must give its kinds the
            // same values as Entry::Kind: a change to one enum needs the same change in the other.
            item.kind = static_cast<AttributeItem::Kind>(e.kind);
            item.i = e.i;
            // A block goes out as a string of the same length, zero bytes included. Number and
            // object entries have an empty text here.
            item.bytes = e.kind == Entry::Binary ? std::string(e.binary.begin(), e.binary.end()) : e.text;
            out.push_back(std::move(item));
        }
    }

    ~Attributes()
    {
        for (auto& [key, e] : entries_)
            if (e.kind == Entry::Object) e.object->release();
    }

private:
    // Just the field that belongs to kind has meaning. An Entry doesn't release its object when it
    // goes away, so the code that drops or overwrites one has to do it.
    struct Entry {
        enum Kind { Int, Text, Binary, Object } kind = Int;
        int64 i = 0;
        std::string text;
        std::vector<std::uint8_t> binary;
        FUnknown* object = nullptr;
    };
    // The entry under key, new or in place of the old one (whose object is released); either way
    // it is the last in the order. One lookup a write: a project's list takes thousands of them.
    void put(const char8* key, Entry&& e)
    {
        // try_emplace leaves an existing entry alone, so the old object can still be reached and
        // released below before it is overwritten.
        auto [it, fresh] = entries_.try_emplace(key);
        if (!fresh) {
            // Setting the same object again under its key is fine: set() took the new reference
            // before this one is dropped, so the count doesn't reach zero in between.
            if (it->second.kind == Entry::Object) it->second.object->release();
            // This walks the whole order, a cost paid when a key is repeated and not for a new
            // one.
            std::erase(order_, it->first);
        }
        it->second = std::move(e);
        order_.push_back(it->first);
    }
    std::unordered_map<std::string, Entry> entries_;
    std::vector<std::string> order_;
    Counted refs_;
};

// The stand-in's own interface of its values: the value itself, for what the renderer and the
// tests read beyond the host interfaces.
class IStandInValue : public FUnknown {
public:
    virtual HostValueExtras extras() = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x5A0E3C71, 0x9D2B4E18, 0xB6F4C2A7, 0x3E81D059);

protected:
    // Protected, so a holder of this interface can't delete through it; the object ends through
    // release().
    ~IStandInValue() = default;
};

// One class serves all four kinds of value. kind_ decides which interfaces queryInterface admits
// to and how the range behaves, while the number itself is kept the same way for each.
class HostValue final : public IValue,
                        public IValueDisplay,
                        public IValueList,
                        public IValueMatrix,
                        public IValueRepresentation,
                        public IStandInValue {
public:
    enum Kind { Bool, Int, List, Matrix };
    explicit HostValue(Kind kind) : kind_(kind)
    {
        // A Bool runs from 0 to 1. The other kinds start with the range 0 to 0, so an Int stays at
        // 0 until setMaximum widens it.
        if (kind == Bool) maximum_ = 1;
    }
    tresult queryInterface(const TUID iid, void** obj) override
    {
        // The class derives from the list and matrix interfaces whatever its kind, so leaving one
        // out of these lists is what hides it from a caller.
        if (kind_ == List) return answer<HostValue, IValue, IValueDisplay, IValueRepresentation, IStandInValue, IValueList>(this, iid, obj);
        if (kind_ == Matrix)
            return answer<HostValue, IValue, IValueDisplay, IValueRepresentation, IStandInValue, IValueMatrix>(this, iid, obj);
        return answer<HostValue, IValue, IValueDisplay, IValueRepresentation, IStandInValue>(this, iid, obj);
    }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }

    int32 getTag() override { return tag_; }
    tresult attach(IPlugController* owner, int32 tag) override
    {
        // No reference is taken on the owner, so it has to outlive the value or be detached by
        // attaching null.
        owner_ = owner;
        tag_ = tag;
        return kResultOk;
    }
    tresult setInt(int64 value) override
    {
        // The owner hears of a change after clamping, not of each call: with a maximum of 10,
        // setInt(15) stores 10 and reports it, and a following setInt(12) stores 10 again and
        // reports nothing.
        if (set(value) && owner_) (void)owner_->valueChanged(this, tag_);  // the owner's answer changes nothing here
        return kResultOk;
    }
    tresult setIntSilently(int64 value) override
    {
        (void)set(value);
        return kResultOk;
    }
    int64 getInt() override { return value_; }
    tresult setMinimum(int64 minimum) override
    {
        minimum_ = minimum;
        return kResultOk;
    }
    tresult setMaximum(int64 maximum) override
    {
        // A maximum below the minimum is refused, so to move a fresh range down to -10..-5 the
        // minimum must be set first; the other order fails against the minimum of 0.
        if (maximum < minimum_) return kInvalidArgument;
        maximum_ = maximum;
        return kResultOk;
    }
    int64 getMinimum() override { return minimum_; }
    int64 getMaximum() override { return maximum_; }
    tresult setText(const char8* text) override
    {
        if (!text) return kInvalidArgument;
        text_ = text;
        return kResultOk;
    }
    const char8* getText() override { return text_.c_str(); }

    tresult setDisplayValue(double value) override
    {
        display_ = value;
        return kResultOk;
    }
    double getDisplayValue() override { return display_; }
    tresult setState(int32 enabled, int32 highlighted) override
    {
        enabled_ = enabled;
        highlighted_ = highlighted;
        return kResultOk;
    }
    void getState(int32& enabled, int32& highlighted) override
    {
        enabled = enabled_;
        highlighted = highlighted_;
    }

    tresult append(const char8* text) override
    {
        if (!text) return kInvalidArgument;
        entries_.emplace_back(text);
        // The value of a list is an index, so the range ends at the last entry: after three
        // appends the maximum is 2.
        maximum_ = static_cast<int64>(entries_.size()) - 1;
        return kResultOk;
    }
    int32 getCount() override { return static_cast<int32>(entries_.size()); }
    const char8* getEntry(int32 index) override
    {
        // An index outside the list gives null. The pointer returned is to the stored entry and
        // doesn't outlast clear() or a later append(), which may move the strings.
        return index >= 0 && index < getCount() ? entries_[static_cast<std::size_t>(index)].c_str() : nullptr;
    }
    tresult unused6() override { return kNotImplemented; }
    tresult clear() override
    {
        entries_.clear();
        maximum_ = 0;
        return kResultOk;
    }
    tresult unused8() override { return kNotImplemented; }
    int32 query(const char8* text) override
    {
        // The first of several equal entries is found. A null text ends the loop before any
        // comparison and gives -1.
        for (std::size_t i = 0; text && i < entries_.size(); ++i)
            if (entries_[i] == text) return static_cast<int32>(i);
        return -1;
    }

    tresult setDefinition(IMatrixDef* definition) override
    {
        // The new definition is counted before the old one is released, so setting the same one
        // again can't destroy it on the way.
        if (definition) definition->addRef();
        if (matrix_) matrix_->release();
        matrix_ = definition;
        return kResultOk;
    }
    tresult setRowCount(int32 rows) override
    {
        if (rows < 0) return kInvalidArgument;
        rows_ = rows;
        // Rows are numbered from 0: 5 rows give a maximum of 4, and a selection of 7 then drops to
        // 4. The value is written directly here, so the owner is not told of that move.
        maximum_ = rows > 0 ? rows - 1 : 0;
        if (value_ > maximum_) value_ = maximum_;  // the selection stays inside the rows
        return kResultOk;
    }
    int32 getRowCount() override { return rows_; }
    tresult selectRow(int32 row) override
    {
        if (row < 0 || row >= rows_) return kInvalidArgument;
        // Going through setInt means the owner hears of the new selection, and selecting the row
        // already chosen stays quiet.
        return setInt(row);
    }
    tresult refreshRow(int32 row) override
    {
        // -1 is accepted besides the real rows. Nothing is redrawn or read here; the calls are
        // counted and the count is handed out by extras().
        if (row < -1 || row >= rows_) return kInvalidArgument;
        ++refreshes_;
        return kResultOk;
    }

    tresult setStringRepresentation(IValueStringRepresentation* representation) override
    {
        if (representation) representation->addRef();
        if (representation_) representation_->release();
        representation_ = representation;
        return kResultOk;
    }

    // The pointers go out without a reference of their own: they hold while this value lives and
    // its definition and representation are not replaced.
    HostValueExtras extras() override { return HostValueExtras{representation_, matrix_, rows_, refreshes_}; }

    ~HostValue()
    {
        if (matrix_) matrix_->release();
        if (representation_) representation_->release();
    }

private:
    // The value clamped to the range (a list without entries takes any); true when it changed.
    bool set(int64 value)
    {
        if (value < minimum_) value = minimum_;
        // The upper limit is skipped for a list whose maximum is 0, so a selection can be set
        // before the entries arrive: setInt(3) on an empty list stores 3, where an Int with the
        // same range would store 0.
        if (value > maximum_ && (kind_ != List || maximum_ > 0)) value = maximum_;
        const bool changed = value != value_;
        value_ = value;
        return changed;
    }

    Kind kind_;
    IPlugController* owner_ = nullptr;
    int32 tag_ = 0;
    int64 value_ = 0, minimum_ = 0, maximum_ = 0;
    std::string text_;
    double display_ = 0;
    int32 enabled_ = 0, highlighted_ = 0;
    std::vector<std::string> entries_;
    IMatrixDef* matrix_ = nullptr;
    int32 rows_ = 0;
    int32 refreshes_ = 0;
    IValueStringRepresentation* representation_ = nullptr;
    Counted refs_;
};

}  // namespace

tresult ProductInfo::queryInterface(const TUID iid, void** obj)
{
    return answer<ProductInfo, IHostProductInfo>(this, iid, obj);
}

bool PreferenceStore::load(const std::string& path, std::string* error)
{
    // The path is kept before the file is opened, since save() needs it even when there is no file
    // yet.
    path_ = path;
    values_.clear();
    std::ifstream in(path);
    if (!in) return true;  // no file yet: the store starts empty and makes it on its first write
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // At most three tabs split the line and the rest is the value, so a text may itself
        // contain tabs: the fourth field of "ui", "name", "s", "a<TAB>b" is the whole "a<TAB>b".
        for (int i = 0; i < 3; ++i) {
            const std::size_t tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        Value v;
        bool ok = fields.size() == 4 && !fields[0].empty() && !fields[1].empty() && (fields[2] == "i" || fields[2] == "s");
        if (ok && fields[2] == "i") {
            const auto [end, ec] = std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), v.i);
            // The number must fill the field and fit the type: "12x" stops early, an empty field
            // has no digits and a too large one reports a range error, and each makes the line
            // bad.
            ok = ec == std::errc() && end == fields[3].data() + fields[3].size();
        } else if (ok) {
            v.isInt = false;
            v.s = fields[3];
        }
        if (!ok) {
            if (error) *error = path + ": line " + std::to_string(number) + " is not \"section<TAB>key<TAB>i|s<TAB>value\"";
            // One bad line drops what was read before it, so a failed load leaves an empty store
            // and not half of one.
            values_.clear();
            return false;
        }
        // When a section and key occur twice, the later line wins.
        values_[{fields[0], fields[1]}] = v;
    }
    return true;
}

bool PreferenceStore::save(std::string* error) const
{
    // A store that was given no path lives in memory, and saving it counts as a success.
    if (path_.empty()) return true;
    // The new contents go to a file beside the old one, which stays in place until the rename. The
    // inner block closes the stream first, so buffered lines are written out before the file is
    // moved.
    const std::string temporary = path_ + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& [key, v] : values_)
            out << key.first << '\t' << key.second << '\t' << (v.isInt ? "i" : "s") << '\t' << (v.isInt ? std::to_string(v.i) : v.s)
                << '\n';
        if (!out) {
            if (error) *error = temporary + ": cannot be written";
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
        if (error) *error = path_ + ": cannot be replaced";
        return false;
    }
    return true;
}

void PreferenceStore::setInt(const std::string& section, const std::string& key, int32 value)
{
    values_[{section, key}] = Value{true, value, {}};
    // Each write is logged, also when it repeats a key or leaves the value as it was. The log is
    // not part of the saved file.
    writes_.emplace_back(section, key);
}

void PreferenceStore::setString(const std::string& section, const std::string& key, const std::string& value)
{
    values_[{section, key}] = Value{false, 0, value};
    writes_.emplace_back(section, key);
}

const PreferenceStore::Value* PreferenceStore::find(const std::string& section, const std::string& key) const
{
    // The result points into the store, so it must not be kept across a load(), which clears the
    // values.
    auto it = values_.find({section, key});
    return it == values_.end() ? nullptr : &it->second;
}

IHostPreferences* newPreferences(PreferenceStore& store)
{
    return new (std::nothrow) Preferences(store);
}

IAttributes* newAttributes()
{
    return new (std::nothrow) Attributes;
}

IValue* newHostValue(const TUID kind)
{
    HostValue::Kind k;
    if (iidEqual(kind, kBoolValueKind)) k = HostValue::Bool;
    else if (iidEqual(kind, kIntValueKind)) k = HostValue::Int;
    else if (iidEqual(kind, kListValueKind)) k = HostValue::List;
    else if (iidEqual(kind, kMatrixValueKind)) k = HostValue::Matrix;
    else return nullptr;
    // The kind ids name a kind of value, not an interface, and the caller gets an IValue. The
    // pointer type matters: HostValue has several bases, and getObject passes this address on as a
    // void* to be read as an IValue.
    return static_cast<IValue*>(new (std::nothrow) HostValue(k));
}

HostValueExtras extrasOf(IValue* value)
{
    void* object = nullptr;
    if (!value || value->queryInterface(IStandInValue::iid, &object) != kResultOk || !object) return {};
    auto* own = static_cast<IStandInValue*>(object);
    const HostValueExtras extras = own->extras();
    // This gives back the reference the query took. The pointers in extras stay good afterwards
    // because the caller's value still holds what they point to.
    own->release();
    return extras;
}

namespace {

// The text a value's conversion writes.
class TextSink final : public IHostString {
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IHostString::iid)) {
            *obj = static_cast<IHostString*>(this);
            // No reference is added for the caller, as the count is a constant; whoever receives
            // this sink must not keep it after the call.
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }  // on the caller's stack
    uint32 release() override { return 1; }
    tresult setText16(const char16* t) override
    {
        if (!t) return kInvalidArgument;
        value = sim::utf16ToUtf8(t);
        return kResultOk;
    }
    std::string value;
};

}  // namespace

// Tries three sources in turn: the value's own representation, the list entry at its index, then
// the plain number. A list at 1 with the entries "Sine" and "Saw" shows "Saw"; an Int at 5 without
// a representation shows "5".
std::string shownText(IValue* value)
{
    if (!value) return {};
    if (IValueStringRepresentation* representation = extrasOf(value).representation) {
        TextSink sink;
        const FVariant number(static_cast<int64>(value->getInt()));
        // A conversion that fails is not an error for the caller; the text then comes from the
        // list or the number below.
        if (representation->valueToString(&number, &sink) == kResultOk) return sink.value;
    }
    if (auto* list = queried<IValueList>(value)) {
        const char8* entry = list->getEntry(static_cast<int32>(value->getInt()));
        // The entry is copied before the list is released, since the pointer belongs to the list.
        std::string shown = entry ? entry : "";
        list->release();
        if (!shown.empty()) return shown;
    }
    return std::to_string(value->getInt());
}

ValueDisplayState displayStateOf(IValue* value)
{
    ValueDisplayState s;
    void* object = nullptr;
    // A null value or one without a display interface gives the default state, so the caller can't
    // tell it from a value that was never changed.
    if (!value || value->queryInterface(IValueDisplay::iid, &object) != kResultOk || !object) return s;
    auto* display = static_cast<IValueDisplay*>(object);
    s.displayValue = display->getDisplayValue();
    display->getState(s.enabled, s.highlighted);
    display->release();
    return s;
}

bool attributeItems(IAttributes* list, std::vector<AttributeItem>& out)
{
    // The cast succeeds for lists made by newAttributes(). For another implementation or null the
    // answer is false and out is left as it was.
    auto* own = dynamic_cast<Attributes*>(list);
    if (!own) return false;
    own->items(out);
    return true;
}

Integration::Integration()
{
    // The lambda holds this, so the Integration must stay at one address while the mixer can still
    // translate.
    mixer_.setTranslator([this](const char8* text) { return localizer_.translate(text); });
}

tresult Integration::getObject(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // The ids are tried one by one. newHostValue returns null for an id that is no value kind,
    // which lets the chain go on, so it can stand in the middle as a test and a maker at once.
    if (iidEqual(iid, IHostPreferences::iid)) {
        ++preferencesMade_;
        *obj = newPreferences(preferences_);
    } else if (iidEqual(iid, IAttributes::iid)) {
        *obj = newAttributes();
    } else if (IValue* value = newHostValue(iid)) {
        *obj = value;
    } else if (iidEqual(iid, IHostLocalizer::iid)) {
        *obj = newLocalizer(localizer_);
    } else if (iidEqual(iid, IHostAlert::iid)) {
        *obj = newAlert(alert_);
    } else if (iidEqual(iid, IHostTemplateLoader::iid)) {
        *obj = newTemplateLoader(templates_);
    } else if (iidEqual(iid, IHostProjectManager::iid)) {
        *obj = projects_.newInterface();
    } else if (iidEqual(iid, IHostAudioPorts::iid)) {
        *obj = setup_.portsInterface();
    } else if (iidEqual(iid, IHostChannelConfig::iid)) {
        *obj = setup_.newChannelConfig();
    } else if (iidEqual(iid, IHostMemoryStream::iid)) {
        *obj = newHostMemoryStream();
    } else if (iidEqual(iid, IHostMediaStreams::iid)) {
        *obj = newMediaStreams(media_);
    } else if (iidEqual(iid, IHostMediaBrowser::iid)) {
        *obj = newMediaBrowser(media_);
    } else {
        // Ids not matched above are left to the mixer, whose result is returned as it is, without
        // the null check below.
        return mixer_.getObject(iid, obj);
    }
    return *obj ? kResultOk : kNoInterface;
}

ExtensionHost::ExtensionHost() : integration_(std::make_unique<Integration>()), context_(std::make_unique<HostContext>())
{
    // The context gets a plain pointer; the integration stays owned by this host.
    context_->setIntegration(integration_.get());
}

ExtensionHost::~ExtensionHost()
{
    // Stopping here, before the members are destroyed, lets the extension's objects terminate
    // while the context and integration they were given still exist.
    stop();
}

// Makes the first class of the category and initializes it with the host context. The caller owns
// the reference returned; null means failure, with the reason in error when one was passed.
IPluginBase* ExtensionHost::make(const char8* category, std::string* error)
{
    const ClassInfo* cls = nullptr;
    for (const ClassInfo& c : module_->classes())
        if (c.category == category) {
            cls = &c;
            break;
        }
    if (!cls) {
        if (error) *error = module_->path() + ": no class of category \"" + category + "\"";
        return nullptr;
    }
    auto* object = static_cast<IPluginBase*>(module_->createInstance(cls->cid, IPluginBase::iid));
    if (!object) {
        if (error) *error = module_->path() + ": its \"" + category + "\" class made nothing";
        return nullptr;
    }
    if (object->initialize(context_->unknown()) != kResultOk) {
        if (error) *error = module_->path() + ": its \"" + category + "\" class refused the host context";
        // An object that refused initialize is released without terminate, which is kept for those
        // that accepted it.
        object->release();
        return nullptr;
    }
    return object;
}

bool ExtensionHost::start(const std::string& path, std::string* error)
{
    stop();
    module_ = Module::load(path, error);
    if (!module_) return false;
    detector_ = make("Device Detection", error);
    // An extension without a working detector is unloaded again, so module_ being set tells the
    // other calls that a start succeeded.
    if (!detector_) module_.reset();
    return detector_ != nullptr;
}

bool ExtensionHost::startDeviceIntegration(std::string* error)
{
    if (!module_) {
        if (error) *error = "no extension was started";
        return false;
    }
    // A second call is a success and keeps the service already running.
    if (service_) return true;
    service_ = make("Service", error);
    return service_ != nullptr;
}

bool ExtensionHost::openHardwareDevice(std::string* error)
{
    const auto fail = [&](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (!module_) return fail("no extension was started");
    const std::vector<HostMixer::Device>& devices = integration_->mixer().devices();
    if (devices.empty()) return fail("no hardware device is registered");
    // The device is made on the first call and kept until stop(); later calls go straight to its
    // editor.
    if (!device_) {
        const std::string& id = devices.front().classId;
        const ClassInfo* cls = nullptr;
        // The registered id is text, so each class id is turned into hex to compare. The first
        // match is kept.
        for (const ClassInfo& c : module_->classes())
            if (!cls && hexOf(c.cid) == id) cls = &c;
        if (!cls) return fail(module_->path() + ": no class " + id);
        auto* device = static_cast<IPluginBase*>(module_->createInstance(cls->cid, IPluginBase::iid));
        if (!device) return fail(module_->path() + ": class " + id + " made nothing");
        if (device->initialize(context_->unknown()) != kResultOk) {
            device->release();
            return fail(module_->path() + ": class " + id + " refused the host context");
        }
        // Stored only after initialize succeeded, so stop() doesn't terminate a device that was
        // never initialized, and a failed attempt can be made again.
        device_ = device;
    }
    auto* editor = queried<IPlugDevice>(device_);
    if (!editor) return fail(module_->path() + ": the hardware device is no IPlugDevice");
    (void)editor->openEditor();  // the device shows its editor itself
    editor->release();
    return true;
}

void ExtensionHost::stop()
{
    // The detector was made first and is ended last. Each pointer is cleared once released, so a
    // second stop(), as from start() or the destructor, finds nothing to end.
    for (IPluginBase** object : {&device_, &service_, &detector_}) {
        if (!*object) continue;
        (void)(*object)->terminate();  // the host ends it whatever it answers
        (*object)->release();
        *object = nullptr;
    }
    // The module goes last because the code of the objects released above lives in it; unloading
    // it earlier would leave their terminate and release calls with nothing to run.
    module_.reset();
}

}  // namespace vst3host
