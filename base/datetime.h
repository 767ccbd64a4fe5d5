// Date-time arithmetic: the date-time value counts days since 30 December 1899 (its
// fraction is the time of day); the timestamp holds a day number (1 January 0001 is
// day 1) and milliseconds since midnight.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;

struct TTimeStamp {
    int32_t Time = 0;  // milliseconds since midnight
    int32_t Date = 0;  // day number, 1 January 0001 = 1
};

inline constexpr int32_t DateDelta = 693594;  // day number of 30 December 1899
inline constexpr int32_t MSecsPerDay = 86400000;

// Date-time value to timestamp: the value times MSecsPerDay rounded to the nearest whole
// millisecond (ties to even); the day part carries the sign, the milliseconds are the
// remainder of the magnitude.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Timestamp to date-time value; for days before 30 December 1899 the time is subtracted,
// so that the fraction still counts the time of day.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);

bool IsLeapYear(int year);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

// Text forms used by the date and time fields; each reads back what it writes:
// "yyyy-mm-dd", "hh:nn:ss" (".zzz" when there are milliseconds) and both joined by a blank.
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
bool TryStrToDate(const std::string& text, TDateTime& value);
bool TryStrToTime(const std::string& text, TDateTime& value);
bool TryStrToDateTime(const std::string& text, TDateTime& value);
