#include "packaging/FolderRights.h"

#include "win/Scoped.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlwapi.h>

#include <memory>

namespace folder_rights {

namespace {

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

LocalMemory sidFrom(const wchar_t* text) {
    PSID sid = nullptr;
    ConvertStringSidToSidW(text, &sid);
    return LocalMemory(sid);
}

// Who may own and control a program's folder. TrustedInstaller owns Program
// Files and Windows' own folders.
const wchar_t* const kTrusted[] = {
    L"S-1-5-32-544",  // Administrators
    L"S-1-5-18",      // SYSTEM
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
};

// Entries for these match no one when the access is checked: CREATOR OWNER
// and CREATOR GROUP only become someone when inherited, OWNER RIGHTS is the
// owner, who is judged on their own.
const wchar_t* const kNobody[] = {L"S-1-3-0", L"S-1-3-1", L"S-1-3-4"};

template <size_t N>
bool isOneOf(PSID sid, const wchar_t* const (&list)[N]) {
    for (const wchar_t* text : list) {
        LocalMemory known = sidFrom(text);
        if (known && EqualSid(sid, known.get()))
            return true;
    }
    return false;
}

bool trusted(PSID sid, PSID alsoTrusted) {
    return isOneOf(sid, kTrusted) || (alsoTrusted && EqualSid(sid, alsoTrusted));
}

// "BUILTIN\Users", or the SID's text where it has no name.
std::wstring nameOf(PSID sid) {
    wchar_t name[256] = {}, domain[256] = {};
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domain[0] ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    LPWSTR text = nullptr;
    std::wstring result = L"an unknown account";
    if (ConvertSidToStringSidW(sid, &text))
        result = text;
    LocalFree(text);
    return result;
}

// Taking the folder away or over: by itself, by what it holds, by its rights.
constexpr ACCESS_MASK kTakeAway = DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD;
// Putting a file or a folder into it: a library beside the program, say.
constexpr ACCESS_MASK kAddTo = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;

// What an allow entry grants `sid` in words, or empty when it is harmless.
std::wstring grantProblem(ACCESS_MASK mask, Role role) {
    GENERIC_MAPPING files = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    MapGenericMask(&mask, &files);
    if (mask & kTakeAway)
        return L"delete it or change its rights";
    if (role == Role::InstallFolder && (mask & kAddTo))
        return L"put files into it";
    return {};
}

}  // namespace

std::wstring problemWith(PSECURITY_DESCRIPTOR descriptor, Role role, PSID alsoTrusted) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner)
        return L"has no owner";
    if (!trusted(owner, alsoTrusted))
        return L"is owned by " + nameOf(owner);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return L"has rights that cannot be read";
    if (!present || !dacl)  // no DACL at all: everyone may do everything
        return L"lets everyone delete it or change its rights";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            return L"has rights that cannot be read";
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {  // the same layout; a condition only narrows it
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            PSID sid = &ace->SidStart;
            if (trusted(sid, alsoTrusted) || isOneOf(sid, kNobody))
                break;
            std::wstring what = grantProblem(ace->Mask, role);
            if (!what.empty())
                return L"lets " + nameOf(sid) + L" " + what;
            break;
        }
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            return L"has rights of a kind that files do not have";
        default:  // deny entries, which only take rights away
            break;
        }
    }
    return {};
}

namespace {

// Wine reports every file as owned by, and every right as granted to, the
// one user it runs everything as: there that user counts as the machine's.
LocalMemory wineUser() {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        return nullptr;
    win::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()))
        return nullptr;
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, &info, sizeof info, &size))
        return nullptr;
    const DWORD length = GetLengthSid(info.user.User.Sid);
    LocalMemory copy(LocalAlloc(LMEM_FIXED, length));
    if (copy && !CopySid(length, copy.get(), info.user.User.Sid))
        copy.reset();
    return copy;
}

// The folder above `path`, or empty at the root ("C:\", "\\server\share\").
std::wstring parentOf(const std::wstring& path) {
    const wchar_t* afterRoot = PathSkipRootW(path.c_str());
    const size_t rootLength = afterRoot ? static_cast<size_t>(afterRoot - path.c_str()) : path.size();
    if (path.size() <= rootLength)
        return {};
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut < rootLength)
        return path.substr(0, rootLength);
    return path.substr(0, cut);
}

bool existsAsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One folder, opened as itself (a link is not followed) and judged.
std::wstring problemWithFolder(const std::wstring& path, Role role, PSID alsoTrusted) {
    win::UniqueFile folder(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!folder || !GetFileInformationByHandle(folder.get(), &info))
        return path + L" cannot be examined (error " + std::to_wstring(GetLastError()) + L")";
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return path + L" is not a folder";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return path + L" is a link to another place";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        nullptr, nullptr, &descriptor);
    LocalMemory owned(descriptor);
    if (error != ERROR_SUCCESS)
        return path + L" has rights that cannot be read (error " + std::to_wstring(error) + L")";
    const std::wstring problem = problemWith(descriptor, role, alsoTrusted);
    return problem.empty() ? problem : path + L" " + problem;
}

}  // namespace

std::wstring problemOnTheWayTo(const std::wstring& folder) {
    const LocalMemory alsoTrusted = wineUser();
    std::wstring path = folder;
    while (!path.empty() && !existsAsFolder(path)) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return path + L" is not a folder";
        path = parentOf(path);
    }
    if (path.empty())
        return folder + L" is on no drive that exists";
    for (Role role = path == folder ? Role::InstallFolder : Role::Above; !path.empty();
         path = parentOf(path), role = Role::Above) {
        const std::wstring problem = problemWithFolder(path, role, alsoTrusted.get());
        if (!problem.empty())
            return problem;
    }
    return {};
}

}  // namespace folder_rights
