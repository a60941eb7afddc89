// The public interface of the parameter memory service ParmBank: the class id, IZuParmBank, the
// inner IModelService and the observer interfaces clients implement (IMemObserver,
// IMeterObserver, IStatusObserver). Every client of the service includes this header.
// The 12-byte records come from parmbank/records.h and the command and status kinds from
// parmbank/sysex.h. Wide texts are UTF-16 (char16_t); texts the service hands out are allocated
// with CoTaskMemAlloc and freed by the receiver with CoTaskMemFree.
#pragma once

#include <unknwn.h>

#include "parmbank/records.h"
#include "parmbank/sysex.h"

// {66432195-4303-443D-8C25-68DB28095E48}
DEFINE_GUID(CLSID_ParmBank, 0x66432195, 0x4303, 0x443D, 0x8C, 0x25, 0x68, 0xDB, 0x28, 0x09, 0x5E, 0x48);
// {31F89C7F-7FA7-4B46-9D2C-E32B2306CA36}
DEFINE_GUID(IID_IZuParmBank, 0x31F89C7F, 0x7FA7, 0x4B46, 0x9D, 0x2C, 0xE3, 0x2B, 0x23, 0x06, 0xCA, 0x36);
// {BCE601A0-A26E-4179-9D5F-5E2A2DB9439C}
DEFINE_GUID(IID_IModelService, 0xBCE601A0, 0xA26E, 0x4179, 0x9D, 0x5F, 0x5E, 0x2A, 0x2D, 0xB9, 0x43, 0x9C);
// {622BF736-B5C6-4CE6-BA6B-EB35F5D57D28}
DEFINE_GUID(IID_IMeterObserver, 0x622BF736, 0xB5C6, 0x4CE6, 0xBA, 0x6B, 0xEB, 0x35, 0xF5, 0xD5, 0x7D, 0x28);
// {F63DF2C1-FFEC-48ED-8248-7A1E21317137}
DEFINE_GUID(IID_IStatusObserver, 0xF63DF2C1, 0xFFEC, 0x48ED, 0x82, 0x48, 0x7A, 0x1E, 0x21, 0x31, 0x71, 0x37);
// {D75986F6-1539-44A4-B1E6-27681A8E29E7}
DEFINE_GUID(IID_IMemObserver, 0xD75986F6, 0x1539, 0x44A4, 0xB1, 0xE6, 0x27, 0x68, 0x1A, 0x8E, 0x29, 0xE7);

// The flags of the write operations are the engine's parmbank::WriteFlag bits (1 clamp,
// 2 relative, 4 force; parmbank/memory.h).

// Implemented by clients: told of every change of a (parameter id, channel) it is advised on.
// Called on the writing thread (a client's, or the service's receive thread) with the service's
// lock held: it must not block or wait for another thread that calls the same object. The text
// belongs to the service and is freed after the call.
struct IMemObserver : public IUnknown {
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text) = 0;
};

// Implemented by clients: the words of one meter message, in message order (freed after the call).
struct IMeterObserver : public IUnknown {
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE OnMeter(const INT32* values, INT32 count) = 0;
};

// Implemented by clients: unit replies and link events (parmbank::ModelStatusKind). For
// FirmwareVersions data is an array of three wide-string pointers and value 12; otherwise data is
// null and value the reply's byte(s).
struct IStatusObserver : public IUnknown {
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE OnStatus(parmbank::ModelStatusKind kind, const void* data, INT32 value) = 0;
};

// The inner object of every ParmBank (query IID_IModelService on it): the link to one unit, the
// command queue and the meter and status fan-out. Observer lists hold no reference.
struct IModelService : public IUnknown {
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE AdviseMeter(IMeterObserver* observer) = 0;    // slot 3
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE UnadviseMeter(IMeterObserver* observer) = 0;  // every equal entry
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE StopMeters() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE StartMeters() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SendCommand(parmbank::ModelCommandKind kind, const void* data, INT32 size) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE AdviseStatus(IStatusObserver* observer) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE UnadviseStatus(IStatusObserver* observer) = 0;  // every equal entry
    // The unit's id as two words, low first.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Open(UINT32 idLow, UINT32 idHigh) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SendCommandEx(parmbank::ModelCommandKind kind, const void* data, INT32 size,
                                                                  bool moreFollows) = 0;  // slot 12
};

// One unit's parameter memory. Results are HRESULTs (E_FAIL unless another code is named).
struct IZuParmBank : public IUnknown {
    // Builds both memories; mode 0 or 1 is stored. The two further words are ignored.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 mode, UINT32 reserved1, UINT32 reserved2) = 0;  // slot 3
    // Writes the value as a 32-bit integer to out.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetValue(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element, UINT32 flags,
                                                             bool sendToDevice) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetRange(UINT16 paramId, int* min, int* max, int* isSigned) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetDefaultValue(UINT16 paramId, int* value, int* isSigned, UINT16 channel) = 0;
    // text: CoTaskMemAlloc memory the caller frees.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetValueText(UINT16 paramId, UINT16 channel, INT32 value, char16_t** text) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ParseValueText(UINT16 paramId, UINT16 channel, const char16_t* text, int* value) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetSceneData(void** data, int* size, bool withoutMasterLevels) = 0;  // slot 10
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetSceneData(const void* data, int size, int storeMode) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetMorphingTable(void** data, int* size) = 0;
    // A list that ends with an entry whose paramId is parmbank::kMorphListEnd.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetMorphingTable(const parmbank::MorphTableEntry* entries) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Reserved(UINT32 a, UINT32 b, UINT32 c) = 0;                          // E_NOTIMPL
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Advise(UINT16 paramId, UINT16 channel, IMemObserver* observer) = 0;  // slot 15
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Unadvise(UINT16 paramId, UINT16 channel, IMemObserver* observer) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE IsModified() = 0;                   // S_OK modified, S_FALSE not
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE IsMorphEdited(UINT16 channel) = 0;  // S_OK edited, S_FALSE not
    // The unit's id as two words, low first.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Connect(UINT32 idLow, UINT32 idHigh) = 0;  // slot 19
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE IsConnected() = 0;  // S_OK connected, S_FALSE not
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ClearModified() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetAllData(const void* data, int size) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetValueAllChannels(UINT16 paramId, INT32 value, bool sendToDevice) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetBusGroupValue(UINT16 firstParamId, UINT16 channel, INT32 value,
                                                                     bool sendToDevice) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetStripSceneData(void** data, int* size, UINT32 reserved) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetReferenceValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetValues(const parmbank::ParamChangeItem* items, UINT16 count) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetValueDirect(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element,
                                                                   UINT32 flags) = 0;  // slot 29
};
