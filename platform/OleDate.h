#pragma once
// The calendar arithmetic behind the DATE functions of platform/OleAuto.h,
// shared with the variant conversions.
#include "platform/OleAuto.h"

namespace OleDate {

// 1 January 1 and the last moment of 31 December 9999.
extern const DATE MinDate;
extern const DATE MaxDate;

// false for a DATE outside MinDate..MaxDate (or not finite).
bool TryDecodeDateTime(DATE date, WORD& year, WORD& month, WORD& day, WORD& hour, WORD& minute,
                       WORD& second, WORD& millisecond);
// A day and a time of day as one DATE (the time counts away from zero).
DATE CombineDateTime(DATE date, DATE time);

}  // namespace OleDate
