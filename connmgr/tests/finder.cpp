// A stand-in of the new-card finder jmdfnc for the connection manager's tests: it ends at once with
// the exit code the test put in JM_TEST_FINDER_EXIT (255 is the Windows exit code 0xFFFFFFFF), and
// adds a line to the file JM_TEST_FINDER_RUNS names, so that a test sees each run.
#include <cstdio>
#include <cstdlib>

int main()
{
    if (const char* runs = std::getenv("JM_TEST_FINDER_RUNS"))
        if (std::FILE* f = std::fopen(runs, "a")) {
            std::fputs("run\n", f);
            std::fclose(f);
        }
    const char* code = std::getenv("JM_TEST_FINDER_EXIT");
    return code ? std::atoi(code) : 0;
}
