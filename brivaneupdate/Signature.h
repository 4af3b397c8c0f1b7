// Verifying the feed's signature with the platform's cryptography (CNG):
// ECDSA over the NIST P-256 curve with SHA-256. The public keys that count
// are compiled into the module (FeedKey.h, made by the build from a PEM file
// that lists them): today's release key and the next one, so that a lost or
// exposed key can be replaced without stranding any installation.
#pragma once

#include "brivaneupdate/Feed.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace brivaneup {

using PublicKey = std::array<unsigned char, 64>;  // the point's X then Y, big-endian

// The bytes of the PEM block "-----BEGIN <label>-----"; nothing when there
// is none or its base64 is broken.
std::optional<std::vector<unsigned char>> pemBlock(std::string_view pem, std::string_view label);

// The key of a PEM "PUBLIC KEY" block holding an uncompressed P-256 point,
// as `openssl ec -pubout` writes it; nothing for anything else.
std::optional<PublicKey> publicKeyFromPem(std::string_view pem);

// Every "PUBLIC KEY" block of the text, in order; nothing when there is none
// or any of them is not such a key (a broken list is trusted not at all).
std::optional<std::vector<PublicKey>> publicKeysFromPem(std::string_view pem);

// Whether `signature` is the key's signature of exactly these bytes.
bool verifySignature(const PublicKey& key, std::string_view bytes, const Signature& signature);

// The signed part of a feed whose signature one of the keys verifies, and
// which key that is (its place in `keys`); nothing when the signature is
// missing, malformed or made with another key.
struct VerifiedFeed {
    std::string_view body;
    size_t signer;
};
std::optional<VerifiedFeed> verifiedBody(std::string_view feed, const std::vector<PublicKey>& keys);

// The place in `keys` of the first key still trusted, once a feed signed
// with `newestSigner` was taken: a key listed before it is one that the
// release owner has stopped signing with (the list holds today's key, then
// the next), so a feed it signs is an old one replayed, or a forgery with a
// lost key. 0 when nothing was recorded or the key is no longer listed.
size_t firstTrustedKey(const std::vector<PublicKey>& keys, const std::optional<PublicKey>& newestSigner);

// The keys compiled into this module: the release keys in the shipped build;
// empty when the compiled-in list is broken.
const std::vector<PublicKey>& feedKeys();

}  // namespace brivaneup
