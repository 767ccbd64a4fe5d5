/*
 * Converts between the day-count date-time value, the timestamp and calendar dates, and writes and
 * parses the text forms of dates and times. Calendar dates pass through a count of days since 1
 * January 1970 in the proleptic Gregorian calendar; kUnixDayNumber turns that count into a
 * timestamp day number, and DateDelta turns it into a date-time value. Decoding always goes
 * through DateTimeToTimeStamp, so rounding to the millisecond and negative values are handled in
 * one place. The parsers advance a shared position, and the public TryStr functions accept only
 * when the whole trimmed text was used.
 */
#include "base/datetime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int64_t kUnixDayNumber = 719163;  // day number of 1 January 1970

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls last in its year and January and February
    // belong to the year before. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    // Shifts the count to start at 1 March of year 0, the inverse of the offset that DaysFromCivil
    // subtracts.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 lie at the end of the March-based year, so they belong to the next civil
    // year.
    year = static_cast<int>(y + (month <= 2));
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly `width` digits (or 1..width when `exact` is false) at text[pos].
bool ReadNumber(const std::string& text, size_t& pos, int minDigits, int maxDigits, int& value) {
    int digits = 0;
    value = 0;
    // Stops at the first non-digit or after maxDigits digits. Fewer than minDigits fails, and
    // either way pos is left after the digits that were read.
    while (pos < text.size() && digits < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits >= minDigits;
}

bool ParseDate(const std::string& text, size_t& pos, TDateTime& value) {
    int y = 0, m = 0, d = 0;
    if (!ReadNumber(text, pos, 1, 4, y) || pos >= text.size() || text[pos++] != '-') return false;
    if (!ReadNumber(text, pos, 1, 2, m) || pos >= text.size() || text[pos++] != '-') return false;
    if (!ReadNumber(text, pos, 1, 2, d)) return false;
    return TryEncodeDate(y, m, d, value);
}

bool ParseTime(const std::string& text, size_t& pos, TDateTime& value) {
    int h = 0, n = 0, s = 0, z = 0;
    if (!ReadNumber(text, pos, 1, 2, h) || pos >= text.size() || text[pos++] != ':') return false;
    if (!ReadNumber(text, pos, 1, 2, n)) return false;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!ReadNumber(text, pos, 1, 2, s)) return false;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            size_t start = pos;
            if (!ReadNumber(text, pos, 1, 3, z)) return false;
            // Scales the fraction by its digit count: ".5" reads 5 and becomes 500 milliseconds,
            // and ".05" becomes 50.
            for (size_t k = pos - start; k < 3; ++k) z *= 10;
        }
    }
    return TryEncodeTime(h, n, s, z, value);
}

std::string Trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    return text.substr(b, e - b);
}

}  // namespace

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    const double scaled = std::nearbyint(value * MSecsPerDay);
    const int64_t t = static_cast<int64_t>(scaled);
    // For example, -1.25 days gives t -108000000, which is one whole day with a remainder of
    // 21600000, so Date is DateDelta-1 and Time is 6:00.
    const int64_t magnitude = t < 0 ? -t : t;
    TTimeStamp stamp;
    const int64_t days = magnitude / MSecsPerDay;
    stamp.Date = static_cast<int32_t>(DateDelta + (t < 0 ? -days : days));
    stamp.Time = static_cast<int32_t>(magnitude % MSecsPerDay);
    return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
    const int64_t p = static_cast<int64_t>(stamp.Date - DateDelta) * MSecsPerDay;
    // The sign of the day part decides whether Time is added or subtracted: the stamp made from
    // -1.25 gives -86400000-21600000, which is -1.25 again.
    const int64_t total = p >= 0 ? p + stamp.Time : p - stamp.Time;
    return static_cast<double>(total) / MSecsPerDay;
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
    // The month is checked before DaysInMonth runs, so its table is indexed only with 1 to 12.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    const int64_t dayNumber = DaysFromCivil(year, static_cast<unsigned>(month),
                                            static_cast<unsigned>(day)) +
                              kUnixDayNumber;
    // For 1899-12-30 the day count is -25569, and adding kUnixDayNumber gives 693594, which is
    // DateDelta, so the value is 0.
    value = static_cast<double>(dayNumber - DateDelta);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    value = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / MSecsPerDay;
    return true;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    CivilFromDays(static_cast<int64_t>(stamp.Date) - kUnixDayNumber, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    // Time is the remainder of the magnitude, so a negative value still yields the time of day.
    int32_t ms = DateTimeToTimeStamp(value).Time;
    msec = ms % 1000;
    ms /= 1000;
    second = ms % 60;
    ms /= 60;
    minute = ms % 60;
    hour = ms / 60;
}

std::string DateToStr(TDateTime value) {
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

std::string TimeToStr(TDateTime value) {
    int h = 0, n = 0, s = 0, z = 0;
    DecodeTime(value, h, n, s, z);
    char buf[32];
    if (z != 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, n, s, z);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
    return buf;
}

std::string DateTimeToStr(TDateTime value) { return DateToStr(value) + " " + TimeToStr(value); }

bool TryStrToDate(const std::string& text, TDateTime& value) {
    const std::string t = Trimmed(text);
    size_t pos = 0;
    return ParseDate(t, pos, value) && pos == t.size();
}

bool TryStrToTime(const std::string& text, TDateTime& value) {
    const std::string t = Trimmed(text);
    size_t pos = 0;
    return ParseTime(t, pos, value) && pos == t.size();
}

bool TryStrToDateTime(const std::string& text, TDateTime& value) {
    const std::string t = Trimmed(text);
    size_t pos = 0;
    TDateTime date = 0;
    if (!ParseDate(t, pos, date)) return false;
    if (pos == t.size()) {
        value = date;
        return true;
    }
    // At least one blank must separate date and time; any further blanks are skipped.
    if (t[pos] != ' ') return false;
    while (pos < t.size() && t[pos] == ' ') ++pos;
    TDateTime time = 0;
    if (!ParseTime(t, pos, time) || pos != t.size()) return false;
    // Days before 30 December 1899 carry the time as a subtracted fraction.
    value = date >= 0 ? date + time : date - time;
    return true;
}
