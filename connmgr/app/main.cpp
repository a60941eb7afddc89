// jmdcm: the connection manager. A background program without a visible window, one per session;
// on a simhost daemon it runs as one of the daemon's client programs.
#include <string>
#include <vector>

#include "cmapp.h"

namespace {
connmgr::CZuCMApp theApp;
}

int main(int argc, char** argv)
{
    // The arguments after the program's name, as wide texts.
    std::vector<std::u16string> texts;
    for (int i = 1; i < argc; ++i) texts.emplace_back(argv[i], argv[i] + std::char_traits<char>::length(argv[i]));
    std::vector<WCHAR*> args;
    for (auto& t : texts) args.push_back(t.data());
    return AfxWinMain(int(args.size()), args.data());
}
