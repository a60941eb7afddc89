// The co-brand host's media library as the stand-in gives it (the interfaces in
// <vst3host/hostpanes.h>):
//   MediaLibrary       a folder of the file system under which the host's media items live: preset
//                      files (".vstpreset") in '/'-separated folders below the root; an item's
//                      identification is its path below the root
//   IHostMediaBrowser  the preset browser a pane's "presets" view shows: a 135 x 21 box with the
//                      current item's name; a click opens its menu (commands from
//                      kMediaMenuCommandBase: "Store Preset", the folder's items by name, and "Undo"
//                      once an item was loaded), which stores a new item through the create
//                      client, loads one through the select client (its snapshot taken first) or
//                      brings the snapshot back
//   IHostMediaStreams  an item's file opened for reading, or for writing into a temporary file that
//                      replaces the item only when the stream is closed and committed
//   IHostMemoryStream  a new byte stream in memory (Quellmark::Vst::MemoryStream that deletes itself)
// The library refuses an identification or folder that would leave its root: empty segments, "."
// and "..", a backslash, a leading '/'. Everything runs on the host's user-interface thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vst3host/hostpanes.h"

namespace vst3host {

using Quellmark::char8;
using Quellmark::int32;
using Quellmark::tresult;

// The browser's menu numbers its entries from here (the commands `menu N` of an input script answers).
inline constexpr int32 kMediaMenuCommandBase = 20000;

class MediaLibrary {
public:
    // What a browser the library made was given, and what its user did (kept for the host's life).
    struct Browser {
        std::string folder;
        std::string key;
        QmMedia::IMediaCreateClient* createClient = nullptr;  // not held (null once the browser went)
        QmMedia::IMediaSelectClient* selectClient = nullptr;
        int32 views = 0;        // views made
        bool snapshot = false;  // a snapshot taken and not yet given back
        bool alive = true;
    };
    // One attribute a create client set on a new item.
    struct Attribute {
        std::string key;
        std::string text;
        int32 flags = 0;
    };
    struct Created {
        std::string identification;
        std::vector<Attribute> attributes;
        bool stored = false;  // the client answered true
    };

    // The folder the items live under (UTF-8; empty: no library, nothing is listed or stored).
    void setRoot(std::string root) { root_ = std::move(root); }
    const std::string& root() const { return root_; }
    // The file of an identification, or "" when the library refuses it (or has no root).
    std::string pathOf(const std::string& identification) const;
    // Whether a folder ('/'-separated, ending with '/' or not) stays below the root.
    static bool isSafeFolder(const std::string& folder);
    // The items of folder (their identifications, by name), "" for the folder a browser was given.
    std::vector<std::string> list(const std::string& folder) const;
    // The identification of a new item in folder: "Preset N.vstpreset", N the first number not
    // taken; "" when the folder is refused.
    std::string newItemIn(const std::string& folder) const;

    // The browsers made, in order.
    const std::vector<std::shared_ptr<Browser>>& browsers() const { return browsers_; }
    std::shared_ptr<Browser> addBrowser();
    // What the browser's user does, as its menu does it: false when the browser has no such client
    // or the client answered false.
    bool store(Browser& browser);
    bool choose(Browser& browser, const std::string& identification);
    bool undo(Browser& browser);
    const std::vector<Created>& created() const { return created_; }

private:
    std::string root_;
    std::vector<std::shared_ptr<Browser>> browsers_;
    std::vector<Created> created_;
};

// A media item of that identification (one reference); its name is the file name without its
// extension.
QmMedia::IMediaItem* newMediaItem(const std::string& identification);
// New provider objects (one reference; the library outlives them).
Quellmark::IHostMediaBrowser* newMediaBrowser(MediaLibrary& library);
Quellmark::IHostMediaStreams* newMediaStreams(MediaLibrary& library);
Quellmark::IHostMemoryStream* newHostMemoryStream();

}  // namespace vst3host
