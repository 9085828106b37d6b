// The limits object: where each kind of refusal starts, its one message, and the working memory
// reserved and released against it.
#include <gtest/gtest.h>

#include <string>

#include "picture_limits.h"

namespace pictrim {
namespace {

// Runs one check and turns its outcome into text: an empty string when the check passes, otherwise
// "<class>: <message>" of the pictrim Exception it throws. Any other exception type is not caught
// here.
std::string Refusal(void (*check)(int64_t, int64_t), int64_t width, int64_t height) {
  try {
    check(width, height);
    return "";
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

// Whole and Streamed fix the error class and the format name, so each check fits the plain
// function pointer that Refusal takes.
void Whole(int64_t w, int64_t h) { kPictureLimits.CheckWholePicture<EInvalidGraphic>(w, h, "PNG"); }
void Streamed(int64_t w, int64_t h) { kPictureLimits.CheckStreamedPicture<EInvalidGraphic>(w, h, "PNG"); }

TEST(Limits, PicturesHeldWholeOrStreamedEachHaveTheirLimitAndMessage) {
  const std::string tooLarge = "EInvalidGraphic: Cannot load PNG image: %s pixels is larger than the %s pixels a "
                               "picture may have";
  auto larger = [&](const char* size, const char* limit) {
    return FormatText(tooLarge.c_str(), size, limit);
  };
  const std::string rows = "EInvalidGraphic: Cannot load PNG image: %s pixels is more than the 67108864 rows "
                           "a picture narrower than 64 pixels may have";
  // An empty string means the check accepts the size. The whole limit is 268435456 = 16384 x 16384
  // and the streamed limit is 4294967296 = 65536 x 65536. So 16385 x 16384 passes only when
  // streamed, and 64 x 2^26 = 2^32 sits exactly at the streamed limit.
  struct Case {
    int64_t width, height;
    std::string whole, streamed;
  } cases[] = {
      {16384, 16384, "", ""},
      {16385, 16384, larger("16385 x 16384", "268435456"), ""},
      {65536, 65536, larger("65536 x 65536", "268435456"), ""},
      {65537, 65536, larger("65537 x 65536", "268435456"), larger("65537 x 65536", "4294967296")},
      // Rows of fewer than 64 pixels count as 64: the picture's rows cost what its pixels do not.
      {64, 1 << 26, larger("64 x 67108864", "268435456"), ""},
      {63, (1 << 26) + 1, larger("63 x 67108865", "268435456"), FormatText(rows.c_str(), "63 x 67108865")},
      {1, 1 << 28, "", FormatText(rows.c_str(), "1 x 268435456")},
      {1, 1 << 26, "", ""},
      {0, INT32_MAX, "", ""},  // no columns: no rows to read
      {int64_t{INT32_MAX} + 1, 0, larger("2147483648 x 0", "268435456"), larger("2147483648 x 0", "268435456")},
      {-1, 5, "EInvalidGraphic: Cannot load PNG image: invalid size -1 x 5",
       "EInvalidGraphic: Cannot load PNG image: invalid size -1 x 5"},
  };
  // Every case goes through both checks, so one table shows where the two limits part.
  for (const Case& c : cases) {
    EXPECT_EQ(Refusal(Whole, c.width, c.height), c.whole) << c.width << " x " << c.height;
    EXPECT_EQ(Refusal(Streamed, c.width, c.height), c.streamed) << c.width << " x " << c.height;
  }
}

// The budget counts bytes against workingBytes, and a reservation may reach the limit exactly (600
// + 400 = 1000). The message gives the limit in whole MiB, so 1000 bytes shows as 0.
TEST(Limits, WorkingMemoryIsReservedAndReleasedWithinTheLimit) {
  Limits limits;
  limits.workingBytes = 1000;
  MemoryBudget budget(limits, "TIFF");
  budget.Reserve(600);
  EXPECT_TRUE(budget.Fits(400));
  EXPECT_FALSE(budget.Fits(401));
  try {
    budget.Reserve(401);
    ADD_FAILURE() << "reserved beyond the limit";
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(e.Message(), "Cannot load TIFF image: decoding it needs more than the 0 MiB of working memory a "
                           "picture may use");
  }
  EXPECT_EQ(budget.Held(), 600u);  // a refused reservation holds nothing
  // After the release 100 bytes are held, so 900 more lands exactly on the 1000-byte limit.
  budget.Release(500);
  budget.Reserve(900);
  EXPECT_EQ(budget.Held(), 1000u);
  EXPECT_THROW(budget.Reserve(UINT64_MAX), EOutOfMemory);  // no wrap-around
}

// Exactly 64 MiB of weights passes, and one byte more is refused. The message names the source
// size, the target size and the limit.
TEST(Limits, WeightsBeyondTheirLimitAreRefusedNamingTheSizes) {
  EXPECT_NO_THROW(kPictureLimits.CheckPlanBytes(64 << 20, 100, 100, 10, 10, "BMP"));
  try {
    kPictureLimits.CheckPlanBytes((64 << 20) + 1, 3000000, 80, 250, 7, "BMP");
    ADD_FAILURE() << "no error";
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(e.Message(), "Cannot load BMP image: the weights that resample 3000000 x 80 pixels to 250 x 7 need "
                           "more than the 64 MiB a copy may use");
  }
}

}  // namespace
}  // namespace pictrim
