/*
 * Reads ages and UTC dates from the command line and supplies the clock that ages are measured
 * against. ParseUtcDate moves one position through the text with Digits and Expect, which advance
 * it only on a match, then checks the ranges and computes the seconds by integer arithmetic,
 * without the C library's calendar.
 */
#include "TimeArgs.h"

#include <time.h>

namespace {

// The digits at text[*at..*at+count) as a number; false when they are not
// all digits.
bool Digits(const std::string& text, size_t* at, size_t count, int* value) {
    if (*at + count > text.size()) {
        return false;
    }
    int v = 0;
    for (size_t i = 0; i < count; i++) {
        char c = text[*at + i];
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    *at += count;
    *value = v;
    return true;
}

// A mismatch leaves the position alone, so callers can also use this to try an optional character.
bool Expect(const std::string& text, size_t* at, char c) {
    if (*at < text.size() && text[*at] == c) {
        ++*at;
        return true;
    }
    return false;
}

int64_t g_FixedNow = 0;

}  // namespace

int64_t ToolNow() {
    return g_FixedNow ? g_FixedNow : static_cast<int64_t>(time(nullptr));
}

void FixToolNow(int64_t now) {
    g_FixedNow = now;
}

bool ParseAge(const std::string& text, int64_t* seconds) {
    size_t digits = 0;
    int64_t n = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        n = n * 10 + (text[digits] - '0');
        if (++digits > 12) {
            return false;
        }
    }
    // Needs at least one digit and allows at most one character after them: "30d" passes, "d" and
    // "30dd" do not.
    if (digits == 0 || digits + 1 < text.size()) {
        return false;
    }
    int64_t unit = 1;
    if (digits < text.size()) {
        switch (text[digits]) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'd':
                unit = 86400;
                break;
            case 'w':
                unit = 7 * 86400;
                break;
            case 'y':
                unit = 365 * 86400;
                break;
            default:
                return false;
        }
    }
    *seconds = n * unit;
    return *seconds <= 100LL * 365 * 86400;
}

bool ParseUtcDate(const std::string& text, int64_t* seconds) {
    size_t at = 0;
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!Digits(text, &at, 4, &year) || !Expect(text, &at, '-') || !Digits(text, &at, 2, &month) ||
        !Expect(text, &at, '-') || !Digits(text, &at, 2, &day)) {
        return false;
    }
    if (at < text.size()) {
        if (!Expect(text, &at, 'T') && !Expect(text, &at, ' ')) {
            return false;
        }
        if (!Digits(text, &at, 2, &hour) || !Expect(text, &at, ':') ||
            !Digits(text, &at, 2, &minute)) {
            return false;
        }
        // Seconds may be left out, but a second colon must be followed by two digits.
        if (Expect(text, &at, ':') && !Digits(text, &at, 2, &second)) {
            return false;
        }
        // The result is ignored because the Z is optional; anything left after it fails the `at`
        // test below.
        Expect(text, &at, 'Z');
    }
    if (at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59) {
        return false;
    }
    // timegm's time_t is 32 bits on this build; count the days here (days
    // from civil, proleptic Gregorian) and leave the range to the caller.
    int y = year - (month <= 2 ? 1 : 0);
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int mp = (month + 9) % 12;
    int doy = (153 * mp + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Check with 1970-01-01: y 1969, era 4, yoe 369, mp 10, doy 306, doe 135080, and 584388 +
    // 135080 - 719468 = 0.
    int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    // A day past the month's end (2026-02-30) is not a date.
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month was checked above, so the index is in range. `*seconds` is not written until this
    // test has passed.
    if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return false;
    }
    *seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}
