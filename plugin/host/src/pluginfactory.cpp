/*
 * Keeps a table of classes, each with its record, a wide-character copy and a create function, and
 * gives a host the records by index and new objects by class id. Registration prepares both
 * records once, so the info getters only copy. One factory pointer is shared through the module:
 * setInstance() stores it, instance() adds a reference for its caller, and the destructor clears
 * it. A constant table of class ids per build supplies what the module registers.
 */
#include "quellmark/pluginfactory.h"

#include <cstdio>
#include <cstring>

namespace Quellmark {

namespace {
CPluginFactory* gFactory = nullptr;  // the module's factory (each module carries its own copy)

bool validIndex(int32 index, int32 count)
{
    return index >= 0 && index < count;
}

// Copies exactly size characters, terminator and padding included, so both arrays must have that
// many. Going through unsigned char avoids sign extension where char8 is signed: 0xE9 becomes
// 0x00E9, not 0xFFE9.
void widen(char16* to, const char8* from, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) to[i] = static_cast<unsigned char>(from[i]);
}

}  // namespace

bool CPluginFactory::ClassEntry::operator==(const ClassEntry& other) const
{
    // The record is compared as raw bytes, so characters behind a string's terminator count as
    // well. The wide copy is left out because registerClass() derives it from info.
    return std::memcmp(&info, &other.info, sizeof info) == 0 && create == other.create && context == other.context;
}

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : info_(info) {}

CPluginFactory::~CPluginFactory()
{
    // A factory that setInstance() has already replaced must not clear the pointer to its
    // successor.
    if (gFactory == this) gFactory = nullptr;
}

CPluginFactory* CPluginFactory::instance()
{
    // The reference belongs to the caller, who has to release it; null comes back before a factory
    // is set or after it is destroyed.
    if (gFactory) gFactory->addRef();
    return gFactory;
}

void CPluginFactory::setInstance(CPluginFactory* factory)
{
    // Takes no reference of its own, so this pointer does not keep the factory alive; the
    // destructor resets it instead.
    gFactory = factory;
}

tresult CPluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IPluginFactory::iid)) return giveInterface(static_cast<IPluginFactory*>(this), obj);
    if (iidEqual(iid, IPluginFactory2::iid)) return giveInterface(static_cast<IPluginFactory2*>(this), obj);
    if (iidEqual(iid, IPluginFactory3::iid)) return giveInterface(static_cast<IPluginFactory3*>(this), obj);
    return FObject::queryInterface(iid, obj);
}

tresult CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info) return kInvalidArgument;
    *info = info_;
    return kResultOk;
}

int32 CPluginFactory::countClasses()
{
    return classes_.count();
}

tresult CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info || !validIndex(index, classes_.count())) return kInvalidArgument;
    // Copies only the front of the longer record, which relies on PClassInfo2 beginning with the
    // layout of PClassInfo.
    std::memcpy(info, &classes_.at(index).info, sizeof(PClassInfo));
    return kResultOk;
}

tresult CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info || !validIndex(index, classes_.count())) return kInvalidArgument;
    *info = classes_.at(index).info;
    return kResultOk;
}

tresult CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (!info || !validIndex(index, classes_.count())) return kInvalidArgument;
    *info = classes_.at(index).wide;
    return kResultOk;
}

tresult CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return kInvalidArgument;
    for (int32 i = 0; i < classes_.count(); ++i) {
        if (!iidEqual(classes_.at(i).info.cid, cid)) continue;
        // The first class of that id decides: no other is tried. (Copied: a create function may
        // register classes, and the table move.)
        const CreateFunction create = classes_.at(i).create;
        void* const context = classes_.at(i).context;
        FUnknown* object = create(context);
        if (!object) return kNoInterface;
        const tresult answer = object->queryInterface(iid, obj);
        // Drops the reference that came with creation, whether or not the query succeeded. On
        // success the reference given by queryInterface keeps the object alive for the caller; on
        // failure nothing here holds it any longer.
        object->release();
        // A success answer with a null pointer still counts as a failure, so the caller never gets
        // kResultOk without an object.
        if (answer == kResultOk && *obj) return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    return kNoInterface;
}

tresult CPluginFactory::setHostContext(FUnknown*)
{
    // The context is accepted but not kept, so created objects get nothing from it.
    return kResultOk;
}

const PFactoryInfo& jemoraFactoryInfo()
{
    static const PFactoryInfo info = [] {
        PFactoryInfo i{};
        std::snprintf(i.vendor, sizeof i.vendor, "%s", kFactoryVendor);
        i.flags = PFactoryInfo::kUnicode;
        return i;
    }();
    return info;
}

bool CPluginFactory::registerShortClass(const PClassInfo* info, CreateFunction create, void* context)
{
    if (!info || !create) return false;
    // Starts zeroed because the short record has no flags, subcategories, vendor or versions;
    // those stay empty in all the records a host can ask for.
    PClassInfo2 full{};
    std::memcpy(full.cid, info->cid, sizeof(TUID));
    full.cardinality = info->cardinality;
    std::memcpy(full.category, info->category, sizeof full.category);
    std::memcpy(full.name, info->name, sizeof full.name);
    return registerClass(&full, create, context);
}

// Builds the narrow and wide records together and stores them as one entry, so the getters agree
// for each index. The caller's record is copied and may go away afterwards; the context is kept as
// a bare pointer and must stay valid for as long as the create function uses it. False means a
// missing argument or an entry the table did not take.
bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction create, void* context)
{
    if (!info || !create) return false;
    ClassEntry entry{};
    entry.info = *info;
    std::memcpy(entry.wide.cid, info->cid, sizeof(TUID));
    entry.wide.cardinality = info->cardinality;
    std::memcpy(entry.wide.category, info->category, sizeof entry.wide.category);
    widen(entry.wide.name, info->name, PClassInfo::kNameSize);
    entry.wide.classFlags = info->classFlags;
    std::memcpy(entry.wide.subCategories, info->subCategories, sizeof entry.wide.subCategories);
    widen(entry.wide.vendor, info->vendor, PClassInfo2::kVendorSize);
    widen(entry.wide.version, info->version, PClassInfo2::kVersionSize);
    widen(entry.wide.sdkVersion, info->sdkVersion, PClassInfo2::kVersionSize);
    entry.create = create;
    entry.context = context;
    return classes_.add(entry);
}

// --- the builds' class ids ------------------------------------------------------------------------

namespace {

// Each id as its four 32-bit values (the text form in four groups of eight digits). Every build
// registers all three classes: the pane processor of each has an id of its own.
constexpr BuildClasses kBuilds[kPluginBuildCount] = {
    {.build = "Voxcell_m",
     .insertProcessor = {0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22},
     .paneProcessor = {0xFBB698AD, 0x4C86490D, 0x8728A554, 0x53EBA756},
     .controller = {0xCD5F050B, 0x43BC4B18, 0xB093BDA8, 0x445D87ED},
     .registerInsertProcessor = true,
     .registerPaneProcessor = true},
    {.build = "Voxcell_s",
     .insertProcessor = {0x9CA7A917, 0x709C45EF, 0x96D73635, 0x6FBD0A0E},
     .paneProcessor = {0xE6BED7B5, 0x17A54B58, 0x9670B286, 0xD79440F5},
     .controller = {0x89EACD44, 0x347F4B16, 0x88E0FA7A, 0x40CBA221},
     .registerInsertProcessor = true,
     .registerPaneProcessor = true},
    {.build = "Aulix",
     .insertProcessor = {0x66A5D2E2, 0x210C44B2, 0x8D89C787, 0xD2735DB9},
     .paneProcessor = {0x166DBD36, 0xFA854448, 0xB5F7E763, 0x43508C30},
     .controller = {0x3994E4A8, 0xE5B34BC2, 0x8668A285, 0x3CC03201},
     .registerInsertProcessor = true,
     .registerPaneProcessor = true},
    {.build = "Auron",
     .insertProcessor = {0x5C1C1FED, 0xA1E14009, 0x9A437B95, 0xCAB83CC4},
     .paneProcessor = {0x51C9B199, 0x8DDF46AB, 0x888131AF, 0xF8B018A2},
     .controller = {0x514CC4DF, 0x957449F0, 0x96609EDE, 0xAF934788},
     .registerInsertProcessor = true,
     .registerPaneProcessor = true},
    {.build = "Lamis",
     .insertProcessor = {0xBF1630F5, 0xA9EE4B96, 0xB2D46DDA, 0xC4C52898},
     .paneProcessor = {0x382D7D99, 0x13624E04, 0x949239EA, 0xBFB43E97},
     .controller = {0x79646550, 0x8AC7427A, 0x8F6F82E5, 0x5C878347},
     .registerInsertProcessor = true,
     .registerPaneProcessor = true},
};

}  // namespace

// Uses the build's number as the index, so the table's order must follow the values of
// PluginBuild. A number below 0 or from kPluginBuildCount upwards falls back to entry 0, so the
// reference is always to an element of the table.
const BuildClasses& buildClasses(PluginBuild build)
{
    const auto i = static_cast<int32>(build);
    return kBuilds[validIndex(i, kPluginBuildCount) ? i : 0];
}

}  // namespace Quellmark
