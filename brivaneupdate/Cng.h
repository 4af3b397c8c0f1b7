// Owners for the platform's cryptography (CNG) handles that the update module
// uses: algorithm providers, hashes and keys.
#pragma once

#include "win/Scoped.h"

#include <windows.h>

#include <bcrypt.h>

namespace brivaneup {

struct CngAlgorithmTraits {
    using Type = BCRYPT_ALG_HANDLE;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};

struct CngHashTraits {
    using Type = BCRYPT_HASH_HANDLE;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type h) noexcept { ::BCryptDestroyHash(h); }
};

struct CngKeyTraits {
    using Type = BCRYPT_KEY_HANDLE;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type h) noexcept { ::BCryptDestroyKey(h); }
};

using UniqueAlgorithm = win::Scoped<CngAlgorithmTraits>;
using UniqueHash = win::Scoped<CngHashTraits>;
using UniqueCngKey = win::Scoped<CngKeyTraits>;

inline bool succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace brivaneup
