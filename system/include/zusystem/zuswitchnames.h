// The named kernel objects through which the editor and the host extension hand the units to each
// other (narrow names; both programs include this header). An event and a mutex cannot share a name,
// so each object has a name of its own: the maker's reverse-domain name, the editor's code word, and
// a last component naming the object.
#pragma once

namespace zusystem {

// Event (auto-reset, initially unsignalled): the host extension asks the editor to release the units.
inline constexpr char kEditorSwitchEventName[] = "com.jemora.zueditor.event";
// Mutex (not initially owned): owned by whichever program has the units.
inline constexpr char kEditorSwitchMutexName[] = "com.jemora.zueditor.mutex";
// Event (auto-reset): the editor's own hand-over event (CMySwitchHandler).
inline constexpr char kEditorAsyncEventName[] = "com.jemora.zueditor.async";

}  // namespace zusystem
