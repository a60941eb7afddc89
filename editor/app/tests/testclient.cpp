// The host extension's side of the switcher as a program of a simhost daemon, for the editor's
// acceptance test:
//   htEditor_testclient host HOLD_MS   asks the editor for the units (as the host extension does:
//                                      the switch event, then up to 3000 ms for the switch mutex),
//                                      prints "acquire <0|1> ms <waited>", holds them HOLD_MS ms,
//                                      gives them back and prints "released"; exit 0
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zusystem/testing/zuswitcherhigh.h"

int main(int argc, char** argv)
{
    if (argc != 3 || std::string(argv[1]) != "host") {
        std::fprintf(stderr, "usage: htEditor_testclient host HOLD_MS\n");
        return 2;
    }
    const DWORD hold = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    int result = 1;
    {
        zusystem::testing::CZuSwitcherHigh high;
        const DWORD start = GetTickCount();
        result = high.acquire();
        std::printf("acquire %d ms %lu\n", result, static_cast<unsigned long>(GetTickCount() - start));
        std::fflush(stdout);
        Sleep(hold);
    }
    std::printf("released\n");
    std::fflush(stdout);
    return result;
}
