/*
 * Converts between calendar dates and day numbers counted from 1 January 1900, with every fourth
 * year a leap year, using month tables in both directions.
 */
#include "common/day_number.h"

namespace corvale {

namespace {
constexpr int kCommonMonthDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kCommonStarts[12] = {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
constexpr int kLeapStarts[12] = {1, 32, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336};

// Pascal's div: truncates toward zero.
int Div4(int value) { return value / 4; }
}  // namespace

uint16_t DayNumber(int year, int month, int day) {
  if (month < 1 || month > 12) return 0;
  const int y = year - 1900;
  // For 1 March 1904: 1460 + 0 + 1 + 59 = 1520, the leap day adds one, and subtracting one gives
  // 1520.
  int n = 365 * y + Div4(y - 1) + day + kCommonMonthDays[month - 1];
  if (month > 2 && y % 4 == 0) ++n;
  return static_cast<uint16_t>(n - 1);
}

DayDate DateOfDayNumber(uint16_t day_number) {
  const int d = day_number;
  int y = d / 365;
  int r = d - 365 * y;
  // For 1825: year 5 with 0 left, but the one leap day owed exceeds that, so year 4 with 365 left,
  // day 366 of a leap year, 31 December.
  if (Div4(y - 1) > r) {
    --y;
    r += 365;
  }
  const int t = r + 1 - Div4(y - 1);
  const int* starts = (y % 4 == 0) ? kLeapStarts : kCommonStarts;
  int month = 12;
  while (month > 1 && t < starts[month - 1]) --month;
  return DayDate{y, month, t - starts[month - 1] + 1};
}

}  // namespace corvale
