// The module through its six exported operations, as the application calls
// them, against signed feeds and installers served on 127.0.0.1 by this
// process. This is the test build of the module: it trusts the tests' key,
// fetches plain http from the loopback address and reads QUANDRIL_UPDATE_FEED.
#include "brivaneupdate/brivaneupdate.h"

#include "brivaneupdate/OwnerOnly.h"
#include "brivaneupdate/ProductIds.h"
#include "brivaneupdate/Updater.h"
#include "UpdateTesting.h"
#include "tests/ui/DialogDriver.h"
#include "win/Scoped.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <iostream>
#include <thread>

using namespace brivaneup_test;

namespace {

const wchar_t kFolder[] = L"Quandril Update Test";  // HKCU\Software\<this>, ours alone
const wchar_t kProductId[] = L"QuandrilUpdateTest";
const std::wstring kUpdateKey = std::wstring(L"Software\\") + kFolder + L"\\update";

// An update handle with the application's parameters, released at the end.
class Handle {
public:
    explicit Handle(LONG_PTR interval = 86400, const wchar_t* productId = kProductId) : h_(brivaneup_create(nullptr)) {
        brivaneup_setParam(h_, 1, reinterpret_cast<LONG_PTR>(kFolder));
        brivaneup_setParam(h_, 2, reinterpret_cast<LONG_PTR>(productId));
        brivaneup_setParam(h_, 3, reinterpret_cast<LONG_PTR>(L"Quandril"));
        brivaneup_setParam(h_, 4, 2);
        brivaneup_setParam(h_, 6, interval);
    }
    ~Handle() { brivaneup_release(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    BrivaneUpdate get() const { return h_; }

private:
    BrivaneUpdate h_;
};

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Waits, without racing the module, for a file it writes at the end of its work.
bool waitForFile(const std::wstring& path) {
    for (int i = 0; i < 1200; ++i) {
        if (exists(path))
            return true;
        Sleep(50);
    }
    return false;
}

class BrivaneUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\") + kFolder).c_str());
        removeDownloadFolder(kProductId);
        installer_ = readFile(besideTestProgram(L"brivaneup_fake_installer.exe"));
        ASSERT_GT(installer_.size(), 1000u);
        server_.set("/setup.exe", Reply{200, installer_, false, false});
        offer("2.5.0.1");
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_FEED", server_.url("/feed").c_str());
        // A busy machine must not turn a quick download into a background
        // one; the tests of the bound itself take this away.
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_WAIT_MS", L"60000");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_FEED", nullptr);
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_WAIT_MS", nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\") + kFolder).c_str());
        removeDownloadFolder(kProductId);
    }

    void offer(const std::string& version, const std::string& installerPath = "/setup.exe",
               std::string sha256 = std::string()) {
        if (sha256.empty())
            sha256 = sha256Of(installer_);
        server_.set("/feed", Reply{200, signFeed(feedBody(server_, version, installerPath, sha256)), false, false});
    }
    std::wstring folder() const { return downloadFolder(kProductId); }
    // The installer's name in the one download sub-folder there is.
    std::wstring installerPath(const std::string& version) const {
        return downloadSubfolder(kProductId) + L'\\' + kProductId + L'-' +
               std::wstring(version.begin(), version.end()) + L"-setup.exe";
    }

    LoopbackServer server_;
    std::string installer_;
};

}  // namespace

// This test program carries the version resource 2.5.0.0; the module was
// built as 1.0.0.1, so "1.0.0.2" is newer only if the resource is ignored.
TEST_F(BrivaneUpdateTest, ComparesTheFeedWithTheRunningVersion) {
    struct Case {
        const char* offered;
        int newer;
    } cases[] = {
        {"2.5.0.1", 1}, {"2.6", 1}, {"3", 1}, {"2.5.0.0", 0}, {"2.5", 0}, {"2.4.99.99", 0}, {"1.0.0.2", 0},
    };
    for (const Case& c : cases) {
        offer(c.offered);
        Handle h(0);
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), c.newer) << c.offered;
    }
    EXPECT_EQ(brivaneup::runningVersion(), (brivaneup::Version{2, 5, 0, 0}));
}

// Only a feed signed with the key built in counts; any change of a signed
// byte, or another key, and there is no update.
TEST_F(BrivaneUpdateTest, TrustsOnlyAFeedSignedWithItsKey) {
    const std::string body = feedBody(server_, "2.5.0.1", "/setup.exe", sha256Of(installer_));
    const std::string good = signFeed(body);
    auto flipped = [&](const std::string& inLine) {
        std::string text = good;
        text[text.find(inLine) + inLine.size()] ^= 0x01;
        return text;
    };
    struct Case {
        const char* why;
        std::string feed;
        int newer;
    } cases[] = {
        {"signed with the test key", good, 1},
        {"signed with the next key", signFeed(body, SigningKey::next), 1},
        {"for another product", signFeed(feedBody(server_, "2.5.0.1", "/setup.exe", sha256Of(installer_), "Quandrix")), 0},
        {"expired an hour ago",
         signFeed(feedBody(server_, "2.5.0.1", "/setup.exe", sha256Of(installer_), "QuandrilUpdateTest",
                           utcTimeFromNow(-3600))),
         0},
        {"expires ten years ahead",
         signFeed(feedBody(server_, "2.5.0.1", "/setup.exe", sha256Of(installer_), "QuandrilUpdateTest",
                           utcTimeFromNow(3650 * 86400))),
         0},
        {"a byte of the version changed", flipped("version=2.5.0."), 0},
        {"a byte of the address changed", flipped("url=http://127.0.0.1:"), 0},
        {"a byte of the checksum changed", flipped("sha256="), 0},
        {"a byte of the signature changed", flipped("signature="), 0},
        {"signed with another key", signFeed(body, SigningKey::other), 0},
        {"not signed", body, 0},
        {"a line added after the signature", good + "version=9\n", 0},
    };
    for (const Case& c : cases) {
        removeDownloadFolder(kProductId);  // no feed kept from the case before
        server_.set("/feed", Reply{200, c.feed, false, false});
        Handle h(0);
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), c.newer) << c.why;
    }
}

// Whoever controls the feed's address cannot go back: not to a feed signed
// before the newest one this user's installation has seen, nor to today's key
// once a feed signed with the next key was taken. Each product id keeps its
// own record, and the record outlives the handle.
TEST_F(BrivaneUpdateTest, RefusesAnOlderFeedAndARetiredKey) {
    const std::string sha = sha256Of(installer_);
    const std::string hourAgo = utcTimeFromNow(-3600);
    const std::string now = utcTimeFromNow(0);
    auto feed = [&](const std::string& issued, SigningKey key, const std::string& product = "QuandrilUpdateTest") {
        return signFeed(feedBody(server_, "2.5.0.1", "/setup.exe", sha, product, std::string(), issued), key);
    };
    struct Step {
        const char* why;
        std::string feed;
        const wchar_t* productId;
        int newer;
    } steps[] = {
        {"today's key, signed an hour ago", feed(hourAgo, SigningKey::test), kProductId, 1},
        {"today's key, signed now", feed(now, SigningKey::test), kProductId, 1},
        {"the feed of an hour ago replayed", feed(hourAgo, SigningKey::test), kProductId, 0},
        {"the next key, signed now", feed(now, SigningKey::next), kProductId, 1},
        {"today's key after the next one was seen", feed(utcTimeFromNow(60), SigningKey::test), kProductId, 0},
        {"the next key again", feed(now, SigningKey::next), kProductId, 1},
        {"another product id's record is its own", feed(hourAgo, SigningKey::test, "QuandrilOtherTest"),
         L"QuandrilOtherTest", 1},
    };
    for (const Step& step : steps) {
        removeDownloadFolder(kProductId);  // no feed kept from the step before
        removeDownloadFolder(L"QuandrilOtherTest");
        server_.set("/feed", Reply{200, step.feed, false, false});
        Handle h(0, step.productId);
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), step.newer) << step.why;
    }
    removeDownloadFolder(L"QuandrilOtherTest");
    // A kept feed is held to the same record.
    placeKeptFeed(kProductId, "2.5.0.1", feed(hourAgo, SigningKey::next));
    brivaneup::writeLastCheck(kFolder, brivaneup::secondsSince1970());  // no check is due
    Handle h;
    EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0) << "an older kept feed";
}

// Each flavour takes only the feed signed for its own product id: a win64
// installation never runs the win32 installer, and the other way round.
TEST_F(BrivaneUpdateTest, EachFlavourTakesOnlyItsOwnFeed) {
    using brivaneup::kWin32InstallId;
    using brivaneup::kWin64InstallId;
    const std::string sha = sha256Of(installer_);
    struct Case {
        const char* why;
        const wchar_t* flavour;
        std::string signedFor;
        int newer;
    } cases[] = {
        {"the win64 flavour, the win32 feed", kWin64InstallId, "Quandrix", 0},
        {"the win64 flavour, its own feed", kWin64InstallId, "Quandrix-win64", 1},
        {"the win32 flavour, the win64 feed", kWin32InstallId, "Quandrix-win64", 0},
        {"the win32 flavour, its own feed", kWin32InstallId, "Quandrix", 1},
        {"the win64 flavour, the portable feed", kWin64InstallId, "Quandrix-portable", 0},
    };
    for (const Case& c : cases) {
        server_.set("/feed", Reply{200, signFeed(feedBody(server_, "2.5.0.1", "/setup.exe", sha, c.signedFor)), false, false});
        {
            Handle h(0, c.flavour);
            EXPECT_EQ(brivaneup_haveNew(h.get(), false), c.newer) << c.why;
        }
        removeDownloadFolder(c.flavour);
    }
}

// The portable copy installs nothing: told of a newer version, the user
// learns which one and where to get it, once a week at most; no download
// folder is made and download answers 0, so the program opens as usual.
TEST_F(BrivaneUpdateTest, ThePortableCopyOnlyTellsWhereToGetANewerVersion) {
    using brivaneup::kPortableId;
    const std::string page = "http://127.0.0.1:" + std::to_string(server_.port()) + "/download/";
    const std::string body = "version=2.5.0.1\nurl=" + page + "\nproduct=Quandrix-portable\nissued=" +
                             utcTimeFromNow(0) + "\nexpires=" + utcTimeFromNow(86400) + "\n";
    server_.set("/feed", Reply{200, signFeed(body), false, false});
    {
        Handle h(0, kPortableId);
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        int downloaded = -1;
        std::thread call([&] { downloaded = brivaneup_download(h.get()); });
        const std::wstring told = driver::answerMessageBox(IDNO);
        call.join();
        EXPECT_EQ(downloaded, 0);
        EXPECT_NE(told.find(L"2.5.0.1"), std::wstring::npos) << "the box does not name the version";
        EXPECT_NE(told.find(std::wstring(page.begin(), page.end())), std::wstring::npos) << "nor the page";
        EXPECT_EQ(brivaneup_install(h.get()), 0);
    }
    EXPECT_EQ(GetFileAttributesW(downloadFolder(kPortableId).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(server_.hits("/download/"), 0);
    {
        Handle h(0, kPortableId);
        EXPECT_EQ(brivaneup_haveNew(h.get(), true), 0) << "told again at once";
    }
    brivaneup::writeHandover(kFolder, brivaneup::Handover::told, {2, 5, 0, 1},
                             brivaneup::secondsSince1970() - brivaneup::kRemindAfterSeconds - 1);
    Handle h(0, kPortableId);
    EXPECT_EQ(brivaneup_haveNew(h.get(), true), 1) << "not reminded a week later";
    // A sha256= line means nothing to a page feed; a newer version is told at once.
    server_.set("/feed", Reply{200, signFeed(feedBody(server_, "2.5.0.2", "/setup.exe", sha256Of(installer_),
                                                      "Quandrix-portable")),
                               false, false});
    Handle again(0, kPortableId);
    EXPECT_EQ(brivaneup_haveNew(again.get(), true), 1);
}

namespace {

// The owner and the DACL of a file or folder, as SDDL text.
std::wstring securityOf(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return L"(unreadable)";
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::wstring result = text ? text : L"(none)";
    LocalFree(text);
    LocalFree(descriptor);
    return result;
}

// The SIDs that the entries of an SDDL text's DACL name, in their order.
std::vector<std::wstring> daclSids(const std::wstring& sddl) {
    std::vector<std::wstring> sids;
    const size_t dacl = sddl.find(L"D:");
    for (size_t open = sddl.find(L'(', dacl); dacl != std::wstring::npos && open != std::wstring::npos;
         open = sddl.find(L'(', open + 1)) {
        const size_t close = sddl.find(L')', open);
        const size_t last = sddl.rfind(L';', close);
        if (close == std::wstring::npos || last == std::wstring::npos || last < open)
            break;
        sids.push_back(sddl.substr(last + 1, close - last - 1));
    }
    return sids;
}

// What the module gives its folders: the user owns them, and a protected
// DACL names the user alone. Wine keeps no DACL it is given, so where the
// DACL read back is not protected only the owner can be checked here.
void expectOwnerOnly(const std::wstring& path) {
    const std::wstring user = brivaneup::currentUserSid();
    const std::wstring read = securityOf(path);
    const std::string where = std::string(path.begin(), path.end()) + ": " + std::string(read.begin(), read.end());
    EXPECT_EQ(read.rfind(L"O:" + user, 0), 0u) << where;
    if (read.find(L"D:P") != std::wstring::npos) {  // the platform keeps DACLs
        EXPECT_EQ(read, L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")") << where;
    }
}

// What Wine shows of a folder made with the module's rights, read back at
// once: it sets the folder's Unix mode bits from the DACL it is given and
// reads back an unprotected DACL made from them (the user, SYSTEM, and
// Everyone for the bits of other Unix users). A folder made with the rights %TEMP% gives
// has an entry for Everyone; one made user-only has none. (Measured with
// Wine 8: a later SetSecurityInfo, even with that same DACL, sets the bits
// to 0775, so this shows only right after creation.)
void expectNoOneElseUnderWine(const std::wstring& path) {
    const std::wstring read = securityOf(path);
    if (read.find(L"D:P") != std::wstring::npos)
        return;  // the platform keeps DACLs: expectOwnerOnly has said it all
    const std::wstring user = brivaneup::currentUserSid();
    const std::string where = std::string(path.begin(), path.end()) + ": " + std::string(read.begin(), read.end());
    const std::vector<std::wstring> sids = daclSids(read);
    EXPECT_NE(std::find(sids.begin(), sids.end(), user), sids.end()) << where;
    for (const std::wstring& sid : sids)
        EXPECT_TRUE(sid == user || sid == L"SY") << where;
}

// Makes the built-in Administrators group the owner of `path`; false where
// the platform does not let the test do so (Wine, or a user who is no administrator).
bool giveToAdministrators(const std::wstring& path) {
    PSID administrators = nullptr;
    if (!ConvertStringSidToSidW(L"BA", &administrators))
        return false;
    const DWORD given = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION, administrators, nullptr, nullptr, nullptr);
    LocalFree(administrators);
    return given == ERROR_SUCCESS && securityOf(path).rfind(L"O:" + brivaneup::currentUserSid(), 0) != 0;
}

}  // namespace

TEST(DownloadSubfolderName, NamesOnlyWhatTheModuleMakes) {
    EXPECT_EQ(brivaneup::downloadSubfolderName(0), L"download-0000000000000000");
    EXPECT_EQ(brivaneup::downloadSubfolderName(0x0123456789abcdefull), L"download-0123456789abcdef");
    EXPECT_EQ(brivaneup::downloadSubfolderName(~0ull), L"download-ffffffffffffffff");
    struct Case {
        const wchar_t* name;
        bool ours;
    } cases[] = {
        {L"download-0123456789abcdef", true},
        {L"download-0123456789ABCDEF", false},  // not how the module writes it
        {L"download-0123456789abcde", false},
        {L"download-0123456789abcdef0", false},
        {L"download-0123456789abcdeg", false},
        {L"Download-0123456789abcdef", false},
        {L"download0123456789abcdef0", false},
        {L"download-", false},
        {L"", false},
        {L"QuandrilUpdateTest-1.0.0.0-setup.exe", false},
        {L"download-01234567 89abcdef", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(brivaneup::isDownloadSubfolderName(c.name), c.ours) << c.name;
}

// A fresh folder is made only under a name that nothing bears yet: a folder
// or a file of that name, whoever put it there, is passed over and left as
// it was. Read back at once, the new folder has the owner-only rights.
TEST(FreshOwnerOnlyFolder, TakesOnlyANameThatNothingBears) {
    wchar_t temp[MAX_PATH + 1];
    const std::wstring parent = std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) + L"QuandrilFreshFolderTest";
    const std::wstring plantedFolder = parent + L"\\taken-folder";
    const std::wstring plantedFile = parent + L"\\taken-file";
    CreateDirectoryW(parent.c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(plantedFolder.c_str(), nullptr));
    ASSERT_TRUE(placeFile(plantedFolder + L"\\planted.txt", "planted"));
    ASSERT_TRUE(placeFile(plantedFile, "planted"));
    struct Case {
        const char* why;
        std::vector<std::wstring> names;
        unsigned attempts;
        std::wstring made;
        unsigned asked;
    } cases[] = {
        {"a free name", {L"new"}, 4, L"new", 1},
        {"a folder bears the first name", {L"taken-folder", L"new"}, 4, L"new", 2},
        {"a file bears the first name", {L"taken-file", L"new"}, 4, L"new", 2},
        {"every name is taken", {L"taken-folder", L"taken-file", L"taken-folder"}, 3, L"", 3},
        {"a free name after the last attempt", {L"taken-folder", L"taken-file", L"new"}, 2, L"", 2},
        {"no name", {L""}, 4, L"", 1},
        {"a name that cannot be made ends the attempts", {L"missing\\new", L"new"}, 4, L"", 1},
    };
    for (const Case& c : cases) {
        unsigned asked = 0;
        const std::wstring made = brivaneup::createFreshOwnerOnlyFolder(
            parent,
            [&](unsigned attempt) {
                ++asked;
                return attempt < c.names.size() ? c.names[attempt] : std::wstring(L"new");
            },
            c.attempts);
        EXPECT_EQ(made, c.made) << c.why;
        EXPECT_EQ(asked, c.asked) << c.why;
        if (!made.empty()) {
            expectOwnerOnly(parent + L'\\' + made);
            expectNoOneElseUnderWine(parent + L'\\' + made);
            EXPECT_EQ(filesIn(parent + L'\\' + made), std::vector<std::wstring>()) << c.why;
            RemoveDirectoryW((parent + L'\\' + made).c_str());
        }
    }
    EXPECT_EQ(readFile(plantedFile), "planted");
    EXPECT_EQ(readFile(plantedFolder + L"\\planted.txt"), "planted");
    EXPECT_EQ(filesIn(plantedFolder), std::vector<std::wstring>{L"planted.txt"});
    DeleteFileW((plantedFolder + L"\\planted.txt").c_str());
    RemoveDirectoryW(plantedFolder.c_str());
    DeleteFileW(plantedFile.c_str());
    EXPECT_EQ(filesIn(parent), std::vector<std::wstring>()) << "a folder was made where none was asked for";
    RemoveDirectoryW(parent.c_str());
}

// The download folder and each download's sub-folder are the user's alone:
// made, or made so again, with a protected DACL that names only the user;
// a folder of that name that another user owns is not used at all.
TEST_F(BrivaneUpdateTest, KeepsItsDownloadsInAFolderOfTheUsersOwn) {
    ASSERT_FALSE(brivaneup::currentUserSid().empty());
    {
        Handle h(0);
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        ASSERT_EQ(brivaneup_download(h.get()), 1);
    }
    expectOwnerOnly(folder());
    expectOwnerOnly(downloadSubfolder(kProductId));
    removeDownloadFolder(kProductId);

    // Folders of the user's made with the rights %TEMP% gives (an earlier
    // download of an older version, say) are made the user's alone before
    // they are used.
    placeKeptFeed(kProductId, "2.5.0.1", signFeed(feedBody(server_, "2.5.0.1", "/setup.exe", sha256Of(installer_))));
    brivaneup::writeLastCheck(kFolder, brivaneup::secondsSince1970());  // no check is due
    {
        Handle h;
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        ASSERT_EQ(brivaneup_download(h.get()), 1);
    }
    EXPECT_EQ(downloadSubfolder(kProductId), earlierSubfolder(kProductId));
    expectOwnerOnly(folder());
    expectOwnerOnly(earlierSubfolder(kProductId));
    removeDownloadFolder(kProductId);

    ASSERT_TRUE(CreateDirectoryW(folder().c_str(), nullptr));
    if (!giveToAdministrators(folder()))
        GTEST_SKIP() << "this platform does not let the test give the folder to another owner";
    Handle h(0);
    ASSERT_EQ(brivaneup_haveNew(h.get(), true), 1);
    EXPECT_EQ(brivaneup_download(h.get()), 0);
    EXPECT_EQ(filesIn(folder()), std::vector<std::wstring>());
    EXPECT_EQ(server_.hits("/setup.exe"), 0);
}

// Once the module says a download is done, or has failed, and the handle is
// released, nothing of it holds the download folder any more, even while the
// download's thread has not ended yet (the test build holds it at its end):
// the user, or the uninstaller, can remove the folder at once.
TEST_F(BrivaneUpdateTest, LetsGoOfTheDownloadFolderOnceTheDownloadIsDone) {
    const wchar_t kThreadEnd[] = L"QuandrilUpdateTestThreadEnd";
    win::UniqueHandle threadEnd(CreateEventW(nullptr, TRUE, FALSE, kThreadEnd));
    ASSERT_TRUE(threadEnd);
    struct Release {
        HANDLE end;
        ~Release() {
            SetEnvironmentVariableW(L"QUANDRIL_UPDATE_THREAD_END", nullptr);
            SetEvent(end);
        }
    } release{threadEnd.get()};
    SetEnvironmentVariableW(L"QUANDRIL_UPDATE_THREAD_END", kThreadEnd);
    struct Case {
        const char* what;
        int status;
        int downloaded;
    };
    const Case cases[] = {{"a download that completes", 200, 1}, {"a download the server refuses", 404, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.set("/setup.exe", Reply{c.status, c.status == 200 ? installer_ : "", false, false});
        {
            Handle h(0);
            ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
            ASSERT_EQ(brivaneup_download(h.get()), c.downloaded);
        }
        EXPECT_TRUE(removeDownloadFolder(kProductId)) << "the folder is still held: " << filesIn(folder()).size()
                                                       << " name(s) left in it";
    }
}

// Each download goes into a sub-folder that the module makes afresh with
// owner-only rights. What lies in the download folder itself (where an older
// version downloaded, and where anyone may have put something while the
// folder's rights were not yet the user's alone) is never continued nor
// started, only swept; and a newer version gets a new sub-folder while the
// older download's goes.
TEST_F(BrivaneUpdateTest, PutsEachDownloadInAFreshSubfolderOfItsOwn) {
    ASSERT_TRUE(CreateDirectoryW(folder().c_str(), nullptr));
    const size_t cut = installer_.size() / 3;
    ASSERT_TRUE(placeFile(folder() + L"\\QuandrilUpdateTest-2.5.0.1-setup.exe.part", installer_.substr(0, cut)));
    server_.set("/setup.exe", Reply{200, installer_, false, false, "", nullptr, true});
    std::wstring first;
    {
        Handle h(0);
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        ASSERT_EQ(brivaneup_download(h.get()), 1);
        first = downloadSubfolder(kProductId);
        // Held while in use, as the folder above is.
        EXPECT_FALSE(MoveFileW(first.c_str(), (first + L" moved").c_str())) << "the sub-folder could be renamed";
    }
    EXPECT_EQ(server_.lastRangeStart("/setup.exe"), -1) << "the partial file planted beside it was continued";
    EXPECT_EQ(server_.hits("/setup.exe"), 1);
    EXPECT_TRUE(readFile(installerPath("2.5.0.1")) == installer_) << "the installer is not the one served";
    const std::wstring firstName = first.substr(folder().size() + 1);
    EXPECT_TRUE(brivaneup::isDownloadSubfolderName(firstName)) << std::string(firstName.begin(), firstName.end());
    EXPECT_EQ(filesIn(folder()), std::vector<std::wstring>{firstName}) << "what lay beside it was not swept";

    // A complete installer of the version offered, lying in the download
    // folder itself, is not the one used: 2.5.0.2 is downloaded anew, into a
    // sub-folder of its own.
    ASSERT_TRUE(placeFile(folder() + L"\\QuandrilUpdateTest-2.5.0.2-setup.exe", installer_));
    offer("2.5.0.2");
    {
        Handle h(0);
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        ASSERT_EQ(brivaneup_download(h.get()), 1);
    }
    EXPECT_EQ(server_.hits("/setup.exe"), 2);
    const std::wstring second = downloadSubfolder(kProductId);
    EXPECT_NE(second, first);
    EXPECT_FALSE(exists(first)) << "the older download's sub-folder was not swept";
    EXPECT_EQ(filesIn(second), (std::vector<std::wstring>{L"QuandrilUpdateTest-2.5.0.2-setup.exe",
                                                          L"QuandrilUpdateTest-2.5.0.2.feed"}));
    expectOwnerOnly(second);
}

// A sub-folder of an earlier download is used again only when it passes the
// checks the download folder passes: a folder, no link, the user's own, with
// the name the module gives. Anything else is neither used nor touched.
TEST_F(BrivaneUpdateTest, UsesNoEarlierSubfolderThatIsNotItsOwn) {
    const std::string feed = signFeed(feedBody(server_, "2.5.0.1", "/setup.exe", sha256Of(installer_)));
    const std::wstring kept = earlierSubfolder(kProductId);
    const std::wstring feedName = L"QuandrilUpdateTest-2.5.0.1.feed";
    const std::wstring installerName = L"QuandrilUpdateTest-2.5.0.1-setup.exe";
    // Each plants what an earlier start would have left: a kept feed and a verified installer.
    struct Case {
        const char* why;
        std::wstring path;
        bool (*prepare)(const std::wstring& path);
    } cases[] = {
        {"a name the module does not give", folder() + L"\\download-1", nullptr},
        {"the module's name in capitals", folder() + L"\\DOWNLOAD-0123456789ABCDEF", nullptr},
        {"owned by someone else", kept, giveToAdministrators},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        removeDownloadFolder(kProductId);
        ASSERT_TRUE(CreateDirectoryW(folder().c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(c.path.c_str(), nullptr));
        ASSERT_TRUE(placeFile(c.path + L'\\' + feedName, feed));
        ASSERT_TRUE(placeFile(c.path + L'\\' + installerName, installer_));
        if (c.prepare && !c.prepare(c.path)) {
            std::cout << "case left out, " << c.why
                      << ": this platform does not let the test give it to another owner\n";
            continue;
        }
        // No check is due: only the kept feed could offer the update.
        brivaneup::writeLastCheck(kFolder, brivaneup::secondsSince1970());
        {
            Handle h;
            EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
        }
        EXPECT_EQ(filesIn(c.path), (std::vector<std::wstring>{installerName, feedName}));
        const int before = server_.hits("/setup.exe");
        {
            Handle h(0);  // checked now: downloaded anew, elsewhere
            ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
            EXPECT_EQ(brivaneup_download(h.get()), 1);
        }
        EXPECT_EQ(server_.hits("/setup.exe") - before, 1);
        EXPECT_EQ(filesIn(c.path), (std::vector<std::wstring>{installerName, feedName}));
        DeleteFileW((c.path + L'\\' + feedName).c_str());
        DeleteFileW((c.path + L'\\' + installerName).c_str());
        RemoveDirectoryW(c.path.c_str());
    }
}

TEST_F(BrivaneUpdateTest, DownloadsVerifiesAndStartsTheInstaller) {
    std::wstring marker = folder() + L" marker.txt";
    DeleteFileW(marker.c_str());
    SetEnvironmentVariableW(L"BRIVANEUP_TEST_MARKER", marker.c_str());
    {
        Handle h;
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        ASSERT_EQ(brivaneup_download(h.get()), 1);
        // The verified installer and the signed feed it belongs to, in a
        // sub-folder of their own; no partial file.
        EXPECT_EQ(filesIn(folder()).size(), 1u);
        EXPECT_EQ(filesIn(downloadSubfolder(kProductId)), (std::vector<std::wstring>{
                                                              L"QuandrilUpdateTest-2.5.0.1-setup.exe",
                                                              L"QuandrilUpdateTest-2.5.0.1.feed"}));
        // Held from the check on: nobody writes, renames or deletes it.
        std::wstring path = installerPath("2.5.0.1");
        win::UniqueFile writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer) << "the verified installer could be opened for writing";
        EXPECT_FALSE(MoveFileW(path.c_str(), (path + L".moved").c_str())) << "the verified installer could be renamed";
        EXPECT_FALSE(DeleteFileW(path.c_str())) << "the verified installer could be deleted";
        EXPECT_EQ(brivaneup_install(h.get()), 1);
        EXPECT_EQ(brivaneup_install(h.get()), 0);  // at most once
    }
    std::string ran;
    for (int i = 0; i < 200 && ran.empty(); ++i) {
        Sleep(50);
        ran = readFile(marker);
    }
    SetEnvironmentVariableW(L"BRIVANEUP_TEST_MARKER", nullptr);
    ASSERT_FALSE(ran.empty()) << "the installer did not run";
    std::wstring ranFrom(reinterpret_cast<const wchar_t*>(ran.data()), ran.size() / sizeof(wchar_t));
    EXPECT_EQ(ranFrom, installerPath("2.5.0.1"));
    EXPECT_EQ(readFile(ranFrom), installer_);
    DeleteFileW(marker.c_str());
}

TEST_F(BrivaneUpdateTest, RefusesAnInstallerThatIsNotTheOneTheFeedNames) {
    server_.set("/cut.exe", Reply{200, installer_.substr(0, 5000), false, true});
    server_.set("/redirect.exe", Reply{302, "", false, false, "http://quandril.invalid/setup.exe"});
    struct Case {
        const char* why;
        std::string path;
        std::string sha256;
        std::vector<std::wstring> left;  // besides the feed
    } cases[] = {
        {"wrong checksum", "/setup.exe", sha256Of(installer_ + "x"), {}},
        {"installer not found", "/missing.exe", "", {}},
        {"redirected to plain http", "/redirect.exe", "", {}},
        // Kept, so that the next start continues where this one stopped.
        {"connection cut short", "/cut.exe", "", {L"QuandrilUpdateTest-9.0.0.0-setup.exe.part"}},
    };
    for (const Case& c : cases) {
        offer("9", c.path, c.sha256);
        Handle h(0);
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1) << c.why;
        EXPECT_EQ(brivaneup_download(h.get()), 0) << c.why;
        EXPECT_EQ(brivaneup_install(h.get()), 0) << c.why;
        std::vector<std::wstring> left = c.left;
        left.insert(left.end(), L"QuandrilUpdateTest-9.0.0.0.feed");
        EXPECT_EQ(filesIn(downloadSubfolder(kProductId)), left) << c.why;
        removeDownloadFolder(kProductId);
    }
    // An installer address the build does not fetch: the offer is ignored.
    server_.set("/feed", Reply{200,
                               signFeed("version=9\nurl=http://quandril.invalid/setup.exe\nsha256=" +
                                        sha256Of(installer_) + "\nproduct=QuandrilUpdateTest\nissued=" + utcTimeFromNow(0) + "\nexpires=" +
                                        utcTimeFromNow(86400) + "\n"),
                               false, false});
    Handle h(0);
    EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
}

// A verified installer that was not started stays for the next start, which
// needs neither the feed nor the installer again.
TEST_F(BrivaneUpdateTest, KeepsAVerifiedInstallerForTheNextStart) {
    {
        Handle h;
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        ASSERT_EQ(brivaneup_download(h.get()), 1);
    }
    const std::wstring subfolder = downloadSubfolder(kProductId);
    {
        Handle h;  // within the day: no check is due
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 1);
        EXPECT_EQ(brivaneup_download(h.get()), 1);
    }
    EXPECT_EQ(server_.hits("/feed"), 1);
    EXPECT_EQ(server_.hits("/setup.exe"), 1);
    EXPECT_EQ(downloadSubfolder(kProductId), subfolder) << "the earlier download's sub-folder was not used";
    // A kept installer that was changed meanwhile is deleted and fetched again.
    {
        win::UniqueFile file(CreateFileW(installerPath("2.5.0.1").c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        WriteFile(file.get(), "x", 1, &written, nullptr);
    }
    {
        Handle h;
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 1);
        EXPECT_EQ(brivaneup_download(h.get()), 1);
    }
    EXPECT_EQ(server_.hits("/setup.exe"), 2);
    EXPECT_EQ(readFile(installerPath("2.5.0.1")), installer_);
}

TEST_F(BrivaneUpdateTest, ContinuesACutDownloadAtTheNextStart) {
    const size_t cut = installer_.size() / 3;
    server_.set("/setup.exe", Reply{200, installer_.substr(0, cut), false, true});
    {
        Handle h;
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        EXPECT_EQ(brivaneup_download(h.get()), 0);
    }
    const std::wstring subfolder = downloadSubfolder(kProductId);
    server_.set("/setup.exe", Reply{200, installer_, false, false, "", nullptr, true});
    {
        Handle h;
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        EXPECT_EQ(brivaneup_download(h.get()), 1);
    }
    EXPECT_EQ(downloadSubfolder(kProductId), subfolder);
    EXPECT_EQ(server_.lastRangeStart("/setup.exe"), static_cast<long long>(cut));
    EXPECT_EQ(readFile(installerPath("2.5.0.1")), installer_);
    EXPECT_EQ(server_.hits("/feed"), 1);
}

// Start-up does not wait for a slow installer: download answers within the
// start-up wait and the download runs on; the next start installs it.
TEST_F(BrivaneUpdateTest, ASlowDownloadRunsOnInTheBackground) {
    SetEnvironmentVariableW(L"QUANDRIL_UPDATE_WAIT_MS", nullptr);  // the shipped bound
    win::UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    server_.set("/setup.exe", Reply{200, installer_, false, false, "", gate.get()});
    // The feed from an earlier start, so that no feed fetch races the bound.
    placeKeptFeed(kProductId, "2.5.0.1", signFeed(feedBody(server_, "2.5.0.1", "/setup.exe", sha256Of(installer_))));
    brivaneup::writeLastCheck(kFolder, brivaneup::secondsSince1970());
    {
        Handle h;
        ULONGLONG start = GetTickCount64();
        ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
        EXPECT_EQ(brivaneup_download(h.get()), 0);
        // The gate holds the installer until the handle is gone: returning
        // at all shows the wait was bounded; the limit only tells the bound
        // from WinHTTP's 30 s timeouts, with room for a busy machine.
        EXPECT_LE(GetTickCount64() - start, brivaneup::kStartUpWaitMs + 12000u);
        EXPECT_FALSE(exists(installerPath("2.5.0.1")));
    }
    SetEvent(gate.get());  // the handle is gone; the download goes on
    ASSERT_TRUE(waitForFile(installerPath("2.5.0.1")));
    {
        Handle h;
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 1);
        EXPECT_EQ(brivaneup_download(h.get()), 1);
    }
    EXPECT_EQ(server_.hits("/setup.exe"), 1);
}

// Kept beside a download, a signed feed still ends at its expiry: replayed
// from the folder, it offers nothing.
TEST_F(BrivaneUpdateTest, IgnoresAKeptFeedOnceItHasExpired) {
    placeKeptFeed(kProductId, "2.5.0.1",
                  signFeed(feedBody(server_, "2.5.0.1", "/setup.exe", sha256Of(installer_), "QuandrilUpdateTest",
                                    utcTimeFromNow(-60))));
    brivaneup::writeLastCheck(kFolder, brivaneup::secondsSince1970());  // no check is due
    Handle h;
    EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
    EXPECT_EQ(server_.hits("/feed"), 0);
    EXPECT_FALSE(exists(folder())) << "the expired feed was kept";
}

namespace {

std::wstring registryText(const std::wstring& key, const wchar_t* name) {
    wchar_t text[64] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return L"(none)";
    return text;
}

}  // namespace

// An installer that started but whose install did not take (cancelled or
// failed) holds its version back for 7 days; a hand-over whose installer
// could not start at all (a declined elevation prompt, a start that failed)
// for a day, so that start-up is not spent on it again and again, and then
// it is offered again. A newer version is offered at once either way.
TEST_F(BrivaneUpdateTest, OffersAVersionWhoseInstallDidNotTakeAgainLater) {
    using brivaneup::Handover;
    const std::int64_t day = 86400;
    struct Case {
        const char* why;
        std::string installer;
        int installed;
        Handover record;
        std::int64_t hold;
    } cases[] = {
        {"the installer ran and the version stayed", installer_, 1, Handover::started, 7 * day},
        {"the shell could not start it", std::string(4096, 'x'), 0, Handover::failed, day},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\") + kFolder).c_str());
        server_.set("/setup.exe", Reply{200, c.installer, false, false});
        offer("2.5.0.1", "/setup.exe", sha256Of(c.installer));
        {
            Handle h(0);
            ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
            ASSERT_EQ(brivaneup_download(h.get()), 1);
            EXPECT_EQ(brivaneup_install(h.get()), c.installed);
        }
        const bool started = c.record == Handover::started;
        EXPECT_EQ(registryText(kUpdateKey, L"attempted_version"), started ? L"2.5.0.1" : L"(none)");
        EXPECT_EQ(registryText(kUpdateKey, L"failed_version"), started ? L"(none)" : L"2.5.0.1");
        brivaneup::HandoverRecord record = brivaneup::readHandover(kFolder, c.record);
        EXPECT_NEAR(static_cast<double>(record.when), static_cast<double>(brivaneup::secondsSince1970()), 60.0);
        struct Later {
            const char* when;
            std::int64_t recordAge;
            int offered;
        } laters[] = {{"at once", 0, 0}, {"an hour before the hold ends", c.hold - 3600, 0}, {"once it has ended", c.hold + 1, 1}};
        for (const Later& later : laters) {
            brivaneup::writeHandover(kFolder, c.record, {2, 5, 0, 1}, brivaneup::secondsSince1970() - later.recordAge);
            Handle h(0);
            EXPECT_EQ(brivaneup_haveNew(h.get(), true), later.offered) << later.when;
        }
        brivaneup::writeHandover(kFolder, c.record, {2, 5, 0, 1}, brivaneup::secondsSince1970());
        offer("2.5.0.2", "/setup.exe", sha256Of(c.installer));
        {
            Handle h(0);
            EXPECT_EQ(brivaneup_haveNew(h.get(), true), 1) << "a newer version";
        }
        Sleep(500);  // the fake installer has ended: its file can go
        removeDownloadFolder(kProductId);
    }
}

// A server that cannot continue a cut download, because it refuses the range
// or answers with another piece than the one asked for: the partial file is
// not kept to fail the same way at every start; the download starts again
// from the first byte.
TEST_F(BrivaneUpdateTest, StartsACutDownloadAgainWhereTheServerCannotContinueIt) {
    const size_t cut = installer_.size() / 3;
    for (int badRange : {206, 416}) {
        SCOPED_TRACE(badRange == 206 ? "another piece" : "range refused");
        RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\") + kFolder).c_str());
        removeDownloadFolder(kProductId);
        server_.set("/setup.exe", Reply{200, installer_.substr(0, cut), false, true});
        {
            Handle h(0);
            ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
            EXPECT_EQ(brivaneup_download(h.get()), 0);
        }
        ASSERT_TRUE(exists(installerPath("2.5.0.1") + L".part"));
        Reply answer{200, installer_};
        answer.badRange = badRange;
        server_.set("/setup.exe", answer);
        const int before = server_.hits("/setup.exe");
        {
            Handle h(0);
            ASSERT_EQ(brivaneup_haveNew(h.get(), false), 1);
            EXPECT_EQ(brivaneup_download(h.get()), 1);
        }
        EXPECT_EQ(server_.lastRangeStart("/setup.exe"), static_cast<long long>(cut));
        EXPECT_EQ(server_.hits("/setup.exe") - before, 2) << "the range asked for, then the whole file";
        EXPECT_EQ(readFile(installerPath("2.5.0.1")), installer_);
        EXPECT_FALSE(exists(installerPath("2.5.0.1") + L".part"));
    }
}

// The clean-up deletes only the names the module makes: its files, in the
// download folder (where older versions downloaded) and in the sub-folders
// it names, and the sub-folders it leaves empty. It never looks inside any
// other folder, and leaves every other name alone.
TEST_F(BrivaneUpdateTest, CleansUpOnlyItsOwnFiles) {
    const std::wstring dir = folder();
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    const std::wstring inner = dir + L"\\QuandrilUpdateTest-1.0.0.0-setup.exe.part";
    const std::wstring otherForm = dir + L"\\download-1";
    const std::wstring emptied = dir + L'\\' + brivaneup::downloadSubfolderName(1);
    const std::wstring shared = dir + L'\\' + brivaneup::downloadSubfolderName(2);
    const std::wstring fileNamedAsSubfolder = dir + L'\\' + brivaneup::downloadSubfolderName(3);
    for (const std::wstring& folder : {inner, otherForm, emptied, shared})
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    for (const std::wstring& name :
         {dir + L"\\QuandrilUpdateTest-1.0.0.0-setup.exe", dir + L"\\QuandrilUpdateTest-1.0.0.0.feed",
          dir + L"\\QuandrilUpdateTest-1.0-setup.exe", dir + L"\\notes.txt", fileNamedAsSubfolder,
          inner + L"\\QuandrilUpdateTest-1.0.0.0-setup.exe", otherForm + L"\\QuandrilUpdateTest-1.0.0.0-setup.exe",
          emptied + L"\\QuandrilUpdateTest-1.0.0.0-setup.exe", emptied + L"\\QuandrilUpdateTest-1.0.0.0.feed",
          emptied + L"\\QuandrilUpdateTest-1.0.0.0-setup.exe.part", shared + L"\\QuandrilUpdateTest-1.0.0.0-setup.exe",
          shared + L"\\notes.txt"}) {
        ASSERT_TRUE(placeFile(name, "x")) << "cannot make " << std::string(name.begin(), name.end());
    }
    offer("2.5.0.0");  // nothing newer
    {
        Handle h(0);
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
    }
    EXPECT_EQ(filesIn(dir), (std::vector<std::wstring>{
                                L"QuandrilUpdateTest-1.0-setup.exe", L"QuandrilUpdateTest-1.0.0.0-setup.exe.part",
                                brivaneup::downloadSubfolderName(2), brivaneup::downloadSubfolderName(3),
                                L"download-1", L"notes.txt"}));
    EXPECT_EQ(filesIn(inner), (std::vector<std::wstring>{L"QuandrilUpdateTest-1.0.0.0-setup.exe"}));
    EXPECT_EQ(filesIn(otherForm), (std::vector<std::wstring>{L"QuandrilUpdateTest-1.0.0.0-setup.exe"}));
    EXPECT_EQ(filesIn(shared), (std::vector<std::wstring>{L"notes.txt"}));
    EXPECT_EQ(readFile(fileNamedAsSubfolder), "x");
    for (const std::wstring& folder : {inner, otherForm}) {
        DeleteFileW((folder + L"\\QuandrilUpdateTest-1.0.0.0-setup.exe").c_str());
        RemoveDirectoryW(folder.c_str());
    }
}

namespace {

// A junction (mount point) at `link` to the folder `target`; false where the
// file system or the platform cannot make one.
bool makeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    win::UniqueFile handle(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const std::wstring substitute = L"\\??\\" + target;
    const USHORT bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER's mount point form: tag, lengths, then both names.
    std::vector<unsigned char> buffer(20 + bytes + 2 * sizeof(wchar_t));
    auto put16 = [&](size_t at, USHORT value) { memcpy(buffer.data() + at, &value, sizeof value); };
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, static_cast<USHORT>(buffer.size() - 8));
    put16(8, 0);
    put16(10, bytes);
    put16(12, static_cast<USHORT>(bytes + sizeof(wchar_t)));
    put16(14, 0);
    memcpy(buffer.data() + 16, substitute.c_str(), bytes);
    DWORD returned = 0;
    bool made = handle && DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    handle.reset();
    if (!made)
        RemoveDirectoryW(link.c_str());
    return made;
}

}  // namespace

// A junction in the download folder (named as an installer, or as a
// download's sub-folder), or the folder itself a junction: the clean-up and
// the download never reach what it points to.
TEST_F(BrivaneUpdateTest, LeavesJunctionsAndTheirTargetsAlone) {
    wchar_t temp[MAX_PATH + 1];
    const std::wstring target = std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) + L"QuandrilUpdateTest target";
    CreateDirectoryW(target.c_str(), nullptr);
    const std::wstring bait = target + L"\\QuandrilUpdateTest-1.0.0.0-setup.exe";
    { win::UniqueFile file(CreateFileW(bait.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)); }
    ASSERT_TRUE(CreateDirectoryW(folder().c_str(), nullptr));
    if (!makeJunction(folder() + L"\\QuandrilUpdateTest-1.0.0.1-setup.exe", target)) {
        DeleteFileW(bait.c_str());
        RemoveDirectoryW(target.c_str());
        GTEST_SKIP() << "this platform makes no junctions (Wine 8 answers ERROR_NOT_SUPPORTED); "
                        "LeavesWhatHostLinksPointToAlone stands in for it under Wine";
    }
    const std::wstring subfolderLink = folder() + L'\\' + brivaneup::downloadSubfolderName(4);
    ASSERT_TRUE(makeJunction(subfolderLink, target));
    offer("2.5.0.0");
    {
        Handle h(0);
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
    }
    EXPECT_TRUE(exists(bait));
    RemoveDirectoryW((folder() + L"\\QuandrilUpdateTest-1.0.0.1-setup.exe").c_str());
    RemoveDirectoryW(subfolderLink.c_str());
    RemoveDirectoryW(folder().c_str());

    // The download folder itself a junction: not used at all.
    ASSERT_TRUE(makeJunction(folder(), target));
    offer("2.5.0.1");
    {
        Handle h(0);
        brivaneup_haveNew(h.get(), false);
        EXPECT_EQ(brivaneup_download(h.get()), 0);
    }
    EXPECT_EQ(filesIn(target), (std::vector<std::wstring>{L"QuandrilUpdateTest-1.0.0.0-setup.exe"}));
    EXPECT_EQ(server_.hits("/setup.exe"), 0);
    RemoveDirectoryW(folder().c_str());
    DeleteFileW(bait.c_str());
    RemoveDirectoryW(target.c_str());
}

// Under Wine, host symbolic links to a folder (make-links.sh) in the
// download folder, named as the module names its installers and its
// download sub-folders: the clean-up removes the module's own file beside
// them and never reaches into the target.
TEST_F(BrivaneUpdateTest, LeavesWhatHostLinksPointToAlone) {
    const std::wstring layout = besideTestProgram(L"update-links");
    const std::wstring linked = layout + L"\\tmp\\QuandrilLinkTest update";
    if (GetFileAttributesW((linked + L"\\QuandrilLinkTest-1.0.0.1-setup.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no host links (made by the brivaneupdate_links test on the host)";
    wchar_t saved[MAX_PATH + 1] = {};
    DWORD savedLength = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    SetEnvironmentVariableW(L"TMP", (layout + L"\\tmp").c_str());
    offer("2.5.0.0");  // nothing newer: the clean-up removes every file of the module's
    {
        Handle h(0, L"QuandrilLinkTest");
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
    }
    SetEnvironmentVariableW(L"TMP", savedLength ? saved : nullptr);
    EXPECT_EQ(readFile(layout + L"\\target\\QuandrilLinkTest-1.0.0.0-setup.exe"), "bait\n");
    EXPECT_EQ(GetFileAttributesW((linked + L"\\QuandrilLinkTest-1.0.0.0-setup.exe.part").c_str()),
              INVALID_FILE_ATTRIBUTES) << "the module's own partial file was not cleaned up";
}

// Start-up waits for the check: whatever the server does, it ends within 3 s.
TEST_F(BrivaneUpdateTest, AFeedThatNeverComesHoldsStartUpAtMostThreeSeconds) {
    SetEnvironmentVariableW(L"QUANDRIL_UPDATE_WAIT_MS", nullptr);  // the shipped bound
    server_.set("/hang", Reply{200, "", true, false});
    struct Case {
        const char* why;
        std::wstring url;  // empty: the address compiled in
    } cases[] = {
        {"server never answers", server_.url("/hang")},
        {"placeholder host that does not exist", L""},
    };
    for (const Case& c : cases) {
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_FEED", c.url.empty() ? nullptr : c.url.c_str());
        Handle h(0);
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0) << c.why;
        ULONGLONG ms = GetTickCount64() - start;
        // Well below WinHTTP's 30 s timeouts, which would end an unbounded
        // wait: the 3 s bound, with room for a busy machine.
        EXPECT_LE(ms, 3000u + 12000u) << c.why;
    }
    EXPECT_EQ(server_.hits("/hang"), 1);
}

TEST_F(BrivaneUpdateTest, ChecksAtMostOncePerInterval) {
    offer("2.5.0.0");  // nothing newer: nothing is kept between starts
    {
        Handle h;
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
    }
    EXPECT_EQ(server_.hits("/feed"), 1);

    std::int64_t recorded = 0;
    DWORD size = sizeof recorded;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kUpdateKey.c_str(), L"last_check", RRF_RT_REG_QWORD, nullptr, &recorded,
                           &size),
              ERROR_SUCCESS);
    EXPECT_NEAR(static_cast<double>(recorded), static_cast<double>(brivaneup::secondsSince1970()), 60.0);

    offer("2.5.0.1");
    {
        Handle h;  // a second start within the day: no request at all
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
    }
    EXPECT_EQ(server_.hits("/feed"), 1);
    {
        Handle h;  // asked to check now
        EXPECT_EQ(brivaneup_haveNew(h.get(), true), 1);
    }
    EXPECT_EQ(server_.hits("/feed"), 2);

    // The interval is the caller's: with a last check two hours back, a
    // one-hour interval checks again and a day's does not.
    offer("2.5.0.0");
    removeDownloadFolder(kProductId);
    brivaneup::writeLastCheck(kFolder, brivaneup::secondsSince1970() - 7200);
    {
        Handle h(86400);
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
    }
    EXPECT_EQ(server_.hits("/feed"), 2);
    {
        Handle h(3600);
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
    }
    EXPECT_EQ(server_.hits("/feed"), 3);

    // An unreachable server counts as a check too: it costs one wait a day.
    SetEnvironmentVariableW(L"QUANDRIL_UPDATE_FEED", closedPortUrl().c_str());
    brivaneup::writeLastCheck(kFolder, 0);
    {
        Handle h;
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
    }
    EXPECT_GT(brivaneup::readLastCheck(kFolder), 0);
}

TEST_F(BrivaneUpdateTest, FindsNothingInABadOrMissingFeed) {
    server_.set("/html", Reply{200, "<html>Sorry</html>", false, false});
    std::wstring urls[] = {server_.url("/nothing-here"), server_.url("/html"), closedPortUrl()};
    for (const std::wstring& url : urls) {
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_FEED", url.c_str());
        Handle h(0);
        EXPECT_EQ(brivaneup_haveNew(h.get(), false), 0);
        EXPECT_EQ(brivaneup_download(h.get()), 0);
        EXPECT_EQ(brivaneup_install(h.get()), 0);
    }
}

TEST_F(BrivaneUpdateTest, EveryOperationToleratesANullHandleAndUnknownParameters) {
    EXPECT_EQ(brivaneup_setParam(nullptr, 1, 0), 0);
    EXPECT_EQ(brivaneup_haveNew(nullptr, false), 0);
    EXPECT_EQ(brivaneup_download(nullptr), 0);
    EXPECT_EQ(brivaneup_install(nullptr), 0);
    EXPECT_EQ(brivaneup_release(nullptr), 0);
    Handle h;
    EXPECT_EQ(brivaneup_setParam(h.get(), 5, 1), 0);
    EXPECT_EQ(brivaneup_setParam(h.get(), 1, 0), 0);  // a null string is refused
    EXPECT_EQ(brivaneup_download(h.get()), 0);         // nothing found yet
    EXPECT_EQ(brivaneup_install(h.get()), 0);
}
