// A stand-in of the new-card finder jmdfnc for the connection manager's tests: it ends at once with
// the exit code the test put in JM_TEST_FINDER_EXIT (255 is the Windows exit code 0xFFFFFFFF).
#include <cstdlib>

int main()
{
    const char* code = std::getenv("JM_TEST_FINDER_EXIT");
    return code ? std::atoi(code) : 0;
}
