#include "ui/SourceNames.h"

#include "engine/ConvertCore.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Text.h"
#include "ui/FailureDetails.h"
#include "win/FileIdentity.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

namespace {

// The same file under another spelling is refused as an exact duplicate
// is, while it is listed; once its entry has gone, any spelling is taken.
TEST(SourceNames, TheListRefusesOneFileUnderAnotherSpelling) {
    support::TempFolder temp(L"source names");
    const std::wstring path = temp.write(L"A long lesson name.flv");
    const std::wstring other = temp.write(L"other.flv");
    wchar_t shortName[MAX_PATH] = {};
    const DWORD shortLength = GetShortPathNameW(path.c_str(), shortName, MAX_PATH);
    std::wstring upper = path;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(towupper(c));
    struct Case {
        const char* name;
        std::wstring spelling;
        bool refused;
    };
    const Case cases[] = {
        {"letter case", upper, true},
        {"a detour through ..", temp.path() + L"\\sub\\..\\A long lesson name.flv", true},
        {"the short name", shortLength > 0 && shortLength < MAX_PATH ? std::wstring(shortName) : upper, true},
        {"another file", other, false},
        {"a file that is not there: its text alone decides", temp.file(L"missing.flv"), false},
    };
    for (const Case& c : cases) {
        std::set<std::wstring> listed;
        const auto isListed = [&listed](const wchar_t* text) { return listed.count(text) != 0; };
        ASSERT_TRUE(admitSource(path.c_str(), isListed));
        listed.insert(path);
        EXPECT_EQ(admitSource(c.spelling.c_str(), isListed), !c.refused) << c.name;
        // Removed from the list: the file may come back under this spelling.
        listed.clear();
        EXPECT_TRUE(admitSource(c.spelling.c_str(), isListed)) << c.name;
    }
}

// An entry whose file has gone gives its identity up: a new file that the
// file system gives the same identity (an inode, a file id) is another file.
TEST(SourceNames, AnIdentityGivenAnewIsAnotherFile) {
    support::TempFolder temp(L"source names reused");
    const std::wstring first = temp.write(L"first.flv");
    std::set<std::wstring> listed;
    const auto isListed = [&listed](const wchar_t* text) { return listed.count(text) != 0; };
    ASSERT_TRUE(admitSource(first.c_str(), isListed));
    listed.insert(first);
    const std::optional<win::FileKey> firstKey = win::fileKeyOf(first);
    ASSERT_TRUE(firstKey);
    // The listed file is deleted and new files are made until one takes its
    // identity, as file systems do with the numbers of deleted files.
    ASSERT_TRUE(DeleteFileW(first.c_str()));
    std::wstring reused;
    for (int n = 0; n < 200 && reused.empty(); ++n) {
        const std::wstring candidate = temp.write(L"new " + std::to_wstring(n) + L".flv");
        if (win::fileKeyOf(candidate) == firstKey)
            reused = candidate;
    }
    if (reused.empty())
        GTEST_SKIP() << "this file system gave no deleted file's identity anew";
    EXPECT_TRUE(admitSource(reused.c_str(), isListed));
}

// Details lists what was not converted with why, and what kept its earlier
// output or took a name of its own with what happened, so that nobody takes
// those for fresh conversions; plain conversions stay out of it.
TEST(SourceNames, DetailsSayWhatHappenedToEachListedFile) {
    struct Case {
        const char* name;
        int32_t percent;
        KeptOutput kept;
        bool renamed;
        bool listed;
        std::wstring reason;
    };
    const Case cases[] = {
        {"converted", 100, KeptOutput::None, false, false, L""},
        {"failed", 0, KeptOutput::None, false, true, L"Decoder not found"},
        {"stopped, the old output kept", 100, KeptOutput::AfterStop, false, true,
         L"stopped: the earlier output was kept"},
        {"declined", 100, KeptOutput::Declined, false, true, L"not replaced: you chose to keep the existing file"},
        {"written under a free name", 100, KeptOutput::None, true, true,
         L"written as \"video (2).mp4\": another file of the list has the same name"},
        {"failed under a free name", 0, KeptOutput::None, true, true, L"Decoder not found"},
    };
    for (const Case& c : cases) {
        TaskSnapshot task;
        task.inputPath = L"C:\\Course\\L2\\video.flv";
        task.outputPath = L"D:\\out\\video (2).mp4";
        task.percent = c.percent;
        task.kept = c.kept;
        task.renamed = c.renamed;
        task.lastError = L"Decoder not found";
        EXPECT_EQ(needsDetails(task), c.listed) << c.name;
        if (c.listed) {
            EXPECT_EQ(detailsReason(task), c.reason) << c.name;
            EXPECT_EQ(failureDetailsText({task}), task.inputPath + L"\r\n    " + c.reason) << c.name;
        }
    }
}

}  // namespace
