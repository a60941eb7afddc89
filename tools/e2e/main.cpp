// e2e_check: judges what the end-to-end session recorded (e2echeck/command.h).
#include <iostream>
#include <string>
#include <vector>

#include "e2echeck/command.h"

int main(int argc, char** argv)
{
    return e2echeck::runCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
