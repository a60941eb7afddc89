// Quellmark::PValueContainer: the host values one hardware-pane controller publishes. Each value
// is made through the host's object provider by its kind (<vst3host/hostintegration.h>), attached
// to the owner under its tag and listed with its name; the container holds one reference on every
// value and on the provider for its whole life.
#pragma once

#include "htext/fstring.h"
#include "quellmark/containers.h"
#include "vst3host/hostintegration.h"

namespace Quellmark {

struct PValueEntry {
    IValue* value = nullptr;  // one reference
    String name;
};

using PValueList = TLinkedList<PValueEntry*>;

class PValueContainer {
public:
    // owner (not owned) is told of every change; the provider is held.
    PValueContainer(IPlugController* owner, IHostObjectProvider* provider);
    ~PValueContainer();
    PValueContainer(const PValueContainer&) = delete;
    PValueContainer& operator=(const PValueContainer&) = delete;

    // A boolean value: 0, display value 0.0, state (1, 0); null when the host makes none.
    IValue* createBoolValue(int32 tag, const char8* name);
    // An integer value in [minimum, maximum] at value; display value the value, state (1, 0).
    IValue* createIntValue(int32 tag, const char8* name, int64 minimum, int64 maximum, int64 value);
    // A list value of texts (ended by a null entry), the first text as its text; state (1, 0).
    IValue* createListValue(const char8* const* texts, int32 tag, const char8* name);
    // A value made elsewhere: attached to the owner under tag and listed (the container takes a
    // reference of its own); false for null.
    bool addValue(int32 tag, IValue* value, const char8* name);

    // The first value with this tag, or null.
    IValue* getValueByTag(int32 tag) const;
    // The value registered under exactly this name (case-sensitive), or null.
    IValue* getValueByName(const char8* name) const;
    int32 count() const { return values_.count(); }
    // The provider the values are made by (for kinds made elsewhere, as matrices).
    IHostObjectProvider* provider() const { return provider_; }
    // Every value released and taken off the list.
    void removeAll();

private:
    IValue* makeValue(const TUID kind, int32 tag, const char8* name);
    IValue* keep(IValue* value, int32 tag, const char8* name);

    IHostObjectProvider* provider_;
    IPlugController* owner_;
    PValueList values_;
};

}  // namespace Quellmark
