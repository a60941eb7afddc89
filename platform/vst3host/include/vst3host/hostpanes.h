// The co-brand host's interfaces around the panes a template window shows (slot numbers in the
// comments; slots the system never calls are named unusedN):
//   IViewBuilder        the extension's side: the views a template's PlugView places name ("editor",
//                       "presets"), made by the window's controller
//   IHostMemoryStream   a byte stream in memory from the provider (it answers IBStream)
//   IHostMediaBrowser   the host's preset browser: the view it shows, the clients it calls, the
//                       folder of the media library it lists and the key it keeps its choice under
//   IHostMediaStreams   the streams of a media item: opened for writing (mode 2) or reading (mode 1),
//                       closed (a written stream is committed then)
//   QmMedia::IMediaItem          one item (a preset file) of the host's media library
//   QmMedia::IMediaAttributes    the attributes the host keeps with a new item
//   QmMedia::IMediaSelectClient  what the browser calls when the user picks an item
//   QmMedia::IMediaCreateClient  what the browser calls to fill a new item
// Results are 32-bit, 0 = success unless said; the clients answer true (non-zero) for success.
#pragma once

#include "vst3host/interfaces.h"
#include "vst3host/variant.h"

namespace Quellmark {

// The views of a template window's controller, by the name its PlugView gives.
class IViewBuilder : public FUnknown {
public:
    // 3: a new view (one reference) for the place rect (the window's pixels) in *view: 0, or 1 with
    // *view null when the controller has no view of that name.
    [[nodiscard]] virtual tresult createView(FIDString name, const ViewRect* rect, IPlugView** view) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x53D29FE8, 0xED00400B, 0x9E6D4DD8, 0x0444B116);

protected:
    ~IViewBuilder() = default;
};

// A stream of bytes in memory (a new, empty one from the provider each time), read and written
// through its IBStream.
class IHostMemoryStream : public IBStream {
public:
    static constexpr TUID iid = QM_INLINE_UID(0x0E7533ED, 0x80DA4E2B, 0x9DC36529, 0xC304A5DF);

protected:
    ~IHostMemoryStream() = default;
};

}  // namespace Quellmark

namespace QmMedia {

using Quellmark::char8;
using Quellmark::FUnknown;
using Quellmark::FVariant;
using Quellmark::int32;
using Quellmark::TBool;
using Quellmark::tresult;
using Quellmark::TUID;

// One item of the host's media library.
class IMediaItem : public FUnknown {
public:
    // 3: what identifies the item in the library (its path below the library's folder, UTF-8;
    // the item's own text).
    virtual const char8* getIdentification() = 0;
    // 4: its name as the browser shows it (the item's own text).
    virtual const char8* getName() = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x7C7F2AE1, 0x62E14C94, 0x8BD0BEFD, 0xF64ADD13);

protected:
    ~IMediaItem() = default;
};

// What the host keeps with a new item: values by key as variants (texts copied), each with flags
// (2: shown with the item).
class IMediaAttributes : public FUnknown {
public:
    [[nodiscard]] virtual tresult setAttribute(const char8* key, const FVariant& value, int32 flags) = 0;  // 3
    // 4: the value under key (the list's own text); kResultFalse when absent.
    [[nodiscard]] virtual tresult getAttribute(const char8* key, FVariant& value) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x9C133B87, 0x79044D83, 0xA6965AEE, 0x80D8F3AD);

protected:
    ~IMediaAttributes() = default;
};

// What the browser calls when the user looks at and picks items.
class IMediaSelectClient : public FUnknown {
public:
    virtual int32 unused3() = 0;  // 3: the host's own; a client answers 0
    // 4: the identification of the client's current item, or null when it has none.
    virtual const char8* getCurrentIdentification() = 0;
    // 5: the client's state kept before items are tried, so that it can come back.
    virtual TBool takeSnapshot() = 0;
    // 6: the item's contents loaded; the item becomes the current one.
    virtual TBool loadItem(IMediaItem* item) = 0;
    // 7: the state kept by takeSnapshot back, and the item current then.
    virtual TBool restoreSnapshot() = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x05494DD4, 0x37A9421F, 0x900124CC, 0x5CE8EC21);

protected:
    ~IMediaSelectClient() = default;
};

// What the browser calls when the user stores a new item.
class IMediaCreateClient : public FUnknown {
public:
    // 3: the new item's attributes filled and its contents written; the item becomes the current one.
    virtual TBool createItem(IMediaItem* item, IMediaAttributes* attributes) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x96D16E12, 0xE41A4840, 0x964BA56A, 0xEB57ECD7);

protected:
    ~IMediaCreateClient() = default;
};

}  // namespace QmMedia

namespace Quellmark {

// The host's preset browser (a new one from the provider each time). It holds no reference on its
// clients: they outlive it and the views it made.
class IHostMediaBrowser : public FUnknown {
public:
    // 3: a new view of the browser (one reference) for the place rect in *view.
    [[nodiscard]] virtual tresult createView(const ViewRect* rect, IPlugView** view) = 0;
    [[nodiscard]] virtual tresult setCreateClient(QmMedia::IMediaCreateClient* client) = 0;  // 4
    [[nodiscard]] virtual tresult setSelectClient(QmMedia::IMediaSelectClient* client) = 0;  // 5
    // 6: the folder of the library it lists ('/'-separated, below the library's root).
    [[nodiscard]] virtual tresult setFolder(const char8* folder) = 0;
    // 7: the key under which the host keeps the browser's settings.
    [[nodiscard]] virtual tresult setKey(const char8* key) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x5CB4A563, 0xBF194151, 0x98CF12E5, 0x6B869F63);

protected:
    ~IHostMediaBrowser() = default;
};

// The modes of a media item's stream.
inline constexpr int32 kMediaStreamRead = 1;
inline constexpr int32 kMediaStreamWrite = 2;

// The streams of media items (a new object from the provider each time).
class IHostMediaStreams : public FUnknown {
public:
    // 3: the item opened for writing (mode kMediaStreamWrite; one reference in *stream), replacing
    // what it held once closed; kInvalidArgument for another mode, kResultFalse when it cannot be
    // written.
    [[nodiscard]] virtual tresult openWrite(QmMedia::IMediaItem* item, int32 mode, IBStream** stream) = 0;
    // 4: the item opened for reading (mode kMediaStreamRead); kResultFalse when it cannot be read.
    [[nodiscard]] virtual tresult openRead(QmMedia::IMediaItem* item, int32 mode, IBStream** stream) = 0;
    // 5: the stream closed and its reference given back; a written one is committed first
    // (kResultFalse when that failed: the item keeps what it held).
    [[nodiscard]] virtual tresult close(IBStream* stream) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xD42DB561, 0xB599449C, 0x9DC18D1C, 0x0BD679D8);

protected:
    ~IHostMediaStreams() = default;
};

}  // namespace Quellmark
