// Day numbers of the message base: days since 1 January 1900 (day 0), every
// year divisible by 4 a leap year; right for 1 Jan 1901 (365) to 6 Jun 2079
// (65535).
#pragma once

#include <cstdint>

namespace corvale {

struct DayDate {
  int years_since_1900;  // 1..179
  int month;             // 1..12
  int day;               // 1..31
  bool operator==(const DayDate&) const = default;
};

// year is the full year (1901..2079).  A month outside 1..12 gives 0.
uint16_t DayNumber(int year, int month, int day);
DayDate DateOfDayNumber(uint16_t day_number);

}  // namespace corvale
