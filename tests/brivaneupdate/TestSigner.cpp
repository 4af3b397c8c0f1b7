/*
 * Signs update feeds for the tests: signFeed loads one of three PEM private keys from beside the
 * test program, privateKeyBlob repacks it into CNG's private-key blob, and the body's SHA-256
 * digest is signed with ECDSA P-256. The 64-byte signature is appended to the body as a hex
 * "signature=" line.
 */
#include "TestSigner.h"

#include "brivaneupdate/Cng.h"
#include "brivaneupdate/Sha256.h"
#include "brivaneupdate/Signature.h"
#include "win/ModulePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace brivaneup_test {

// Resolves against the running module's folder, so key paths work whatever the current directory
// is.
std::wstring besideTestProgram(const std::wstring& name) {
    return win::folderOf(win::modulePath()) + L'\\' + name;
}

// A file that cannot be opened gives an empty string.
std::string readFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// "EC PRIVATE KEY" as `openssl ecparam -genkey -noout` writes it for P-256:
// the private number d at byte 7, the public point's X and Y in the last 64.
std::vector<unsigned char> privateKeyBlob(const std::wstring& pemPath) {
    std::optional<std::vector<unsigned char>> der = brivaneup::pemBlock(readFile(pemPath), "EC PRIVATE KEY");
    // Any other length is a layout this code does not parse; the empty blob then makes the key
    // import fail and signFeed report it.
    if (!der || der->size() != 121)
        return {};
    BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::vector<unsigned char> blob(reinterpret_cast<unsigned char*>(&header),
                                    reinterpret_cast<unsigned char*>(&header) + sizeof header);
    // CNG expects X, Y and then d after the header, the reverse of their order in the DER.
    blob.insert(blob.end(), der->end() - 64, der->end());
    blob.insert(blob.end(), der->begin() + 7, der->begin() + 39);
    return blob;
}

}  // namespace

std::string signFeed(const std::string& body, SigningKey which) {
    const wchar_t* file = which == SigningKey::test   ? L"update-keys\\test-key.pem"
                          : which == SigningKey::next ? L"update-keys\\next-key.pem"
                                                      : L"update-keys\\other-key.pem";
    std::vector<unsigned char> blob = privateKeyBlob(besideTestProgram(file));
    EXPECT_FALSE(blob.empty()) << "the tests' signing key is missing";
    brivaneup::UniqueAlgorithm algorithm;
    brivaneup::UniqueCngKey key;
    brivaneup::Sha256 hash;
    hash.update(body.data(), body.size());
    std::optional<std::array<unsigned char, 32>> digest = hash.finish();
    unsigned char signature[64] = {};
    ULONG size = 0;
    bool ok = digest &&
              brivaneup::succeeded(BCryptOpenAlgorithmProvider(algorithm.receive(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) &&
              brivaneup::succeeded(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.receive(),
                                                       blob.data(), static_cast<ULONG>(blob.size()), 0)) &&
              brivaneup::succeeded(BCryptSignHash(key.get(), nullptr, digest->data(), 32, signature, sizeof signature,
                                                  &size, 0));
    // On failure the test is marked failed, but a signature line is still returned.
    EXPECT_TRUE(ok && size == 64) << "signing failed";
    static const char digits[] = "0123456789abcdef";
    std::string line = "signature=";
    // Each byte becomes two lowercase hex digits, high nibble first: 0x3A gives "3a", so 64 bytes
    // make 128 characters.
    for (unsigned char byte : signature) {
        line += digits[byte >> 4];
        line += digits[byte & 15];
    }
    return body + line + "\n";
}

}  // namespace brivaneup_test
