// The two builds of the module's sources. The shipped one fetches https
// only, from the address compiled in, and trusts the release keys. The test
// build (BRIVANEUP_TEST_BUILD, tests only, never packaged) also fetches plain
// http from this computer's loopback address, takes the feed's address from
// the environment variable QUANDRIL_UPDATE_FEED and a longer start-up wait
// from QUANDRIL_UPDATE_WAIT_MS (milliseconds), and trusts the two keys the
// tests made.
#pragma once

namespace brivaneup {

#ifdef BRIVANEUP_TEST_BUILD
inline constexpr bool kTestBuild = true;
#else
inline constexpr bool kTestBuild = false;
#endif

}  // namespace brivaneup
