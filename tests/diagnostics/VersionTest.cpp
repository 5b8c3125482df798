/*
 * Pins the exact banner text that get_tnr_version returns to callers.
 */
#include "zel5/zel5_tnr.h"
#include "TestSupport.h"

namespace {

TEST(Version, Banner) { EXPECT_STREQ(get_tnr_version(), "=============OBX TNR Implementation================="); }

} // namespace
