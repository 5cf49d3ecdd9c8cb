/*
 * Converts between day-count date-times and text under regional settings, and builds those
 * settings from a POSIX locale. A TDateTime counts days since 1899-12-30, with the time of day as
 * the fraction. Decode splits a value into Parts, and Render writes them along a pattern of
 * letters (d, m, y, h, n, s, z, t, AMPM, quoted text). PatternReader reads text back along the
 * same letters. StrToDateTime tries the settings' own stored form first and then a looser reading
 * of numbers and names. FromPosixLocale translates the locale's strftime formats into patterns and
 * falls back to ISO formats where sample dates do not survive a write and read back; System caches
 * the result.
 */
#include "core/uFormat.h"

#include <cfenv>
#include <vector>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

// Rounds to the nearest integer with ties going to the even one (2.5 gives 2, 3.5 gives 4), then
// restores the caller's rounding mode, which is floating-point state of the calling thread.
int64_t RoundHalfEven(long double value)
{
    // nearbyint rounds in the current mode; make sure it is to-nearest-even.
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST);
    long double r = std::nearbyintl(value);
    std::fesetround(old);
    return int64_t(r);
}

// Picks the largest unit whose threshold the size exceeds; each threshold is half the unit. For
// example, 600 bytes gives 600/1024 = 0.5859, which times 100 rounds half-even to 59, so the
// result is "0.59 KB"; sizes of 512 bytes or fewer stay in bytes.
std::string FormatSize(int64_t n, const TFormatSettings& fs)
{
    struct Unit {
        int64_t above;
        int64_t divisor;
        const char* suffix;
    };
    static const Unit units[] = {
        {549755813888LL, 1099511627776LL, " TB"},
        {536870912LL, 1073741824LL, " GB"},
        {524288LL, 1048576LL, " MB"},
        {512LL, 1024LL, " KB"},
    };
    for (const Unit& u : units) {
        if (n > u.above) {
            long double value = (long double)n / (long double)u.divisor;
            // Two decimals come from rounding hundredths; %.15g then prints the result without
            // trailing zeros, so 1536 bytes reads 1.5 KB and not 1.50 KB.
            double twoDecimals = double(RoundHalfEven(value * 100)) * 0.01;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15g", twoDecimals);
            std::string text = buf;
            for (char& c : text)
                if (c == '.')
                    c = fs.DecimalSeparator;
            return text + u.suffix;
        }
    }
    // Negative sizes also end here, since they exceed no threshold.
    return std::to_string(n) + " Bytes";
}

// ---- calendar arithmetic on days since 1899-12-30 ----

namespace {

// Days from 1970-01-01 for a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March so that the leap day falls at its end; January and February
    // belong to the previous year.
    y -= m <= 2;
    // An era is 400 years of 146097 days; subtracting 399 makes the division floor for years
    // before 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the March-based year: (153*mp+2)/5 gives the days before month mp, where March is 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the origin to 1970-01-01. For example, 1970-01-01 gives era 4, yoe 369, doy 306
    // and doe 135080, and 4*146097+135080-719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

// Inverse of DaysFromCivil: it shifts the count to the March-based origin, finds the era and the
// year within it, then the month and day, and finally moves January and February into the next
// civil year.
void CivilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yy + (m <= 2));
}

constexpr int64_t kEpochOffset = 25569; // 1970-01-01 as days since 1899-12-30

struct Parts {
    int year, month, day, hour, minute, second, ms, dayOfWeek; // dayOfWeek 0 = Sunday
};

// Splits a date-time into fields. Days are floored, so a value before 1899-12-30 gives the earlier
// day with a non-negative time of day. For example, 25569.5 gives 1970-01-01 12:00:00.000.
Parts Decode(TDateTime value)
{
    // Milliseconds of the whole value, rounded, so 23:59:59.9995 becomes the next day.
    const long double totalMs = std::roundl((long double)value * 86400000.0L);
    int64_t days = int64_t(std::floor(totalMs / 86400000.0L));
    int64_t msOfDay = int64_t(totalMs - (long double)days * 86400000.0L);
    Parts p{};
    CivilFromDays(days - kEpochOffset, p.year, p.month, p.day);
    p.hour = int(msOfDay / 3600000);
    p.minute = int(msOfDay / 60000 % 60);
    p.second = int(msOfDay / 1000 % 60);
    p.ms = int(msOfDay % 1000);
    // The +7 keeps the result in 0..6 for days before 1970, where % leaves a negative remainder.
    p.dayOfWeek = int(((days - kEpochOffset) % 7 + 7 + 4) % 7); // 1970-01-01 was a Thursday
    return p;
}

// Accepts years 1 to 9999 and checks the day against the month's length, allowing 29 February in
// Gregorian leap years: 2024 and 2000 are leap years, 1900 is not.
bool DaysInRange(int y, int m, int d)
{
    static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= dim[m - 1] + (m == 2 && leap);
}

// Left-pads with zeros to the width; longer numbers stay whole, so Pad(2011, 2) is "2011".
std::string Pad(int v, int width)
{
    std::string s = std::to_string(v);
    while (int(s.size()) < width)
        s = "0" + s;
    return s;
}

// ASCII-only lower case; other bytes, including those of UTF-8 names, compare unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Any a or A outside quotes counts, not only AMPM or am/pm, and it turns the hours of Render and
// PatternReader::Read to a twelve-hour clock. An unclosed quote runs to the end of the pattern.
bool HasAmPm(const std::string& pattern)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\'' || pattern[i] == '"') {
            size_t close = pattern.find(pattern[i], i + 1);
            i = close == std::string::npos ? pattern.size() : close;
            continue;
        }
        if (Lower(pattern[i]) == 'a')
            return true;
    }
    return false;
}

// Writes the fields along the pattern in runs of one letter, ignoring case. "dd" is a two-digit
// day, "ddd"/"dddd" the short/long day name, "MMM"/"MMMM" a month name, "t"/"tt" the short/long
// time format, and '/' and ':' the settings' separators. Quoted text is copied without quotes.
void Render(const std::string& pattern, const Parts& p, const TFormatSettings& fs, std::string& out,
            int depth)
{
    const bool twelve = HasAmPm(pattern);
    bool afterHour = false;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        const char lc = Lower(c);
        // run counts the following characters equal to c ignoring case, so "Mm" is one run of two.
        size_t run = 1;
        while (i + run < pattern.size() && Lower(pattern[i + run]) == lc)
            ++run;
        if (c == '\'' || c == '"') {
            size_t close = pattern.find(c, i + 1);
            if (close == std::string::npos)
                close = pattern.size();
            out += pattern.substr(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        if (lc == 'a') {
            // AMPM writes the settings' markers. am/pm copies the first or the second half of the
            // pattern's own text, so "AM/PM" writes "PM" at 15:00.
            if (pattern.compare(i, 4, "AMPM") == 0 || pattern.compare(i, 4, "ampm") == 0) {
                out += p.hour < 12 ? fs.TimeAMString : fs.TimePMString;
                i += 4;
            } else if (pattern.compare(i, 5, "am/pm") == 0 || pattern.compare(i, 5, "AM/PM") == 0) {
                out += p.hour < 12 ? pattern.substr(i, 2) : pattern.substr(i + 3, 2);
                i += 5;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        switch (lc) {
        case 'd':
            if (run >= 4) out += fs.LongDayNames[p.dayOfWeek];
            else if (run == 3) out += fs.ShortDayNames[p.dayOfWeek];
            else out += Pad(p.day, int(run));
            break;
        case 'm':
            // m or mm right after an hour (past blanks and ':') is the minute, as in "hh:mm";
            // otherwise it is the month.
            if (afterHour && run <= 2) {
                out += Pad(p.minute, int(run));
            } else if (run >= 4) out += fs.LongMonthNames[p.month - 1];
            else if (run == 3) out += fs.ShortMonthNames[p.month - 1];
            else out += Pad(p.month, int(run));
            break;
        // yy gives the last two digits, so 2005 becomes "05"; three or more letters give four
        // digits.
        case 'y': out += run <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4); break;
        case 'h': {
            int h = p.hour;
            // On a twelve-hour clock 0 becomes 12 and 13 to 23 become 1 to 11, so 15:05 shows hour
            // 3.
            if (twelve) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += Pad(h, run >= 2 ? 2 : 1);
            break;
        }
        case 'n': out += Pad(p.minute, run >= 2 ? 2 : 1); break;
        case 's': out += Pad(p.second, run >= 2 ? 2 : 1); break;
        // z and zz write the milliseconds unpadded; zzz and longer write three digits.
        case 'z': out += Pad(p.ms, run >= 3 ? 3 : 1); break;
        case 't':
            // t expands the settings' time format; depth stops a time format that itself contains
            // t from recursing without end, after two levels.
            if (depth < 2)
                Render(run >= 2 ? fs.LongTimeFormat : fs.ShortTimeFormat, p, fs, out, depth + 1);
            break;
        case '/': out += std::string(run, fs.DateSeparator); break;
        case ':': out += std::string(run, fs.TimeSeparator); break;
        // Other characters, including blanks and unknown letters, are copied as the whole run.
        default: out += pattern.substr(i, run);
        }
        // The flag set by an hour survives blanks, ':' and the minute run, and any other run
        // clears it. So the m of "hh mm" is a minute, but that of "hh/mm" is a month.
        if (lc == 'h')
            afterHour = true;
        else if (lc != ' ' && lc != ':' && !(lc == 'm' && afterHour))
            afterHour = false;
        i += run;
    }
}

// Always throws; StrToDateTime relies on this to end without a return.
[[noreturn]] void Invalid(const std::string& text)
{
    throw EConvertError("'" + text + "' is not a valid date and time");
}

} // namespace

// Adds the time as a fraction of the day to the day count. The parts are not range-checked here
// (Assemble checks them before calling). For example, 1970-01-01 12:00 gives 25569 + 0.5 =
// 25569.5.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond)
{
    const int64_t days = DaysFromCivil(year, unsigned(month), unsigned(day)) + kEpochOffset;
    return double(days) + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) /
                              86400000.0;
}

// Local wall-clock time to the millisecond; the nanoseconds are truncated, not rounded.
TDateTime Now()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    // localtime_r fills a struct of the caller, so threads do not share the static result that
    // localtime uses.
    localtime_r(&ts.tv_sec, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, int(ts.tv_nsec / 1000000));
}

// Decodes once and renders the pattern. For example, "yyyy/MM/dd" with '-' as the date separator
// gives 2011-03-04.
std::string FormatDateTime(const std::string& pattern, TDateTime value, const TFormatSettings& fs)
{
    std::string out;
    Render(pattern, Decode(value), fs, out, 0);
    return out;
}

// Writes the form that ReadStoredForm reads back: the short date, plus the long time only when the
// value is not exactly midnight to the millisecond. So 1999-12-31 00:00 is written as the date
// alone.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs)
{
    Parts p = Decode(value);
    std::string text = FormatDateTime(fs.ShortDateFormat, value, fs);
    if (p.hour || p.minute || p.second || p.ms)
        text += " " + FormatDateTime(fs.LongTimeFormat, value, fs);
    return text;
}

namespace {

// -1 marks a field the text did not give; seconds and milliseconds default to 0 because times may
// omit them.
struct Fields {
    int year = -1, yearDigits = 0, month = -1, day = -1;
    int hour = -1, minute = -1, second = 0, ms = 0;
    int pm = -1; // -1 no marker, 0 AM, 1 PM
};

// Reads text along a pattern of the program's letters, as Render writes it.
class PatternReader {
public:
    // Keeps references, so the text and the settings must outlive the reader.
    PatternReader(const std::string& text, const TFormatSettings& fs) : text_(text), fs_(fs) {}

    // The read position; it is public so that ReadStoredForm can rewind it to try a second time
    // format.
    size_t pos = 0;

    bool AtEnd() const { return pos == text_.size(); }
    void SkipBlanks()
    {
        while (pos < text_.size() && text_[pos] == ' ')
            ++pos;
    }

    // Walks the pattern exactly as Render does, with the same runs, quotes, minute rule and
    // twelve-hour rule, but consumes text and fills Fields. It returns false at the first part
    // that does not match, leaving pos where it stopped.
    bool Read(const std::string& pattern, Fields& f, int depth = 0)
    {
        const bool twelve = HasAmPm(pattern);
        bool afterHour = false;
        size_t i = 0;
        while (i < pattern.size()) {
            const char c = pattern[i];
            const char lc = Lower(c);
            size_t run = 1;
            while (i + run < pattern.size() && Lower(pattern[i + run]) == lc)
                ++run;
            if (c == '\'' || c == '"') {
                size_t close = pattern.find(c, i + 1);
                if (close == std::string::npos)
                    close = pattern.size();
                if (!Literal(pattern.substr(i + 1, close - i - 1)))
                    return false;
                i = close + 1;
                continue;
            }
            if (lc == 'a') {
                if (pattern.compare(i, 4, "AMPM") == 0 || pattern.compare(i, 4, "ampm") == 0) {
                    if (!Marker(f))
                        return false;
                    i += 4;
                } else if (pattern.compare(i, 5, "am/pm") == 0 || pattern.compare(i, 5, "AM/PM") == 0) {
                    if (Word(pattern.substr(i, 2)))
                        f.pm = 0;
                    else if (Word(pattern.substr(i + 3, 2)))
                        f.pm = 1;
                    else
                        return false;
                    i += 5;
                } else {
                    if (!Literal(std::string(1, c)))
                        return false;
                    ++i;
                }
                continue;
            }
            bool ok = true;
            switch (lc) {
            case 'd':
                // Day names are only checked and skipped; the day itself must come from a d or dd
                // field.
                if (run >= 3)
                    ok = Name(run >= 4 ? fs_.LongDayNames.data() : fs_.ShortDayNames.data(), 7) >= 0;
                else
                    ok = Number(2, f.day);
                break;
            case 'm':
                if (afterHour && run <= 2)
                    ok = Number(2, f.minute);
                else if (run >= 3) {
                    const int m = Name(run >= 4 ? fs_.LongMonthNames.data() : fs_.ShortMonthNames.data(), 12);
                    ok = m >= 0;
                    f.month = m + 1;
                } else
                    ok = Number(2, f.month);
                break;
            case 'y': {
                const size_t start = pos;
                // yy reads at most two digits and yyyy four. yearDigits records how many digits
                // were read, so Assemble widens "11" to 2011 even under yyyy.
                ok = Number(run <= 2 ? 2 : 4, f.year);
                f.yearDigits = int(pos - start);
                break;
            }
            case 'h':
                ok = Number(2, f.hour);
                // A marker read before the hour is kept; otherwise -2 makes Assemble require a
                // marker later in the text.
                if (ok && twelve && f.pm < 0)
                    f.pm = -2; // a twelve-hour field; its marker follows
                break;
            case 'n': ok = Number(2, f.minute); break;
            case 's': ok = Number(2, f.second); break;
            case 'z': ok = Number(3, f.ms); break;
            case 't':
                ok = depth < 2 && Read(run >= 2 ? fs_.LongTimeFormat : fs_.ShortTimeFormat, f, depth + 1);
                break;
            case '/': ok = Literal(std::string(run, fs_.DateSeparator)); break;
            case ':': ok = Literal(std::string(run, fs_.TimeSeparator)); break;
            default: ok = Literal(pattern.substr(i, run));
            }
            if (!ok)
                return false;
            if (lc == 'h')
                afterHour = true;
            else if (lc != ' ' && lc != ':' && !(lc == 'm' && afterHour))
                afterHour = false;
            i += run;
        }
        return true;
    }

private:
    // Reads one to maxDigits digits into v. It returns false, with v 0 and pos unchanged, when no
    // digit is at pos.
    bool Number(int maxDigits, int& v)
    {
        const size_t start = pos;
        v = 0;
        while (pos < text_.size() && text_[pos] >= '0' && text_[pos] <= '9' && int(pos - start) < maxDigits)
            v = v * 10 + (text_[pos++] - '0');
        return pos > start;
    }

    // Blanks in the pattern stand for any run of blanks, also none.
    bool Literal(const std::string& lit)
    {
        // Any other character must match the text exactly, byte for byte.
        for (char c : lit) {
            if (c == ' ') {
                SkipBlanks();
                continue;
            }
            if (pos >= text_.size() || text_[pos] != c)
                return false;
            ++pos;
        }
        return true;
    }

    // Matches w ignoring ASCII case and steps past it; an empty word never matches.
    bool Word(const std::string& w)
    {
        if (w.empty() || text_.size() - pos < w.size())
            return false;
        for (size_t k = 0; k < w.size(); ++k)
            if (Lower(text_[pos + k]) != Lower(w[k]))
                return false;
        pos += w.size();
        return true;
    }

    // The longest of the names at the position; its index, or -1.
    int Name(const std::string* names, int count)
    {
        // Among names of equal length the first one wins; empty names never match, and pos stays
        // unchanged when nothing matches.
        int best = -1;
        size_t bestSize = 0;
        for (int k = 0; k < count; ++k) {
            const std::string& n = names[k];
            if (n.size() <= bestSize || text_.size() - pos < n.size())
                continue;
            bool same = true;
            for (size_t c = 0; c < n.size() && same; ++c)
                same = Lower(text_[pos + c]) == Lower(n[c]);
            if (same) {
                best = k;
                bestSize = n.size();
            }
        }
        pos += bestSize;
        return best;
    }

    bool Marker(Fields& f)
    {
        // The longer first, so that neither is taken for the start of the other.
        const bool amFirst = fs_.TimeAMString.size() >= fs_.TimePMString.size();
        // Round 0 tries the longer marker and round 1 the other; when both are the same length, AM
        // goes first.
        for (int round = 0; round < 2; ++round) {
            const bool am = (round == 0) == amFirst;
            if (Word(am ? fs_.TimeAMString : fs_.TimePMString)) {
                f.pm = am ? 0 : 1;
                return true;
            }
        }
        // When the settings' markers do not match, English AM and PM are also accepted, in any
        // case.
        if (Word("AM"))
            f.pm = 0;
        else if (Word("PM"))
            f.pm = 1;
        else
            return false;
        return true;
    }

    const std::string& text_;
    const TFormatSettings& fs_;
};

// Checks the fields and makes the date-time of them; false when out of range.
bool Assemble(Fields f, TDateTime& out)
{
    // Year, month and day are required. A date without a time is midnight; an hour without a
    // minute fails, and so does a marker without an hour.
    if (f.year < 0 || f.month < 0 || f.day < 0)
        return false;
    // One- or two-digit years fall in 1950..2049: 49 gives 2049 and 50 gives 1950.
    if (f.yearDigits > 0 && f.yearDigits <= 2)
        f.year += f.year < 50 ? 2000 : 1900;
    if (!DaysInRange(f.year, f.month, f.day))
        return false;
    if (f.hour < 0) {
        if (f.pm >= 0)
            return false;
        f.hour = f.minute = f.second = f.ms = 0;
    } else if (f.minute < 0) {
        return false;
    }
    // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
    if (f.pm >= 0) {
        if (f.hour < 1 || f.hour > 12)
            return false;
        f.hour = f.hour % 12 + (f.pm ? 12 : 0);
    } else if (f.pm == -2) {
        return false; // a twelve-hour time without its marker
    }
    // Milliseconds are not checked here; the readers supply at most three digits or none.
    if (f.hour > 23 || f.minute > 59 || f.second > 59)
        return false;
    out = EncodeDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.ms);
    return true;
}

// The stored form of these settings: short date, then the long (or short)
// time or nothing.
bool ReadStoredForm(const std::string& text, const TFormatSettings& fs, TDateTime& out)
{
    // Blanks are allowed before and after the text. With formats dd/MM/yyyy, hh:nn:ss and hh:nn,
    // "04/03/2011 15:15" fails the long time at the missing ":ss" and is then read by the short
    // one.
    Fields date;
    PatternReader r(text, fs);
    r.SkipBlanks();
    if (!r.Read(fs.ShortDateFormat, date))
        return false;
    r.SkipBlanks();
    if (r.AtEnd())
        return Assemble(date, out);
    const size_t timeStart = r.pos;
    for (const std::string* pattern : {&fs.LongTimeFormat, &fs.ShortTimeFormat}) {
        // Each try starts from a fresh copy of the date fields, so a failed long time leaves
        // nothing behind.
        Fields f = date;
        r.pos = timeStart;
        if (r.Read(*pattern, f)) {
            r.SkipBlanks();
            if (r.AtEnd() && Assemble(f, out))
                return true;
        }
    }
    return false;
}

// A date-time written under other regional settings (or by an earlier
// version under these): three numbers or two and a month name for the date,
// two or three numbers for the time, an AM/PM marker anywhere. Letters of no
// known word make it fail; other characters (separators, the unit signs of
// CJK dates) only separate.
bool ReadOtherForm(const std::string& text, const TFormatSettings& fs, TDateTime& out)
{
    struct Num {
        int value, digits;
    };
    std::vector<Num> nums;
    int monthName = -1, pm = -1;
    const TFormatSettings us = TFormatSettings::UsEnglish();
    // Long and short month names and the markers of these settings and of US English; empty
    // markers never match.
    std::vector<std::pair<std::string, int>> words; // text, meaning: 0..11 month, 100 AM, 101 PM
    for (const TFormatSettings* s : {&fs, &us}) {
        for (int m = 0; m < 12; ++m) {
            words.emplace_back(s->LongMonthNames[m], m);
            words.emplace_back(s->ShortMonthNames[m], m);
        }
        words.emplace_back(s->TimeAMString, 100);
        words.emplace_back(s->TimePMString, 101);
    }
    size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = (unsigned char)text[pos];
        // A run of digits is one number; a run of five or more digits fails.
        if (c >= '0' && c <= '9') {
            Num n{0, 0};
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                if (++n.digits > 4)
                    return false;
                n.value = n.value * 10 + (text[pos++] - '0');
            }
            nums.push_back(n);
            continue;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // At a letter or a non-ASCII byte the longest known word wins, ignoring ASCII case. A
        // second month name or a second marker fails.
        if (letter || c >= 0x80) {
            size_t best = 0;
            int meaning = -1;
            for (const auto& [w, m] : words) {
                if (w.size() <= best || text.size() - pos < w.size())
                    continue;
                bool same = true;
                for (size_t k = 0; k < w.size() && same; ++k)
                    same = Lower(text[pos + k]) == Lower(w[k]);
                if (same) {
                    best = w.size();
                    meaning = m;
                }
            }
            if (meaning >= 0) {
                if (meaning >= 100) {
                    if (pm >= 0)
                        return false;
                    pm = meaning - 100;
                } else {
                    if (monthName >= 0)
                        return false;
                    monthName = meaning;
                }
                pos += best;
                continue;
            }
            // An unknown ASCII letter fails; an unmatched non-ASCII byte is skipped like a
            // separator, one byte at a time.
            if (letter)
                return false;
        }
        ++pos;
    }
    Fields f;
    size_t next = 0;
    auto setYear = [&](const Num& n) {
        f.year = n.value;
        f.yearDigits = n.digits;
    };
    if (monthName >= 0) {
        if (nums.size() < 2)
            return false;
        f.month = monthName + 1;
        // A first number of more than two digits, or above 31, is the year. So "2011 Mar 4" gives
        // year 2011 and day 4, while "4 March 11" gives day 4 and year 11, which Assemble makes
        // 2011.
        const bool yearFirst = nums[0].digits > 2 || nums[0].value > 31;
        setYear(nums[yearFirst ? 0 : 1]);
        f.day = nums[yearFirst ? 1 : 0].value;
        next = 2;
    } else {
        if (nums.size() < 3)
            return false;
        // Without a month name, a first number of three or four digits starts a year, month, day
        // order, as in "2011-03-04".
        if (nums[0].digits > 2) {
            setYear(nums[0]);
            f.month = nums[1].value;
            f.day = nums[2].value;
        } else {
            // Day and month in the order of these settings, the year last.
            const std::string& p = fs.ShortDateFormat;
            const size_t d = p.find_first_of("dD"), m = p.find_first_of("mM");
            // The order follows the first d and m of the short date format: dd/MM/yyyy reads
            // "04/03/2011" as 4 March. Without a d, the month comes first.
            const bool dayFirst = d != std::string::npos && (m == std::string::npos || d < m);
            f.day = nums[dayFirst ? 0 : 1].value;
            f.month = nums[dayFirst ? 1 : 0].value;
            setYear(nums[2]);
        }
        next = 3;
    }
    // The remaining numbers are the time: none means midnight, two give hour and minute, three add
    // seconds; one, or more than three, fail.
    const size_t timeParts = nums.size() - next;
    if (timeParts == 1 || timeParts > 3)
        return false;
    if (timeParts >= 2) {
        f.hour = nums[next].value;
        f.minute = nums[next + 1].value;
        if (timeParts == 3)
            f.second = nums[next + 2].value;
    }
    // A marker found anywhere in the text applies; Assemble then requires an hour of 1 to 12.
    f.pm = pm;
    return Assemble(f, out);
}

} // namespace

// Text that neither reader accepts raises EConvertError, with the text in the message.
TDateTime StrToDateTime(const std::string& text, const TFormatSettings& fs)
{
    TDateTime value = 0;
    if (ReadStoredForm(text, fs, value) || ReadOtherForm(text, fs, value))
        return value;
    Invalid(text);
}

// Empty text gives "Undefined". Other text is read by StrToDateTime, which may throw, and
// rewritten with the long day and month names, a two-digit day, a four-digit year and the long
// time format.
std::string FormatDateText(const std::string& text, const TFormatSettings& fs)
{
    if (text.empty())
        return "Undefined";
    return FormatDateTime("dddd, MMMM dd, yyyy tt", StrToDateTime(text, fs), fs);
}

// ---- the POSIX locale ----

std::string PatternFromStrftime(const std::string& posix)
{
    // Translates strftime conversions into this file's letters: "%d.%m.%Y" becomes "dd.MM.yyyy"
    // and "%H:%M:%S" becomes "hh:nn:ss". Letters outside conversions are quoted so Render copies
    // them and does not take them for fields; unknown conversions are dropped.
    std::string out;
    for (size_t i = 0; i < posix.size(); ++i) {
        char c = posix[i];
        // A lone % at the end is copied unchanged.
        if (c != '%' || i + 1 >= posix.size()) {
            if (std::isalpha((unsigned char)c))
                out += std::string("'") + c + "'";
            else
                out += c;
            continue;
        }
        char f = posix[++i];
        if (f == 'E' || f == 'O' || f == '-' || f == '_' || f == '0') {
            // One E, O, -, _ or 0 modifier is skipped; a modifier at the very end stops the
            // translation.
            if (i + 1 >= posix.size())
                break;
            f = posix[++i];
        }
        switch (f) {
        case 'd': out += "dd"; break;
        case 'e': out += "d"; break;
        case 'm': out += "MM"; break;
        case 'Y': out += "yyyy"; break;
        case 'y': out += "yy"; break;
        case 'b':
        case 'h': out += "MMM"; break;
        case 'B': out += "MMMM"; break;
        case 'a': out += "ddd"; break;
        case 'A': out += "dddd"; break;
        case 'H': out += "hh"; break;
        case 'k': out += "h"; break;
        case 'I':
        case 'l': out += "h"; break;
        case 'M': out += "nn"; break;
        case 'S': out += "ss"; break;
        case 'p':
        case 'P': out += "AMPM"; break;
        case 'D': out += "MM/dd/yy"; break;
        case 'F': out += "yyyy-MM-dd"; break;
        case 'T': out += "hh:nn:ss"; break;
        case 'R': out += "hh:nn"; break;
        case 'r': out += "h:nn:ss AMPM"; break;
        case '%': out += '%'; break;
        default: break;
        }
    }
    return out;
}

namespace {

// The time format of a POSIX locale: its own T_FMT, which says whether the
// clock has twelve or twenty-four hours ("%r" is its AM/PM form).
std::string PosixTimeFormat(const std::string& tFmt, const std::string& ampmFmt)
{
    // Each %r becomes the locale's twelve-hour format, or "%I:%M:%S %p" when it has none. Other
    // conversions are copied as pairs, so "%%r" stays a literal % followed by r.
    std::string out;
    for (size_t i = 0; i < tFmt.size(); ++i) {
        if (tFmt[i] == '%' && i + 1 < tFmt.size() && tFmt[i + 1] == 'r') {
            out += ampmFmt.empty() ? "%I:%M:%S %p" : ampmFmt;
            ++i;
        } else if (tFmt[i] == '%' && i + 1 < tFmt.size()) {
            out += tFmt.substr(i, 2);
            ++i;
        } else {
            out += tFmt[i];
        }
    }
    return out;
}

bool UsesTwelveHours(const std::string& posix)
{
    // True when a conversion, past its flags, is %I, %l, %p, %P or %r. i then moves to the
    // conversion character, so the second % of "%%" never starts a conversion.
    for (size_t i = 0; i + 1 < posix.size(); ++i)
        if (posix[i] == '%') {
            size_t f = i + 1;
            while (f < posix.size() && std::strchr("EO-_0^#", posix[f]))
                ++f;
            if (f < posix.size() && std::strchr("IlpPr", posix[f]))
                return true;
            i = f;
        }
    return false;
}

// Removes blanks at both ends; a string of blanks only becomes empty.
std::string TrimSpaces(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
}

bool HasFields(const std::string& pattern, const char* letters)
{
    // Each given letter must appear in lower or upper ASCII case, so "dmy" requires a day, a month
    // and a year.
    for (const char* l = letters; *l; ++l)
        if (pattern.find(*l) == std::string::npos &&
            pattern.find(char(*l - 32)) == std::string::npos)
            return false;
    return true;
}

// Writing and reading back a few date-times gives the same values.
bool RoundTrips(const TFormatSettings& fs)
{
    // Each sample is written with DateTimeToStr, read with StrToDateTime, and must come back
    // within half a second; a conversion error also counts as failure. The samples include an
    // afternoon hour, an exact midnight written as a date alone, single-digit fields and a leap
    // day.
    for (TDateTime t : {EncodeDateTime(2011, 3, 4, 15, 15, 42), EncodeDateTime(1999, 12, 31, 0, 0, 0),
                        EncodeDateTime(2026, 11, 28, 9, 5, 7), EncodeDateTime(2024, 2, 29, 12, 30, 59)}) {
        try {
            if (std::fabs(StrToDateTime(DateTimeToStr(t, fs), fs) - t) > 0.5 / 86400)
                return false;
        } catch (const EConvertError&) {
            return false;
        }
    }
    return true;
}

} // namespace

TFormatSettings TFormatSettings::FromPosixLocale(const char* name)
{
    TFormatSettings fs;
    // "" takes the locale from the environment; when it cannot be created, the default settings
    // are returned unchanged.
    locale_t loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, name, locale_t(0));
    if (!loc)
        return fs;
    // The strings of nl_langinfo_l belong to loc, so each is copied here before freelocale
    // releases it.
    auto info = [&](nl_item item) { return std::string(nl_langinfo_l(item, loc)); };
    std::string dateFmt = PatternFromStrftime(info(D_FMT));
    const std::string am = info(AM_STR), pm = info(PM_STR);
    std::string posixTime = PosixTimeFormat(info(T_FMT), info(T_FMT_AMPM));
    // A twelve-hour clock only where the locale's own time format has one
    // and names its halves of the day.
    if (posixTime.empty() || (UsesTwelveHours(posixTime) && (am.empty() || pm.empty())))
        posixTime = "%H:%M:%S";
    // For example, "%I:%M:%S %p" becomes "h:nn:ss AMPM", with outer blanks removed.
    std::string longTime = TrimSpaces(PatternFromStrftime(posixTime));
    if (!dateFmt.empty())
        fs.ShortDateFormat = TrimSpaces(dateFmt);
    if (!longTime.empty()) {
        fs.LongTimeFormat = longTime;
        // The short time drops the first ":ss", so "hh:nn:ss" gives "hh:nn".
        std::string shortTime = longTime;
        size_t s = shortTime.find(":ss");
        if (s != std::string::npos)
            shortTime.erase(s, 3);
        fs.ShortTimeFormat = shortTime;
    }
    // The first '/', '.' or '-' is taken as the date separator, and every occurrence then becomes
    // '/': "dd.MM.yyyy" is stored as "dd/MM/yyyy" with '.'.
    for (char c : fs.ShortDateFormat)
        if (c == '/' || c == '.' || c == '-') {
            fs.DateSeparator = c;
            break;
        }
    // Separators in the patterns become the placeholders '/' and ':'.
    for (char& c : fs.ShortDateFormat)
        if (c == fs.DateSeparator)
            c = '/';
    // In the same way, "hh.nn.ss" is stored as "hh:nn:ss" with '.' as the time separator.
    for (char c : fs.LongTimeFormat)
        if (c == ':' || c == '.') {
            fs.TimeSeparator = c;
            break;
        }
    for (std::string* p : {&fs.LongTimeFormat, &fs.ShortTimeFormat})
        for (char& c : *p)
            if (c == fs.TimeSeparator)
                c = ':';
    // Kept also with a 24-hour clock, to read times written with them.
    if (!am.empty() && !pm.empty()) {
        fs.TimeAMString = am;
        fs.TimePMString = pm;
    }
    // A radix of more than one byte keeps the default decimal separator.
    std::string radix = info(RADIXCHAR);
    if (radix.size() == 1)
        fs.DecimalSeparator = radix[0];
    // DAY_1 is Sunday, which matches dayOfWeek 0 from Decode.
    for (int d = 0; d < 7; ++d) {
        fs.LongDayNames[d] = info(nl_item(DAY_1 + d));
        fs.ShortDayNames[d] = info(nl_item(ABDAY_1 + d));
    }
    for (int m = 0; m < 12; ++m) {
        fs.LongMonthNames[m] = info(nl_item(MON_1 + m));
        fs.ShortMonthNames[m] = info(nl_item(ABMON_1 + m));
    }
    freelocale(loc);
    // A locale whose formats cannot be read back (a field missing, names
    // that run into each other) stores dates in the ISO form instead.
    auto isoDate = [&] {
        fs.ShortDateFormat = "yyyy/MM/dd";
        fs.DateSeparator = '-';
    };
    auto isoTime = [&] {
        fs.LongTimeFormat = "hh:nn:ss";
        fs.ShortTimeFormat = "hh:nn";
        fs.TimeSeparator = ':';
    };
    // A date pattern without a day, month or year, or a time pattern without an hour, minute or
    // second, is replaced before the round-trip test.
    if (!HasFields(fs.ShortDateFormat, "dmy"))
        isoDate();
    if (!HasFields(fs.LongTimeFormat, "hns"))
        isoTime();
    // On failure the time is made ISO first, and the date only if that is not enough; an ISO date
    // then writes 2011-03-04.
    if (!RoundTrips(fs)) {
        isoTime();
        if (!RoundTrips(fs))
            isoDate();
    }
    return fs;
}

const TFormatSettings& TFormatSettings::System()
{
    // Built once, on first use, from the environment's locale; the language makes this
    // initialization thread-safe, and later changes to the environment are not seen.
    static const TFormatSettings settings = FromPosixLocale("");
    return settings;
}
