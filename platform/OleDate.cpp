// Calendar dates as automation DATEs; the SYSTEMTIME conversions only where
// the system has no oleaut32.
#include "platform/OleDate.h"

#include <cmath>

// ---------------------------------------------------------------- DATE

namespace {

// Converts between calendar fields and automation DATEs, whose whole part counts days from 30
// December 1899 and whose fraction is the time of day. Encoding checks the fields, gets a day
// number from DaysFromCivil and joins the time on with CombineDateTime. Decoding goes the other
// way: SplitDate yields day and milliseconds, then CivilFromDays yields year, month and day. The
// Try functions report bad input as false; the plain ones wrap them and throw EConvertError.
constexpr LONGLONG MsPerDay = 86400000;

// Days since 1 January 1970 of a proleptic Gregorian date.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the end of the shifted year. For 1 January 1970, y becomes 1969, era 4, yoe 369, doy 306 and
  // doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d) {
  z += 719468;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 does not reach the next year
  // too early; the 146096 term matters on the last day of the 400-year era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<LONGLONG>(yoe) + era * 400 + (m <= 2);
}

const LONGLONG DateEpoch = DaysFromCivil(1899, 12, 30);

}  // namespace

namespace OleDate {

const DATE MinDate = static_cast<DATE>(DaysFromCivil(1, 1, 1) - DaysFromCivil(1899, 12, 30));
const DATE MaxDate =
    static_cast<DATE>(DaysFromCivil(9999, 12, 31) - DaysFromCivil(1899, 12, 30)) + 0.99999999;

}  // namespace OleDate

using namespace OleDate;

namespace {

bool IsLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// The day number and the milliseconds of the day, the fraction's sign ignored.
bool SplitDate(DATE date, LONGLONG& day, LONGLONG& ms) {
  // The extra day below MinDate lets in times on the first day: -693593.75 is 18:00 on 1 January
  // of year 1. Dates the margin admits beyond the calendar fail the year check in
  // TryDecodeDateTime.
  if (!std::isfinite(date) || date < MinDate - 1 || date > MaxDate + 1) return false;
  const double whole = std::trunc(date);
  day = static_cast<LONGLONG>(whole);
  // -1.75 gives day -1 and 64800000 ms, which is 18:00, the same time of day as for 1.75.
  ms = std::llround(std::fabs(date - whole) * MsPerDay);
  if (ms >= MsPerDay) {
    ms -= MsPerDay;
    day += date < 0 ? -1 : 1;
  }
  return true;
}

}  // namespace

namespace OleDate {

bool TryDecodeDateTime(DATE date, WORD& year, WORD& month, WORD& day, WORD& hour, WORD& minute,
                       WORD& second, WORD& millisecond) {
  LONGLONG dayNumber = 0, ms = 0;
  if (!SplitDate(date, dayNumber, ms)) return false;
  LONGLONG y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(dayNumber + DateEpoch, y, m, d);
  // The outputs are written after this test, so a failed call leaves them untouched.
  if (y < 1 || y > 9999) return false;
  year = static_cast<WORD>(y);
  month = static_cast<WORD>(m);
  day = static_cast<WORD>(d);
  hour = static_cast<WORD>(ms / 3600000);
  minute = static_cast<WORD>(ms / 60000 % 60);
  second = static_cast<WORD>(ms / 1000 % 60);
  millisecond = static_cast<WORD>(ms % 1000);
  return true;
}

// The inverse of SplitDate: day -1 with time 0.75 becomes -1.75, whereas the plain sum -0.25 would
// read back as day 0 at 06:00.
DATE CombineDateTime(DATE date, DATE time) { return date < 0 ? date - time : date + time; }

}  // namespace OleDate

namespace {

[[noreturn]] void RaiseDateError() { throw EConvertError("Invalid argument to date encode"); }
[[noreturn]] void RaiseTimeError() { throw EConvertError("Invalid argument to time encode"); }

}  // namespace

bool IsValidDate(WORD year, WORD month, WORD day) {
  // The month range is tested first because DaysInMonth uses month - 1 as an array index.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool TryEncodeDate(WORD year, WORD month, WORD day, DATE& date) {
  if (!IsValidDate(year, month, day)) return false;
  date = static_cast<DATE>(DaysFromCivil(year, month, day) - DateEpoch);
  return true;
}

bool TryEncodeTime(WORD hour, WORD minute, WORD second, WORD millisecond, DATE& time) {
  if (hour >= 24 || minute >= 60 || second >= 60 || millisecond >= 1000) return false;
  // 18:00 is 64800000 ms and so 0.75. With the fields checked, the result stays below 1 and cannot
  // spill into the day.
  time = static_cast<DATE>(LONGLONG(hour) * 3600000 + minute * 60000 + second * 1000 +
                           millisecond) /
         MsPerDay;
  return true;
}

DATE EncodeDate(WORD year, WORD month, WORD day) {
  DATE date = 0;
  if (!TryEncodeDate(year, month, day, date)) RaiseDateError();
  return date;
}

DATE EncodeTime(WORD hour, WORD minute, WORD second, WORD millisecond) {
  DATE time = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, time)) RaiseTimeError();
  return time;
}

DATE EncodeDateTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                    WORD millisecond) {
  // The two calls may run in either order, so when both the date and the time are bad, either
  // error may be the one thrown.
  return CombineDateTime(EncodeDate(year, month, day),
                         EncodeTime(hour, minute, second, millisecond));
}

void DecodeDateTime(DATE date, WORD& year, WORD& month, WORD& day, WORD& hour, WORD& minute,
                    WORD& second, WORD& millisecond) {
  if (!TryDecodeDateTime(date, year, month, day, hour, minute, second, millisecond))
    RaiseDateError();
}

void DecodeDate(DATE date, WORD& year, WORD& month, WORD& day) {
  WORD hour, minute, second, millisecond;
  DecodeDateTime(date, year, month, day, hour, minute, second, millisecond);
}

void DecodeTime(DATE date, WORD& hour, WORD& minute, WORD& second, WORD& millisecond) {
  WORD year, month, day;
  DecodeDateTime(date, year, month, day, hour, minute, second, millisecond);
}

#ifndef _WIN32
INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date) {
  if (!time || !date) return FALSE;
  DATE d = 0, t = 0;
  if (!TryEncodeDate(time->wYear, time->wMonth, time->wDay, d) ||
      !TryEncodeTime(time->wHour, time->wMinute, time->wSecond, time->wMilliseconds, t))
    return FALSE;
  *date = CombineDateTime(d, t);
  return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE date, SYSTEMTIME* time) {
  if (!time) return FALSE;
  SYSTEMTIME st{};
  if (!TryDecodeDateTime(date, st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                         st.wMilliseconds))
    return FALSE;
  LONGLONG day = 0, ms = 0;
  SplitDate(date, day, ms);
  // % keeps the sign of a negative day number, hence the added 7: for day 0, -25569 % 7 is -5, and
  // -5 + 7 + 4 gives 6, a Saturday.
  st.wDayOfWeek = static_cast<WORD>(((day + DateEpoch) % 7 + 7 + 4) % 7);  // 1970-01-01: Thursday
  *time = st;
  return TRUE;
}

#endif
