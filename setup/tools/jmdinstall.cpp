// The driver package installer: jmdinstall [/u] infname.
#include "jmdsetup/tools.h"

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return jmdsetup::runInstaller(jmdsetup::arguments(argc, argv));
}
