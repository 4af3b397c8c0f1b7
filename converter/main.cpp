// mirovex: converts an FLV file to MP4 with FFmpeg's libraries, taking
// FFmpeg's command-line options and writing FFmpeg's console output.
#include "converter/Console.h"
#include "converter/Ffmpeg.h"
#include "converter/Options.h"
#include "converter/Stop.h"
#include "converter/Transcode.h"
#include "win/DllSearch.h"
#include "win/Text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

int run(int argc, wchar_t** argv) {
    using namespace mirovex;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(win::toUtf8(argv[i]));

    av_log_set_callback(logCallback);
    const ParsedCommandLine parsed = parseCommandLine(args);
    if (parsed.error < 0) {
        av_log(nullptr, AV_LOG_FATAL, "%s\n", parsed.message.c_str());
        return 1;
    }
    const CommandLine& line = parsed.line;
    av_log_set_level(line.logLevel);
    if (line.trailingOptions)
        av_log(nullptr, AV_LOG_WARNING, "Trailing option(s) found in the command line, may be ignored.\n");

    if (!line.input && !line.output) {
        av_log(nullptr, AV_LOG_INFO,
               "usage: mirovex [options] [[infile options] -i infile] [outfile options] outfile\n");
        return 1;
    }
    if (!line.output)
        return runProbe(line);
    if (!line.input) {
        av_log(nullptr, AV_LOG_FATAL, "Output file #0 does not contain any stream\n");
        return 1;
    }
    return runConversion(line, win::fromUtf8(line.output->path));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // No "insert a disk" or crash dialog may hold a hidden converter up: the
    // call fails, or the process ends, and the caller sees it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // bcrypt.dll (FFmpeg's random seeds) is delay-loaded from the system
    // folder: one planted in core\ beside a portable copy is never loaded.
    win::restrictDllSearch();
    win::loadDelayedLibrariesFromSystemFolder();
    mirovex::consoleStart();
    const int code = run(argc, argv);
    // A reader that has stopped reading must not keep the process alive; after
    // a stop the parent (the application sends "q" and no longer reads) has
    // stopped reading, and the last lines are worth no wait.
    mirovex::consoleFinish(mirovex::stopRequested() == mirovex::StopReason::None ? 2000 : 100);
    return code;
}
