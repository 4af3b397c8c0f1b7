// engine_host.exe: a program that runs the engine on one file and then waits
// for ever, for the test that kills a program in the middle of a run.
//   engine_host.exe <converter> <source> <output folder>
#include "engine/ConvertCore.h"

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4)
        return 2;
    ConvertCore core;
    if (!core.init())
        return 1;
    core.converterPath = argv[1];
    core.outputFolder = argv[3];
    core.outputExt = L"mp4";
    core.presetParams = L"-crf 25.0";
    core.addTask(argv[2]);
    if (!core.start())
        return 1;
    Sleep(INFINITE);
    return 0;
}
