// feed-check PRODUCT SIGNED-FEED: reads a signed feed with the update
// module's own parser (Feed.cpp, built for the host by packaging/sign-feed.sh)
// and says whether the module would take it for PRODUCT now, its signature
// aside (openssl checks that). Exit code 0 when it would, 1 when not, 2 on misuse.
#include "brivaneupdate/Feed.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int refuse(const char* why) {
    std::fprintf(stderr, "feed-check: the update module refuses this feed: %s\n", why);
    return 1;
}

const char* verdictText(brivaneup::FeedVerdict verdict) {
    switch (verdict) {
    case brivaneup::FeedVerdict::otherProduct:
        return "its product= is not the product id given";
    case brivaneup::FeedVerdict::expired:
        return "it has expired";
    case brivaneup::FeedVerdict::tooLong:
        return "its expiry lies more than 90 days ahead";
    case brivaneup::FeedVerdict::older:
        return "it is older than a feed seen before";
    case brivaneup::FeedVerdict::valid:
        break;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: feed-check PRODUCT SIGNED-FEED\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof())
        return refuse("it cannot be read");
    std::optional<brivaneup::SignedText> split = brivaneup::splitSignedFeed(text);
    if (!split)
        return refuse("its signature line is missing, malformed or not the last line");
    const std::string product = argv[1];
    const std::wstring productId(product.begin(), product.end());
    std::optional<brivaneup::Feed> feed = brivaneup::parseFeed(split->body, brivaneup::offeringOf(productId));
    if (!feed)
        return refuse("a key is missing, doubled (a line with a leading space or a byte-order mark counts too) "
                      "or malformed");
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const brivaneup::FeedVerdict verdict =
        brivaneup::judgeFeed(*feed, productId, now, 0);
    if (verdict != brivaneup::FeedVerdict::valid)
        return refuse(verdictText(verdict));
    return 0;
}
