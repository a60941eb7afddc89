// jmdlaunchapp: the launcher of the driver's background programs.
#include "launcher.h"

int main()
{
    return jmdlaunchapp::RunLauncher();
}
