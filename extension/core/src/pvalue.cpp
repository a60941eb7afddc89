// PValueContainer (htext/pvalue.h).
#include "htext/pvalue.h"

#include <new>

#include "htext/attributes.h"

namespace Quellmark {

namespace {

// The value's display interface: display value and state.
void showValue(IValue* value, double display)
{
    void* object = nullptr;
    if (value->queryInterface(IValueDisplay::iid, &object) != kResultOk || !object) return;
    auto* shown = static_cast<IValueDisplay*>(object);
    (void)shown->setDisplayValue(display);  // a host that keeps no display value still has the value
    (void)shown->setState(1, 0);            // the same for the state
    shown->release();
}

}  // namespace

PValueContainer::PValueContainer(IPlugController* owner, IHostObjectProvider* provider) : provider_(provider), owner_(owner)
{
    if (provider_) provider_->addRef();
}

PValueContainer::~PValueContainer()
{
    removeAll();
    if (provider_) provider_->release();
}

void PValueContainer::removeAll()
{
    for (int32 i = 0; i < values_.count(); ++i) {
        PValueEntry* entry = values_.at(i);
        if (entry->value) entry->value->release();
        delete entry;
    }
    values_.removeAll();
}

IValue* PValueContainer::makeValue(const TUID kind, int32, const char8*)
{
    return static_cast<IValue*>(createHostObject(provider_, kind));
}

// Attaches and lists a value made here, giving up the creation reference (the list keeps its own);
// null when it cannot be listed.
IValue* PValueContainer::keep(IValue* value, int32 tag, const char8* name)
{
    const bool listed = addValue(tag, value, name);
    value->release();
    return listed ? value : nullptr;
}

IValue* PValueContainer::createBoolValue(int32 tag, const char8* name)
{
    IValue* value = makeValue(kBoolValueKind, tag, name);
    if (!value) return nullptr;
    (void)value->setInt(0);  // a new value already is 0
    showValue(value, 0.0);
    return keep(value, tag, name);
}

IValue* PValueContainer::createIntValue(int32 tag, const char8* name, int64 minimum, int64 maximum, int64 initial)
{
    IValue* value = makeValue(kIntValueKind, tag, name);
    if (!value) return nullptr;
    (void)value->setMinimum(minimum);  // the host's range is the value's; a refusal leaves its own
    (void)value->setMaximum(maximum);
    (void)value->setInt(initial);
    showValue(value, static_cast<double>(initial));
    return keep(value, tag, name);
}

IValue* PValueContainer::createListValue(const char8* const* texts, int32 tag, const char8* name)
{
    IValue* value = makeValue(kListValueKind, tag, name);
    if (!value) return nullptr;
    void* object = nullptr;
    if (texts && value->queryInterface(IValueList::iid, &object) == kResultOk && object) {
        auto* list = static_cast<IValueList*>(object);
        for (const char8* const* t = texts; *t; ++t) (void)list->append(*t);  // a text the host refuses is not shown
        list->release();
        if (texts[0]) (void)value->setText(texts[0]);
    }
    showValue(value, 0.0);
    return keep(value, tag, name);
}

bool PValueContainer::addValue(int32 tag, IValue* value, const char8* name)
{
    if (!value) return false;
    auto* entry = new (std::nothrow) PValueEntry;
    if (!entry) return false;
    entry->name.assign(name ? name : "");
    if (owner_) (void)value->attach(owner_, tag);  // a value the host will not attach is still listed
    if (!values_.add(entry)) {
        delete entry;
        return false;
    }
    value->addRef();
    entry->value = value;
    return true;
}

IValue* PValueContainer::getValueByTag(int32 tag) const
{
    for (int32 i = 0; i < values_.count(); ++i)
        if (IValue* v = values_.at(i)->value; v && v->getTag() == tag) return v;
    return nullptr;
}

IValue* PValueContainer::getValueByName(const char8* name) const
{
    if (!name) return nullptr;
    const ConstString wanted(name);
    for (int32 i = 0; i < values_.count(); ++i) {
        const PValueEntry* entry = values_.at(i);
        if (entry->name.compare(wanted, -1, ConstString::kCaseSensitive) == 0) return entry->value;
    }
    return nullptr;
}

}  // namespace Quellmark
