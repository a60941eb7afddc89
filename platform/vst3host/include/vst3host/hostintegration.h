// The co-brand host's integration interfaces, each in its slot order (slot numbers in the comments;
// slots the system never calls are named unusedN and answer kNotImplemented). The host context a
// plug-in or the host extension is initialised with answers IHostObjectProvider and
// IHostProductInfo; the provider gives the host's other objects by interface id:
//   IHostClassManager     an instance of a class of any module the host has loaded, named by an
//                         attribute ("UID": the class id's 32-digit text form), and its return
//   IHostPreferences      integers and texts by section and key
//   IAttributes           an attribute list: 64-bit integers, 8-bit texts, binary blocks, objects
//   host values           a new value of the boolean, integer, list or matrix kind (IValue with its
//                         display interface IValueDisplay and its text conversion's site
//                         IValueRepresentation; IValueList, IValueMatrix by kind)
//   IHostLocalizer, IHostTemplateLoader (with IHostWindow), IHostProjectManager (with the project's
//   IHostProject and IProjectAttributes), IHostIdleManager, IHostChannelConfig, IHostAudioPorts
//   IUpdateHandler        the host's change notifications: dependents of a host object are told
//                         update(object, message) (IDependent)
//   IHostNodeDirectory    the host's named object tree (IHostNode, members IHostValue): "VST Mixer"
//                         with its channels (IHostMixerChannel) and tracks, "VST Control Room"
//   IHostAsioDrivers      the ASIO drivers the host lists and its current (master) driver
//   IHostApplicationState whether the host may end now
//   IHostDeviceRegistry   the host's list of hardware devices (registered by class id)
// The extension's side: IDetector (the device-detection class), the controllers its windows show
// (IPlugController with IPlugController2 and IPlugController3, the matrices' IMatrixDef, the
// values' IValueStringRepresentation) and its hardware device (IPlugDevice); the pane windows'
// IViewBuilder, media browser and streams are in vst3host/hostpanes.h.
// Results are 32-bit, 0 = success unless said.
#pragma once

#include "vst3host/interfaces.h"
#include "vst3host/variant.h"

namespace Quellmark {

class IHostObjectProvider : public FUnknown {
public:
    // 3: the host's object of interface iid (one reference) in *obj, or kNoInterface and null.
    [[nodiscard]] virtual tresult getObject(const TUID iid, void** obj) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xEEC89683, 0x80DB4336, 0x9177273E, 0x138A763B);

protected:
    ~IHostObjectProvider() = default;
};

// The attribute that names a class by its id.
inline constexpr FIDString kHostClassAttributeUID = "UID";

class IHostClassManager : public FUnknown {
public:
    // 3, 4: not used by this system (kNotImplemented).
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    // 5: a new instance (one reference, at its FUnknown) of the class whose attribute has value:
    // the attribute "UID" with the 32 hexadecimal digits of a class id; null for any other
    // attribute, a value that is no class id or a class no module has.
    virtual FUnknown* createInstance(FIDString attribute, FIDString value) = 0;
    // 6: takes back an instance it made (its reference released); kResultFalse for another object,
    // kInvalidArgument for null.
    [[nodiscard]] virtual tresult releaseInstance(FUnknown* instance) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x7EA3DDA1, 0x07904977, 0x97A48588, 0xC1B71185);

protected:
    ~IHostClassManager() = default;
};

// The host's product: its name and its version text ("<name> <version>": the number after the first
// blank).
class IHostProductInfo : public FUnknown {
public:
    virtual const char8* getProductName() = 0;  // 3
    virtual const char8* getVersionText() = 0;  // 4
    static constexpr TUID iid = QM_INLINE_UID(0x97E507DA, 0xE5594EEA, 0xA5AC4042, 0xE458F2B4);

protected:
    ~IHostProductInfo() = default;
};

// The host's preferences by (section, key).
class IHostPreferences : public FUnknown {
public:
    [[nodiscard]] virtual tresult setInt(const char8* section, const char8* key, int32 value) = 0;  // 3
    // 4: a non-zero byte when the key holds an integer (value written only then).
    virtual TBool getInt(const char8* section, const char8* key, int32& value) = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult setString(const char8* section, const char8* key, const char8* value) = 0;  // 7
    // 8: the text with its terminator in at most size bytes; a non-zero byte when found.
    virtual TBool getString(const char8* section, const char8* key, char8* value, int32 size) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x14960B00, 0xA15411D5, 0xBECC00A0, 0xC9A636BC);

protected:
    ~IHostPreferences() = default;
};

// An attribute list of the VST3 base: values by key as variants. set copies an 8-bit text and
// holds a reference on an object; get hands out the list's own text or object (the variant does
// not own it) and leaves the variant untouched for an absent key.
class IAttributes : public FUnknown {
public:
    [[nodiscard]] virtual tresult set(const char8* key, const FVariant& data) = 0;                                      // 3
    [[nodiscard]] virtual tresult queue(const char8* key, const FVariant& data) = 0;                                    // 4
    [[nodiscard]] virtual tresult setBinaryData(const char8* key, const void* data, uint32 bytes, bool copyBytes) = 0;  // 5
    [[nodiscard]] virtual tresult get(const char8* key, FVariant& data) = 0;                                            // 6
    [[nodiscard]] virtual tresult unqueue(const char8* key, FVariant& data) = 0;                                        // 7
    virtual int32 getQueueItemCount(const char8* key) = 0;                                                              // 8
    [[nodiscard]] virtual tresult resetQueue(const char8* key) = 0;                                                     // 9
    virtual uint32 getBinaryDataSize(const char8* key) = 0;                                                             // 10
    // 11: the block's first bytes (at most bytes of them); kResultFalse when absent.
    [[nodiscard]] virtual tresult getBinaryData(const char8* key, void* data, uint32 bytes) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xB71EC9AA, 0xCF334A4D, 0xBB78EC1B, 0x395A43ED);

protected:
    ~IAttributes() = default;
};

class IValue;
class IHostWindow;

// A text the host hands out to be filled (a value's shown text).
class IHostString : public FUnknown {
public:
    // 3: the text becomes a copy of text (UTF-16, zero-terminated); kInvalidArgument for null.
    [[nodiscard]] virtual tresult setText16(const char16* text) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x4E0B6A92, 0x3C1D4F7E, 0x8A05B2D6, 0x71C9E843);

protected:
    ~IHostString() = default;
};

// The controller a template window shows: its values by the names the skin gives them, and the
// changes of the values attached to it (the host calls valueChanged with the tag the value was
// attached under, on its user-interface thread).
class IPlugController : public FUnknown {
public:
    // 3: the value of that name in *value (no reference added: the controller keeps it);
    // kResultFalse and null when it has none.
    [[nodiscard]] virtual tresult getValue(const char8* name, IValue** value) = 0;
    // 4: a value attached under tag changed.
    [[nodiscard]] virtual tresult valueChanged(IValue* value, int32 tag) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x0466B781, 0xA08611D5, 0xBECC00A0, 0xC9A636BC);

protected:
    ~IPlugController() = default;
};

// The skin's show and enable conditions.
class IPlugController2 : public FUnknown {
public:
    // 3: kResultOk when the condition of that name holds, else kResultFalse.
    [[nodiscard]] virtual tresult testCondition(const char8* name) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x4C9BD1A4, 0x68FB4D77, 0x8DEDCCF9, 0x4F01415D);

protected:
    ~IPlugController2() = default;
};

// The controllers the skin's SubController views read their values from.
class IPlugController3 : public FUnknown {
public:
    // 3: the sub-controller of that name in *controller (no reference added); kResultFalse and null
    // when there is none.
    [[nodiscard]] virtual tresult getSubController(const char8* name, IPlugController** controller) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xE9E38A1D, 0xBFA84FBF, 0xA35B5F00, 0x907B66E1);

protected:
    ~IPlugController3() = default;
};

// A host value of any kind. The provider makes one by its kind's id (kBoolValueKind,
// kIntValueKind, kListValueKind, kMatrixValueKind); each answers IValue, IValueDisplay and
// IValueRepresentation. A matrix value's integer is its selected row.
class IValue : public FUnknown {
public:
    virtual int32 getTag() = 0;  // 3
    // 4: the owner (not held) is told valueChanged(this, tag) of every change made by setInt.
    [[nodiscard]] virtual tresult attach(IPlugController* owner, int32 tag) = 0;
    // 5: clamped to the range; the owner is told when the value changed.
    [[nodiscard]] virtual tresult setInt(int64 value) = 0;
    virtual int64 getInt() = 0;                                    // 6
    [[nodiscard]] virtual tresult setMinimum(int64 minimum) = 0;   // 7
    [[nodiscard]] virtual tresult setMaximum(int64 maximum) = 0;   // 8
    virtual int64 getMinimum() = 0;                                // 9
    virtual int64 getMaximum() = 0;                                // 10
    [[nodiscard]] virtual tresult setText(const char8* text) = 0;  // 11: copied
    virtual const char8* getText() = 0;                            // 12: the value's own copy
    // 13: as setInt, but the owner is not told.
    [[nodiscard]] virtual tresult setIntSilently(int64 value) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x165593CF, 0x6C1B4A8E, 0x928633D6, 0xBC61FE3A);

protected:
    ~IValue() = default;
};

// The kinds of host value.
inline constexpr TUID kBoolValueKind = QM_INLINE_UID(0xD2D767F5, 0xA3B74B44, 0x8A8A83FD, 0x04C1B489);
inline constexpr TUID kIntValueKind = QM_INLINE_UID(0x037B1E33, 0xF3644539, 0x92F209B8, 0x2602C80B);
inline constexpr TUID kListValueKind = QM_INLINE_UID(0x5730772A, 0x32DA4950, 0xBD57EC7C, 0x821EDC4E);
inline constexpr TUID kMatrixValueKind = QM_INLINE_UID(0xC1B3E7B4, 0x72C54C60, 0x8ED701E1, 0xDA039AB6);

// How a value is shown: a display value and a state pair (enabled, highlighted).
class IValueDisplay : public FUnknown {
public:
    [[nodiscard]] virtual tresult setDisplayValue(double value) = 0;               // 3
    virtual double getDisplayValue() = 0;                                          // 4
    [[nodiscard]] virtual tresult setState(int32 enabled, int32 highlighted) = 0;  // 5
    virtual void getState(int32& enabled, int32& highlighted) = 0;                 // 6
    static constexpr TUID iid = QM_INLINE_UID(0xF9EAE1EF, 0x63734416, 0x856041B3, 0x8BF8BB15);

protected:
    ~IValueDisplay() = default;
};

// The texts of a list value.
class IValueList : public FUnknown {
public:
    [[nodiscard]] virtual tresult append(const char8* text) = 0;  // 3: copied
    virtual int32 getCount() = 0;                                 // 4
    virtual const char8* getEntry(int32 index) = 0;               // 5: null outside the list
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult clear() = 0;  // 7
    [[nodiscard]] virtual tresult unused8() = 0;
    // 9: the index of the first entry equal to text, -1 when none.
    virtual int32 query(const char8* text) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xD96D547F, 0xA0C44C71, 0xB6293249, 0x0B911ACD);

protected:
    ~IValueList() = default;
};

// A value's own text conversion: the text the host shows for a number and the number a typed text
// stands for.
class IValueStringRepresentation : public FUnknown {
public:
    // 3: the text of value (a number: an integer or floating-point variant) into text; 0, or 1
    // without a value or text, or when the number has no text.
    [[nodiscard]] virtual tresult valueToString(const FVariant* value, IHostString* text) = 0;
    // 4: value takes the number text (an 8-bit or 16-bit text variant) stands for, the owner told;
    // 0, or 1 without a value or text, or when the text stands for no number.
    [[nodiscard]] virtual tresult stringToValue(IValue* value, const FVariant* text) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xBCF128DB, 0xB1E4433C, 0xB899ADB4, 0xF76493CB);

protected:
    ~IValueStringRepresentation() = default;
};

// The value's interface that takes its text conversion.
class IValueRepresentation : public FUnknown {
public:
    // 3: the conversion (one reference held until replaced or the value goes; null: none).
    [[nodiscard]] virtual tresult setStringRepresentation(IValueStringRepresentation* representation) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x12DEC1ED, 0x2E634D77, 0x976DD55B, 0x472A38FF);

protected:
    ~IValueRepresentation() = default;
};

// The rows a matrix value shows, read by column name ("name", "value", "state" ...).
class IMatrixDef : public FUnknown {
public:
    // 3: the text of the row's cell in *text (the definition's own, valid until its next call); 0,
    // or 1 for a row or column without text.
    [[nodiscard]] virtual tresult getText(int32 row, const char8* column, const char16** text) = 0;
    // 4: the user typed text into the cell; 0 when the definition took it, else 1.
    [[nodiscard]] virtual tresult setText(int32 row, const char8* column, const char16* text) = 0;
    // 5: the row's flag of that column in *on; 0, or 1 for a row or column without one.
    [[nodiscard]] virtual tresult getFlag(int32 row, const char8* column, int32* on) = 0;
    // 6: the user switched the flag; 0 when the definition took it, else 1.
    [[nodiscard]] virtual tresult setFlag(int32 row, const char8* column, int32 on) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x60796A4B, 0x556A4B8E, 0x8BCFAFB5, 0xDB6FAEEF);

protected:
    ~IMatrixDef() = default;
};

class IValueMatrix : public FUnknown {
public:
    // 3: the definition (one reference held until replaced or the value goes).
    [[nodiscard]] virtual tresult setDefinition(IMatrixDef* definition) = 0;
    // 4: the number of rows shown (0 or more; the selected row is kept inside them).
    [[nodiscard]] virtual tresult setRowCount(int32 rows) = 0;
    virtual int32 getRowCount() = 0;  // 5
    // 6: selects the row (the value's integer; the owner is told when it changed);
    // kInvalidArgument outside the rows.
    [[nodiscard]] virtual tresult selectRow(int32 row) = 0;
    // 7: the row's cells are read again (-1: every row).
    [[nodiscard]] virtual tresult refreshRow(int32 row) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x27394E7F, 0x5D124630, 0x9A0A04BB, 0xC58F9AAF);

protected:
    ~IValueMatrix() = default;
};

// The host's translations.
class IHostLocalizer : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    virtual const char8* getLanguage() = 0;  // 5: two letters
    [[nodiscard]] virtual tresult unused6() = 0;
    virtual const char8* translate(const char8* text) = 0;  // 7: the translation or null
    [[nodiscard]] virtual tresult loadStringTable(void* module, const char8* resource, const char8* title) = 0;  // 8
    static constexpr TUID iid = QM_INLINE_UID(0x43634416, 0x41C14C3B, 0x85593DE8, 0xAA53E652);

protected:
    ~IHostLocalizer() = default;
};

// What the host tells a window's owner when the window closes.
class ICloseWindowNotification : public FUnknown {
public:
    // 3: the window (the one the notification was set on) closed; it goes with its last release.
    virtual void windowClosed(IHostWindow* window) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xDE15AC23, 0x71AA440C, 0xBE5EFCDF, 0xB002F14C);

protected:
    ~ICloseWindowNotification() = default;
};

// A window the host made from a template.
class IHostWindow : public FUnknown {
public:
    [[nodiscard]] virtual tresult open() = 0;  // 3
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult toFront() = 0;  // 7
    [[nodiscard]] virtual tresult unused8() = 0;
    [[nodiscard]] virtual tresult setTitle(const char8* title) = 0;  // 9
    [[nodiscard]] virtual tresult close() = 0;                       // 10
    [[nodiscard]] virtual tresult unused11() = 0;
    [[nodiscard]] virtual tresult setCloseNotification(ICloseWindowNotification* notification) = 0;  // 12
    static constexpr TUID iid = QM_INLINE_UID(0xACC8C0D7, 0xD2DB4EA2, 0x8A2678BA, 0xBC09D837);

protected:
    ~IHostWindow() = default;
};

// A hardware device of the host's device list (an extension's class registered with
// IHostDeviceRegistry); the host opens its editor when the user picks it.
class IPlugDevice : public FUnknown {
public:
    virtual const char8* getName() = 0;                    // 3
    virtual void unused4() = 0;                            // 4
    virtual void unused5(int32 argument) = 0;              // 5
    virtual void unused6(int32 argument) = 0;              // 6
    virtual int32 unused7(int32 first, int32 second) = 0;  // 7: 1
    virtual int32 unused8(int32 argument) = 0;             // 8: 1
    virtual int32 unused9() = 0;                           // 9: 0
    virtual int32 openEditor() = 0;                        // 10
    virtual TBool unused11(int32 argument) = 0;            // 11: true
    virtual TBool unused12(int32 argument) = 0;            // 12: true
    static constexpr TUID iid = QM_INLINE_UID(0x6548D671, 0x997A4EA5, 0x9B336A6F, 0xB3E93B50);

protected:
    ~IPlugDevice() = default;
};

class IHostTemplateLoader : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult loadTemplates(void* module, const char8* resource) = 0;  // 4
    [[nodiscard]] virtual tresult loadSkin(void* module, const char8* resource) = 0;       // 5
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult unused7() = 0;
    // 8: a window of the template showing controller (one reference in *window).
    [[nodiscard]] virtual tresult createWindow(const char8* templateName, IPlugController* controller, IHostWindow** window) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x83424C65, 0xEFD34800, 0xBD108C37, 0x0499F9D4);

protected:
    ~IHostTemplateLoader() = default;
};

// Told of the host's projects (the project's IHostProject in each call): made, made current,
// loaded, no longer current, closed (while still current when it was).
class IProjectNotification2 : public FUnknown {
public:
    virtual void onProjectCreated(FUnknown* project) = 0;      // 3
    virtual void onProjectActivated(FUnknown* project) = 0;    // 4
    virtual void onProjectLoaded(FUnknown* project) = 0;       // 5
    virtual void onProjectDeactivated(FUnknown* project) = 0;  // 6
    virtual void onProjectClosed(FUnknown* project) = 0;       // 7
    // 8: the project was renamed (the host reads nothing of the answer).
    [[nodiscard]] virtual tresult onProjectRenamed(FUnknown* project) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x7A43C28E, 0xBAC248D1, 0xB72D1AA2, 0x20FEBF10);

protected:
    ~IProjectNotification2() = default;
};

// Told by a project when it is stored (before its data is written) or loaded (after it was read).
class IProjectStorageNotification : public FUnknown {
public:
    virtual void onProjectStore(FUnknown* project) = 0;  // 3
    virtual void onProjectRead(FUnknown* project) = 0;   // 4
    static constexpr TUID iid = QM_INLINE_UID(0xD361D332, 0x604A4DF7, 0x83B17B91, 0xA35184DB);

protected:
    ~IProjectStorageNotification() = default;
};

// The data the extension keeps in a project.
class IProjectAttributes : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult setAttribute(const char8* key, const FVariant& value, int32 flags) = 0;  // 6
    [[nodiscard]] virtual tresult getAttribute(const char8* key, FVariant& value) = 0;                     // 7
    static constexpr TUID iid = QM_INLINE_UID(0x7A6F999F, 0xBDBC4BCC, 0xAC403DAB, 0xACE8A171);

protected:
    ~IProjectAttributes() = default;
};

// A project of the host (slots 3 to 9 and 11 to 18 are the host's own).
class IHostProject : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult unused7() = 0;
    [[nodiscard]] virtual tresult unused8() = 0;
    [[nodiscard]] virtual tresult unused9() = 0;
    virtual TBool isFirstActivation() = 0;  // 10
    [[nodiscard]] virtual tresult unused11() = 0;
    [[nodiscard]] virtual tresult unused12() = 0;
    [[nodiscard]] virtual tresult unused13() = 0;
    [[nodiscard]] virtual tresult unused14() = 0;
    [[nodiscard]] virtual tresult unused15() = 0;
    [[nodiscard]] virtual tresult unused16() = 0;
    [[nodiscard]] virtual tresult unused17() = 0;
    [[nodiscard]] virtual tresult unused18() = 0;
    [[nodiscard]] virtual tresult addStorageNotification(IProjectStorageNotification* notification) = 0;     // 19
    [[nodiscard]] virtual tresult removeStorageNotification(IProjectStorageNotification* notification) = 0;  // 20
    static constexpr TUID iid = QM_INLINE_UID(0xC442A08E, 0x768F415A, 0x9366C149, 0x2C9198D9);

protected:
    ~IHostProject() = default;
};

class IHostProjectManager : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    virtual IHostProject* getCurrentProject() = 0;  // 5: no reference added; null without a project
    [[nodiscard]] virtual tresult addNotification(IProjectNotification2* notification) = 0;     // 6
    [[nodiscard]] virtual tresult removeNotification(IProjectNotification2* notification) = 0;  // 7
    static constexpr TUID iid = QM_INLINE_UID(0x3D7C2813, 0x8ABF4AAE, 0xA23A11BF, 0x37214C36);

protected:
    ~IHostProjectManager() = default;
};

// Called on the host's thread while the host is idle.
class IIdleHandler : public FUnknown {
public:
    virtual void onIdle() = 0;  // 3
    static constexpr TUID iid = QM_INLINE_UID(0xA05EEC30, 0xAF6D4F26, 0xAC76ACF4, 0xFEBF85DD);

protected:
    ~IIdleHandler() = default;
};

class IHostIdleManager : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult addIdleHandler(IIdleHandler* handler) = 0;     // 4
    [[nodiscard]] virtual tresult removeIdleHandler(IIdleHandler* handler) = 0;  // 5
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult unused7() = 0;
    [[nodiscard]] virtual tresult unused8() = 0;
    [[nodiscard]] virtual tresult unused9() = 0;
    [[nodiscard]] virtual tresult unused10() = 0;
    [[nodiscard]] virtual tresult unused11() = 0;
    [[nodiscard]] virtual tresult unused12() = 0;
    [[nodiscard]] virtual tresult unused13() = 0;
    // 14: the host's time in milliseconds (the machine's clock).
    virtual int64 currentTime() = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x9E871847, 0xF1AB4776, 0xA06C6F94, 0x5D7FDD4D);

protected:
    ~IHostIdleManager() = default;
};

class IHostAudioPort;

// The members of a channel.
class IHostChannelMembers : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult unused7() = 0;
    [[nodiscard]] virtual tresult unused8() = 0;
    virtual int32 getMemberCount() = 0;            // 9
    virtual FUnknown* getMember(int32 index) = 0;  // 10: no reference added
    static constexpr TUID iid = QM_INLINE_UID(0x156C067F, 0x110F4CE2, 0x9DE35952, 0x667FBB8B);

protected:
    ~IHostChannelMembers() = default;
};

// A host channel's speaker arrangement and the ports its speakers are connected to.
class IHostChannelConfig : public FUnknown {
public:
    virtual uint64 getArrangement() = 0;  // 3
    virtual int32 getPortCount() = 0;     // 4
    // 5: a configuration the provider made takes the arrangement, with one unconnected port per
    // speaker (the bits set); kResultFalse for a bus's own configuration.
    [[nodiscard]] virtual tresult setArrangement(uint64 arrangement) = 0;
    [[nodiscard]] virtual tresult connect(int32 index, IHostAudioPort* port) = 0;  // 6
    virtual IHostAudioPort* getPort(int32 index) = 0;                              // 7: no reference added
    static constexpr TUID iid = QM_INLINE_UID(0xE934BAB8, 0xBE4E457C, 0x9C0F1910, 0xBF641ADC);

protected:
    ~IHostChannelConfig() = default;
};

// One of the host's audio ports (a driver's input or output channel).
class IHostAudioPort : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    virtual TBool isAudio() = 0;         // 4
    virtual TBool isSystem() = 0;        // 5
    virtual TBool isInput() = 0;         // 6
    virtual const char8* getName() = 0;  // 7
    [[nodiscard]] virtual tresult unused8() = 0;
    [[nodiscard]] virtual tresult unused9() = 0;
    [[nodiscard]] virtual tresult unused10() = 0;
    virtual TBool isAvailable() = 0;                            // 11
    [[nodiscard]] virtual tresult setHidden(TBool hidden) = 0;  // 12
    static constexpr TUID iid = QM_INLINE_UID(0x88CE0772, 0x9DA44B29, 0x9CD56D74, 0x7B954D13);

protected:
    ~IHostAudioPort() = default;
};

class IHostAudioPorts : public FUnknown {
public:
    virtual int32 getPortCount() = 0;                  // 3
    virtual IHostAudioPort* getPort(int32 index) = 0;  // 4: no reference added
    static constexpr TUID iid = QM_INLINE_UID(0xB6C29A8E, 0x5476493E, 0xA8E99F1C, 0xB51AB756);

protected:
    ~IHostAudioPorts() = default;
};

// The host's message boxes: a message with an OK button, and a question with two buttons and a
// "do not ask again" box.
class IHostAlert : public FUnknown {
public:
    // 3: shows text (first and second: button texts, null for the host's; flags 0).
    [[nodiscard]] virtual tresult show(const char8* text, const char8* first, const char8* second, int32 flags) = 0;
    // 4: asks text with the two buttons; 1 when the first was chosen, 2 the second. With doNotAsk
    // the box is shown, holding *doNotAsk, and the user's tick is written back.
    virtual int32 ask(const char8* text, const char8* first, const char8* second, int32 flags, bool* doNotAsk) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x37BDB6A1, 0x65FB4994, 0x98860454, 0x9461A2BB);

protected:
    ~IHostAlert() = default;
};

// A mixer channel's pane site: the controller the host shows in the channel's pane.
class IHostChannelPane : public FUnknown {
public:
    [[nodiscard]] virtual tresult setController(IPlugController* controller) = 0;  // 3: one reference held
    [[nodiscard]] virtual tresult clearController() = 0;                           // 4
    virtual IPlugController* getController() = 0;                                  // 5: no reference added
    static constexpr TUID iid = QM_INLINE_UID(0xA6CBAB53, 0xD4C04CF0, 0xAC57A0BA, 0x249FFCB1);

protected:
    ~IHostChannelPane() = default;
};

// The project's modified flag (slots 3 to 20 are the project's own).
class IHostProjectModified : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult unused7() = 0;
    [[nodiscard]] virtual tresult unused8() = 0;
    [[nodiscard]] virtual tresult unused9() = 0;
    [[nodiscard]] virtual tresult unused10() = 0;
    [[nodiscard]] virtual tresult unused11() = 0;
    [[nodiscard]] virtual tresult unused12() = 0;
    [[nodiscard]] virtual tresult unused13() = 0;
    [[nodiscard]] virtual tresult unused14() = 0;
    [[nodiscard]] virtual tresult unused15() = 0;
    [[nodiscard]] virtual tresult unused16() = 0;
    [[nodiscard]] virtual tresult unused17() = 0;
    [[nodiscard]] virtual tresult unused18() = 0;
    [[nodiscard]] virtual tresult unused19() = 0;
    [[nodiscard]] virtual tresult unused20() = 0;
    virtual int32 isModified() = 0;                              // 21: 1 = yes
    [[nodiscard]] virtual tresult setModified(int32 state) = 0;  // 22
    static constexpr TUID iid = QM_INLINE_UID(0x61BEC62C, 0x5BAB4C38, 0xB841F904, 0x90872FD7);

protected:
    ~IHostProjectModified() = default;
};

// --- the host's object tree and its change notifications ----------------------------------------

// The messages the host's update handler tells dependents.
inline constexpr int32 kUpdateChanged = 1;          // the object (a value, a node's children) changed
inline constexpr int32 kUpdateGoingAway = 2;        // the object is going away: drop it
inline constexpr int32 kUpdateDriverChanged = 100;  // audio ports: the host's ASIO driver changed
inline constexpr int32 kUpdatePortsChanged = 101;   // audio ports: ports came or went
inline constexpr int32 kUpdatePortState = 102;      // audio ports: a port's availability changed

// What depends on a host object: told of its changes on the host's thread.
class IDependent : public FUnknown {
public:
    virtual void update(FUnknown* changed, int32 message) = 0;  // 3
    static constexpr TUID iid = QM_INLINE_UID(0x5B8C2E14, 0x3F9A4D61, 0x8E27C0B4, 0xA91D6F35);

protected:
    ~IDependent() = default;
};

// The host's update handler (from the provider). A dependent is held by no reference: it removes
// itself before it goes. Objects are compared by their FUnknown.
class IUpdateHandler : public FUnknown {
public:
    // 3: dependent is told of object's changes; kInvalidArgument for null, kResultFalse when it
    // already depends on object.
    [[nodiscard]] virtual tresult addDependent(FUnknown* object, IDependent* dependent) = 0;
    // 4: kResultFalse when dependent did not depend on object.
    [[nodiscard]] virtual tresult removeDependent(FUnknown* object, IDependent* dependent) = 0;
    // 5: tells object's dependents message, in the order they were added.
    [[nodiscard]] virtual tresult triggerUpdates(FUnknown* object, int32 message) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xF5C6A3B0, 0x1D2E4C87, 0x9B3A6E50, 0x7C41D2E9);

protected:
    ~IUpdateHandler() = default;
};

// An integer of a host node ("selected", "inputBus", "disableControlRoom", "outputSelect" ...).
// Its dependents are told kUpdateChanged when the host changes it, kUpdateGoingAway when it goes.
class IHostValue : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult getInt(int64& value) = 0;  // 5
    [[nodiscard]] virtual tresult setInt(int64 value) = 0;   // 6
    static constexpr TUID iid = QM_INLINE_UID(0x2E61B9C2, 0xAB2F47C9, 0x9CFB458B, 0xDB6E4E1F);

protected:
    ~IHostValue() = default;
};

// A node of the host's object tree. The texts are the node's own.
class IHostNode : public FUnknown {
public:
    virtual const char8* getTypeName() = 0;     // 3
    virtual const char8* getDisplayName() = 0;  // 4
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult unused7() = 0;
    // 8: the member of that name (one reference), or null.
    virtual IHostValue* getMember(const char8* name) = 0;
    [[nodiscard]] virtual tresult unused9() = 0;
    virtual int32 getChildCount() = 0;  // 10
    // 11: the child at index (no reference added; the host keeps every node it made while it runs),
    // or null outside the children.
    virtual IHostNode* getChild(int32 index) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xAA9BD1AE, 0x0EF94229, 0xB79F96F0, 0xA9BB031D);

protected:
    ~IHostNode() = default;
};

// The host's named top nodes ("VST Mixer", "VST Control Room").
class IHostNodeDirectory : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    // 6: the node of that name (one reference; flags 0), or null.
    virtual IHostNode* findNode(const char8* name, int32 flags) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x7F60CB8A, 0xB7784BB5, 0x9465FBB7, 0xF9CCC827);

protected:
    ~IHostNodeDirectory() = default;
};

// A mixer channel (a child of "VST Mixer"/"Channels", or a control-room channel).
class IHostMixerChannel : public FUnknown {
public:
    virtual TBool isInput() = 0;  // 3
    // 4: copies the channel's arrangement and ports into a configuration the provider made
    // (IHostChannelConfig); kInvalidArgument for null or a configuration of another maker.
    [[nodiscard]] virtual tresult fillConfig(IHostChannelConfig* config) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xB09737F0, 0xF7714233, 0x8FD4765B, 0xD3F2F35C);

protected:
    ~IHostMixerChannel() = default;
};

// A track's channel configuration: its streams, each the port its input gives it (null without).
class IHostTrackConfig : public FUnknown {
public:
    // 3: copies them into a configuration the provider made; kInvalidArgument for another.
    [[nodiscard]] virtual tresult fillConfig(IHostChannelConfig* config) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xD9BA7E8F, 0xE85C4629, 0xAF198D5F, 0xF2DCD64E);

protected:
    ~IHostTrackConfig() = default;
};

// A track's input: an input bus (a mixer channel) or one member (port) of one.
class IHostTrackInput : public FUnknown {
public:
    // 3: the track's input becomes the bus or member; kInvalidArgument for null or an object that
    // is no input bus nor a member of one (its "inputBus" tells its dependents).
    [[nodiscard]] virtual tresult setInputBus(FUnknown* busOrMember) = 0;
    // 4: non-zero when the track's input is that bus or a member of it.
    virtual TBool isInputBus(FUnknown* channel) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x52F474D9, 0xA7284CA5, 0xA9CC0C30, 0x7B17127A);

protected:
    ~IHostTrackInput() = default;
};

// The "VST Mixer" node's bus making.
class IHostBusFactory : public FUnknown {
public:
    // 3: a new bus (kind 1: an input bus) named name (unused: "") whose speakers are the
    // configuration's ports (a configuration the provider made, every port connected, of the
    // kind's direction); one reference, or null when refused.
    virtual FUnknown* createBus(int32 kind, const char8* name, const char8* unused, IHostChannelConfig* config) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xC92CF698, 0x8EBE40A1, 0xB1403CA2, 0x14DB1C14);

protected:
    ~IHostBusFactory() = default;
};

// The host's gate for choosing an input on the hardware (a new object from the provider).
class IHostInputSelection : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult unused6() = 0;
    virtual int32 check() = 0;  // 7: 0 when the host allows it now
    static constexpr TUID iid = QM_INLINE_UID(0x7E64890C, 0xFA5C4ECB, 0xB37AD806, 0x65A86C99);

protected:
    ~IHostInputSelection() = default;
};

// A plug-in's routing through hardware ports, asked of its component handler.
class IHostEffectRouting : public FUnknown {
public:
    // 3: the insert's audio leaves through the outputs' ports and comes back through the inputs';
    // configurations the provider made; kInvalidArgument for a count below 0 or a foreign one; no
    // configurations at all: the insert is no longer routed.
    [[nodiscard]] virtual tresult setRouting(IHostChannelConfig** outputs, int32 outputCount, IHostChannelConfig** inputs,
                                             int32 inputCount) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x1D5AAE13, 0x59D54632, 0x81D0B9F5, 0x61394030);

protected:
    ~IHostEffectRouting() = default;
};

// The ASIO drivers the host can use (the names under HKEY_LOCAL_MACHINE "SOFTWARE\ASIO") and its
// current one. The texts stay valid until the next call on the same object.
class IHostAsioDrivers : public FUnknown {
public:
    // 3: makes the listed driver of that name current (flags 0); kResultFalse for a name not listed.
    [[nodiscard]] virtual tresult select(const char8* name, int32 flags) = 0;
    virtual const char8* getCurrentName() = 0;      // 4: "" when none is current
    virtual int32 getCount() = 0;                   // 5
    virtual const char8* getName(int32 index) = 0;  // 6: null outside the list
    static constexpr TUID iid = QM_INLINE_UID(0x0AE75BF7, 0x768C45A0, 0x8635AF19, 0x8C4E4693);

protected:
    ~IHostAsioDrivers() = default;
};

// The host application's state (slots 3 to 14 are the application's own).
class IHostApplicationState : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult unused6() = 0;
    [[nodiscard]] virtual tresult unused7() = 0;
    [[nodiscard]] virtual tresult unused8() = 0;
    [[nodiscard]] virtual tresult unused9() = 0;
    [[nodiscard]] virtual tresult unused10() = 0;
    [[nodiscard]] virtual tresult unused11() = 0;
    [[nodiscard]] virtual tresult unused12() = 0;
    [[nodiscard]] virtual tresult unused13() = 0;
    [[nodiscard]] virtual tresult unused14() = 0;
    virtual TBool canTerminate() = 0;  // 15: non-zero when the host may end now
    static constexpr TUID iid = QM_INLINE_UID(0x1BC82887, 0x0EE84A33, 0x8981D81E, 0x7B58EC93);

protected:
    ~IHostApplicationState() = default;
};

// The host's hardware devices, registered by class id.
class IHostDeviceRegistry : public FUnknown {
public:
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    [[nodiscard]] virtual tresult unused5() = 0;
    [[nodiscard]] virtual tresult unused6() = 0;
    // 7: registers the device class (16 bytes; the further arguments 0): a handle, 0 when refused.
    virtual int64 registerDevice(const TUID classId, int32 arg1, int32 arg2) = 0;
    [[nodiscard]] virtual tresult unused8() = 0;
    // 9: kResultFalse for a handle the registry did not give (or gave back already).
    [[nodiscard]] virtual tresult unregisterDevice(int64 handle) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xA2370BD2, 0xDF0D4030, 0x90A65AA5, 0x7A3F3172);

protected:
    ~IHostDeviceRegistry() = default;
};

// --- the extension's side --------------------------------------------------------------------------

// What the host reads of a device detector: two texts of the extension's, and a field between them
// that the detector leaves alone.
struct DetectorInfo {
    const char8* vendorText;
    int32 reserved;
    const char8* busText;
};

// The device-detection class the host creates at its start.
class IDetector : public FUnknown {
public:
    [[nodiscard]] virtual tresult detect() = 0;                     // 3
    [[nodiscard]] virtual tresult getInfo(DetectorInfo* info) = 0;  // 4
    static constexpr TUID iid = QM_INLINE_UID(0xCD115F16, 0xAD8243A5, 0xA355A7CB, 0xAFBD5D0C);

protected:
    ~IDetector() = default;
};

inline constexpr TUID kAsio3DirectMonitoringIid = QM_INLINE_UID(0x011E6FFD, 0x26BE4AF8, 0xB712579B, 0x8747BA9C);

// What the direct-monitoring client tells of itself (three 32-bit words).
struct DirectMonitoringInfo {
    int32 word0;
    int32 word1;
    int32 word2;
};
JM_RECORD(DirectMonitoringInfo, 12);
JM_FIELD(DirectMonitoringInfo, word0, 0);
JM_FIELD(DirectMonitoringInfo, word1, 4);
JM_FIELD(DirectMonitoringInfo, word2, 8);

// One monitoring gain: an ASIO input's to an ASIO output (the driver's global numbers), linear.
struct MonitoringGain {
    int32 input;
    int32 output;
    float gain;
};
JM_RECORD_LAYOUT(MonitoringGain, 12);
JM_FIELD(MonitoringGain, input, 0);
JM_FIELD(MonitoringGain, output, 4);
JM_FIELD(MonitoringGain, gain, 8);

// The gains the host sets at once, with its time stamp.
struct MonitoringGainList {
    int32 stampHigh;
    int32 stampLow;
    int32 count;
    MonitoringGain* gains;  // count entries
};

// The host's direct monitoring, which the extension's "ASIO3" class serves: the host calls it on
// its own threads (not only its user-interface thread).
class IASIO3DirectMonitoring : public FUnknown {
public:
    [[nodiscard]] virtual tresult getInfo(DirectMonitoringInfo* info) = 0;  // 3
    [[nodiscard]] virtual tresult setEnabled(int32 enabled) = 0;            // 4
    virtual int32 isEnabled() = 0;                                          // 5
    virtual int32 unused6(int32 argument) = 0;                              // 6: 0
    virtual int32 unused7(int32 argument) = 0;                              // 7: 0
    virtual int32 clearRoutes(TBool collect, int32 number) = 0;             // 8
    virtual int32 unused9(int32 a, int32 b, int32 c) = 0;                   // 9: 0
    virtual int32 unused10(int32 a, int32 b) = 0;                           // 10: 1
    virtual int32 canRoute(int32 input, int32 output) = 0;                  // 11
    virtual int32 getGain(int32 input, int32 output, float* gain) = 0;      // 12
    virtual int32 setGains(MonitoringGainList* list) = 0;                   // 13: stamps the list
    static constexpr TUID iid = QM_INLINE_UID(0x011E6FFD, 0x26BE4AF8, 0xB712579B, 0x8747BA9C);

protected:
    ~IASIO3DirectMonitoring() = default;
};

// The host's preferences section and key of the driver-selection prompt's flag.
inline constexpr const char8* kJemoraServiceSection = "JemoraService";
inline constexpr const char8* kSetupZuAsioKey = "SETUP-Zu-ASIO";

}  // namespace Quellmark
