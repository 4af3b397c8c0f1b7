// Imports version.dll the ordinary way, at load time: started beside a
// planted copy, it shows that the test's planting works (the copy is loaded).
#include <windows.h>

int main() {
    DWORD ignored = 0;
    GetFileVersionInfoSizeW(L"C:\\windows\\system32\\kernel32.dll", &ignored);
    return 0;
}
