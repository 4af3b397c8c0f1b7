/*
 * Turns PEM text into raw P-256 public keys and checks ECDSA signatures with them through CNG.
 * pemBlock finds a labelled block and decodes its base64. keyFromDer accepts only the fixed prefix
 * followed by the point's 64 bytes. publicKeysFromPem does this for every block and rejects the
 * whole list if any block fails. verifiedBody splits a feed and tries the keys in order.
 * firstTrustedKey then gives the lowest index still accepted, against the list that feedKeys
 * parses once.
 */
#include "brivaneupdate/Signature.h"

#include "brivaneupdate/Cng.h"
#include "brivaneupdate/Sha256.h"
#include "FeedKey.h"  // generated: kFeedPublicKeysPem

#include <algorithm>
#include <string>

namespace brivaneup {

namespace {

// Whitespace is skipped anywhere. Example: "TWE=" pushes 0x4D after W (12 bits) and 0x61 after E
// (10 bits); its last 2 bits and the '=' add nothing.
std::optional<std::vector<unsigned char>> fromBase64(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes;
    unsigned bits = 0;
    int count = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        size_t value = alphabet.find(c);
        // A letter after any '=' is rejected, so padding can only end the text.
        if (value == std::string_view::npos || padding > 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> count));
            // Only the bits not yet emitted are kept, always fewer than 8. Those left at the end
            // are dropped.
            bits &= (1u << count) - 1;
        }
    }
    if (padding > 2)
        return std::nullopt;
    return bytes;
}

// SubjectPublicKeyInfo of an EC key on P-256 (OIDs 1.2.840.10045.2.1 and
// 1.2.840.10045.3.1.7) with an uncompressed point: these 27 bytes, then X and Y.
constexpr unsigned char kP256KeyInfoPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

}  // namespace

std::optional<std::vector<unsigned char>> pemBlock(std::string_view pem, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    size_t first = pem.find(begin);
    // END is searched only after BEGIN, so an END standing before it does not count. If either
    // marker is missing, the result is nothing.
    size_t last = first == std::string_view::npos ? first : pem.find(end, first);
    if (last == std::string_view::npos)
        return std::nullopt;
    return fromBase64(pem.substr(first + begin.size(), last - first - begin.size()));
}

namespace {

std::optional<PublicKey> keyFromDer(const std::optional<std::vector<unsigned char>>& der) {
    PublicKey key;
    // The blob must be exactly 27 + 64 = 91 bytes and begin with the prefix.
    if (!der || der->size() != sizeof kP256KeyInfoPrefix + key.size() ||
        !std::equal(std::begin(kP256KeyInfoPrefix), std::end(kP256KeyInfoPrefix), der->begin()))
        return std::nullopt;
    std::copy(der->begin() + sizeof kP256KeyInfoPrefix, der->end(), key.begin());
    return key;
}

}  // namespace

std::optional<PublicKey> publicKeyFromPem(std::string_view pem) {
    return keyFromDer(pemBlock(pem, "PUBLIC KEY"));
}

std::optional<std::vector<PublicKey>> publicKeysFromPem(std::string_view pem) {
    constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
    std::vector<PublicKey> keys;
    for (size_t at = pem.find("-----BEGIN PUBLIC KEY-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN PUBLIC KEY-----", at)) {
        size_t end = pem.find(kEnd, at);
        if (end == std::string_view::npos)
            return std::nullopt;
        // Each block is passed with its own markers, and `at` then moves past its END, so the next
        // search cannot find the same block again.
        std::optional<PublicKey> key = publicKeyFromPem(pem.substr(at, end + kEnd.size() - at));
        if (!key)
            return std::nullopt;
        keys.push_back(*key);
        at = end + kEnd.size();
    }
    if (keys.empty())
        return std::nullopt;
    return keys;
}

bool verifySignature(const PublicKey& key, std::string_view bytes, const Signature& signature) {
    Sha256 hash;
    if (!hash.update(bytes.data(), bytes.size()))
        return false;
    std::optional<std::array<unsigned char, 32>> digest = hash.finish();
    if (!digest)
        return false;

    UniqueAlgorithm algorithm;
    if (!succeeded(BCryptOpenAlgorithmProvider(algorithm.receive(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
        return false;
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
    // cbKey is 32, the length of one coordinate. The blob is this header, then X, then Y.
    BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PUBLIC_P256_MAGIC, static_cast<ULONG>(key.size() / 2)};
    std::copy_n(reinterpret_cast<const unsigned char*>(&header), sizeof header, blob.begin());
    std::copy(key.begin(), key.end(), blob.begin() + sizeof header);
    UniqueCngKey publicKey;
    if (!succeeded(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, publicKey.receive(),
                                       blob.data(), static_cast<ULONG>(blob.size()), 0)))
        return false;
    Signature copy = signature;  // the call takes non-const buffers
    // With no padding info, BCryptVerifySignature takes the digest computed above, not the bytes
    // themselves.
    return succeeded(BCryptVerifySignature(publicKey.get(), nullptr, digest->data(),
                                           static_cast<ULONG>(digest->size()), copy.data(),
                                           static_cast<ULONG>(copy.size()), 0));
}

std::optional<VerifiedFeed> verifiedBody(std::string_view feed, const std::vector<PublicKey>& keys) {
    std::optional<SignedText> split = splitSignedFeed(feed);
    if (!split)
        return std::nullopt;
    // The first key that verifies wins, and its index is what firstTrustedKey compares against.
    for (size_t i = 0; i < keys.size(); ++i) {
        if (verifySignature(keys[i], split->body, split->signature))
            return VerifiedFeed{split->body, i};
    }
    return std::nullopt;
}

size_t firstTrustedKey(const std::vector<PublicKey>& keys, const std::optional<PublicKey>& newestSigner) {
    if (!newestSigner)
        return 0;
    auto found = std::find(keys.begin(), keys.end(), *newestSigner);
    // With keys {A, B} and newestSigner B this gives 1, so a feed signed with A is then refused. A
    // signer that is no longer listed gives 0.
    return found == keys.end() ? 0 : static_cast<size_t>(found - keys.begin());
}

const std::vector<PublicKey>& feedKeys() {
    // The static is parsed once, on the first call. A broken list becomes empty, so verifiedBody
    // then finds no signer.
    static const std::vector<PublicKey> keys = publicKeysFromPem(kFeedPublicKeysPem).value_or(std::vector<PublicKey>());
    return keys;
}

}  // namespace brivaneup
