// The one conversion of MS-DOS local times to instants (format/dos_time.h):
// against the C library where a reading is unambiguous, and the rule where
// the zone repeats or skips an hour.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "format/dos_time.h"
#include "format/payload.h"

namespace {

// Gives the zone's offset in seconds east of UTC at instant t, so Berlin in summer gives 7200. It
// reads the process-wide TZ, so the answer depends on the Zone alive at the call.
int32_t local_offset(int64_t t) {
  const time_t at = static_cast<time_t>(t);
  std::tm tm{};
  localtime_r(&at, &tm);
  return static_cast<int32_t>(tm.tm_gmtoff);
}

// Sets TZ for the scope of a test.
class Zone {
 public:
  explicit Zone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~Zone() {
    // An unset TZ is removed again rather than set to an empty string, which the C library treats
    // differently.
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    // localtime_r need not reread TZ by itself, so each change of it is followed by tzset.
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(DosTime, AgreesWithTheCLibraryWhereTheReadingIsUnambiguous) {
  for (const char* zone : {"UTC0", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(zone);
    Zone z(zone);
    // Every 7th day at 12:34:56, 1980 to 2107, and the ends of the range.
    for (int64_t day = 0; day < 46000; day += 7) {
      // 315532800 is 1980-01-01 00:00 UTC. Noon UTC falls on the same calendar day in all four
      // zones, so tm supplies the local date.
      const time_t noon = static_cast<time_t>(315532800 + day * 86400 + 12 * 3600);
      std::tm tm{};
      localtime_r(&noon, &tm);
      if (tm.tm_year + 1900 > 2107) break;
      const uint16_t date = dos_pack_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      const uint16_t time = dos_pack_time(12, 34, 56);
      std::tm want = tm;
      // With tm_isdst at -1, mktime works out itself whether summer time holds. The seconds are
      // even because a DOS time counts in steps of two.
      want.tm_hour = 12, want.tm_min = 34, want.tm_sec = 56, want.tm_isdst = -1;
      // A failed ASSERT returns from the test, and the destructor of z still restores TZ.
      ASSERT_EQ(dos_time_to_unix(date, time, local_offset), int64_t(mktime(&want)))
          << tm.tm_year + 1900 << "-" << tm.tm_mon + 1 << "-" << tm.tm_mday;
    }
  }
}

// Berlin's repeated 02:30 is read with the summer offset of two hours, giving 00:30 UTC; the
// skipped 02:30 takes the winter offset of one hour, giving 01:30 UTC, which clocks there show as
// 03:30.
TEST(DosTime, RepeatedAndSkippedHours) {
  struct Case {
    const char* zone;
    uint16_t date, time;
    int64_t unix_seconds;
    const char* what;
  } cases[] = {
      {"Europe/Berlin", dos_pack_date(2021, 10, 31), dos_pack_time(2, 30, 0), 1635640200,
       "repeated: the first 02:30, 00:30 UTC"},
      {"Europe/Berlin", dos_pack_date(2021, 10, 31), dos_pack_time(3, 0, 0), 1635645600,
       "the first reading after the repeated hour: 02:00 UTC"},
      {"Europe/Berlin", dos_pack_date(2021, 3, 28), dos_pack_time(2, 30, 0), 1616895000,
       "skipped: read with the offset before, 01:30 UTC"},
      {"America/New_York", dos_pack_date(2021, 11, 7), dos_pack_time(1, 30, 0), 1636263000,
       "repeated: the first 01:30, 05:30 UTC"},
      {"America/New_York", dos_pack_date(2021, 3, 14), dos_pack_time(2, 30, 0), 1615707000,
       "skipped: 07:30 UTC"},
      {"UTC0", dos_pack_date(1980, 1, 1), dos_pack_time(0, 0, 0), 315532800, "the first stamp"},
      {"UTC0", dos_pack_date(2107, 12, 31), dos_pack_time(23, 59, 58), 4354819198,
       "the last stamp"},
      {"UTC0", uint16_t(dos_pack_date(2021, 1, 1) & ~0x1E0), dos_pack_time(0, 0, 0), 1606780800,
       "month 0 carries back: 2020-12-01"},
      {"UTC0", dos_pack_date(2021, 2, 31), dos_pack_time(24, 0, 0), 1614816000,
       "31 February, hour 24: 2021-03-04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Zone z(c.zone);
    EXPECT_EQ(dos_time_to_unix(c.date, c.time, local_offset), c.unix_seconds);
  }
}

}  // namespace
