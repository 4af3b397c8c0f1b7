// The product ids (the update module's parameter 2) of the program's
// flavours. Each has a feed of its own, signed for that id alone, so that an
// installation is offered the installer of its own target, and a portable
// copy, which installs nothing, only the page where the new version is.
// packaging/sign-feed.sh writes them with --product.
#pragma once

#include <string_view>

namespace brivaneup {

inline constexpr wchar_t kWin32InstallId[] = L"Quandrix";  // the win32 installer's installations
inline constexpr wchar_t kWin64InstallId[] = L"Quandrix-win64";
inline constexpr wchar_t kPortableId[] = L"Quandrix-portable";  // either target's portable zip

// What a product id's feed offers.
enum class Offering {
    installer,  // an installer to fetch, verify and start: `url` and `sha256`
    page,       // a page where the user gets the new version: `url` alone
};

inline Offering offeringOf(std::wstring_view productId) {
    return productId == kPortableId ? Offering::page : Offering::installer;
}

}  // namespace brivaneup
