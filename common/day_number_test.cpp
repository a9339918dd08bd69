/*
 * Tests the day-number conversion both ways: pinned dates, every day from 1901 to 2079 against
 * std::chrono's civil calendar, and month bounds for numbers below that range.
 */
#include "common/day_number.h"

#include <chrono>

#include <gtest/gtest.h>

namespace corvale {
namespace {

struct DayCase {
  int year, month, day;
  uint16_t number;
};

TEST(DayNumberTest, PinnedValues) {
  const DayCase cases[] = {
      {1901, 1, 1, 365},    {1904, 3, 1, 1520},  {1996, 12, 31, 35428},
      {1904, 12, 31, 1825}, {1904, 2, 29, 1519}, {2079, 6, 6, 65535},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(DayNumber(c.year, c.month, c.day), c.number);
    // Each pinned date must also come back from its number, with the year as years since 1900.
    EXPECT_EQ(DateOfDayNumber(c.number), (DayDate{c.year - 1900, c.month, c.day}));
  }
}

TEST(DayNumberTest, DateOfDayNumberGivesYearsSince1900) {
  EXPECT_EQ(DateOfDayNumber(1825), (DayDate{4, 12, 31}));
}

// Every day the type can hold, against the real calendar.
TEST(DayNumberTest, AgreesWithCalendarFrom1901To2079) {
  using namespace std::chrono;
  const sys_days epoch = sys_days{year{1900} / January / 1};
  const sys_days first = sys_days{year{1901} / January / 1};
  const sys_days last = sys_days{year{2079} / June / 6};
  int checked = 0;
  for (sys_days d = first; d <= last; d += days{1}) {
    const year_month_day ymd{d};
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int dd = static_cast<int>(static_cast<unsigned>(ymd.day()));
    // Real days since 1 January 1900; 1900 is not a leap year under that calendar, which is why
    // the loop starts in 1901.
    const auto expected = static_cast<uint16_t>((d - epoch).count());
    const uint16_t n = DayNumber(y, m, dd);
    ASSERT_EQ(n, expected) << y << "-" << m << "-" << dd;
    ASSERT_EQ(DateOfDayNumber(n), (DayDate{y - 1900, m, dd})) << n;
    ++checked;
  }
  // 65535 - 365 + 1 = 65171 days, one for each number from 365 to 65535.
  EXPECT_EQ(checked, 65535 - 365 + 1);
}

TEST(DayNumberTest, OutOfRangeInputsStayInBounds) {
  EXPECT_EQ(DayNumber(1990, 0, 1), 0);
  EXPECT_EQ(DayNumber(1990, 13, 1), 0);
  // Numbers 0 to 364 fall in year 0, outside the documented range; only the month is required to
  // stay within 1..12.
  for (uint16_t d : {uint16_t{0}, uint16_t{1}, uint16_t{364}}) {
    const DayDate date = DateOfDayNumber(d);
    EXPECT_GE(date.month, 1);
    EXPECT_LE(date.month, 12);
  }
}

}  // namespace
}  // namespace corvale
