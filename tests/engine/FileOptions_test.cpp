// What a run hands the converter for each file, and what it leaves on the
// placed output: the per-file preset's choice from the probe, and the
// source's dates. Through the real engine, scripts and cmd.exe, with the
// test converter, which logs the options that arrived.
#include "engine/ConvertCore.h"
#include "presets/VideoPreset.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

class FileOptions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(core_.init());
        core_.converterPath = fakeConverterPath();
        core_.outputFolder = temp_.file(L"out");
        core_.outputExt = L"mp4";
        CreateDirectoryW(core_.outputFolder.c_str(), nullptr);
        fake_.set(L"FAKECONV_LOG", log());
        fake_.set(L"FAKECONV_TIMES", L"1");
        fake_.set(L"FAKECONV_PACE_MS", L"0");
    }
    void TearDown() override {
        core_.waitForWorker();
        for (const std::wstring& name : filesIn(core_.outputFolder, L"*"))
            DeleteFileW((core_.outputFolder + L"\\" + name).c_str());
        RemoveDirectoryW(core_.outputFolder.c_str());
    }

    std::wstring log() const { return temp_.file(L"converter.log"); }
    std::wstring output() const { return core_.outputFolder + L"\\a.mp4"; }

    // Runs `source` to its end; the converting command's options between the
    // input and the output.
    std::vector<std::string> convert(const std::wstring& source) {
        DeleteFileW(log().c_str());
        DeleteFileW(output().c_str());
        core_.clearTasks();
        core_.addTask(source.c_str());
        EXPECT_TRUE(core_.start());
        EXPECT_TRUE(waitForRunEnd(core_));
        EXPECT_EQ(core_.tasks[0]->percent, 100) << utf8(core_.tasks[0]->lastError);
        for (const auto& args : loggedCommands(log()))
            if (args.size() >= 4 && args[0] == "-y")
                return std::vector<std::string>(args.begin() + 3, args.end() - 1);
        ADD_FAILURE() << "no converting command";
        return {};
    }

    TempFolder temp_;
    ConverterSettings fake_;
    ConvertCore core_;
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

FILETIME fileTime(uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The sixth preset as the main dialog hands it over, and what it becomes for
// sources of each kind, from the stream lines of their probe.
TEST_F(FileOptions, ThePerFilePresetCopiesWhatTheProbeShowsMp4Holds) {
    const FlvMp4 family;
    const int perFile = family.presetCount() - 1;
    core_.presetParams = family.presetParameters(perFile);
    // Row 2's options, by the stream they shape.
    const std::vector<std::string> video = {"-crf", "25.0", "-vcodec", "libx264", "-coder", "1",
                                            "-rc_lookahead", "60", "-threads", "0"};
    const std::vector<std::string> audio = {"-acodec", "libvo_aacenc", "-ar", "48000", "-b:a", "160k"};
    struct Case {
        const char* name;
        const wchar_t* streams;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"H.264 and AAC", L"Stream #0:0: Video: h264 (High), yuv420p;Stream #0:1: Audio: aac (LC), 48000 Hz",
         {"-c:v", "copy", "-c:a", "copy"}},
        {"Sorenson and MP3", L"Stream #0:0: Video: flv1, yuv420p;Stream #0:1: Audio: mp3, 44100 Hz",
         joined(video, {"-c:a", "copy"})},
        {"H.264 and Nellymoser", L"Stream #0:0: Video: h264, yuv420p;Stream #0:1: Audio: nellymoser, 22050 Hz",
         joined({"-c:v", "copy"}, audio)},
        {"nothing the probe could tell", L"Stream #0:0: Data: none", joined(video, audio)},
    };
    const std::wstring source = temp_.file(L"a.flv");
    writeFile(source, "FLV source");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.set(L"FAKECONV_STREAMS", c.streams);
        std::vector<std::string> options = convert(source);
        ASSERT_GE(options.size(), 2u);
        EXPECT_EQ(options[options.size() - 2], "-metadata");
        options.resize(options.size() - 2);
        EXPECT_EQ(options, c.options);
    }
}

// The output takes the source's creation and last-write time, and the
// converter the last-write time for the MP4's own. A time the MP4 cannot
// hold still goes to the file; a source whose times cannot be read (here:
// one that is not there, which the test converter converts all the same)
// still converts, its output dated by its conversion.
TEST_F(FileOptions, TheOutputKeepsTheSourcesDates) {
    core_.presetParams = L"-crf 25.0";
    struct Case {
        const char* name;
        bool sourceExists;
        uint64_t creation, lastWrite;
        std::vector<std::string> options;
    };
    // 2009-02-13 23:31:30.1234567 and 2011-05-06 07:08:09.9876543 UTC.
    const uint64_t created = 128790414901234567;
    const uint64_t written = 129491392899876543;
    const uint64_t year2100 = 157469184000000000;
    const Case cases[] = {
        {"dates MP4 holds", true, created, written,
         {"-crf", "25.0", "-metadata", "creation_time=2011-05-06T07:08:09.987654Z"}},
        {"a date past MP4's", true, created, year2100, {"-crf", "25.0"}},
        {"times that cannot be read", false, 0, 0, {"-crf", "25.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring source = temp_.file(L"a.flv");
        DeleteFileW(source.c_str());
        if (c.sourceExists) {
            writeFile(source, "FLV source");
            HANDLE file = CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            const FILETIME creation = fileTime(c.creation), lastWrite = fileTime(c.lastWrite);
            EXPECT_TRUE(SetFileTime(file, &creation, nullptr, &lastWrite));
            CloseHandle(file);
        }
        fake_.set(L"FAKECONV_CHECK_INPUT", c.sourceExists ? L"1" : L"0");
        FILETIME before = {};
        GetSystemTimeAsFileTime(&before);
        EXPECT_EQ(convert(source), c.options);
        WIN32_FILE_ATTRIBUTE_DATA out = {};
        ASSERT_TRUE(GetFileAttributesExW(output().c_str(), GetFileExInfoStandard, &out));
        if (!c.sourceExists) {
            EXPECT_GE(ticksOf(out.ftLastWriteTime), ticksOf(before) - 20000000);  // file systems round
            continue;
        }
        WIN32_FILE_ATTRIBUTE_DATA in = {};
        ASSERT_TRUE(GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &in));
        EXPECT_EQ(ticksOf(out.ftLastWriteTime), ticksOf(in.ftLastWriteTime));
        EXPECT_EQ(ticksOf(out.ftCreationTime), ticksOf(in.ftCreationTime));
    }
}

}  // namespace
