// The conversion of dos_time.h.

#include "format/dos_time.h"

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar, for any month number (0 or 13 carry into the year) and any day
// number (day 0 is the last day of the month before). 32-bit arithmetic:
// a 32-bit target then needs no division routine of a runtime library.
int32_t days_from_civil(int32_t year, int32_t month, int32_t day) {
  // Months counted from March, so that the leap day comes last in a year;
  // whole years carried into the year (rounding down).
  int32_t months = month - 3;
  const int32_t carry = months >= 0 ? months / 12 : -((11 - months) / 12);
  year += carry;
  months -= carry * 12;  // 0 (March) to 11 (February)
  const int32_t era = (year >= 0 ? year : year - 399) / 400;
  const int32_t year_of_era = year - era * 400;                  // 0..399
  const int32_t day_of_year = (153 * months + 2) / 5 + day - 1;  // from 1 March
  const int32_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;  // 719468: days from 0000-03-01 to 1970-01-01
}

constexpr int64_t DAY = 86400;

}  // namespace

int64_t dos_time_as_utc(uint16_t date, uint16_t time) {
  const int32_t days = days_from_civil(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
  return (int64_t)days * DAY + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

int64_t dos_time_to_unix(uint16_t date, uint16_t time, UtcOffsetFn utc_offset) {
  const int64_t wall = dos_time_as_utc(date, time);
  // The offsets a day before and a day after: no zone changes twice within
  // two days, so the reading is wall - before, wall - after, both (the
  // repeated hour) or neither (the skipped hour).
  const int32_t before = utc_offset(wall - DAY);
  const int32_t after = utc_offset(wall + DAY);
  const bool before_fits = utc_offset(wall - before) == before;
  const bool after_fits = utc_offset(wall - after) == after;
  if (before_fits && after_fits) return wall - (before > after ? before : after);  // the first
  if (after_fits) return wall - after;
  return wall - before;  // fits, or the skipped hour: the offset before the change
}
