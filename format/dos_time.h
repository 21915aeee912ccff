// MS-DOS packed dates and times as instants: the one conversion that every
// reader of a payload that stamps files on a system with time zones uses
// (the Linux installer and mkinstaller extract), so that a file gets the
// same stamp whoever writes it.
//
// A packed date and time is a local wall-clock reading with no zone (MS-DOS
// kept no other). Where the local zone changes its offset, a reading can be
// missing or repeated; the rule for both, in the words a user reads:
//
//   - a time in the hour that is repeated when clocks go back (02:30 on
//     2021-10-31 in Berlin) is its first occurrence, still on daylight
//     saving time (00:30 UTC);
//   - a time in the hour that is skipped when clocks go forward (02:30 on
//     2021-03-28 in Berlin) is read with the offset that held before the
//     change: it lands as far after the gap as it lies inside it (03:30
//     daylight saving time, 01:30 UTC).
//
// Fields out of range (a day 31 in April, hour 24) carry over into the next
// larger field, as the C library's mktime carries them.
//
// The zone itself comes from the caller, as the offset from UTC at an
// instant: C libraries agree on that direction (localtime_r's tm_gmtoff)
// while they differ on the reverse one. Freestanding: the arithmetic only.

#ifndef FORMAT_DOS_TIME_H
#define FORMAT_DOS_TIME_H

#include <stdint.h>

// The local zone's offset from UTC at `unix_seconds` (local = UTC + offset),
// in seconds.
typedef int32_t (*UtcOffsetFn)(int64_t unix_seconds);

// The packed words as seconds since 1970-01-01 00:00 UTC.
int64_t dos_time_to_unix(uint16_t date, uint16_t time, UtcOffsetFn utc_offset);

// The packed words as a wall-clock reading counted like Unix time (as if the
// zone were UTC): days since 1970-01-01 times 86,400 plus the time of day.
int64_t dos_time_as_utc(uint16_t date, uint16_t time);

#endif  // FORMAT_DOS_TIME_H
