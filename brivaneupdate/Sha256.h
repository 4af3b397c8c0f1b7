// SHA-256 through the platform's cryptography (CNG), fed piece by piece.
#pragma once

#include "brivaneupdate/Cng.h"

#include <array>

#include <optional>
#include <string>
#include <vector>

namespace brivaneup {

class Sha256 {
public:
    Sha256();  // valid() tells whether CNG gave us a hash
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool valid() const { return hash_.valid(); }
    bool update(const void* data, size_t size);
    // The 32 bytes of the digest; nothing when hashing failed. Ends the hash.
    std::optional<std::array<unsigned char, 32>> finish();
    // 64 lower-case hexadecimal digits; empty when hashing failed. Ends the hash.
    std::string finishHex();

private:
    UniqueAlgorithm algorithm_;
    std::vector<unsigned char> object_;  // the hash's state, owned by us (Windows 7 wants it so)
    UniqueHash hash_;
    bool failed_ = false;
};

}  // namespace brivaneup
