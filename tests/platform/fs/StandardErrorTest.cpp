// What the program writes to standard error may carry a name from outside:
// none of its control characters reaches the terminal or the log.
#include "platform/fs/StandardError.h"

#include <gtest/gtest.h>

TEST(StandardError, ALineReachesItWithoutControlCharacters) {
    testing::internal::CaptureStderr();
    platform::writeStandardError("\xE2\x97\x8F recording \xE2\x86\x92 /rec/2024 Weekly \x1B]0;PWNED\x07\x1B[2J sync\n");
    platform::writeStandardError("meetings: /rec/evil\xFF\x1B[31mname is left out\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\xE2\x97\x8F recording \xE2\x86\x92 /rec/2024 Weekly  sync\n"
              "meetings: /rec/evil\xEF\xBF\xBDname is left out\n");
}
