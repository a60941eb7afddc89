// jkmdutility: the driver utility program.
#include <afxwin.h>

#include "driverutility.h"

namespace {

class CJKMDDriverUtilityApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        exitCode_ = jkmdutility::RunDriverUtility();
        return FALSE;  // the dialog was the program: no message loop after it
    }
    int ExitInstance() override { return exitCode_; }

private:
    int exitCode_ = 0;
};

CJKMDDriverUtilityApp theApp;

}  // namespace

int main()
{
    return AfxWinMain(0, nullptr);
}
