// The reboot-need detector: jmddetrebt [process name].
#include "jmdsetup/tools.h"

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return jmdsetup::runDetector(jmdsetup::arguments(argc, argv));
}
