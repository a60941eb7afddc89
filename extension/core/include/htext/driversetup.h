// Quellmark::CDriverSetupDialog: the question whether the family's ASIO driver is to become the
// host's master ASIO driver, and the message that the host could not select it, both put through
// the host's localizer and alert (IHostLocalizer, IHostAlert). It owns no window: the question's
// templates and the translation tables are the extension's RCDATA resources (language 1041).
//
// The driver name is filled into the translated text where it holds "%s" (the first one, as a
// plain text replacement: a translation is never used as a format). Texts reach the host as UTF-8.
#pragma once

#include "htext/fstring.h"
#include "vst3host/hostintegration.h"

namespace Quellmark {

// The translation tables as the two builds name them, and the resources of the question's
// templates per host language (English, German, French, Spanish, Italian, Japanese).
inline constexpr const char8* kAlertTableWide = "extension_zu-alert-u.xml";
inline constexpr const char8* kAlertTableNarrow = "extension_zu-alert.xml";
inline constexpr const char8* kQuestionKey = "Do you want to select %s as MASTER ASIO driver?";
inline constexpr const char8* kSelectErrorKey = "%s driver could not be selected.";
inline constexpr const char8* kQuestionTitle = "Jemora Quellmark ASIO Driver Setup";
inline constexpr const char8* kErrorTitle = "Jemora Quellmark ASIO Driver Error";

class CDriverSetupDialog {
public:
    // module: the extension's module (its resources); provider not owned; table: the translation
    // table's resource name (null: the build's own).
    CDriverSetupDialog(void* module, IHostObjectProvider* provider, const char8* table = nullptr);

    // Puts the question; true when it was put (the flags are then valid): firstButton true exactly
    // when the first button ("Yes") was chosen, doNotAsk holding the box's tick either way. False,
    // nothing shown, when a service, the table or a translation is missing.
    bool askSelectMasterDriver(const char16* driverName, bool* firstButton, bool* doNotAsk);
    // Shows that the driver could not be selected; true when it was shown.
    bool showSelectError(const char16* driverName);

    // The translated text with its first "%s" replaced by the driver name, as UTF-8 (empty on a
    // failed conversion).
    static String fill(const char8* translated, const char16* driverName);

private:
    void* module_;
    IHostObjectProvider* provider_;
    String table_;
};

}  // namespace Quellmark
