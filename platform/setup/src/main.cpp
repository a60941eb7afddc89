// simsetup install|uninstall (see simsetup/setup.h).
#include <string>
#include <vector>

#include "sim/text.h"
#include "simsetup/setup.h"

int main(int argc, char** argv)
{
    std::vector<std::u16string> arguments;
    // Starts at 1 because argv[0] is the program itself; runSetup expects only the words after it.
    for (int i = 1; i < argc; ++i) arguments.push_back(sim::utf8ToUtf16(argv[i]));
    return simsetup::runSetup(arguments);
}
