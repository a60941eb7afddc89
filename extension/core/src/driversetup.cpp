// The ASIO driver selection prompt (htext/driversetup.h).
#include "htext/driversetup.h"

#include <windows.h>

#include "htext/attributes.h"

namespace Quellmark {

namespace {

// The two services, released together.
struct Services {
    IHostLocalizer* localizer = nullptr;
    IHostAlert* alert = nullptr;
    // Either pointer may end up null when the provider has no such object, so ok() has to be asked
    // before use. The destructor copes with a half-filled pair.
    explicit Services(IHostObjectProvider* provider)
        : localizer(createHostObject<IHostLocalizer>(provider)), alert(createHostObject<IHostAlert>(provider))
    {}
    ~Services()
    {
        if (localizer) localizer->release();
        if (alert) alert->release();
    }
    // A copy would release the same two references a second time.
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;
    bool ok() const { return localizer && alert; }
};

}  // namespace

CDriverSetupDialog::CDriverSetupDialog(void* module, IHostObjectProvider* provider, const char8* table)
    : module_(module), provider_(provider)
{
#ifdef HTEXT_NARROW
    table_.assign(table ? table : kAlertTableNarrow);
#else
    table_.assign(table ? table : kAlertTableWide);
#endif
}

// Puts the driver name in place of the first %s and returns UTF-8 text. An empty result stands for
// failure, and both callers test for it.
String CDriverSetupDialog::fill(const char8* translated, const char16* driverName)
{
    String text(translated);
    // Widening comes first because replace() keeps the width of its target: on 8-bit text the name
    // would be squeezed through the system code page.
    if (!text.toWideString(CP_UTF8)) return String("");
    (void)text.replace(ConstString(u"%s"), ConstString(driverName), false);
    if (!text.toMultiByte(CP_UTF8)) return String("");
    return text;
}

bool CDriverSetupDialog::askSelectMasterDriver(const char16* driverName, bool* firstButton, bool* doNotAsk)
{
    // The outputs are checked before the services are fetched, and on every false return
    // *firstButton is left as it was.
    if (!module_ || table_.length() == 0 || !driverName || !firstButton || !doNotAsk) return false;
    Services s(provider_);
    if (!s.ok()) return false;
    // The table has to be loaded before translate() is asked for its keys.
    if (s.localizer->loadStringTable(module_, table_.text8(), kQuestionTitle) != kResultOk) return false;
    const char8* question = s.localizer->translate(kQuestionKey);
    const char8* yes = s.localizer->translate("Yes");
    const char8* no = s.localizer->translate("No");
    // One untranslated text is enough to give up, so no half-labelled prompt appears.
    if (!question || !yes || !no) return false;
    const String text = fill(question, driverName);
    if (text.length() == 0) return false;
    // Any answer but 1 is the second button.
    *firstButton = s.alert->ask(text.text8(), yes, no, 0, doNotAsk) == 1;
    return true;
}

bool CDriverSetupDialog::showSelectError(const char16* driverName)
{
    if (!module_ || table_.length() == 0 || !driverName) return false;
    Services s(provider_);
    if (!s.ok()) return false;
    if (s.localizer->loadStringTable(module_, table_.text8(), kErrorTitle) != kResultOk) return false;
    const char8* message = s.localizer->translate(kSelectErrorKey);
    if (!message) return false;
    const String text = fill(message, driverName);
    if (text.length() == 0) return false;
    // Unlike the question, the result here tells whether the alert was shown, not what was
    // answered.
    return s.alert->show(text.text8(), nullptr, nullptr, 0) == kResultOk;
}

}  // namespace Quellmark
