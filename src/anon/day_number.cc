/*
 * Turns YYYYMMDD integers into a running day count and back, so a date is moved by adding days to
 * dayNumber's result and passing the sum to dateFromDayNumber. Both directions rest on yearStart
 * and monthStart, which keeps them inverse for real dates. readLeadingDate gets such an integer
 * from text and uses dayNumber as its month and day test.
 */
#include "anon/day_number.h"

namespace korva {

namespace {

// Days before month m (1 to 12) in a common year.
const int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr int32_t kFirstYear = 1;
constexpr int32_t kLastYear = 9999;

bool isLeapYear(int64_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Day number of 1 January of year.
int64_t yearStart(int64_t year) {
  return 365 * year + (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400;
}

// First day (counted from 0) of month m in year.
int64_t monthStart(int m, bool leap) { return kDaysBeforeMonth[m] + (leap && m > 2 ? 1 : 0); }

}  // namespace

int64_t dayNumber(int32_t date) {
  int64_t year = date / 10000;
  int month = (date / 100) % 100;
  int day = date % 100;
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  return (day - 1) + yearStart(year) + monthStart(month, isLeapYear(year));
}

bool dateFromDayNumber(int64_t n, int32_t* date) {
  if (n < yearStart(kFirstYear) || n >= yearStart(kLastYear + 1)) return false;
  // Leap days make this estimate exact or too high, never too low, so stepping down (at most 7
  // years near 9999) finds the year.
  int64_t year = n / 365;
  while (n < yearStart(year)) --year;
  int64_t dayOfYear = n - yearStart(year);
  bool leap = isLeapYear(year);
  int month = 12;
  while (month > 1 && dayOfYear < monthStart(month, leap)) --month;
  int64_t day = dayOfYear - monthStart(month, leap) + 1;
  *date = static_cast<int32_t>(year * 10000 + month * 100 + day);
  return true;
}

bool readLeadingDate(const char* value, int32_t* date) {
  int32_t number = 0;
  for (int i = 0; i < 8; ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    number = number * 10 + (value[i] - '0');
  }
  // Dates from year 1 on have day numbers of at least 365, so 0 here can only mean a bad month or
  // day.
  if (number / 10000 < kFirstYear || dayNumber(number) == 0) return false;
  *date = number;
  return true;
}

}  // namespace korva
