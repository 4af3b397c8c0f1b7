// What the module's tests share: the product names they give the module, its
// download folder, and a loopback server that offers a signed update.
#pragma once

#include "LoopbackServer.h"
#include "TestSigner.h"

#include <string>
#include <vector>

namespace brivaneup_test {

// A download folder of the tests' own: "<id> update" in the temporary folder.
std::wstring downloadFolder(const std::wstring& productId);
// The names of the files in it (folders and links included), sorted.
std::vector<std::wstring> filesIn(const std::wstring& folder);
// The path of the one download sub-folder in the download folder; a name no
// file can bear when there is none, or more than one.
std::wstring downloadSubfolder(const std::wstring& productId);
// Empties and removes the folder and its sub-folders (links are removed,
// never entered); true when the folder is gone.
bool removeDownloadFolder(const std::wstring& productId);

// The sub-folder in which the tests put what an earlier start left.
std::wstring earlierSubfolder(const std::wstring& productId);
// A signed feed as the module keeps it beside a download from an earlier
// start ("<id>-<version>.feed", the version in four parts, in the sub-folder
// of that download), so that a start that is not due to check uses it
// without the network.
void placeKeptFeed(const std::wstring& productId, const std::string& version, const std::string& signedFeed);
// Writes `content` into the new file `path`; false when it cannot.
bool placeFile(const std::wstring& path, const std::string& content);

// The body of a feed offering `version` at http://127.0.0.1:<port><path>,
// for `product`, signed now and valid for a day from now unless `issued` and
// `expires` say otherwise.
std::string feedBody(const LoopbackServer& server, const std::string& version, const std::string& path,
                     const std::string& sha256, const std::string& product = "QuandrilUpdateTest",
                     const std::string& expires = std::string(), const std::string& issued = std::string());
// A UTC time as the feed writes it, `seconds` from now.
std::string utcTimeFromNow(long long seconds);
std::string sha256Of(const std::string& data);

}  // namespace brivaneup_test
