// jmdtray: the tray program. "jmdtray /R" asks a running instance to reload.
#include <string>

#include "sim/text.h"
#include "tray.h"

int main(int argc, char** argv)
{
    std::u16string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += u' ';
        commandLine += sim::utf8ToUtf16(argv[i]);
    }
    return jmdtray::RunTray(commandLine);
}
