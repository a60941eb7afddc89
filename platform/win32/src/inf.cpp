// The INF parser: raw lines joined at continuations, comments cut, then sections and lines split
// into fields; "%name%" texts are replaced once the [Strings] sections are known.
#include "inf.h"

#include <map>

#include "common.h"
#include "sim/text.h"

namespace sim::win32::inf {

namespace {

bool space(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == 0x1A;  // 0x1A: the old end-of-file mark
}

std::u16string_view trim(std::u16string_view s)
{
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// One logical line: the text with its comment cut and its continuations joined.
struct RawLine {
    std::u16string text;
    std::uint32_t fileLine = 0;
};

// Splits text into logical lines. A quote left open at a line's end is a syntax error.
DWORD splitLines(std::u16string_view text, std::vector<RawLine>& out, std::uint32_t& errorLine)
{
    std::uint32_t lineNo = 0;
    std::size_t at = 0;
    RawLine pending;
    bool continuing = false;
    while (at < text.size()) {
        std::size_t end = text.find(u'\n', at);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNo;
        // Cut the comment: the first ";" outside quotes.
        bool quoted = false;
        std::size_t cut = line.size();
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == u'"') quoted = !quoted;
            else if (line[i] == u';' && !quoted) {
                cut = i;
                break;
            }
        }
        if (quoted) {
            errorLine = lineNo;
            return kGeneralSyntax;
        }
        std::u16string_view body = trim(line.substr(0, cut));
        if (!continuing) pending = RawLine{{}, lineNo};
        // A "\" as the last character continues the line (not inside a section header).
        continuing = !body.empty() && body.back() == u'\\' && body.front() != u'[';
        if (continuing) body = trim(body.substr(0, body.size() - 1));
        pending.text += body;
        if (!continuing && !pending.text.empty()) out.push_back(std::move(pending));
    }
    if (continuing && !pending.text.empty()) out.push_back(std::move(pending));
    return ERROR_SUCCESS;
}

struct RawField {
    std::u16string text;
    bool quotedAll = false;
};

// Splits a line's text at commas (and at the first "=" outside quotes for the key). Quotes are kept
// until strings are substituted: a "%" inside quotes is text.
void splitFields(std::u16string_view text, bool& hasKey, std::u16string& keyRaw, std::vector<std::u16string>& fieldsRaw)
{
    hasKey = false;
    bool quoted = false;
    std::size_t start = 0;
    std::vector<std::u16string_view> parts;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == u'"') quoted = !quoted;
        if (i < text.size() && quoted) continue;
        if (i < text.size() && text[i] == u'=' && !hasKey && parts.empty()) {
            hasKey = true;
            keyRaw = std::u16string(trim(text.substr(0, i)));
            start = i + 1;
            continue;
        }
        if (i == text.size() || text[i] == u',') {
            parts.push_back(trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    fieldsRaw.assign(parts.begin(), parts.end());
}

// A raw field's value: quotes removed ("" inside quotes is one quote), %name% replaced outside them.
std::u16string value(std::u16string_view raw, const std::map<std::u16string, std::u16string>* strings)
{
    std::u16string out;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char16_t c = raw[i];
        if (c == u'"') {
            if (quoted && i + 1 < raw.size() && raw[i + 1] == u'"') {
                out += u'"';
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (c == u'%' && !quoted && strings) {
            const std::size_t close = raw.find(u'%', i + 1);
            if (close != std::u16string_view::npos) {
                const std::u16string_view name = raw.substr(i + 1, close - i - 1);
                if (name.empty()) {
                    out += u'%';
                } else {
                    const auto it = strings->find(foldCase(name));
                    // An unknown name stays as written, as SetupAPI leaves it.
                    out += it != strings->end() ? it->second : std::u16string(raw.substr(i, close - i + 1));
                }
                i = close;
                continue;
            }
        }
        out += c;
    }
    return out;
}

struct RawSectionLine {
    std::size_t section;
    bool hasKey;
    std::u16string key;
    std::vector<std::u16string> fields;
    std::uint32_t fileLine;
};

}  // namespace

const Section* File::find(std::u16string_view name) const
{
    const std::u16string wanted = foldCase(name);
    for (const auto& s : sections)
        if (foldCase(s.name) == wanted) return &s;
    return nullptr;
}

DWORD parse(std::u16string_view text, File& out, std::uint32_t& errorLine)
{
    out = File{};
    errorLine = 0;
    std::vector<RawLine> lines;
    if (const DWORD e = splitLines(text, lines, errorLine)) return e;
    std::map<std::u16string, std::size_t> index;  // folded name -> section
    std::vector<RawSectionLine> raw;
    std::size_t current = static_cast<std::size_t>(-1);
    for (const auto& l : lines) {
        const std::u16string_view t = l.text;
        if (t.front() == u'[') {
            const std::size_t close = t.find(u']');
            if (close == std::u16string_view::npos || !trim(t.substr(close + 1)).empty()) {
                errorLine = l.fileLine;
                return kBadSectionNameLine;
            }
            const std::u16string name(trim(t.substr(1, close - 1)));
            if (name.size() > kMaxSectionName) {
                errorLine = l.fileLine;
                return kSectionNameTooLong;
            }
            const auto [it, added] = index.emplace(foldCase(name), out.sections.size());
            if (added) out.sections.push_back(Section{name, {}});
            current = it->second;
            continue;
        }
        if (current == static_cast<std::size_t>(-1)) {
            errorLine = l.fileLine;
            return kExpectedSectionName;
        }
        RawSectionLine r{current, false, {}, {}, l.fileLine};
        splitFields(t, r.hasKey, r.key, r.fields);
        raw.push_back(std::move(r));
    }
    // The strings: every [Strings] line "name = text" (the first of a name holds).
    std::map<std::u16string, std::u16string> strings;
    if (const auto it = index.find(foldCase(u"Strings")); it != index.end()) {
        for (const auto& r : raw) {
            if (r.section != it->second || !r.hasKey || r.fields.empty()) continue;
            strings.emplace(foldCase(value(r.key, nullptr)), value(r.fields.front(), nullptr));
        }
    }
    for (const auto& r : raw) {
        Line line;
        line.hasKey = r.hasKey;
        line.fileLine = r.fileLine;
        if (r.hasKey) line.key = value(r.key, &strings);
        for (const auto& f : r.fields) line.fields.push_back(value(f, &strings));
        for (std::size_t i = 0; i < line.fields.size(); ++i) {
            if (i) line.text += u",";
            line.text += line.fields[i];
        }
        out.sections[r.section].lines.push_back(std::move(line));
    }
    return ERROR_SUCCESS;
}

std::u16string decode(const std::string& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        std::u16string out;
        out.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) out += static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        return out;
    }
    if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return utf8ToUtf16(std::string_view(bytes).substr(3));
    return widen(bytes.data(), bytes.size());
}

}  // namespace sim::win32::inf
