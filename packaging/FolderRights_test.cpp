// The judgement of a folder's owner and rights, on security descriptors as
// Windows gives its own folders and as others could set them.
#include "packaging/FolderRights.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using folder_rights::Role;

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

LocalMemory descriptorFrom(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
    return LocalMemory(descriptor);
}

LocalMemory sidFrom(const wchar_t* text) {
    PSID sid = nullptr;
    ConvertStringSidToSidW(text, &sid);
    return LocalMemory(sid);
}

#define TI L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
#define BOB L"S-1-5-21-1004336348-1177238915-682003330-1001"

struct Case {
    const char* why;
    std::wstring sddl;
    Role role;
    const wchar_t* problem;  // a part of the answer; empty: the folder may be trusted
};

const Case kCases[] = {
    // Windows' own folders, as Windows 10 gives them.
    {"Program Files",
     L"O:" TI L"D:PAI(A;;FA;;;" TI L")(A;OICIIO;GA;;;" TI L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)"
     L"(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)",
     Role::InstallFolder, L""},
    {"the drive's root, above",
     L"O:" TI L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)",
     Role::Above, L""},
    {"the drive's root as the install folder: users may add folders",
     L"O:" TI L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)",
     Role::InstallFolder, L"lets NT AUTHORITY\\Authenticated Users put files into it"},
    {"a folder the installer made", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)",
     Role::InstallFolder, L""},
    {"owned by SYSTEM", L"O:SYD:(A;;FA;;;SY)", Role::InstallFolder, L""},
    // Owners.
    {"owned by Users", L"O:BUD:P(A;OICI;FA;;;BA)", Role::Above, L"is owned by BUILTIN\\Users"},
    {"owned by a user", L"O:" BOB L"D:P(A;OICI;FA;;;BA)", Role::Above, L"is owned by "},
    {"owned by Everyone", L"O:WDD:P(A;OICI;FA;;;BA)", Role::Above, L"is owned by Everyone"},
    // What others are granted on the folder itself.
    {"a folder made in the drive's root, modify for users",
     L"O:BAD:AI(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)",
     Role::Above, L"lets NT AUTHORITY\\Authenticated Users delete it or change its rights"},
    {"delete", L"O:BAD:(A;;0x10000;;;BU)", Role::Above, L"delete it or change its rights"},
    {"change rights", L"O:BAD:(A;;WD;;;BU)", Role::Above, L"delete it or change its rights"},
    {"take ownership", L"O:BAD:(A;;WO;;;BU)", Role::Above, L"delete it or change its rights"},
    {"delete what it holds", L"O:BAD:(A;;0x40;;;BU)", Role::Above, L"delete it or change its rights"},
    {"generic all", L"O:BAD:(A;;GA;;;" BOB L")", Role::Above, L"delete it or change its rights"},
    {"add a file, above", L"O:BAD:(A;;0x2;;;BU)", Role::Above, L""},
    {"add a file, install folder", L"O:BAD:(A;;0x2;;;BU)", Role::InstallFolder, L"put files into it"},
    {"add a folder, install folder", L"O:BAD:(A;;0x4;;;BU)", Role::InstallFolder, L"put files into it"},
    {"generic write, above", L"O:BAD:(A;;GW;;;BU)", Role::Above, L""},
    {"generic write, install folder", L"O:BAD:(A;;GW;;;BU)", Role::InstallFolder, L"put files into it"},
    // Entries that grant nothing on the folder itself.
    {"inherit-only modify for users", L"O:BAD:(A;OICIIO;0x1301bf;;;BU)", Role::InstallFolder, L""},
    {"a deny entry", L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", Role::InstallFolder, L""},
    {"CREATOR OWNER on the folder itself", L"O:BAD:(A;;FA;;;CO)", Role::InstallFolder, L""},
    {"OWNER RIGHTS", L"O:BAD:(A;;FA;;;OW)", Role::InstallFolder, L""},
};

TEST(FolderRights, JudgesOwnerAndRightsOfTheFolderItself) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        LocalMemory descriptor = descriptorFrom(c.sddl);
        ASSERT_TRUE(descriptor) << "not a valid SDDL text";
        const std::wstring problem = folder_rights::problemWith(descriptor.get(), c.role);
        if (!*c.problem)
            EXPECT_EQ(problem, L"");
        else
            EXPECT_NE(problem.find(c.problem), std::wstring::npos) << std::string(problem.begin(), problem.end());
    }
}

// A descriptor without a DACL lets everyone do everything. Made by hand:
// Wine reads "D:NO_ACCESS_CONTROL" as an empty DACL, which lets no one.
TEST(FolderRights, RefusesAFolderWithoutADacl) {
    LocalMemory administrators = sidFrom(L"S-1-5-32-544");
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_EQ(folder_rights::problemWith(&descriptor, Role::Above), L"lets everyone delete it or change its rights");
}

// The one more account a caller trusts (Wine's one user) counts as owner and
// as grantee; without it, the same folder is refused.
TEST(FolderRights, TrustsTheAccountGivenBesideTheMachines) {
    LocalMemory descriptor = descriptorFrom(L"O:" BOB L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" BOB L")(A;OICI;0x1200a9;;;WD)");
    LocalMemory bob = sidFrom(BOB);
    ASSERT_TRUE(descriptor && bob);
    EXPECT_EQ(folder_rights::problemWith(descriptor.get(), Role::InstallFolder, bob.get()), L"");
    EXPECT_NE(folder_rights::problemWith(descriptor.get(), Role::InstallFolder), L"");
}

}  // namespace
