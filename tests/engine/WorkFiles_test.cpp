/*
 * Checks the files the engine writes and names around a conversion. scriptArgument doubles '%' and
 * moves each run of non-ASCII text into numbered variables, and the conversion and probe scripts
 * are built from those arguments. Work-file names carry a tick count, and createFreshFile steps
 * past names already in use. Output names cover partial, kept-aside and numbered forms, and a
 * separate recogniser tells the engine's leftover names apart from the user's files. ConvertCore
 * then writes a script, runs it with runProcess or runProcess2, and the script or capture file
 * removes itself afterwards.
 */
#include "engine/ConvertCore.h"
#include "engine/OutputNames.h"
#include "engine/WorkFiles.h"
#include "tests/engine/EngineTestSupport.h"
#include "win/Scoped.h"

#include <gtest/gtest.h>

#include <set>

using namespace enginetest;

namespace {

TEST(ScriptArgument, KeepsAsciiDoublesPercentAndMovesOtherTextIntoVariables) {
    struct Case {
        const wchar_t* text;
        const wchar_t* argument;
        std::vector<std::wstring> values;  // of QUANDRIL_1, QUANDRIL_2, ...
    };
    const Case cases[] = {
        {L"C:\\v\\a.flv", L"C:\\v\\a.flv", {}},
        {L"C:\\v\\100% a%PATH%b.flv", L"C:\\v\\100%% a%%PATH%%b.flv", {}},
        {L"Wow! a^b & (1) it's ,;=.flv", L"Wow! a^b & (1) it's ,;=.flv", {}},
        {L"C:\\\u00DCberraschung.flv", L"C:\\%QUANDRIL_1%berraschung.flv", {L"\u00DC"}},
        // Each run of text outside ASCII is one variable; '%' never goes into one.
        {L"\u65E5\u672C 100%\u00FC!", L"%QUANDRIL_1% 100%%%QUANDRIL_2%!", {L"\u65E5\u672C", L"\u00FC"}},
        {L"%\u00FC%", L"%%%QUANDRIL_1%%%", {L"\u00FC"}},
        {L"\U0001F600.flv", L"%QUANDRIL_1%.flv", {L"\U0001F600"}},  // a surrogate pair stays whole
        {L"", L"", {}},
    };
    for (const Case& c : cases) {
        engine::ScriptVariables variables;
        EXPECT_EQ(engine::scriptArgument(c.text, variables), c.argument) << utf8(c.text);
        std::vector<std::wstring> values;
        // Variables are named in the order their text appears, counting from 1, and their values
        // must match the runs in that same order.
        for (size_t i = 0; i < variables.size(); ++i) {
            EXPECT_EQ(variables[i].name, L"QUANDRIL_" + std::to_wstring(i + 1));
            values.push_back(variables[i].value);
        }
        EXPECT_EQ(values, c.values) << utf8(c.text);
    }
}

TEST(ScriptText, IsTheCommandThenTheSelfDeleteByFullPathThatHandsOnItsExitCode) {
    struct Case {
        const char* name;
        const wchar_t* params;  // unused with a null output: probing script
        const wchar_t* input;
        const wchar_t* output;
        const wchar_t* text;
        size_t variables;
    };
    // Parameters are placed between single spaces even when they are empty, which leaves two
    // spaces. Percent signs are doubled in the parameters too, not only in the paths. The two
    // lines are joined by CRLF, with no line end after the second.
    const Case cases[] = {
        {"converting", L"-crf 25.0 -vcodec libx264", L"C:\\v\\a.flv", L"D:\\out\\a.mp4",
         L"@\"C:\\App\\core\\mirovex.exe\" -y -i \"C:\\v\\a.flv\" -crf 25.0 -vcodec libx264 "
         L"\"D:\\out\\a.mp4\"\r\n@del \"%~f0\" & exit %ERRORLEVEL%",
         0},
        {"probing", nullptr, L"C:\\v\\a.flv", nullptr,
         L"@\"C:\\App\\core\\mirovex.exe\" -i \"C:\\v\\a.flv\"\r\n@del \"%~f0\" & exit %ERRORLEVEL%", 0},
        {"empty parameters leave two spaces", L"", L"C:\\v\\a.flv", L"D:\\o.mp4",
         L"@\"C:\\App\\core\\mirovex.exe\" -y -i \"C:\\v\\a.flv\"  \"D:\\o.mp4\"\r\n@del \"%~f0\" & exit "
         L"%ERRORLEVEL%",
         0},
        {"percent doubled everywhere", L"-vf scale=50%", L"C:\\v\\100%.flv", L"D:\\%out%\\a.mp4",
         L"@\"C:\\App\\core\\mirovex.exe\" -y -i \"C:\\v\\100%%.flv\" -vf scale=50%% "
         L"\"D:\\%%out%%\\a.mp4\"\r\n@del \"%~f0\" & exit %ERRORLEVEL%",
         0},
        {"text outside ASCII in variables", L"-crf 25.0", L"C:\\\u00FC\\a.flv", L"D:\\\u65E5\\a.mp4",
         L"@\"C:\\App\\core\\mirovex.exe\" -y -i \"C:\\%QUANDRIL_1%\\a.flv\" -crf 25.0 "
         L"\"D:\\%QUANDRIL_2%\\a.mp4\"\r\n@del \"%~f0\" & exit %ERRORLEVEL%",
         2},
    };
    const std::wstring converter = L"C:\\App\\core\\mirovex.exe";
    for (const Case& c : cases) {
        // A null output selects the probe script, which has neither -y nor parameters nor an
        // output path.
        const engine::Script script = c.output ? engine::conversionScriptText(converter, c.params, c.input, c.output)
                                               : engine::probeScriptText(converter, c.input);
        EXPECT_EQ(script.text, c.text) << c.name;
        EXPECT_EQ(script.variables.size(), c.variables) << c.name;
    }
}

TEST(WorkFileNames, CarryTheTickCountAsASigned32BitNumber) {
    // The tick count 3000000000 read as a signed 32-bit number is 3000000000 - 4294967296 =
    // -1294967296, and the minus sign goes into the name.
    EXPECT_EQ(engine::workFilePath(L"C:\\w", engine::kScriptName, 3000000000u), L"C:\\w\\mconv-1294967296.bat");
    EXPECT_EQ(engine::workFilePath(L"C:\\w", engine::kCaptureName, 1234), L"C:\\w\\mirovex1234.txt");
    // Long folders are neither cut nor overrun.
    const std::wstring deep = L"C:\\" + std::wstring(400, L'd');
    // The 400-character folder gives a path past MAX_PATH, and it is still returned in full.
    EXPECT_EQ(engine::workFilePath(deep, engine::kScriptName, 7), deep + L"\\mconv7.bat");
}

TEST(WorkFileNames, AFreshFileNeverTakesAnExistingName) {
    TempFolder temp;
    writeFile(temp.file(L"mirovex-1294967296.txt"), "another run's capture");
    writeFile(temp.file(L"mirovex-1294967295.txt"), "and another");
    HANDLE file = INVALID_HANDLE_VALUE;
    // Starting from -1294967296, the two numbers already taken are passed over and the next one,
    // -1294967294, is created. The files that already existed keep their contents.
    const std::wstring path = engine::createFreshFile(temp.path(), engine::kCaptureName, 3000000000u, file);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(path, temp.file(L"mirovex-1294967294.txt"));
    EXPECT_EQ(readFile(temp.file(L"mirovex-1294967296.txt")), "another run's capture");
    EXPECT_EQ(readFile(temp.file(L"mirovex-1294967295.txt")), "and another");

    // A name the platform cannot use fails whole: nothing cut, nothing made.
    const std::wstring deep = temp.path() + L"\\" + std::wstring(300, L'd');
    // A 300-character folder makes a name the platform rejects: the path comes back empty and the
    // handle stays invalid.
    EXPECT_TRUE(engine::createFreshFile(deep, engine::kScriptName, 1, file).empty());
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    // Three files remain: the two written earlier and the one created above, with nothing added by
    // the failed call.
    EXPECT_EQ(filesIn(temp.path(), L"*").size(), 3u);
}

// The partial name drops the output's own name and keeps only its extension, taken after the last
// dot of the file name and never of the folder. Kept-aside names put "(new)" or "(new n)" before
// that extension.
TEST(OutputNames, PartialNamesCarryTheirOwnerAndKeepTheExtensionLast) {
    struct Case {
        std::wstring output;
        const wchar_t* partial;
        const wchar_t* aside;
        const wchar_t* aside2;
    };
    const Case cases[] = {
        {L"D:\\out\\a.mp4", L"D:\\out\\~quandril12-5.mp4", L"D:\\out\\a (new).mp4", L"D:\\out\\a (new 2).mp4"},
        {L"D:\\out\\a.b.mp4", L"D:\\out\\~quandril12-5.mp4", L"D:\\out\\a.b (new).mp4", L"D:\\out\\a.b (new 2).mp4"},
        {L"D:\\out.1\\movie", L"D:\\out.1\\~quandril12-5", L"D:\\out.1\\movie (new)", L"D:\\out.1\\movie (new 2)"},
        {L"D:\\out\\.mp4", L"D:\\out\\~quandril12-5.mp4", L"D:\\out\\ (new).mp4", L"D:\\out\\ (new 2).mp4"},
        {L"D:\\out\\" + std::wstring(200, L'n') + L".mp4", L"D:\\out\\~quandril12-5.mp4", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::partialOutputPath(c.output, 12, 5), c.partial);
        if (c.aside) {
            EXPECT_EQ(engine::keptAsidePath(c.output, 1), c.aside);
            EXPECT_EQ(engine::keptAsidePath(c.output, 2), c.aside2);
        }
    }
    // The owner numbers here print as unsigned decimals, unlike the signed tick in work-file
    // names.
    EXPECT_EQ(engine::partialOutputPath(L"D:\\out\\a.mp4", 4294967295u, 3000000000u),
              L"D:\\out\\~quandril4294967295-3000000000.mp4");
}

// Every output path below MAX_PATH converts: where the converter's temporary
// name beside the partial one would pass it, the partial path takes the
// extended-length form, which has no such limit.
TEST(OutputNames, EveryOutputBelowMaxPathFitsAndItsPartialNameToo) {
    struct Case {
        size_t folderLength;  // "D:\ddd...", then "\s.mp4"
        bool fits;
        bool extended;
    };
    // The widest partial name adds 35 characters to the folder, the converter's 16 more.
    const Case cases[] = {
        {200, true, false}, {208, true, false}, {209, true, true}, {253, true, true}, {254, false, true},
    };
    for (const Case& c : cases) {
        // folderLength counts the "D:\" prefix, so three fewer 'd's are appended.
        const std::wstring folder = L"D:\\" + std::wstring(c.folderLength - 3, L'd');
        const std::wstring output = folder + L"\\s.mp4";
        EXPECT_EQ(engine::outputNamesFit(output), c.fits) << output.size();
        const std::wstring partial = engine::partialOutputPath(output, 4294967295u, 4294967295u);
        EXPECT_EQ(partial, (c.extended ? L"\\\\?\\" : L"") + folder + L"\\~quandril4294967295-4294967295.mp4")
            << output.size();
    }
}

TEST(LeftoverNames, OnlyTheExactFormsOfTheEnginesFilesWithTheirOwner) {
    constexpr long long kNotOurs = -1;
    constexpr long long kNoOwner = 0;  // the names of earlier versions
    struct Case {
        const wchar_t* name;
        bool script, capture;
        long long owner;  // of an output leftover
    };
    // Script names take a signed 32-bit number without leading zeros or "-0", so 2147483648 is
    // refused while -2147483648 is accepted, and letter case must match. Names without an owner,
    // from earlier forms, give kNoOwner rather than being refused.
    const Case cases[] = {
        {L"mconv123.bat", true, false, kNotOurs},
        {L"mconv-2147483648.bat", true, false, kNotOurs},
        {L"mirovex-1294967296.txt", false, true, kNotOurs},
        {L"~quandril4321-123.mp4", false, false, 4321},
        {L"~quandril4294967295-4294967295.mp4", false, false, 4294967295ll},
        {L"~quandril8-5.mp4.4294967295.part", false, false, 8},
        {L"~quandril123.mp4", false, false, kNoOwner},
        {L"~quandril-5.mp4.4294967295.part", false, false, kNoOwner},
        // Anything else the user keeps there, however close.
        {L"mconv.bat", false, false, kNotOurs},
        {L"mconv12a.bat", false, false, kNotOurs},
        {L"mconv012.bat", false, false, kNotOurs},
        {L"mconv-0.bat", false, false, kNotOurs},
        {L"mconv2147483648.bat", false, false, kNotOurs},
        {L"mconv12345678901.bat", false, false, kNotOurs},
        {L"MCONV12.BAT", false, false, kNotOurs},
        {L"mconv12.bat.txt", false, false, kNotOurs},
        {L"my mconv12.bat", false, false, kNotOurs},
        {L"mirovex12.log", false, false, kNotOurs},
        {L"~quandril12.mkv", false, false, kNotOurs},
        {L"~quandril.mp4", false, false, kNotOurs},
        {L"~quandril12 .mp4", false, false, kNotOurs},
        {L"~quandril12-.mp4", false, false, kNotOurs},
        {L"~quandril-12-3.mp4", false, false, kNotOurs},
        {L"~quandril012-3.mp4", false, false, kNotOurs},
        {L"~quandril4294967296-3.mp4", false, false, kNotOurs},
        {L"~quandril12-3-4.mp4", false, false, kNotOurs},
        {L"~quandril12.mp4.part", false, false, kNotOurs},
        {L"~quandril12.mp4..part", false, false, kNotOurs},
        {L"~quandril12.mp4.x.part", false, false, kNotOurs},
        {L"~quandril12.mp4.12345678901.part", false, false, kNotOurs},
        {L"~quandril12.mp4.12.part.mp4", false, false, kNotOurs},
        {L"a.partial12.mp4", false, false, kNotOurs},
        {L"a.mp4", false, false, kNotOurs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::isScriptName(c.name), c.script) << utf8(c.name);
        EXPECT_EQ(engine::isCaptureName(c.name), c.capture) << utf8(c.name);
        const auto owner = engine::partialOwner(c.name, L"mp4");
        // A missing owner is mapped to kNotOurs, and a name counts as a leftover output exactly
        // when partialOwner finds an owner.
        EXPECT_EQ(owner ? static_cast<long long>(*owner) : kNotOurs, c.owner) << utf8(c.name);
        EXPECT_EQ(engine::isLeftoverOutputName(c.name, L"mp4"), c.owner != kNotOurs) << utf8(c.name);
    }
    // With an empty extension the partial name ends after the owner numbers, optionally followed
    // by ".n.part"; a name carrying ".mp4" then no longer matches.
    EXPECT_TRUE(engine::isLeftoverOutputName(L"~quandril7-1", L""));
    EXPECT_TRUE(engine::isLeftoverOutputName(L"~quandril7-1.3.part", L""));
    EXPECT_FALSE(engine::isLeftoverOutputName(L"~quandril7-1.mp4", L""));
}

// The free-name rule, for namesakes of one run and for a new file kept aside.
TEST(OutputNames, NumberedVariantsMarkTheNameBeforeItsExtension) {
    struct Case {
        const wchar_t* path;
        const wchar_t* label;
        int n;
        const wchar_t* variant;
    };
    // Number 1 with no label is the path itself. A label alone gives "(label)", and a higher
    // number gives "(n)" or "(label n)", always placed before the last extension of the file name.
    const Case cases[] = {
        {L"D:\\out\\video.mp4", L"", 1, L"D:\\out\\video.mp4"},
        {L"D:\\out\\video.mp4", L"", 2, L"D:\\out\\video (2).mp4"},
        {L"D:\\out\\video.mp4", L"", 10, L"D:\\out\\video (10).mp4"},
        {L"D:\\out\\video.mp4", L"new", 1, L"D:\\out\\video (new).mp4"},
        {L"D:\\out\\video.mp4", L"new", 3, L"D:\\out\\video (new 3).mp4"},
        {L"D:\\out.d\\video", L"", 2, L"D:\\out.d\\video (2)"},
        {L"D:\\out\\a.b.mp4", L"", 2, L"D:\\out\\a.b (2).mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::numberedVariant(c.path, c.label, c.n), c.variant) << utf8(c.variant);
    // Every path except v (4) counts as taken, so starting at 2 the search tries 2 and 3 and then
    // returns 4. When every path is taken, no variant is returned.
    const auto taken = [](const std::wstring& path) { return path != L"D:\\out\\v (4).mp4"; };
    EXPECT_EQ(engine::firstFreeVariant(L"D:\\out\\v.mp4", L"", 2, taken), L"D:\\out\\v (4).mp4");
    EXPECT_FALSE(engine::firstFreeVariant(L"D:\\out\\v.mp4", L"", 2, [](const std::wstring&) { return true; }));
}

// Sources of one name from two folders (a dropped course folder) never
// write one file: a later one takes its first free numbered name, compared
// as Windows compares names, letter case aside.
TEST(OutputNames, PlannedOutputsNeverShareAPath) {
    struct Case {
        const char* name;
        std::vector<std::wstring> inputs;
        std::vector<std::wstring> outputs;
    };
    // In the third case, "v (2).mp4" is already taken by the second source, so the third source's
    // own stem "v (2)" gets its own "(2)". Names are compared without regard to letter case, and
    // each output keeps the case of its own source.
    const Case cases[] = {
        {"distinct names", {L"C:\\a\\x.flv", L"C:\\a\\y.flv"}, {L"D:\\o\\x.mp4", L"D:\\o\\y.mp4"}},
        {"one name in three folders",
         {L"C:\\L1\\video.flv", L"C:\\L2\\video.flv", L"C:\\L3\\video.flv"},
         {L"D:\\o\\video.mp4", L"D:\\o\\video (2).mp4", L"D:\\o\\video (3).mp4"}},
        {"letter case aside", {L"C:\\L1\\Video.flv", L"C:\\L2\\VIDEO.FLV"}, {L"D:\\o\\Video.mp4", L"D:\\o\\VIDEO (2).mp4"}},
        {"a name that is another's variant",
         {L"C:\\L1\\v.flv", L"C:\\L2\\v.flv", L"C:\\L3\\v (2).flv"},
         {L"D:\\o\\v.mp4", L"D:\\o\\v (2).mp4", L"D:\\o\\v (2) (2).mp4"}},
        {"only the extension differs", {L"C:\\a\\x.flv", L"C:\\a\\x.FLV"}, {L"D:\\o\\x.mp4", L"D:\\o\\x (2).mp4"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::plannedOutputPaths(c.inputs, L"D:\\o", L"mp4"), c.outputs) << c.name;
}

TEST(WriteScript, WritesAsciiWithCrLfAndNoFinalLineEndInTheWorkFolder) {
    ConvertCore core;
    core.converterPath = L"C:\\App\\core\\mirovex.exe";
    const std::wstring path = core.writeScript(L"-crf 25.0", L"C:\\v\\\u00FC-\u65E5\u672C 100%.flv", L"D:\\out\\\u00FC.mp4");
    ASSERT_FALSE(path.empty());
    const std::string bytes = readFile(path);
    DeleteFileW(path.c_str());

    const std::wstring folder = engine::workFolderPath();
    // The script is created in the work folder under the script prefix, with the .bat extension.
    EXPECT_EQ(path.rfind(folder + L"\\mconv", 0), 0u) << utf8(path);
    EXPECT_EQ(path.substr(path.size() - 4), L".bat");
    EXPECT_EQ(folder.substr(folder.size() - 16), L"\\Media Converter");
    const std::string expected = "@\"C:\\App\\core\\mirovex.exe\" -y -i \"C:\\v\\%QUANDRIL_1%-%QUANDRIL_2% 100%%.flv\" "
                                 "-crf 25.0 \"D:\\out\\%QUANDRIL_3%.mp4\"\r\n@del \"%~f0\" & exit %ERRORLEVEL%";
    EXPECT_EQ(bytes, expected);
}

TEST(RunProcess, AnEmptyCommandLineStartsNothing) {
    ConvertCore core;
    // The run state is set to Running, so the false results below come with an empty command line
    // in an otherwise running core.
    core.runState = Running;
    EXPECT_FALSE(core.runProcess(L""));
    std::string text = "kept";
    // On failure, runProcess2 leaves the caller's text as it was.
    EXPECT_FALSE(core.runProcess2(L"", &text));
    EXPECT_EQ(text, "kept");
}

// runProcess on a thread of its own, so that a hang fails the test instead.
struct RunProcessCall {
    ConvertCore* core;
    const std::wstring* script;
    bool result = false;
    // Runs on the thread created by the test. The result is written here and read by the test only
    // after the wait has seen the thread end.
    static DWORD WINAPI run(LPVOID p) {
        auto* c = static_cast<RunProcessCall*>(p);
        c->result = c->core->runProcess(c->script->c_str());
        return 0;
    }
};

// The runner waits on the child, never on a read: a converter that has gone
// silent cannot hold the worker past the child's end.
TEST(RunProcess, ReturnsWhenASilentChildEnds) {
    TempFolder temp;
    ConverterSettings fake;
    fake.set(L"FAKECONV_PROBE_MS", L"1200");  // prints its header, then is silent
    const std::wstring source = temp.file(L"a.flv");
    writeFile(source, "FLV");
    ConvertCore core;
    core.converterPath = fakeConverterPath();
    // Null parameters and a null output make writeScript write a probe script.
    const std::wstring script = core.writeScript(nullptr, source.c_str(), nullptr);
    ASSERT_FALSE(script.empty());
    core.runState = Running;
    core.parsingProgress = true;

    RunProcessCall call{&core, &script};
    win::UniqueHandle thread(CreateThread(nullptr, 0, RunProcessCall::run, &call, 0, nullptr));
    ASSERT_TRUE(thread.valid());
    // The 20-second bound turns a runner that never returns into a failed assertion rather than a
    // stuck test run.
    ASSERT_EQ(WaitForSingleObject(thread.get(), 20000), WAIT_OBJECT_0) << "runProcess did not return";
    EXPECT_TRUE(call.result);
    // The script's own del line, run by full path, has removed it.
    EXPECT_FALSE(fileExists(script));  // the script deleted itself
}

// mirovex*.txt files in the application-data folder that are not in `before`,
// once other processes' probes have had time to remove their own.
std::set<std::wstring> leftCaptureFiles(const std::set<std::wstring>& before) {
    std::set<std::wstring> left;
    // Polls for up to 3000 ms until no new capture file is left; whatever still remains is
    // returned, so an empty set means everything was removed.
    waitUntil(
        [&] {
            left.clear();
            for (const std::wstring& name : filesIn(engine::applicationDataFolder(), L"mirovex*.txt"))
                if (!before.count(name))
                    left.insert(name);
            return left.empty();
        },
        3000);
    return left;
}

// runProcess2 captures the script's standard error, returns all of it and removes the capture
// file. The echo on standard output must not appear in the result. The 600 bytes add up to 256 +
// 256 + 88, so that case's capture spans more than one piece.
TEST(RunProcess2, ReturnsTheWholeCaptureAndDeletesIt) {
    TempFolder temp;
    struct Case {
        const char* name;
        int bytes;  // written to standard error by the script
    };
    const Case cases[] = {{"nothing on stderr", 0}, {"600 bytes: pieces of 256, 256 and 88", 600}};
    for (const Case& c : cases) {
        // A script that types a file of known bytes to its standard error.
        std::string payload;
        for (int i = 0; i < c.bytes; ++i)
            payload += static_cast<char>('a' + i % 26);
        writeFile(temp.file(L"payload.txt"), payload);
        const std::wstring script = temp.file(L"probe.bat");
        writeFile(script, "@echo off\r\ntype \"" + utf8(temp.file(L"payload.txt")) + "\" 1>&2\r\necho not captured");

        // Capture files already present, for example from other processes, are recorded so that
        // only files from this call count as left over.
        std::set<std::wstring> before;
        for (const std::wstring& name : filesIn(engine::applicationDataFolder(), L"mirovex*.txt"))
            before.insert(name);
        ConvertCore core;
        core.runState = Running;
        // The "stale" text must be replaced, including by an empty string when nothing was written
        // to standard error.
        std::string text = "stale";
        EXPECT_TRUE(core.runProcess2(script.c_str(), &text)) << c.name;
        EXPECT_EQ(text, payload) << c.name;
        EXPECT_TRUE(leftCaptureFiles(before).empty()) << c.name;
    }
}

}  // namespace
