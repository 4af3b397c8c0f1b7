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

// The signed part of a feed whose signature one of the keys verifies;
// nothing when the signature is missing, malformed or made with another key.
std::optional<std::string_view> verifiedBody(std::string_view feed, const std::vector<PublicKey>& keys);

// The keys compiled into this module: the release keys in the shipped build;
// empty when the compiled-in list is broken.
const std::vector<PublicKey>& feedKeys();

}  // namespace brivaneup
