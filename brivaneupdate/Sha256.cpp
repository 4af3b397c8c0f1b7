/*
 * Wraps a CNG SHA-256 hash. The constructor opens the provider, sizes and allocates the hash
 * object in object_, and creates the hash over it. update feeds bytes, and finish or finishHex
 * ends the hash. failed_ makes any error permanent, and finish sets it too, so after an error or a
 * finish every later call reports failure. When construction stops partway, valid() is false.
 */
#include "brivaneupdate/Sha256.h"

#include <algorithm>
#include <limits>

namespace brivaneup {

Sha256::Sha256() {
    if (!succeeded(BCryptOpenAlgorithmProvider(algorithm_.receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return;
    DWORD objectLength = 0;
    ULONG size = 0;
    if (!succeeded(BCryptGetProperty(algorithm_.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                     sizeof objectLength, &size, 0)))
        return;
    object_.resize(objectLength);
    // The result is not checked: valid() tells whether hash_ was set.
    BCryptCreateHash(algorithm_.get(), hash_.receive(), object_.data(), static_cast<ULONG>(object_.size()), nullptr,
                     0, 0);
}

bool Sha256::update(const void* data, size_t size) {
    const UCHAR* bytes = static_cast<const UCHAR*>(data);
    while (!failed_ && valid() && size > 0) {
        // Pieces are capped at ULONG's maximum, so 5 GiB on a 64-bit build goes in as 4 GiB−1
        // bytes, then the rest.
        ULONG piece = static_cast<ULONG>(std::min<size_t>(size, std::numeric_limits<ULONG>::max()));
        failed_ = !succeeded(BCryptHashData(hash_.get(), const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        size -= piece;
    }
    return !failed_ && valid();
}

std::optional<std::array<unsigned char, 32>> Sha256::finish() {
    std::array<unsigned char, 32> digest;
    bool ok = !failed_ && valid() &&
              succeeded(BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
    // This is set even on success.
    failed_ = true;  // a finished CNG hash takes no more data
    if (!ok)
        return std::nullopt;
    return digest;
}

std::string Sha256::finishHex() {
    std::optional<std::array<unsigned char, 32>> digest = finish();
    if (!digest)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : *digest) {
        // High nibble first: the byte 0xA7 becomes "a7".
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

}  // namespace brivaneup
