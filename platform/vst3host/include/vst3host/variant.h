// Quellmark::FVariant, the VST3 base's tagged value that attribute lists take and give: a type
// word and the value. An owned variant (kOwner) frees its 8-bit or 16-bit text (new[]) or releases
// its object when it is emptied or destroyed; empty() zeroes the whole variant.
#pragma once

#include <cstring>

#include "vst3host/interfaces.h"

namespace Quellmark {

class FVariant {
public:
    enum Type : uint16 {
        kEmpty = 0,
        kInteger = 1 << 0,  // 64-bit integer
        kFloat = 1 << 1,
        kString8 = 1 << 2,
        kObject = 1 << 3,
        kOwner = 1 << 4,  // the variant owns its text or holds a reference on its object
        kString16 = 1 << 5,
    };

    FVariant() = default;
    explicit FVariant(int64 v) : type_(kInteger) { value_.intValue = v; }
    explicit FVariant(double v) : type_(kFloat) { value_.floatValue = v; }
    // The text is not copied: the variant points to the caller's text.
    explicit FVariant(const char8* text) : type_(kString8) { value_.string8 = text; }
    explicit FVariant(const char16* text) : type_(kString16) { value_.string16 = text; }
    // owner: the variant takes the caller's reference on the object.
    FVariant(FUnknown* object, bool owner) : type_(static_cast<uint16>(kObject | (owner ? kOwner : 0))) { value_.object = object; }
    FVariant(const FVariant&) = delete;
    FVariant& operator=(const FVariant&) = delete;
    ~FVariant() { empty(); }

    uint16 getType() const { return type_; }
    bool isOwner() const { return (type_ & kOwner) != 0; }
    int64 getInt() const { return (type_ & kInteger) ? value_.intValue : 0; }
    double getFloat() const { return (type_ & kFloat) ? value_.floatValue : 0.0; }
    const char8* getString8() const { return (type_ & kString8) ? value_.string8 : nullptr; }
    const char16* getString16() const { return (type_ & kString16) ? value_.string16 : nullptr; }
    FUnknown* getObject() const { return (type_ & kObject) ? value_.object : nullptr; }

    void setInt(int64 v)
    {
        empty();
        type_ = kInteger;
        value_.intValue = v;
    }
    void setFloat(double v)
    {
        empty();
        type_ = kFloat;
        value_.floatValue = v;
    }
    void setString8(const char8* text)
    {
        empty();
        type_ = kString8;
        value_.string8 = text;
    }
    void setString16(const char16* text)
    {
        empty();
        type_ = kString16;
        value_.string16 = text;
    }
    void setObject(FUnknown* object)
    {
        empty();
        type_ = kObject;
        value_.object = object;
    }
    // Marks the text or object as the variant's own (it was allocated with new[] or carries a
    // reference for the variant).
    void setOwner(bool owner) { type_ = static_cast<uint16>(owner ? (type_ | kOwner) : (type_ & ~kOwner)); }

    // Frees or releases what the variant owns, then zeroes type and value.
    void empty()
    {
        if (type_ & kOwner) {
            if ((type_ & kString8) && value_.string8) delete[] value_.string8;
            if ((type_ & kString16) && value_.string16) delete[] value_.string16;
            if ((type_ & kObject) && value_.object) value_.object->release();
        }
        type_ = kEmpty;
        std::memset(&value_, 0, sizeof value_);
    }

private:
    uint16 type_ = kEmpty;
    union Value {
        int64 intValue;
        double floatValue;
        const char8* string8;
        const char16* string16;
        FUnknown* object;
    } value_{};
};

}  // namespace Quellmark
