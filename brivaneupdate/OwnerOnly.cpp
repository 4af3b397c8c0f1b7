/*
 * Builds one security descriptor from the current user's SID and uses it in three ways. It creates
 * a folder with those rights from the first moment, creates one under the first free name a
 * generator gives, or reapplies its protected DACL to a handle already open. A fourth function
 * compares a handle's owner with the same SID, and SIDs are compared in their text form. Each call
 * builds its own descriptor, which UniqueLocal frees with LocalFree, so nothing is shared between
 * calls.
 */
#include "brivaneupdate/OwnerOnly.h"

#include "win/Scoped.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace brivaneup {

namespace {

// invalid() is nullptr, so a Scoped holding null frees nothing when it goes.
struct LocalMemoryTraits {  // what the security functions allocate with LocalAlloc
    using Type = HLOCAL;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type h) noexcept { ::LocalFree(h); }
};
using UniqueLocal = win::Scoped<LocalMemoryTraits>;

// Empty for a null SID or a failed conversion. The returned wstring is built from `text` before
// `owned` frees it at the end of the scope.
std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return {};
    UniqueLocal owned(text);
    return text;
}

}  // namespace

std::wstring currentUserSid() {
    win::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()))
        return {};
    DWORD size = 0;
    // This sizing call fails by design, with its buffer too small, and only `size` is used. A size
    // below TOKEN_USER means the query itself failed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER))
        return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return {};
    // The SID points into `buffer`, so it is turned into text here, while the buffer still lives.
    return sidText(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

namespace {

// Owner: the user (also when the process runs elevated, whose default owner
// would be Administrators). One entry: the user, full control, inherited by
// files and folders made inside. Null on failure.
UniqueLocal ownerOnlyDescriptor() {
    const std::wstring user = currentUserSid();
    if (user.empty())
        return UniqueLocal();
    // For a SID S this gives "O:SD:P(A;OICI;FA;;;S)". P protects the DACL from what the parent
    // would pass down, and OICI hands the one entry on to files and sub-folders.
    const std::wstring sddl = L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return UniqueLocal();
    return UniqueLocal(descriptor);
}

}  // namespace

bool createOwnerOnlyFolder(const std::wstring& path) {
    UniqueLocal descriptor = ownerOnlyDescriptor();
    if (!descriptor)
        return false;
    // The descriptor must outlive CreateDirectoryW; `descriptor` holds it until the return.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
    return CreateDirectoryW(path.c_str(), &attributes) != 0;
}

std::wstring createFreshOwnerOnlyFolder(const std::wstring& parent, const std::function<std::wstring(unsigned)>& nameOf,
                                        unsigned attempts) {
    // Built once and shared by every attempt.
    UniqueLocal descriptor = ownerOnlyDescriptor();
    if (!descriptor)
        return {};
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        std::wstring name = nameOf(attempt);
        if (name.empty())
            return {};
        // CreateDirectoryW makes the folder or fails: it never opens what exists.
        if (CreateDirectoryW((parent + L'\\' + name).c_str(), &attributes))
            return name;
        // Only a taken name moves on to the next one. Any other error, such as a missing parent or
        // denied access, would recur, so it ends the loop. With attempts 3, if the first two names
        // exist the third is made and returned; with attempts 0 the result is empty at once.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}

bool restrictToOwner(HANDLE handle) {
    UniqueLocal descriptor = ownerOnlyDescriptor();
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    // Only the DACL of the descriptor is applied; the handle's owner is left as it is.
    if (!descriptor || !GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present)
        return false;
    // PROTECTED_DACL_SECURITY_INFORMATION drops the entries inherited from the parent, so the one
    // user entry is all that remains.
    return SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

bool isOwnedByCurrentUser(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `owner` points into `descriptor`, so it is valid only while `owned` holds the descriptor.
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    UniqueLocal owned(descriptor);
    const std::wstring user = currentUserSid();
    // An empty user SID fails here, rather than matching the empty text that sidText gives for a
    // null owner.
    return !user.empty() && sidText(owner) == user;
}

}  // namespace brivaneup
