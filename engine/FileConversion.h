// One file's conversion, from its probe to the new file under the output's
// name: the steps the run takes for each task, and the doors for one file.
// Knows nothing of the task list: what it finds goes out through its steps.
#pragma once

#include "engine/PlaceOutput.h"
#include "engine/ScriptRunner.h"
#include "engine/Stop.h"
#include "engine/StreamChoice.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

// What a file's conversion reads of the engine's settings.
struct ConversionSettings {
    std::wstring converterPath;
    std::wstring presetParams;
    std::wstring workFolder;     // where the scripts go
    std::wstring captureFolder;  // where the probe's capture file goes
};

// What the probe of a source found.
struct Probe {
    int32_t duration = 0;  // whole seconds; 0 when none was found
    bool stopped = false;  // a stop ended it
    std::string message;   // the converter's last message line when no duration
    ProbedStreams streams;
};

// Where a conversion reports as it goes; each may be empty.
struct ConversionSteps {
    std::function<void(int32_t seconds)> durationFound;
    std::function<void(int32_t percent)> progress;
    std::function<void(double speed)> speed;  // the converter's, when it changes
    std::function<void(bool running)> converting;  // around the converting script's run
};

class FileConversion {
public:
    // `job` and `stop` are the run's: every child goes into the job, and the
    // signal ends every wait.
    FileConversion(const ConversionSettings& settings, HANDLE job, const StopSignal& stop)
        : settings_(settings), runner_(job), stop_(stop) {}

    // The source's length, from its probing script.
    Probe probe(const std::wstring& input);

    // Converts `input` into `output`, replacing a file there only when
    // `replaceAgreed`; `error` says why a file was not converted.
    Outcome convert(const std::wstring& input, const std::wstring& output, bool replaceAgreed,
                    const ConversionSteps& steps, std::wstring& error);

private:
    struct Conversion {
        ScriptRun run;
        bool written = true;   // the script could be written
        std::string lastLine;  // of the converter's output
    };
    Conversion convertInto(const std::wstring& input, const std::wstring& partial, const std::wstring& parameters,
                           int32_t duration, const ConversionSteps& steps);

    const ConversionSettings& settings_;
    ScriptRunner runner_;
    const StopSignal& stop_;
};

}  // namespace engine
