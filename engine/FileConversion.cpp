#include "engine/FileConversion.h"

#include "engine/OutputNames.h"
#include "engine/OutputParsing.h"
#include "engine/SourceTimes.h"
#include "engine/Trace.h"
#include "win/Text.h"

namespace engine {
namespace {

// The reasons of the engine's own for a file that was not converted.
constexpr wchar_t kScriptNotWritten[] = L"The converter script could not be written.";
constexpr wchar_t kNotStarted[] = L"The converter could not be started.";
// A converter that said nothing of why it stopped was ended from outside.
constexpr wchar_t kEndedUnfinished[] = L"The converter ended without finishing the file.";

// Why a conversion failed: the converter's own words when it said any, the
// output's name where it named the partial file it wrote.
std::wstring failureText(const std::string& converterLine, const std::string& probeLine, const std::wstring& partial,
                         const std::wstring& output) {
    std::wstring line = win::fromUtf8(!converterLine.empty() ? converterLine : probeLine);
    if (line.empty())
        return kEndedUnfinished;
    for (size_t at = line.find(partial); !partial.empty() && at != std::wstring::npos;
         at = line.find(partial, at + output.size()))
        line.replace(at, partial.size(), output);
    return line;
}

}  // namespace

// The converter writes beside the output under a name of its own; only a
// complete file of a run that succeeded takes the output's name. So a
// stopped or failed conversion never leaves a cut file under that name, and
// never destroys the file the user had there.
Outcome FileConversion::convert(const std::wstring& input, const std::wstring& output, bool replaceAgreed,
                                const ConversionSteps& steps, std::wstring& error) {
    trace("----- convert -----\n");
    const SourceTimes times = readSourceTimes(input);
    const Probe found = probe(input);
    if (steps.durationFound)
        steps.durationFound(found.duration);
    // Nothing to convert once a stop is asked for: a converter started now
    // would only be asked to quit at once.
    if (found.stopped || stop_.isSet()) {
        error = kStoppedText;
        return Outcome::Stopped;
    }
    const std::wstring partial = reservePartial(output);
    const std::wstring parameters =
        fileParameters(settings_.presetParams, found.streams) + creationTimeOption(times.lastWrite);
    const Conversion conversion = convertInto(input, partial, parameters, found.duration, steps);
    if (!conversion.written || !conversion.run.started) {
        error = conversion.written ? kNotStarted : kScriptNotWritten;
        return Outcome::Failed;
    }
    if (conversion.run.stopped) {
        removePartial(partial);
        error = kStoppedText;
        return Outcome::Stopped;
    }
    // The exit code decides: a converter that failed may still have written
    // a file of any size. A converter killed from outside may report 0, but
    // it never renamed its temporary file to the partial's name.
    if (conversion.run.exitCode != 0 || !isNonEmptyFile(partial)) {
        removePartial(partial);
        error = failureText(conversion.lastLine, found.duration == 0 ? found.message : std::string(), partial, output);
        return Outcome::Failed;
    }
    const Outcome placed = placeOutput(partial, output, replaceAgreed, stop_, error);
    traceStep("renamed");
    // Where the source's times cannot be read or set, the output keeps the
    // time of its conversion: no reason to fail a file that is complete.
    if (placed == Outcome::Converted)
        keepSourceTimes(output, times);
    return placed;
}

// The source's length, from its probing script; once more when cmd.exe
// could not launch the converter.
Probe FileConversion::probe(const std::wstring& input) {
    ScriptRun probe;
    std::string captured;
    for (int attempt = 0; attempt < 2 && (attempt == 0 || probe.exitCode == kCouldNotLaunch); ++attempt) {
        const ScriptFile script = probeScript(settings_.workFolder, settings_.converterPath, input);
        traceStep("probe script written");
        captured.clear();
        probe = runner_.probe(script, settings_.captureFolder, stop_, captured);
        if (!script.path.empty())
            DeleteFileW(script.path.c_str());  // when the script could not delete itself
        if (!probe.started || probe.stopped)
            break;
    }
    Probe result;
    result.stopped = probe.stopped;
    result.duration = captured.empty() ? 0 : durationFromProbe(captured);
    result.streams = streamsFromProbe(captured);
    if (result.duration == 0) {
        FailureCause lines;
        lines.append(captured);
        result.message = lines.line();
    }
    traceStep("probe read");
    return result;
}

// Runs the converting script into `partial`, its output turned into the
// task's percentage until a stop; once more when cmd.exe could not launch
// the converter.
FileConversion::Conversion FileConversion::convertInto(const std::wstring& input, const std::wstring& partial,
                                                      const std::wstring& parameters, int32_t duration,
                                                      const ConversionSteps& steps) {
    ProgressParser progress;
    FailureCause messages;
    int32_t shown = 0;  // the task's percentage, set to 0 before its conversion began
    const OutputSink onOutput = [&](std::string_view chunk) {
        messages.append(chunk);
        if (stop_.isSet())
            return;
        const double speedBefore = progress.speed();
        if (const auto percent = progress.feed(chunk, duration); percent && steps.progress) {
            if (const int32_t next = runningPercent(shown, *percent); next != shown) {
                shown = next;
                steps.progress(next);
            }
        }
        if (progress.speed() != speedBefore && steps.speed)
            steps.speed(progress.speed());
    };
    Conversion result;
    for (int attempt = 0; attempt < 2 && (attempt == 0 || result.run.exitCode == kCouldNotLaunch);
         ++attempt) {
        const ScriptFile script =
            conversionScript(settings_.workFolder, settings_.converterPath, parameters, input, partial);
        if (script.path.empty()) {
            result.written = false;
            return result;
        }
        traceStep("conversion script written");
        messages.clear();
        if (steps.converting)
            steps.converting(true);
        result.run = runner_.run(script, stop_, onOutput);
        if (steps.converting)
            steps.converting(false);
        DeleteFileW(script.path.c_str());  // when the script could not delete itself
        if (!result.run.started || result.run.stopped)
            break;
    }
    result.lastLine = messages.line();
    return result;
}

}  // namespace engine
