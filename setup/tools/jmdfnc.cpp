// The new-card finder: starts the adder when a host controller is not recorded yet.
#include "jmdsetup/tools.h"

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return jmdsetup::runFinder();
}
