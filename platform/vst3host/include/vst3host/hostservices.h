// The co-brand host's user-facing services as the stand-in gives them to the host extension:
//   Localizer       the host's language (two letters, "us" unless --language XX names another),
//                   the translation tables a module loads from its resources (loadStringTable: an
//                   RCDATA resource of the module, read with QXmlStreamReader) and the host's own
//                   texts ("Yes", "No"); translate answers the text in the host's language or null
//   Alert           answers questions from the command line or a test (--answer first|second,
//                   --do-not-ask) and records every message and question it was given
//   TemplateLoader  records the template and skin resources it is given and the windows it makes
//                   (each window records what is done with it)
// The provider (Integration) gives IHostLocalizer, IHostAlert and IHostTemplateLoader objects over
// these; the state lives as long as the host.
//
// A translation table:
//   <Translation>
//     <LanguageTable><language key="de" .../>...</LanguageTable>
//     <StringTable><String Key="English text"><de>...</de><fr>...</fr>...</String>...</StringTable>
//   </Translation>
// The English text is its own translation in language "us" when the table has the key.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vst3host/hostintegration.h"

namespace vst3host {

using Quellmark::char8;
using Quellmark::int32;
using Quellmark::tresult;

class Localizer {
public:
    static constexpr const char8* kDefaultLanguage = "us";
    void setLanguage(std::string language) { language_ = std::move(language); }
    const std::string& language() const { return language_; }
    // Reads the table from the module's RCDATA resource (the resource name as 8-bit text); 0, or
    // kResultFalse with the reason in lastError() for a missing resource or a damaged table.
    tresult loadStringTable(void* module, const char8* resource, const char8* title);
    // The table read from text (the same reader; for tests and the fuzz target).
    bool loadTable(const std::string& bytes, std::string* error = nullptr);
    // The translation of text in the host's language (UTF-8), or null.
    const char8* translate(const char8* text) const;
    const std::string& lastError() const { return lastError_; }
    // The titles of the tables loaded, in order.
    const std::vector<std::string>& titles() const { return titles_; }

private:
    std::string language_ = kDefaultLanguage;
    // key -> language -> text
    std::map<std::string, std::map<std::string, std::string>> table_;
    std::vector<std::string> titles_;
    std::string lastError_;
};

class Alert {
public:
    enum class Answer { First, Second };
    struct Shown {
        bool question = false;
        std::string text, first, second;
        bool box = false;        // a question with the "do not ask again" box
        bool boxTicked = false;  // what the box showed when it was put
    };
    void setAnswer(Answer answer) { answer_ = answer; }
    void setDoNotAsk(bool tick) { tick_ = tick; }
    void show(const char8* text, const char8* first, const char8* second);
    int32 ask(const char8* text, const char8* first, const char8* second, bool* doNotAsk);
    const std::vector<Shown>& shown() const { return shown_; }
    void clear() { shown_.clear(); }

private:
    Answer answer_ = Answer::First;
    bool tick_ = false;
    std::vector<Shown> shown_;
};

class TemplateLoader {
public:
    struct Window {
        std::string templateName;
        Quellmark::IPlugController* controller = nullptr;  // not held after the window closed
        std::string title;
        int32 opens = 0, fronts = 0, closes = 0;
        bool notification = false;
    };
    struct Loaded {
        void* module = nullptr;
        std::string resource;
        bool skin = false;
    };
    void loaded(void* module, const char8* resource, bool skin) { loaded_.push_back(Loaded{module, resource ? resource : "", skin}); }
    const std::vector<Loaded>& loadedResources() const { return loaded_; }
    // A new host window of the template (one reference); its record is windows()'s last.
    Quellmark::IHostWindow* createWindow(const char8* templateName, Quellmark::IPlugController* controller);
    std::vector<std::shared_ptr<Window>>& windows() { return windows_; }

private:
    std::vector<Loaded> loaded_;
    std::vector<std::shared_ptr<Window>> windows_;
};

// New provider objects over the services (one reference; the services outlive them).
Quellmark::IHostLocalizer* newLocalizer(Localizer& localizer);
Quellmark::IHostAlert* newAlert(Alert& alert);
Quellmark::IHostTemplateLoader* newTemplateLoader(TemplateLoader& loader);

}  // namespace vst3host
