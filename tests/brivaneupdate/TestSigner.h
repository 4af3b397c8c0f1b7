// Signs feeds as a release would, with the keys the build made for the tests
// (update-keys\ beside the test program): the test build of the module trusts
// test-key.pem and next-key.pem, as the shipped one trusts today's release
// key and the next, and no other.
#pragma once

#include <string>

namespace brivaneup_test {

enum class SigningKey { test, next, other };

// The feed `body` followed by its signature line (the format of Feed.h).
std::string signFeed(const std::string& body, SigningKey key = SigningKey::test);

// A file beside the test program.
std::wstring besideTestProgram(const std::wstring& name);
std::string readFile(const std::wstring& path);

}  // namespace brivaneup_test
