// The virtual bus device adder: asks every 1394 bus for the virtual device and records the host controllers.
#include "jmdsetup/tools.h"

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return jmdsetup::runAdder();
}
