#include "engine/ConvertCore.h"
#include "engine/FileConversion.h"
#include "engine/OutputNames.h"
#include "engine/PlaceOutput.h"
#include "engine/WorkFiles.h"
#include "tests/engine/EngineTestSupport.h"
#include "win/DllSearch.h"
#include "win/ModulePath.h"
#include "win/Scoped.h"
#include "win/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

using namespace enginetest;

namespace {

// ---- The task list ----

TEST(TaskList, AddsEachPathOnceExactlyAsWritten) {
    ConvertCore core;
    EXPECT_TRUE(core.init());
    EXPECT_TRUE(core.init());
    EXPECT_TRUE(core.addTask(L"C:\\v\\a.flv"));
    EXPECT_FALSE(core.addTask(L"C:\\v\\a.flv"));
    EXPECT_TRUE(core.addTask(L"C:\\v\\A.flv"));  // case-sensitive
    ASSERT_EQ(core.tasks.size(), 2u);
    EXPECT_EQ(core.tasks[0]->index, 0);
    EXPECT_EQ(core.tasks[1]->index, 1);
    EXPECT_TRUE(core.hasTask(L"C:\\v\\A.flv"));
    EXPECT_FALSE(core.hasTask(L"C:\\v\\b.flv"));

    EXPECT_TRUE(core.clearTasks());
    EXPECT_TRUE(core.tasks.empty());
    EXPECT_FALSE(core.hasTask(L"C:\\v\\a.flv"));
    EXPECT_TRUE(core.addTask(L"C:\\v\\A.flv"));
    EXPECT_EQ(core.tasks[0]->index, 0);
    EXPECT_TRUE(core.uninit());
    EXPECT_TRUE(core.tasks.empty());
}

TEST(TaskList, PercentIsClampedAndOutOfRangeIndexesIgnored) {
    ConvertCore core;
    core.addTask(L"a");
    core.addTask(L"b");
    struct Case {
        int32_t index, percent;
        int32_t first, second;  // both tasks' percent afterwards
    };
    const Case cases[] = {{0, 150, 100, 0}, {0, -5, 0, 0}, {1, 99, 0, 99}, {-1, 50, 0, 99},
                          {2, 50, 0, 99},   {0, 100, 100, 99}};
    for (const Case& c : cases) {
        core.setTaskPercent(c.index, c.percent);
        EXPECT_EQ(core.tasks[0]->percent, c.first) << c.index << " " << c.percent;
        EXPECT_EQ(core.tasks[1]->percent, c.second) << c.index << " " << c.percent;
    }
    EXPECT_EQ(core.countCompleted(), 1);  // 99 is not done
    core.clearTasks();
    EXPECT_EQ(core.countCompleted(), 0);
}

TEST(TaskList, CurrentTaskIsCopiedOnlyWhileThereIsOne) {
    ConvertCore core;
    TaskSnapshot snapshot;
    snapshot.percent = 7;
    EXPECT_FALSE(core.getCurrentTask(snapshot));
    EXPECT_EQ(snapshot.percent, 7);
    core.addTask(L"C:\\v\\a.flv");
    core.tasks[0]->outputPath = L"D:\\a.mp4";
    core.tasks[0]->duration = 83;
    core.tasks[0]->percent = 50;
    core.currentIndex = 0;
    ASSERT_TRUE(core.getCurrentTask(snapshot));
    EXPECT_EQ(snapshot.inputPath, L"C:\\v\\a.flv");
    EXPECT_EQ(snapshot.outputPath, L"D:\\a.mp4");
    EXPECT_EQ(snapshot.duration, 83);
    EXPECT_EQ(snapshot.percent, 50);
    core.tasks[0]->lastError = L"Invalid data found when processing input";
    TaskSnapshot byIndex;
    ASSERT_TRUE(core.getTask(0, byIndex));
    EXPECT_EQ(byIndex.outputPath, L"D:\\a.mp4");
    EXPECT_EQ(byIndex.lastError, L"Invalid data found when processing input");
    EXPECT_FALSE(core.getTask(1, byIndex));
    EXPECT_FALSE(core.getTask(-1, byIndex));
    core.clearTasks();
    EXPECT_EQ(core.currentIndex, -1);
    EXPECT_FALSE(core.getCurrentTask(snapshot));
    EXPECT_FALSE(core.getTask(0, byIndex));
}

// ---- Output names ----

TEST(OutputNames, FolderBackslashFileNameAndExtension) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* input;
        const wchar_t* ext;
        const wchar_t* output;
    };
    const Case cases[] = {
        {L"D:\\out", L"C:\\v\\a.flv", L"mp4", L"D:\\out\\a.mp4"},
        {L"D:\\out", L"C:\\v\\a.b.flv", L"mp4", L"D:\\out\\a.b.mp4"},
        {L"D:\\out", L"C:\\v\\movie", L"mp4", L"D:\\out\\movie.mp4"},
        {L"D:\\out.1", L"C:\\v\\movie", L"mp4", L"D:\\out.1\\movie.mp4"},
        {L"D:\\out", L"C:\\v\\a.", L"mp4", L"D:\\out\\a.mp4"},
        {L"D:\\out", L"C:\\v\\.flv", L"mp4", L"D:\\out\\.mp4"},
        {L"D:\\", L"C:\\v\\a.flv", L"mp4", L"D:\\\\a.mp4"},
        {L"", L"C:\\v\\a.flv", L"mp4", L"\\a.mp4"},
        {L"D:\\out", L"a.flv", L"mp4", L"D:\\out\\a.mp4"},
        {L"D:\\out", L"C:/v/a.flv", L"mp4", L"D:\\out\\C:/v/a.mp4"},
        {L"D:\\out", L"C:\\v\\a.flv", L"", L"D:\\out\\a.flv"},
    };
    ConvertCore core;
    for (const Case& c : cases) {
        core.outputExt = c.ext;
        EXPECT_EQ(core.makeOutputPath(c.input, c.folder), c.output) << utf8(c.folder) << " + " << utf8(c.input);
    }
    EXPECT_EQ(fileNameOf(L"C:\\v\\a.flv"), L"a.flv");
    EXPECT_EQ(fileNameOf(L"a.flv"), L"a.flv");
    EXPECT_EQ(fileNameOf(L"C:\\v\\"), L"");
}

// ---- Whole runs with the test converter, through scripts and cmd.exe ----

class Run : public ::testing::Test {
protected:
    void SetUp() override {
        core_ = std::make_unique<ConvertCore>();
        ASSERT_TRUE(core_->init());
        core_->converterPath = fakeConverterPath();
        core_->outputFolder = temp_.path() + L"\\out";
        core_->outputExt = L"mp4";
        core_->presetParams = L"-vcodec libx264 -crf 25.0";
        CreateDirectoryW(core_->outputFolder.c_str(), nullptr);
        fake_.set(L"FAKECONV_LOG", log());
        fake_.set(L"FAKECONV_PACE_MS", L"50");
    }
    void TearDown() override {
        if (core_)
            core_->waitForWorker();
        for (const std::wstring& name : filesIn(core_ ? core_->outputFolder : temp_.path() + L"\\out", L"*"))
            DeleteFileW((temp_.path() + L"\\out\\" + name).c_str());
        RemoveDirectoryW((temp_.path() + L"\\out").c_str());
    }

    std::wstring log() const { return temp_.file(L"converter.log"); }
    std::wstring source(const std::wstring& name) {
        std::wstring path = temp_.file(name);
        writeFile(path, "FLV source");
        return path;
    }
    std::wstring output(const std::wstring& name) const { return temp_.path() + L"\\out\\" + name; }
    std::vector<int32_t> percents() const {
        std::vector<int32_t> values;
        for (const auto& task : core_->tasks)
            values.push_back(task->percent);
        return values;
    }
    int conversions() const {
        int n = 0;
        for (const auto& args : loggedCommands(log()))
            n += !args.empty() && args[0] == "-y";
        return n;
    }
    static std::set<std::wstring> workFiles() {
        std::set<std::wstring> names;
        for (const std::wstring& name : filesIn(engine::workFolderPath(), L"mconv*.bat"))
            names.insert(name);
        for (const std::wstring& name : filesIn(engine::applicationDataFolder(), L"mirovex*.txt"))
            names.insert(name);
        return names;
    }
    std::vector<std::wstring> partialsLeft() const { return filesIn(temp_.path() + L"\\out", L"~quandril*"); }
    // True once no work file is left that was not there in `before`. Other
    // test programs share the work folder: theirs go when their runs end.
    static bool workFilesGone(const std::set<std::wstring>& before) {
        return waitUntil(
            [&] {
                for (const std::wstring& name : workFiles())
                    if (!before.count(name))
                        return false;
                return true;
            },
            30000);
    }
    std::wstring lastError(int index) const {
        TaskSnapshot snapshot;
        core_->getTask(index, snapshot);
        return snapshot.lastError;
    }

    TempFolder temp_;
    ConverterSettings fake_;
    std::unique_ptr<ConvertCore> core_;
};

class FinishedRun : public ConvertCore {
public:
    void onRunFinished() override { finishedState = runState; }
    LONG finishedState = -1;
};

TEST_F(Run, AnEmptyListCompletesAtOnce) {
    FinishedRun core;
    EXPECT_TRUE(core.start());
    ASSERT_TRUE(waitForRunEnd(core, 10000));
    EXPECT_EQ(core.runState, Completed);
    EXPECT_EQ(core.finishedState, Completed);
    EXPECT_EQ(core.workerThread, nullptr);
    EXPECT_EQ(core.currentIndex, -1);
}

// Three tasks: a new output, an existing one, and one the converter fails to write.
struct OverwriteCase {
    const char* name;
    bool installCallback;
    int32_t answer;
    bool replaced;
};

class ExistingOutput : public Run, public ::testing::WithParamInterface<OverwriteCase> {
protected:
    static int32_t answer(int32_t kind, INT_PTR param) {
        auto* self = reinterpret_cast<ExistingOutput*>(param);
        self->kinds_.push_back(kind);
        TaskSnapshot snapshot;
        if (self->core_->getCurrentTask(snapshot))  // the lock is free while the callback runs
            self->askedFor_.push_back(snapshot.outputPath);
        return GetParam().answer;
    }
    std::vector<int32_t> kinds_;
    std::vector<std::wstring> askedFor_;
};

TEST_P(ExistingOutput, EachTaskEndsByWhetherItsOutputExists) {
    const OverwriteCase& c = GetParam();
    for (const wchar_t* name : {L"a.flv", L"b.flv", L"c.flv"})
        core_->addTask(source(name).c_str());
    writeFile(output(L"b.mp4"), "the user's own b.mp4");
    fake_.set(L"FAKECONV_NO_OUTPUT_FOR", L"c.flv");
    if (c.installCallback) {
        core_->overwriteCallback = &ExistingOutput::answer;
        core_->callbackParam = reinterpret_cast<INT_PTR>(this);
    }

    const std::set<std::wstring> workFilesBefore = workFiles();
    ASSERT_TRUE(core_->start());
    ASSERT_TRUE(waitForRunEnd(*core_));
    EXPECT_EQ(core_->runState, Completed);
    EXPECT_EQ(percents(), (std::vector<int32_t>{100, 100, 0}));
    EXPECT_TRUE(workFilesGone(workFilesBefore));
    EXPECT_EQ(core_->countCompleted(), 2);
    EXPECT_EQ(core_->tasks[1]->outputPath, output(L"b.mp4"));
    EXPECT_EQ(core_->tasks[0]->duration, 2);
    EXPECT_EQ(conversions(), c.replaced ? 3 : 2);
    const std::string b = readFile(output(L"b.mp4"));
    if (c.replaced) {
        EXPECT_EQ(b.rfind("fake mp4 from", 0), 0u) << b;
    } else {
        EXPECT_EQ(b, "the user's own b.mp4");
    }
    EXPECT_TRUE(fileExists(output(L"a.mp4")));
    EXPECT_FALSE(fileExists(output(L"c.mp4")));
    EXPECT_TRUE(partialsLeft().empty());

    // The kept file is listed as such, not as a fresh conversion.
    EXPECT_EQ(core_->tasks[1]->kept, c.replaced ? KeptOutput::None : KeptOutput::Declined);
    EXPECT_EQ(core_->tasks[0]->kept, KeptOutput::None);
    if (c.installCallback) {
        EXPECT_EQ(kinds_, std::vector<int32_t>{kOverwriteRequest});
        EXPECT_EQ(askedFor_, std::vector<std::wstring>{output(L"b.mp4")});
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ExistingOutput,
                         ::testing::Values(OverwriteCase{"answer1", true, 1, true},
                                           OverwriteCase{"answer0", true, 0, false},
                                           OverwriteCase{"answer2", true, 2, false},
                                           OverwriteCase{"noCallback", false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Run, AnExistingOutputThatCannotBeReadIsStillAskedFor) {
    core_->addTask(source(L"a.flv").c_str());
    writeFile(output(L"a.mp4"), "the user's own a.mp4, held open by another program");
    win::UniqueFile held(CreateFileW(output(L"a.mp4").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    static int asked;
    asked = 0;
    core_->overwriteCallback = [](int32_t, INT_PTR) -> int32_t { return ++asked, 0; };
    ASSERT_TRUE(core_->start());
    ASSERT_TRUE(waitForRunEnd(*core_));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(conversions(), 0);
    EXPECT_EQ(percents(), std::vector<int32_t>{0});  // unreadable: not counted as done
    held.reset();
    EXPECT_EQ(readFile(output(L"a.mp4")), "the user's own a.mp4, held open by another program");
}

TEST_F(Run, AnOutputThatIsItsOwnSourceIsLeftAlone) {
    // Once as the same text, once as another text naming the same file.
    const std::wstring clip = output(L"clip.mp4");
    writeFile(clip, "source that is already an mp4");
    struct Case {
        const char* name;
        std::wstring folder;
    };
    std::wstring folderOtherCase = core_->outputFolder;
    folderOtherCase.replace(folderOtherCase.size() - 3, 3, L"OUT");
    const Case cases[] = {{"same text", core_->outputFolder}, {"other case", folderOtherCase},
                          {"doubled backslash", core_->outputFolder + L"\\"}};
    for (const Case& c : cases) {
        core_->clearTasks();
        core_->outputFolder = c.folder;
        core_->addTask(clip.c_str());
        ASSERT_TRUE(core_->start());
        ASSERT_TRUE(waitForRunEnd(*core_)) << c.name;
        EXPECT_EQ(percents(), std::vector<int32_t>{100}) << c.name;
        EXPECT_EQ(readFile(clip), "source that is already an mp4") << c.name;
    }
    EXPECT_EQ(loggedCommands(log()).size(), 0u);
}

TEST_F(Run, PercentFollowsTheConverterAndFailuresEndAtZero) {
    struct Case {
        const char* name;
        const wchar_t* stream;
        const wchar_t* split;
        const wchar_t* duration;
        const wchar_t* writeOutput;
        bool showsProgress;
        int32_t result;
    };
    const Case cases[] = {
        {"records on stderr", L"err", L"0", L"00:00:02.00", L"1", true, 100},
        {"records on stdout split inside the field", L"out", L"1", L"00:00:02.00", L"1", true, 100},
        {"no duration: no running percentage", L"err", L"0", L"none", L"1", false, 100},
        {"converter writes nothing", L"err", L"0", L"00:00:02.00", L"0", true, 0},
    };
    fake_.set(L"FAKECONV_PACE_MS", L"350");
    fake_.set(L"FAKECONV_TIMES", L"0.5,1,1.5,2");
    for (const Case& c : cases) {
        fake_.set(L"FAKECONV_STREAM", c.stream);
        fake_.set(L"FAKECONV_SPLIT", c.split);
        fake_.set(L"FAKECONV_DURATION", c.duration);
        fake_.set(L"FAKECONV_OUTPUT", c.writeOutput);
        core_->clearTasks();
        DeleteFileW(output(L"a.mp4").c_str());
        core_->addTask(source(L"a.flv").c_str());
        ASSERT_TRUE(core_->start());
        std::vector<int32_t> seen;
        waitUntil(
            [&] {
                TaskSnapshot snapshot;
                if (core_->runState == Running && core_->getCurrentTask(snapshot) &&
                    (seen.empty() || seen.back() != snapshot.percent))
                    seen.push_back(snapshot.percent);
                return core_->runState > StopRequested;
            },
            60000);
        ASSERT_TRUE(waitForRunEnd(*core_)) << c.name;
        bool between = false;
        for (int32_t p : seen)
            between |= p > 0 && p < 100;
        EXPECT_EQ(between, c.showsProgress) << c.name;
        EXPECT_EQ(percents(), std::vector<int32_t>{c.result}) << c.name;
        EXPECT_EQ(core_->runState, Completed) << c.name;
    }
}

// Each reading reaches the engine on its own: the converter holds its
// second record until the first percentage has been shown. A reading below
// the one shown never takes the bar back, whatever its cause.
TEST_F(Run, ARunningFilesPercentageNeverGoesBack) {
    struct Case {
        const char* name;
        const wchar_t* times;
        std::vector<int32_t> shown;
    };
    const Case cases[] = {
        {"rising", L"1,2", {33, 66}},
        {"a lower reading after a higher one", L"2.6,1.6", {99}},
        {"past the end, then within it", L"5,1", {99}},
    };
    const std::wstring hold = temp_.file(L"go on");
    fake_.set(L"FAKECONV_DURATION", L"00:00:03.00");
    fake_.set(L"FAKECONV_HOLD_FILE", hold);
    const engine::ConversionSettings settings{fakeConverterPath(), L"-vcodec libx264",
                                              engine::workFolderPath(), engine::applicationDataFolder()};
    engine::RunJob job;
    const engine::StopSignal stop;
    for (const Case& c : cases) {
        fake_.set(L"FAKECONV_TIMES", c.times);
        DeleteFileW(hold.c_str());
        std::vector<int32_t> shown;
        engine::ConversionSteps steps;
        steps.progress = [&](int32_t percent) {
            shown.push_back(percent);
            writeFile(hold, "");
        };
        engine::FileConversion conversion(settings, job.get(), stop);
        std::wstring error;
        EXPECT_EQ(conversion.convert(source(L"a.flv"), output(L"a.mp4"), true, steps, error),
                  engine::Outcome::Converted)
            << c.name << ": " << utf8(error);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

// Sets values of cmd.exe's settings key for the test's life and puts back
// what was there.
class CommandProcessorSettings {
public:
    CommandProcessorSettings() {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Command Processor", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, key_.receive(), nullptr);
    }
    ~CommandProcessorSettings() {
        for (const Saved& saved : saved_) {
            if (saved.existed)
                RegSetValueExW(key_.get(), saved.name.c_str(), 0, saved.type, saved.data.data(),
                               static_cast<DWORD>(saved.data.size()));
            else
                RegDeleteValueW(key_.get(), saved.name.c_str());
        }
    }
    void set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        Saved saved{name, false, 0, std::vector<BYTE>(4096)};
        DWORD got = static_cast<DWORD>(saved.data.size());
        saved.existed = RegQueryValueExW(key_.get(), name, nullptr, &saved.type, saved.data.data(), &got) == ERROR_SUCCESS;
        saved.data.resize(saved.existed ? got : 0);
        saved_.push_back(saved);
        RegSetValueExW(key_.get(), name, 0, type, static_cast<const BYTE*>(data), size);
    }

private:
    struct Saved {
        std::wstring name;
        bool existed;
        DWORD type;
        std::vector<BYTE> data;
    };
    win::UniqueKey key_;
    std::vector<Saved> saved_;
};

// Names that cmd.exe would read as syntax, variables or another code page,
// with the converter itself in such a folder; once as cmd.exe starts by
// default, once with delayed expansion and an AutoRun command set for the
// user (the engine's cmd.exe must ignore both).
TEST_F(Run, EveryNameReachesTheConverterExactly) {
    const std::wstring tools = temp_.file(L"tools \u00DC %PATH% 100%!");
    CreateDirectoryW(tools.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(fakeConverterPath().c_str(), (tools + L"\\mirovex.exe").c_str(), FALSE));
    core_->converterPath = tools + L"\\mirovex.exe";
    core_->presetParams = L"-vf scale=50% -crf 25.0";
    const wchar_t* names[] = {
        L"\u00DCberraschung.flv", L"100% a%PATH%b.flv", L"Wow!.flv",    L"a^b^^c.flv",
        L"rock & roll.flv",       L"(1) it's.flv",      L",;=.flv",     L"\u65E5\u672C 100%!.flv",
        L"%\u00FC%.flv",          L"caf\u00E9 %%.flv",  L"\U0001F600.flv",
    };
    const std::wstring marker = temp_.file(L"autorun.txt");
    for (bool userSettings : {false, true}) {
        SCOPED_TRACE(userSettings ? "DelayedExpansion=1 and AutoRun set" : "cmd.exe defaults");
        CommandProcessorSettings settings;
        if (userSettings) {
            const DWORD one = 1;
            settings.set(L"DelayedExpansion", REG_DWORD, &one, sizeof one);
            const std::wstring command = L"echo autorun>>\"" + marker + L"\"";
            settings.set(L"AutoRun", REG_SZ, command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        }
        core_->clearTasks();
        DeleteFileW(log().c_str());
        std::vector<std::wstring> sources;
        for (const wchar_t* name : names) {
            sources.push_back(source(name));
            core_->addTask(sources.back().c_str());
        }
        ASSERT_TRUE(core_->start());
        ASSERT_TRUE(waitForRunEnd(*core_));
        EXPECT_EQ(percents(), std::vector<int32_t>(std::size(names), 100));
        const auto commands = loggedCommands(log());
        ASSERT_EQ(commands.size(), 2 * std::size(names));
        for (size_t i = 0; i < std::size(names); ++i) {
            SCOPED_TRACE(utf8(names[i]));
            EXPECT_EQ(commands[2 * i], (std::vector<std::string>{"-i", utf8(sources[i])}));
            const std::vector<std::string>& convert = commands[2 * i + 1];
            ASSERT_EQ(convert.size(), 10u);  // -y -i <in>, the preset, the source's date, <out>
            EXPECT_EQ(convert[2], utf8(sources[i]));
            EXPECT_EQ(convert[4], "scale=50%");
            const std::wstring out = core_->tasks[i]->outputPath;
            EXPECT_EQ(convert.back().rfind(utf8(core_->outputFolder + L"\\~quandril"), 0), 0u) << convert.back();
            EXPECT_EQ(readFile(out).rfind("fake mp4 from " + utf8(sources[i]), 0), 0u);
        }
        EXPECT_FALSE(fileExists(marker));
        EXPECT_EQ(filesIn(core_->outputFolder, L"*").size(), std::size(names));
        for (const std::wstring& name : filesIn(core_->outputFolder, L"*"))
            DeleteFileW((core_->outputFolder + L"\\" + name).c_str());
    }
    DeleteFileW((tools + L"\\mirovex.exe").c_str());
    RemoveDirectoryW(tools.c_str());
}

// Programs named like commands, in the current folder and on PATH: the
// engine's children name every program by its full path or use cmd.exe's
// own commands, so none of them runs.
TEST_F(Run, ProgramsNamedLikeCommandsNeverRun) {
    const std::wstring planted = temp_.file(L"planted");
    CreateDirectoryW(planted.c_str(), nullptr);
    for (const wchar_t* command : {L"chcp", L"cmd", L"del", L"find", L"set", L"exit"}) {
        const std::wstring stem = planted + L"\\" + command;
        for (const wchar_t* ext : {L".bat", L".cmd"})
            writeFile(stem + ext, "@echo planted " + utf8(command) + utf8(ext) + ">>\"" + utf8(log()) + "\"\r\n");
        ASSERT_TRUE(CopyFileW(fakeConverterPath().c_str(), (stem + L".exe").c_str(), FALSE));
    }
    wchar_t previousFolder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previousFolder);
    std::vector<wchar_t> previousPath(32768);
    previousPath.resize(GetEnvironmentVariableW(L"PATH", previousPath.data(), 32768));
    ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));
    SetEnvironmentVariableW(L"PATH", (planted + L";" + std::wstring(previousPath.begin(), previousPath.end())).c_str());

    core_->addTask(source(L"a.flv").c_str());
    fake_.set(L"FAKECONV_EXIT", L"3");  // the exit code must come through too
    const bool started = core_->start();
    const bool ended = waitForRunEnd(*core_);
    SetCurrentDirectoryW(previousFolder);
    SetEnvironmentVariableW(L"PATH", std::wstring(previousPath.begin(), previousPath.end()).c_str());
    ASSERT_TRUE(started && ended);

    EXPECT_EQ(countLines(log(), "planted"), 0) << readFile(log());
    EXPECT_EQ(loggedCommands(log()).size(), 2u);
    EXPECT_EQ(percents(), std::vector<int32_t>{0});
    EXPECT_EQ(lastError(0), L"The converter ended without finishing the file.");
    for (const std::wstring& name : filesIn(planted, L"*"))
        DeleteFileW((planted + L"\\" + name).c_str());
    RemoveDirectoryW(planted.c_str());
}

// The application-data folder on a network share, as folder redirection
// puts it, for this process only: HKEY_CURRENT_USER is overridden by a key of
// the test's own that names the share as the user's AppData folder. Under
// Wine the share \\localhost\<name> is the prefix's dosdevices\unc\localhost\<name>;
// on Windows it is the administrative share of the temporary folder's drive.
class NetworkApplicationData {
public:
    NetworkApplicationData() {
        // A name that cmd.exe must take whole: a space, "&", text outside ASCII.
        const std::wstring name = L"quandril t\u00FCst & " + std::to_wstring(GetCurrentProcessId());
        if (runningUnderWine()) {
            std::vector<wchar_t> prefix(32768);
            prefix.resize(GetEnvironmentVariableW(L"WINEPREFIX", prefix.data(), 32768));
            if (prefix.empty())
                return;
            std::wstring folder = L"Z:" + std::wstring(prefix.begin(), prefix.end());
            std::replace(folder.begin(), folder.end(), L'/', L'\\');
            for (const wchar_t* part : {L"\\dosdevices\\unc", L"\\localhost"}) {
                folder += part;
                CreateDirectoryW(folder.c_str(), nullptr);
            }
            local_ = folder + L"\\" + name;
            if (!CreateDirectoryW(local_.c_str(), nullptr))
                return;
            share_ = L"\\\\localhost\\" + name;
        } else {
            wchar_t temp[MAX_PATH + 1] = {};
            GetTempPathW(MAX_PATH + 1, temp);
            local_ = std::wstring(temp) + name;
            if (!CreateDirectoryW(local_.c_str(), nullptr))
                return;
            share_ = L"\\\\localhost\\" + local_.substr(0, 1) + L"$" + local_.substr(2);
        }
        path_ = share_ + L"\\Roaming";
        if (!CreateDirectoryW(path_.c_str(), nullptr)) {
            path_.clear();
            return;
        }
        const std::wstring keyName = L"Software\\Quandril tests\\user " + std::to_wstring(GetCurrentProcessId());
        win::UniqueKey folders;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            user_.receive(), nullptr) != ERROR_SUCCESS ||
            RegCreateKeyExW(user_.get(), L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, folders.receive(), nullptr) != ERROR_SUCCESS ||
            RegSetValueExW(folders.get(), L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path_.c_str()),
                           static_cast<DWORD>((path_.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS ||
            RegOverridePredefKey(HKEY_CURRENT_USER, user_.get()) != ERROR_SUCCESS) {
            path_.clear();
            return;
        }
        keyName_ = keyName;
    }
    ~NetworkApplicationData() {
        if (!keyName_.empty()) {
            RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
            user_.reset();
            RegDeleteTreeW(HKEY_CURRENT_USER, keyName_.c_str());
        }
        if (!local_.empty())
            removeTree(local_);
    }
    // The redirected application-data folder; empty when none could be made.
    const std::wstring& path() const { return path_; }

private:
    static void removeTree(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        win::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
        if (find) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(folder + L"\\" + name);
                else
                    DeleteFileW((folder + L"\\" + name).c_str());
            } while (FindNextFileW(find.get(), &found));
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring local_;
    std::wstring share_;
    std::wstring path_;
    std::wstring keyName_;
    win::UniqueKey user_;
};

// cmd.exe cannot take a network folder as its current folder: it runs in the
// system folder, on the script's full path, and every guarantee holds there
// too: exact names, the exit code, no work file left (the script deletes
// itself by its full path).
TEST_F(Run, ARedirectedApplicationDataFolderOnANetworkShareWorks) {
    NetworkApplicationData appData;
    if (appData.path().empty())
        GTEST_SKIP() << "no network path to a folder of this machine";
    ASSERT_EQ(engine::applicationDataFolder(), appData.path());
    const std::wstring system = win::systemFolder();
    struct Case {
        const char* name;
        const wchar_t* exitCode;
        int32_t percent;
    };
    const Case cases[] = {{"converted", L"0", 100}, {"the converter's exit code comes through", L"3", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.set(L"FAKECONV_EXIT", c.exitCode);
        fake_.set(L"FAKECONV_ERROR", L"Conversion failed!");
        core_->clearTasks();
        DeleteFileW(log().c_str());
        const std::wstring input = source(L"\u00DCber 100%!.flv");
        core_->addTask(input.c_str());
        ASSERT_TRUE(core_->start());
        ASSERT_TRUE(waitForRunEnd(*core_));
        EXPECT_EQ(percents(), std::vector<int32_t>{c.percent});
        const auto commands = loggedCommands(log());
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0], (std::vector<std::string>{"-i", utf8(input)}));
        EXPECT_EQ(countLines(log(), "cwd " + utf8(system)), 2);
        EXPECT_TRUE(filesIn(engine::workFolderPath(), L"*").empty());
        EXPECT_TRUE(filesIn(appData.path(), L"mirovex*").empty());
        DeleteFileW(output(L"\u00DCber 100%!.mp4").c_str());
    }
}

TEST_F(Run, ChildrenInheritOnlyTheirOwnHandles) {
    // An inheritable handle of the program's own, such as another thread may
    // hold open while a child starts.
    const std::wstring secret = temp_.file(L"secret.txt");
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    win::UniqueFile held(CreateFileW(secret.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    wchar_t value[32];
    swprintf(value, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(held.get())));
    fake_.set(L"FAKECONV_SEE_HANDLE", value);
    wchar_t secretPath[MAX_PATH] = {};
    ASSERT_GT(GetFinalPathNameByHandleW(held.get(), secretPath, MAX_PATH, FILE_NAME_NORMALIZED), 0u);
    core_->addTask(source(L"a.flv").c_str());
    ASSERT_TRUE(core_->start());
    ASSERT_TRUE(waitForRunEnd(*core_));
    EXPECT_EQ(percents(), std::vector<int32_t>{100});
    // Both the probe and the converting run looked; neither found the file.
    EXPECT_EQ(countLines(log(), "handle "), 2);
    EXPECT_EQ(countLines(log(), "handle " + utf8(secretPath)), 0) << readFile(log());
}

// The converter's exit code decides, whatever it wrote; the task keeps the
// converter's last words.
TEST_F(Run, TheExitCodeDecides) {
    struct Case {
        const char* name;
        const wchar_t* exitCode;
        const wchar_t* errorLine;
        bool sourceExists;
        int32_t percent;
        std::wstring lastError;
        int conversions;
    };
    const Case cases[] = {
        {"exit 0", L"0", L"", true, 100, L"", 1},
        {"exit 1 after writing its whole output", L"1", L"Error while finishing the output: disk full", true, 0,
         L"Error while finishing the output: disk full", 1},
        // FFmpeg's order: the cause, the encoders' statistics, then its last word.
        {"exit 1 with the cause before the statistics", L"1",
         L"C:\\out\\x.mp4: No such file or directory|[aac @ 0000000001009380] Qavg: 2668.684|Conversion failed!",
         true, 0, L"C:\\out\\x.mp4: No such file or directory", 1},
        {"a crash code, no cause said", L"-1073741819", L"", true, 0, L"The converter ended without finishing the file.",
         1},
        // cmd.exe's code for a program it could not start: tried once more.
        {"9009", L"9009", L"", true, 0, L"The converter ended without finishing the file.", 2},
        {"no such source", L"0", L"", false, 0, L"", 1},  // the converter's own words, below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.set(L"FAKECONV_EXIT", c.exitCode);
        fake_.set(L"FAKECONV_ERROR", *c.errorLine ? c.errorLine : L"Conversion failed!");
        fake_.set(L"FAKECONV_PART", L"1");
        core_->clearTasks();
        DeleteFileW(log().c_str());
        const std::wstring input = c.sourceExists ? source(L"a.flv") : temp_.file(L"missing.flv");
        core_->addTask(input.c_str());
        ASSERT_TRUE(core_->start());
        ASSERT_TRUE(waitForRunEnd(*core_));
        EXPECT_EQ(percents(), std::vector<int32_t>{c.percent});
        EXPECT_EQ(fileExists(output(c.sourceExists ? L"a.mp4" : L"missing.mp4")), c.percent == 100);
        EXPECT_TRUE(partialsLeft().empty());
        EXPECT_EQ(lastError(0), c.sourceExists ? c.lastError : win::fromUtf8(utf8(input) + ": No such file or directory"));
        EXPECT_EQ(conversions(), c.conversions);
        DeleteFileW(output(L"a.mp4").c_str());
    }
}

// Every output path below MAX_PATH converts, in a deep folder as with a long
// name; one the programs of the user could not open is refused before
// anything runs.
TEST_F(Run, OutputPathsUpToMaxPathConvert) {
    struct Case {
        const char* name;
        bool deepFolder;  // else a long file name in the usual folder
        size_t outputLength;
        int32_t percent;
    };
    const Case cases[] = {
        {"deep folder, 259 characters", true, 259, 100},
        {"deep folder, 260 characters", true, 260, 0},
        {"long name, 259 characters", false, 259, 100},
        {"long name, 260 characters", false, 260, 0},
    };
    fake_.set(L"FAKECONV_PART", L"1");
    const std::wstring usual = core_->outputFolder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring folder = usual;
        std::wstring name = L"s";
        if (c.deepFolder) {
            // "<temp>\out\<d...>" + "\s.mp4"; made in the extended-length
            // form, as Windows makes no folder this deep otherwise.
            folder += L"\\" + std::wstring(c.outputLength - usual.size() - 7, L'd');
            ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << utf8(folder);
        } else {
            name = std::wstring(c.outputLength - usual.size() - 5, L'n');
        }
        core_->clearTasks();
        DeleteFileW(log().c_str());
        core_->outputFolder = folder;
        core_->addTask(source(name + L".flv").c_str());
        ASSERT_TRUE(core_->start());
        ASSERT_TRUE(waitForRunEnd(*core_));
        const std::wstring output = core_->tasks[0]->outputPath;
        ASSERT_EQ(output.size(), c.outputLength);
        EXPECT_EQ(percents(), std::vector<int32_t>{c.percent});
        EXPECT_EQ(loggedCommands(log()).size(), c.percent ? 2u : 0u);
        EXPECT_EQ(lastError(0), c.percent ? L"" : L"The output path is too long.");
        const std::wstring extendedFolder = L"\\\\?\\" + folder;
        const std::vector<std::wstring> left = filesIn(extendedFolder, L"*");
        EXPECT_EQ(left, c.percent ? std::vector<std::wstring>{fileNameOf(output)} : std::vector<std::wstring>{});
        if (c.percent) {
            EXPECT_EQ(readFile(L"\\\\?\\" + output).rfind("fake mp4 from", 0), 0u);
        }
        for (const std::wstring& file : left)
            DeleteFileW((extendedFolder + L"\\" + file).c_str());
        if (c.deepFolder)
            RemoveDirectoryW(extendedFolder.c_str());
        DeleteFileW(temp_.file(name + L".flv").c_str());
        core_->outputFolder = usual;
    }
}

// A failed conversion takes its partial file and the converter's temporary
// files with it, and nothing that only looks like them.
TEST_F(Run, AFailedConversionRemovesOnlyItsOwnFiles) {
    fake_.set(L"FAKECONV_PART", L"1");
    fake_.set(L"FAKECONV_EXIT", L"1");
    const std::vector<std::wstring> lookAlikes = {L".x.part", L".12a.part", L"..part", L".1.2.part", L".part"};
    fake_.set(L"FAKECONV_SIDE_FILES", L".x.part,.12a.part,..part,.1.2.part,.part,.77.part");
    core_->addTask(source(L"a.flv").c_str());
    ASSERT_TRUE(core_->start());
    ASSERT_TRUE(waitForRunEnd(*core_));
    EXPECT_EQ(percents(), std::vector<int32_t>{0});
    const std::string partial = loggedCommands(log()).back().back();
    std::set<std::wstring> expected;
    for (const std::wstring& end : lookAlikes)
        expected.insert(fileNameOf(win::fromUtf8(partial)) + end);
    const std::vector<std::wstring> left = filesIn(core_->outputFolder, L"*");
    EXPECT_EQ(std::set<std::wstring>(left.begin(), left.end()), expected);
}

TEST_F(Run, AFolderNamedLikeTheOutputFailsWithoutTheQuestion) {
    ASSERT_TRUE(CreateDirectoryW(output(L"a.mp4").c_str(), nullptr));
    static int asked;
    asked = 0;
    core_->overwriteCallback = [](int32_t, INT_PTR) -> int32_t { return ++asked, 1; };
    core_->addTask(source(L"a.flv").c_str());
    ASSERT_TRUE(core_->start());
    ASSERT_TRUE(waitForRunEnd(*core_));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(percents(), std::vector<int32_t>{0});
    EXPECT_EQ(lastError(0), L"A folder has the output file's name.");
    EXPECT_EQ(loggedCommands(log()).size(), 0u);
    EXPECT_TRUE(filesIn(output(L"a.mp4"), L"*").empty());
    EXPECT_EQ(filesIn(core_->outputFolder, L"*").size(), 0u);
    RemoveDirectoryW(output(L"a.mp4").c_str());
}

// The new file takes the output's name only once its data is on the disk,
// and never where that would destroy a file nobody agreed to lose. A file
// that another program holds is waited for a few seconds, and a stop ends
// that wait; a new file that cannot take the name is kept beside it and not
// counted.
TEST_F(Run, TheNewFileTakesTheOutputsNameOnlyWhereItMay) {
    enum class Holder { None, OldOutput, NewFile };  // held open by "another program" (the test)
    enum class Then { Nothing, Release, Stop };      // once the engine has found the file held
    struct Case {
        const char* name;
        bool existsBefore;  // the question is asked and answered Yes
        Holder holder;
        Then then;
        int32_t percent;
        bool replaced;   // a.mp4 holds the new file
        bool keptAside;  // the new file is "a (new).mp4"
        std::wstring lastError;
        LONG state;
    };
    const std::wstring notReplaced =
        L"The output file could not be replaced; the new file was kept as \"a (new).mp4\".";
    const Case cases[] = {
        {"the old output is held open throughout", true, Holder::OldOutput, Then::Nothing, 0, false, true,
         notReplaced, Completed},
        {"the old output is released during the retry window", true, Holder::OldOutput, Then::Release, 100, true,
         false, L"", Completed},
        // The user's file stays, and counts as an output as after any stopped replacement.
        {"a stop during the retry", true, Holder::OldOutput, Then::Stop, 100, false, false, L"", Stopped},
        // Its data cannot be flushed while another program keeps it from being written.
        {"the new file is held without write sharing", true, Holder::NewFile, Then::Nothing, 0, false, true,
         notReplaced, Completed},
        {"a file appeared during the conversion", false, Holder::None, Then::Nothing, 0, false, true,
         L"A file with the output file's name appeared during the conversion; the new file was kept as \"a "
         L"(new).mp4\".",
         Completed},
    };
    core_->overwriteCallback = [](int32_t, INT_PTR) -> int32_t { return 1; };
    const std::wstring exitHold = temp_.file(L"exit");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugOutput debug;
        core_->clearTasks();
        DeleteFileW(log().c_str());
        DeleteFileW(exitHold.c_str());
        const std::string before = "the user's own a.mp4";
        if (c.existsBefore)
            writeFile(output(L"a.mp4"), before);
        else
            fake_.set(L"FAKECONV_CREATE_FILE", output(L"a.mp4"));
        fake_.set(L"FAKECONV_EXIT_HOLD", c.holder == Holder::NewFile ? exitHold : L"");
        win::UniqueFile held;
        if (c.holder == Holder::OldOutput)
            held.reset(CreateFileW(output(L"a.mp4").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        core_->addTask(source(L"a.flv").c_str());
        ASSERT_TRUE(core_->start());
        if (c.holder == Holder::NewFile) {
            // The converter has closed its file and waits to end: open it as
            // a scanner would, reading and letting nobody write.
            ASSERT_TRUE(waitUntil([&] { return countLines(log(), "closed") == 1; }, 60000));
            const std::wstring partial = win::fromUtf8(loggedCommands(log()).back().back());
            held.reset(CreateFileW(partial.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            writeFile(exitHold, "");
        }
        ASSERT_TRUE(c.holder == Holder::None || held.valid());
        if (c.then != Then::Nothing) {
            ASSERT_TRUE(debug.waitFor("step output held\n"));
            if (c.then == Then::Release)
                held.reset();
            else
                core_->stop();
        }
        ASSERT_TRUE(waitForRunEnd(*core_));
        held.reset();
        EXPECT_EQ(core_->runState, c.state);
        EXPECT_EQ(percents(), std::vector<int32_t>{c.percent});
        EXPECT_EQ(lastError(0), c.lastError);
        const std::string now = readFile(output(L"a.mp4"));
        if (c.replaced)
            EXPECT_EQ(now.rfind("fake mp4 from", 0), 0u) << now;
        else
            EXPECT_EQ(now, c.existsBefore ? before : "another program's file");
        if (c.keptAside)
            EXPECT_EQ(readFile(output(L"a (new).mp4")).rfind("fake mp4 from", 0), 0u);
        else
            EXPECT_FALSE(fileExists(output(L"a (new).mp4")));
        EXPECT_TRUE(partialsLeft().empty());
        fake_.set(L"FAKECONV_CREATE_FILE", L"");
        DeleteFileW(output(L"a.mp4").c_str());
        DeleteFileW(output(L"a (new).mp4").c_str());
    }
}

// A copy of the converter's output goes to our own standard output, whatever
// it is, and never holds up the run: a pipe that nobody drains (a launcher
// that only waits, like a console held in a selection) blocks only the
// thread that writes the copy.
TEST_F(Run, OurOwnStandardOutputNeverHoldsUpTheRun) {
    enum class Target { UndrainedPipe, DrainedPipe, File };
    struct Case {
        const char* name;
        Target target;
    };
    const Case cases[] = {{"an undrained pipe of 512 bytes", Target::UndrainedPipe},
                          {"a drained pipe", Target::DrainedPipe},
                          {"a file", Target::File}};
    // Far more output than the pipe holds, in records on standard output.
    std::wstring times;
    for (int i = 1; i <= 20; ++i)
        times += (i > 1 ? L"," : L"") + std::to_wstring(i / 10) + L"." + std::to_wstring(i % 10);
    fake_.set(L"FAKECONV_TIMES", times);
    fake_.set(L"FAKECONV_PACE_MS", L"0");
    fake_.set(L"FAKECONV_STREAM", L"out");
    fake_.set(L"FAKECONV_DURATION", L"00:00:02.00");
    const HANDLE ours = GetStdHandle(STD_OUTPUT_HANDLE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win::UniqueHandle pipeRead, pipeWrite;
        win::UniqueFile file;
        std::string drained;
        std::thread drainer;
        const std::wstring copy = temp_.file(L"stdout.txt");
        if (c.target != Target::File) {
            ASSERT_TRUE(CreatePipe(pipeRead.receive(), pipeWrite.receive(), nullptr, 512));
            SetStdHandle(STD_OUTPUT_HANDLE, pipeWrite.get());
            if (c.target == Target::DrainedPipe)
                drainer = std::thread([&] {
                    char piece[4096];
                    DWORD got = 0;
                    while (ReadFile(pipeRead.get(), piece, sizeof piece, &got, nullptr) && got > 0)
                        drained.append(piece, got);
                });
        } else {
            file.reset(CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
            SetStdHandle(STD_OUTPUT_HANDLE, file.get());
        }
        core_->clearTasks();
        for (const wchar_t* name : {L"a.flv", L"b.flv"}) {
            DeleteFileW(output(std::wstring(name).replace(2, 3, L"mp4")).c_str());
            core_->addTask(source(name).c_str());
        }
        ASSERT_TRUE(core_->start());
        const bool ended = waitForRunEnd(*core_);
        SetStdHandle(STD_OUTPUT_HANDLE, ours);
        EXPECT_TRUE(ended);
        ASSERT_TRUE(waitForRunEnd(*core_));
        EXPECT_EQ(core_->runState, Completed);
        EXPECT_EQ(percents(), (std::vector<int32_t>{100, 100}));
        if (c.target == Target::DrainedPipe) {
            // The copy's writer holds its own end of the pipe until its queue
            // is written: the drainer sees the pipe end once both are closed.
            pipeWrite.reset();
            drainer.join();
            EXPECT_NE(drained.find("time=00:00:02.00 "), std::string::npos);
        } else if (c.target == Target::File) {
            file.reset();
            EXPECT_NE(readFile(copy).find("time=00:00:02.00 "), std::string::npos);
        }
        // A broken pipe ends a write that waits: nothing of the copy outlives the test.
        pipeRead.reset();
    }
}

// The copy's writer may block for good: a push never waits for it, and what
// does not fit the queue meanwhile is dropped.
TEST(OutputCopy, ABlockedTargetNeverHoldsUpThePush) {
    win::UniqueHandle read, write;
    ASSERT_TRUE(CreatePipe(read.receive(), write.receive(), nullptr, 512));
    {
        engine::OutputCopy copy(write.get());
        const std::string chunk(4096, 'x');
        for (size_t pushed = 0; pushed < 4 * engine::OutputCopy::kQueueBytes; pushed += chunk.size())
            copy.push(chunk);
        EXPECT_GT(copy.dropped(), 0u);
    }  // its end leaves the blocked writer behind
    read.reset();  // which then fails and ends
}

// ---- Stopping ----

class Stop : public Run {
protected:
    // Runs `tasks` sources and stops once `ready` holds; returns how long stop took.
    template <typename F>
    double startAndStop(int tasks, F ready) {
        for (int i = 0; i < tasks; ++i)
            core_->addTask(source(L"s" + std::to_wstring(i) + L".flv").c_str());
        EXPECT_TRUE(core_->start());
        EXPECT_TRUE(waitUntil(ready, 60000));
        const double before = nowMs();
        core_->stop();
        return nowMs() - before;
    }
    bool converting(int task) const {
        return countLines(log(), "record") > 0 && core_->currentIndex == task;
    }
    // Every stop test ends: Stopped, and the tasks never reached untouched.
    void expectStoppedAt(int task) {
        ASSERT_TRUE(waitForRunEnd(*core_));
        EXPECT_EQ(core_->runState, Stopped);
        for (size_t i = task + 1; i < core_->tasks.size(); ++i) {
            EXPECT_EQ(core_->tasks[i]->percent, 0);
            EXPECT_TRUE(core_->tasks[i]->outputPath.empty());
        }
        EXPECT_TRUE(partialsLeft().empty());
    }
    // The process of the last converter the log names has ended.
    bool lastConverterEnded() const {
        DWORD pid = 0;
        for (const std::string& line : readLog(log()))
            if (line.rfind("pid ", 0) == 0)
                pid = std::stoul(line.substr(4));
        win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        return pid != 0 && (!process || WaitForSingleObject(process.get(), 30000) == WAIT_OBJECT_0);
    }
    // A converter that prints records until it is asked to quit.
    void convertUntilAskedToQuit() {
        fake_.set(L"FAKECONV_TIMES", L"0.5,1,1.5,2");
        fake_.set(L"FAKECONV_DURATION", L"00:00:08.00");
        fake_.set(L"FAKECONV_HOLD", L"1");
        fake_.set(L"FAKECONV_PART", L"1");
    }
};

TEST_F(Stop, StopWhileIdleOrAfterTheRunChangesNothing) {
    double before = nowMs();
    core_->stop();
    EXPECT_GE(nowMs() - before, 850);  // ten steps of 100 ms
    EXPECT_EQ(core_->runState, Idle);
    ASSERT_TRUE(core_->start());
    ASSERT_TRUE(waitForRunEnd(*core_));
    core_->stop();
    EXPECT_EQ(core_->runState, Completed);
}

// The probe never ends by itself here: the stop must end it, and leave
// neither its script nor its capture file, nor start the conversion.
TEST_F(Stop, DuringTheProbe) {
    fake_.set(L"FAKECONV_PROBE_HOLD", temp_.file(L"never"));
    const std::set<std::wstring> workFilesBefore = workFiles();
    startAndStop(2, [&] { return loggedCommands(log()).size() == 1 && core_->currentIndex == 0; });
    expectStoppedAt(0);
    EXPECT_EQ(core_->tasks[0]->percent, 0);
    EXPECT_EQ(lastError(0), L"The conversion was stopped.");
    EXPECT_EQ(loggedCommands(log()).size(), 1u);
    EXPECT_TRUE(lastConverterEnded());
    EXPECT_TRUE(filesIn(core_->outputFolder, L"*").empty());
    EXPECT_TRUE(workFilesGone(workFilesBefore));
}

TEST_F(Stop, DuringTheConversionOfAFirstAndOfTheLastTask) {
    convertUntilAskedToQuit();
    for (int last : {0, 1}) {
        SCOPED_TRACE(last ? "last task" : "first of two");
        core_->clearTasks();
        DeleteFileW(log().c_str());
        if (last)
            writeFile(output(L"s0.mp4"), "kept");  // no callback: task 0 is kept and counts as done
        startAndStop(2, [&] { return converting(last); });
        expectStoppedAt(last);
        EXPECT_EQ(countLines(log(), "quit"), 1);
        EXPECT_EQ(countLines(log(), "end"), 0);
        EXPECT_EQ(core_->tasks[last]->percent, 0);
        EXPECT_EQ(lastError(last), L"The conversion was stopped.");
        EXPECT_FALSE(fileExists(output(L"s" + std::to_wstring(last) + L".mp4")));
        if (last) {
            EXPECT_EQ(core_->tasks[0]->percent, 100);
        }
        DeleteFileW(output(L"s0.mp4").c_str());
    }
}

TEST_F(Stop, AStoppedReplacementKeepsTheUsersFile) {
    convertUntilAskedToQuit();
    writeFile(output(L"s0.mp4"), "the user's own s0.mp4");
    core_->overwriteCallback = [](int32_t, INT_PTR) -> int32_t { return 1; };
    startAndStop(1, [&] { return converting(0); });
    expectStoppedAt(0);
    EXPECT_EQ(readFile(output(L"s0.mp4")), "the user's own s0.mp4");
    EXPECT_EQ(core_->tasks[0]->percent, 100);
    EXPECT_EQ(core_->tasks[0]->kept, KeptOutput::AfterStop);
}

// A converter that ignores "q" is ended with its job; what it wrote goes,
// its own temporary file included.
TEST_F(Stop, AConverterThatIgnoresQuitIsEnded) {
    convertUntilAskedToQuit();
    fake_.set(L"FAKECONV_QUIT_HOLD", temp_.file(L"never"));
    startAndStop(1, [&] { return converting(0); });
    expectStoppedAt(0);
    EXPECT_EQ(countLines(log(), "quit"), 0);
    EXPECT_TRUE(lastConverterEnded());
    EXPECT_EQ(core_->tasks[0]->percent, 0);
    EXPECT_TRUE(filesIn(core_->outputFolder, L"*").empty());
}

// Output written after "q" is read while the stop waits: a converter that
// floods it never blocks on a full pipe, and quits by itself.
TEST_F(Stop, AConverterThatFloodsAfterQuitIsRead) {
    convertUntilAskedToQuit();
    fake_.set(L"FAKECONV_FLOOD_AFTER_QUIT", L"65536");
    startAndStop(1, [&] { return converting(0); });
    expectStoppedAt(0);
    EXPECT_EQ(countLines(log(), "quit"), 1);
    EXPECT_TRUE(filesIn(core_->outputFolder, L"*").empty());
}

// A converter that holds on after "q" until released: stop returns after
// its ten steps with the run still StopRequested; what comes next waits for
// the worker.
TEST_F(Stop, ASlowQuitIsWaitedForByTheNextRunAndByDestruction) {
    convertUntilAskedToQuit();
    const std::wstring release = temp_.file(L"release");
    fake_.set(L"FAKECONV_QUIT_HOLD", release);
    for (int round = 0; round < 2; ++round) {
        for (bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(destroy ? "destruction" : "clearTasks and start") + ", round " +
                         std::to_string(round));
            if (!core_) {
                core_ = std::make_unique<ConvertCore>();
                core_->converterPath = fakeConverterPath();
                core_->outputFolder = temp_.path() + L"\\out";
                core_->outputExt = L"mp4";
            }
            DeleteFileW(log().c_str());
            DeleteFileW(release.c_str());
            const double took = startAndStop(1, [&] { return converting(0); });
            EXPECT_GE(took, 850);
            EXPECT_EQ(core_->runState, StopRequested);
            writeFile(release, "");
            if (destroy) {
                core_.reset();
            } else {
                // Fresh settings while the old worker finishes: it keeps its own.
                core_->presetParams = std::wstring(1000, L'x');
                core_->clearTasks();
                EXPECT_EQ(core_->runState, Stopped);
                core_->presetParams = L"-crf 25.0";
            }
            // Whoever waited, the worker had finished: its converter is gone, and so is its partial file.
            EXPECT_TRUE(lastConverterEnded());
            EXPECT_TRUE(partialsLeft().empty());
            if (!destroy) {
                fake_.set(L"FAKECONV_HOLD", L"0");
                core_->addTask(source(L"next.flv").c_str());
                ASSERT_TRUE(core_->start());
                ASSERT_TRUE(waitForRunEnd(*core_));
                EXPECT_EQ(core_->runState, Completed);
                EXPECT_EQ(percents(), std::vector<int32_t>{100});
                core_->clearTasks();
                fake_.set(L"FAKECONV_HOLD", L"1");
            }
        }
    }
}

// The children end with the program, however it ends. What it left goes at
// the next start (its script) and at the next run into its output folder
// (the converter's temporary file); nothing else does, and nothing that a
// running program holds open.
TEST_F(Stop, KillingTheProgramEndsItsChildrenAndWhatItLeftGoesLater) {
    convertUntilAskedToQuit();
    fake_.set(L"FAKECONV_QUIT_HOLD", temp_.file(L"never"));
    const std::set<std::wstring> workFilesBefore = workFiles();
    const std::wstring input = source(L"a.flv");
    std::wstring commandLine = L"\"" + win::folderOf(fakeConverterPath()) + L"\\engine_host.exe\" \"" +
                               fakeConverterPath() + L"\" \"" + input + L"\" \"" + core_->outputFolder + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &info));
    win::UniqueHandle host(info.hProcess), hostThread(info.hThread);
    ASSERT_TRUE(waitUntil([&] { return countLines(log(), "record") > 0; }, 60000));
    TerminateProcess(host.get(), 1);
    WaitForSingleObject(host.get(), INFINITE);
    ASSERT_TRUE(lastConverterEnded());

    std::set<std::wstring> deadScripts;
    for (const std::wstring& name : workFiles())
        if (!workFilesBefore.count(name) && engine::isScriptName(name))
            deadScripts.insert(name);
    EXPECT_EQ(deadScripts.size(), 1u);
    // The reserved partial name and the converter's temporary file of it.
    const std::vector<std::wstring> deadPartials = partialsLeft();
    ASSERT_EQ(deadPartials.size(), 2u);
    for (const std::wstring& name : deadPartials)
        EXPECT_TRUE(engine::isLeftoverOutputName(name, L"mp4")) << utf8(name);

    // Beside them: names that only look like ours, and files of our forms
    // that a running program holds.
    const std::wstring workFolder = engine::workFolderPath();
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    const std::vector<std::wstring> kept = {
        core_->outputFolder + L"\\~quandril12.mp4.x.part", core_->outputFolder + L"\\~quandril12.mkv",
        core_->outputFolder + L"\\a.partial12.mp4.34.part", workFolder + L"\\mconv" + pid + L"x.bat",
        workFolder + L"\\mconv" + pid + L".bat.txt"};
    for (const std::wstring& path : kept)
        writeFile(path, "the user's");
    HANDLE opened = INVALID_HANDLE_VALUE;
    const std::wstring liveScript = engine::createFreshFile(workFolder, engine::kScriptName, GetTickCount(), opened);
    win::UniqueFile liveScriptHeld(opened);
    const std::wstring livePart = core_->outputFolder + L"\\~quandril99.mp4.1.part";
    win::UniqueFile livePartHeld(CreateFileW(livePart.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(liveScriptHeld.valid() && livePartHeld.valid());

    ConvertCore next;
    EXPECT_TRUE(next.init());
    for (const std::wstring& name : deadScripts)
        EXPECT_FALSE(fileExists(workFolder + L"\\" + name)) << utf8(name);
    for (const std::wstring& name : deadPartials)  // not before a run into its folder
        EXPECT_TRUE(fileExists(core_->outputFolder + L"\\" + name)) << utf8(name);

    fake_.set(L"FAKECONV_HOLD", L"0");
    fake_.set(L"FAKECONV_QUIT_HOLD", L"");
    core_->clearTasks();
    core_->addTask(source(L"b.flv").c_str());
    ASSERT_TRUE(core_->start());
    ASSERT_TRUE(waitForRunEnd(*core_));
    EXPECT_EQ(percents(), std::vector<int32_t>{100});
    for (const std::wstring& name : deadPartials)
        EXPECT_FALSE(fileExists(core_->outputFolder + L"\\" + name)) << utf8(name);
    for (const std::wstring& path : kept)
        EXPECT_EQ(readFile(path), "the user's") << utf8(path);
    EXPECT_TRUE(fileExists(liveScript));
    EXPECT_TRUE(fileExists(livePart));

    liveScriptHeld.reset();
    livePartHeld.reset();
    for (const std::wstring& path : kept)
        DeleteFileW(path.c_str());
    DeleteFileW(liveScript.c_str());
    DeleteFileW(livePart.c_str());
}

// ---- Output clashes: one output per source ----

// A dropped course folder: one name in three subfolders. Each source gets an
// output of its own; the question is asked only about the file that was
// there before the run, never about one the run wrote.
TEST_F(Run, SourcesOfOneNameEachGetAnOutputOfTheirOwn) {
    struct Case {
        const char* name;
        int32_t answer;
        const char* firstOutput;  // what video.mp4 holds afterwards
    };
    const Case cases[] = {{"replace agreed", 1, "fake mp4 from"}, {"replace declined", 0, "the user's own video.mp4"}};
    static int asked;
    static std::vector<std::wstring> askedFor;
    static int32_t answer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked = 0;
        askedFor.clear();
        answer = c.answer;
        core_->clearTasks();
        for (const std::wstring& name : filesIn(core_->outputFolder, L"*"))
            DeleteFileW(output(name).c_str());
        std::vector<std::wstring> inputs;
        for (const wchar_t* folder : {L"L1", L"L2", L"L3"}) {
            CreateDirectoryW(temp_.file(folder).c_str(), nullptr);
            inputs.push_back(source(std::wstring(folder) + (folder[1] == L'3' ? L"\\Video.flv" : L"\\video.flv")));
            core_->addTask(inputs.back().c_str());
        }
        writeFile(output(L"video.mp4"), "the user's own video.mp4");
        core_->callbackParam = reinterpret_cast<INT_PTR>(core_.get());
        core_->overwriteCallback = [](int32_t, INT_PTR param) -> int32_t {
            TaskSnapshot task;
            reinterpret_cast<ConvertCore*>(param)->getCurrentTask(task);
            askedFor.push_back(task.outputPath);
            return ++asked, answer;
        };
        ASSERT_TRUE(core_->start());
        ASSERT_TRUE(waitForRunEnd(*core_));
        EXPECT_EQ(askedFor, std::vector<std::wstring>{output(L"video.mp4")});
        EXPECT_EQ(percents(), (std::vector<int32_t>{100, 100, 100}));
        EXPECT_EQ(readFile(output(L"video.mp4")).rfind(c.firstOutput, 0), 0u);
        const std::wstring written[] = {output(L"video.mp4"), output(L"video (2).mp4"), output(L"Video (3).mp4")};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(core_->tasks[i]->outputPath, written[i]);
            EXPECT_EQ(core_->tasks[i]->renamed, i > 0);
            if (i > 0) {
                EXPECT_EQ(readFile(written[i]).rfind("fake mp4 from " + utf8(inputs[i]), 0), 0u) << i;
            }
        }
        EXPECT_EQ(filesIn(core_->outputFolder, L"*").size(), 3u);
    }
}

// ---- Placement under a holder ----

// A thumbnailer, an anti-virus or a sync tool opens the finished file (here
// the partial, named like an .mp4) without letting it be renamed: the run
// waits for it as for a held output, and never deletes the new file.
TEST_F(Run, ANewFileHeldByAnotherProgramIsWaitedForAndNeverLost) {
    struct Case {
        const char* name;
        bool releasedSoon;
        int32_t percent;
        const wchar_t* placedAs;
    };
    const Case cases[] = {{"held for a moment", true, 100, L"a.mp4"}, {"held for good", false, 0, L"a (new).mp4"}};
    fake_.set(L"FAKECONV_PART", L"1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring release = temp_.file(L"release");
        DeleteFileW(release.c_str());
        DeleteFileW(log().c_str());
        fake_.set(L"FAKECONV_EXIT_HOLD", release);
        core_->clearTasks();
        core_->addTask(source(L"a.flv").c_str());
        DebugOutput debug;
        ASSERT_TRUE(core_->start());
        ASSERT_TRUE(waitUntil([&] { return countLines(log(), "closed") == 1; }, 60000));
        std::vector<std::wstring> partials;
        for (const std::wstring& name : partialsLeft())
            if (name.find(L".part") == std::wstring::npos)
                partials.push_back(name);
        ASSERT_EQ(partials.size(), 1u);
        win::UniqueFile holder(CreateFileW(output(partials[0]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        writeFile(release, "");
        if (c.releasedSoon) {
            ASSERT_TRUE(debug.waitFor("step output held\n"));
            holder.reset();
        }
        ASSERT_TRUE(waitForRunEnd(*core_));
        holder.reset();
        EXPECT_EQ(percents(), std::vector<int32_t>{c.percent});
        const std::string placed = readFile(output(c.placedAs));
        EXPECT_EQ(placed.rfind("fake mp4 from", 0), 0u);
        EXPECT_NE(placed.find("complete"), std::string::npos);
        if (!c.releasedSoon) {
            EXPECT_FALSE(fileExists(output(L"a.mp4")));
            EXPECT_NE(lastError(0).find(L"kept as \"a (new).mp4\""), std::wstring::npos) << utf8(lastError(0));
        }
        for (const std::wstring& name : filesIn(core_->outputFolder, L"*"))
            DeleteFileW(output(name).c_str());
    }
}

// ---- Two engines in one folder ----

// A run's start takes only what an engine that has gone left: another
// live engine's partial (a finished one may wait for its rename) stays.
TEST_F(Run, TheCleanUpTakesOnlyWhatAnEngineThatHasGoneLeft) {
    const std::wstring live = L"~quandril" + std::to_wstring(GetCurrentProcessId()) + L"-1.mp4";
    // An odd id: Windows gives processes multiples of four, so none has it.
    const std::wstring gone = L"~quandril4294967293-1.mp4";
    struct Case {
        std::wstring name;
        bool stays;
    };
    const Case cases[] = {
        {live, true},
        {live + L".77.part", true},
        {gone, false},
        {gone + L".77.part", false},
        {L"~quandril55.mp4", false},  // an earlier version's, which names no owner
        {L"~quandril4294967293-1.mkv", true},  // not of this run's kind
    };
    for (const Case& c : cases)
        writeFile(output(c.name), "partial");
    core_->addTask(source(L"a.flv").c_str());
    ASSERT_TRUE(core_->start());
    ASSERT_TRUE(waitForRunEnd(*core_));
    EXPECT_EQ(percents(), std::vector<int32_t>{100});
    for (const Case& c : cases)
        EXPECT_EQ(fileExists(output(c.name)), c.stays) << utf8(c.name);
}

// Two reservations in one tick, by one engine or two, never share a name.
TEST_F(Run, PartialNamesAreReservedOnePerConversion) {
    const std::wstring first = engine::reservePartial(output(L"a.mp4"));
    const std::wstring second = engine::reservePartial(output(L"a.mp4"));
    EXPECT_NE(first, second);
    for (const std::wstring& partial : {first, second}) {
        EXPECT_TRUE(fileExists(partial));
        EXPECT_EQ(engine::partialOwner(fileNameOf(partial), L"mp4"), GetCurrentProcessId()) << utf8(partial);
    }
    // A folder that is not there reserves nothing: the converter says why.
    const std::wstring nowhere = engine::reservePartial(temp_.file(L"missing\\a.mp4"));
    EXPECT_EQ(win::folderOf(nowhere), temp_.file(L"missing"));
    EXPECT_FALSE(fileExists(nowhere));
}

// ---- A kill that reaches the converter ----

// Where the children cannot join our job (Windows 7 under another job's
// console), the deadline ends cmd.exe and the converter it started.
TEST_F(Stop, AConverterOutsideOurJobIsEndedWithItsScript) {
    convertUntilAskedToQuit();
    fake_.set(L"FAKECONV_QUIT_HOLD", temp_.file(L"never"));
    engine::ScriptFile script = engine::conversionScript(engine::workFolderPath(), fakeConverterPath(), L"",
                                                         source(L"a.flv"), output(L"a.mp4"));
    engine::StopSignal stop;
    engine::ScriptRunner runner(nullptr);  // no job: as when the platform refuses ours
    engine::ScriptRun run;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        run = runner.run(script, stop, nullptr);
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return countLines(log(), "record") > 0; }, 60000));
    stop.set();
    worker.join();
    EXPECT_TRUE(run.stopped);
    DWORD pid = 0;
    for (const std::string& line : readLog(log()))
        if (line.rfind("pid ", 0) == 0)
            pid = std::stoul(line.substr(4));
    ASSERT_NE(pid, 0u);
    win::UniqueHandle converter(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    const bool ended = !converter || WaitForSingleObject(converter.get(), 0) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended);
    if (!ended)
        TerminateProcess(converter.get(), 1);  // never outlive the test
    DeleteFileW(script.path.c_str());
}

}  // namespace
