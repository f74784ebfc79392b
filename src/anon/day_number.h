// Day numbers of the proleptic Gregorian calendar, for moving dates by a
// number of days. Dates are integers YYYYMMDD. Only differences of day
// numbers mean anything.
#pragma once

#include <cstdint>

namespace korva {

// The day number of date; 0 when the month is not 1 to 12 or the day not 1
// to 31. Days past a month's end run on into the next month (20070231 is
// 20070303).
int64_t dayNumber(int32_t date);

// The date of day number n into *date. False, *date untouched, when the date
// would lie outside the years 1 to 9999 (it could not be written as eight
// digits).
bool dateFromDayNumber(int64_t n, int32_t* date);

// The date formed by the first eight characters of value into *date. False
// when they are not eight digits with a year from 1, a month from 1 to 12 and
// a day from 1 to 31.
bool readLeadingDate(const char* value, int32_t* date);

}  // namespace korva
