// The plug-in factory a module hands its host through GetPluginFactory: the factory's own record,
// its classes' records in three widths (116, 440 and 696 bytes) and the three factory interfaces
// in their published slot order. Texts of the 8-bit records are ASCII; the wide record's texts are
// UTF-16 (char16_t).
#pragma once

#include "vst3host/interfaces.h"

namespace Quellmark {

// The factory's vendor, address and flags (452 bytes).
struct PFactoryInfo {
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,  // the host may ask for the wide class records
    };
    static constexpr int32 kNameSize = 64;
    static constexpr int32 kURLSize = 256;
    static constexpr int32 kEmailSize = 128;

    char8 vendor[kNameSize];
    char8 url[kURLSize];
    char8 email[kEmailSize];
    int32 flags;
};
JM_RECORD(PFactoryInfo, 452);
JM_FIELD(PFactoryInfo, vendor, 0);
JM_FIELD(PFactoryInfo, url, 64);
JM_FIELD(PFactoryInfo, email, 320);
JM_FIELD(PFactoryInfo, flags, 448);

// One class: its id, how many instances it allows, its category and name (116 bytes).
struct PClassInfo {
    static constexpr int32 kManyInstances = 0x7FFFFFFF;
    static constexpr int32 kCategorySize = 32;
    static constexpr int32 kNameSize = 64;

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
};
JM_RECORD(PClassInfo, 116);
JM_FIELD(PClassInfo, cid, 0);
JM_FIELD(PClassInfo, cardinality, 16);
JM_FIELD(PClassInfo, category, 20);
JM_FIELD(PClassInfo, name, 52);

// The extended class record (440 bytes): PClassInfo's fields, then flags, sub-categories, vendor
// and the class's and the SDK's versions.
struct PClassInfo2 {
    static constexpr int32 kVendorSize = 64;
    static constexpr int32 kVersionSize = 64;
    static constexpr int32 kSubCategoriesSize = 128;

    TUID cid;
    int32 cardinality;
    char8 category[PClassInfo::kCategorySize];
    char8 name[PClassInfo::kNameSize];
    uint32 classFlags;
    char8 subCategories[kSubCategoriesSize];
    char8 vendor[kVendorSize];
    char8 version[kVersionSize];
    char8 sdkVersion[kVersionSize];
};
JM_RECORD(PClassInfo2, 440);
JM_FIELD(PClassInfo2, cid, 0);
JM_FIELD(PClassInfo2, cardinality, 16);
JM_FIELD(PClassInfo2, category, 20);
JM_FIELD(PClassInfo2, name, 52);
JM_FIELD(PClassInfo2, classFlags, 116);
JM_FIELD(PClassInfo2, subCategories, 120);
JM_FIELD(PClassInfo2, vendor, 248);
JM_FIELD(PClassInfo2, version, 312);
JM_FIELD(PClassInfo2, sdkVersion, 376);

// The wide-character class record (696 bytes): name, vendor and versions as 64 UTF-16 units.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[PClassInfo::kCategorySize];
    char16 name[PClassInfo::kNameSize];
    uint32 classFlags;
    char8 subCategories[PClassInfo2::kSubCategoriesSize];
    char16 vendor[PClassInfo2::kVendorSize];
    char16 version[PClassInfo2::kVersionSize];
    char16 sdkVersion[PClassInfo2::kVersionSize];
};
JM_RECORD(PClassInfoW, 696);
JM_FIELD(PClassInfoW, cid, 0);
JM_FIELD(PClassInfoW, cardinality, 16);
JM_FIELD(PClassInfoW, category, 20);
JM_FIELD(PClassInfoW, name, 52);
JM_FIELD(PClassInfoW, classFlags, 180);
JM_FIELD(PClassInfoW, subCategories, 184);
JM_FIELD(PClassInfoW, vendor, 312);
JM_FIELD(PClassInfoW, version, 440);
JM_FIELD(PClassInfoW, sdkVersion, 568);

// The categories of the classes a VST3 host drives.
inline constexpr const char8* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char8* kVstComponentControllerClass = "Component Controller Class";

// The classes a module offers and the objects it makes of them.
class IPluginFactory : public FUnknown {
public:
    [[nodiscard]] virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;           // 3
    virtual int32 countClasses() = 0;                                               // 4
    [[nodiscard]] virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;  // 5
    // 6: a new object of class cid at its interface iid (one reference) in *obj.
    [[nodiscard]] virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x3961CA02, 0x8E014E67, 0xBA80D6DE, 0x7DE3C67F);

protected:
    ~IPluginFactory() = default;
};

class IPluginFactory2 : public IPluginFactory {
public:
    [[nodiscard]] virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;  // 7
    static constexpr TUID iid = QM_INLINE_UID(0x465EAB6E, 0x99C6489B, 0xB3E0FE68, 0x167FA788);

protected:
    ~IPluginFactory2() = default;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    [[nodiscard]] virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;  // 8
    [[nodiscard]] virtual tresult setHostContext(FUnknown* context) = 0;                    // 9
    static constexpr TUID iid = QM_INLINE_UID(0x95EAC387, 0x894E4375, 0x9BDC1583, 0xD8F564AD);

protected:
    ~IPluginFactory3() = default;
};

// The module's entry points (plain C): the factory (one reference), and the module's start and end.
using GetFactoryProc = IPluginFactory* (*)();
using InitModuleProc = bool (*)();
using ExitModuleProc = bool (*)();

}  // namespace Quellmark
