// htext_encode MODE IN OUT: writes the UTF-8 text IN in another form through the machine's code
// pages (the build makes the extension's 8-bit resources with it).
//   bom          UTF-8 with a byte-order mark
//   1252 | 932   the code page's bytes
//   1252+jp932   the code page 1252 with the text of every <jp> element in code page 932, and the
//                declaration's encoding "UTF-8" named "windows-1252"
// A character the code page lacks fails the build (exit code 1 with a message).
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool widen(const std::string& in, std::u16string& out)
{
    if (in.empty()) return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0) return false;
    out.assign(static_cast<std::size_t>(n), u'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), out.data(), n) == n;
}

bool narrow(const std::string& in, UINT codePage, std::string& out)
{
    std::u16string wide;
    if (!widen(in, wide)) return false;
    if (wide.empty()) {
        out.clear();
        return true;
    }
    BOOL lossy = FALSE;
    const int n =
        WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return false;
    out.assign(static_cast<std::size_t>(n), '\0');
    return WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                               &lossy) == n &&
           !lossy;
}

// 1252 outside <jp> elements, 932 inside.
bool mixed(std::string text, std::string& out)
{
    const std::string from = "encoding=\"UTF-8\"", to = "encoding=\"windows-1252\"";
    if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    out.clear();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find("<jp>", pos);
        const std::size_t body = open == std::string::npos ? std::string::npos : open + 4;
        const std::size_t close = body == std::string::npos ? std::string::npos : text.find("</jp>", body);
        std::string part;
        if (!narrow(text.substr(pos, close == std::string::npos ? std::string::npos : body - pos), 1252, part)) return false;
        out += part;
        if (close == std::string::npos) return true;
        if (!narrow(text.substr(body, close - body), 932, part)) return false;
        out += part;
        pos = close;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: htext_encode bom|1252|932|1252+jp932 IN OUT\n");
        return 1;
    }
    const std::string mode = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "htext_encode: cannot read %s\n", argv[2]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    bool ok = false;
    if (mode == "bom") {
        std::u16string check;
        ok = widen(text, check);
        out = "\xEF\xBB\xBF" + text;
    } else if (mode == "1252" || mode == "932") {
        ok = narrow(text, mode == "1252" ? 1252 : 932, out);
    } else if (mode == "1252+jp932") {
        ok = mixed(text, out);
    } else {
        std::fprintf(stderr, "htext_encode: unknown mode %s\n", mode.c_str());
        return 1;
    }
    if (!ok) {
        std::fprintf(stderr, "htext_encode: %s is not UTF-8 or holds a character code page %s lacks\n", argv[2], mode.c_str());
        return 1;
    }
    std::ofstream o(argv[3], std::ios::binary | std::ios::trunc);
    o << out;
    return o ? 0 : 1;
}
