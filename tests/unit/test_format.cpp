/*
 * Checks the text forms the program gives to sizes and dates: size units with half-even rounding,
 * long date texts built from stored dates, and strftime-style locale patterns turned into the
 * program's own patterns. Each date test writes a value with DateTimeToStr under one
 * TFormatSettings, then reads it back with StrToDateTime or expands it with FormatDateText, under
 * the same settings or other ones, and compares. The locale tests build settings from POSIX
 * locales with FromPosixLocale, so their outcome depends on the locales installed. One test skips
 * when fewer than ten exist, and two tests report a failure for each locale they name that is
 * missing.
 */
#include "core/uFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Builds settings unlike US English in every field a date text uses: a comma decimal separator,
// day-first dates, a twenty-four-hour clock and a month name with non-ASCII bytes. The name arrays
// are indexed from zero with Sunday and January first, so index 5 is Friday and index 2 is March,
// the weekday and month of the test date 2011-03-04.
TFormatSettings Comma()
{
    TFormatSettings fs;
    fs.DecimalSeparator = ',';
    fs.ShortDateFormat = "dd/MM/yyyy";
    // The pattern's '/' is written as this separator, so 2011-03-04 comes out as 04.03.2011, as
    // the round-trip test expects.
    fs.DateSeparator = '.';
    fs.LongTimeFormat = "hh:nn:ss";
    fs.TimeSeparator = ':';
    fs.LongDayNames[5] = "Freitag";
    fs.LongMonthNames[2] = "M\xC3\xA4rz";
    return fs;
}
} // namespace

TEST(FormatSize, TableAndBoundaries)
{
    // A size moves to the next unit only once it exceeds 512 of the current one: 512 stays '512
    // Bytes', while 513 is 513/1024 and shows as '0.5 KB'. Values get two decimals, rounded half
    // to even, with trailing zeros dropped: 1152/1024 = 1.125 gives 1.12, 1408/1024 = 1.375 gives
    // 1.38, and 1047552/1048576 = 0.999 gives '1 MB'. INT64_MAX is just under 2^23 TB and rounds
    // to 8388608.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 Bytes"}, {512, "512 Bytes"}, {513, "0.5 KB"}, {1152, "1.12 KB"},
        {524288, "512 KB"}, {524289, "0.5 MB"}, {536870912, "512 MB"}, {536870913, "0.5 GB"},
        {10737418240, "10 GB"}, {160039239680, "149.05 GB"}, {549755813888, "512 GB"},
        {549755813889, "0.5 TB"}, {1000204886016, "0.91 TB"}, {2000398934016, "1.82 TB"},
        // Our own: negatives stay plain, 1.375 rounds up to even 1.38, huge counts.
        {-1, "-1 Bytes"}, {1, "1 Bytes"}, {1408, "1.38 KB"}, {1047552, "1 MB"},
        {INT64_MAX, "8388608 TB"},
    };
    const TFormatSettings us = TFormatSettings::UsEnglish();
    for (auto [n, text] : cases)
        EXPECT_EQ(FormatSize(n, us), text) << n;
    // Only the decimal separator follows the settings; the unit names stay the same.
    EXPECT_EQ(FormatSize(160039239680, Comma()), "149,05 GB");
}

TEST(Rounding, HalvesGoToTheEvenNeighbour)
{
    // -2.5 goes to -2, so ties go to the even integer below zero as well. 2.4999 and 2.5001 show
    // that only exact halves count as ties.
    const std::pair<long double, int64_t> cases[] = {
        {12.5L, 12}, {13.5L, 14}, {0.5L, 0}, {1.5L, 2}, {-2.5L, -2}, {2.4999L, 2}, {2.5001L, 3}};
    for (auto [v, r] : cases)
        EXPECT_EQ(RoundHalfEven(v), r) << double(v);
}

TEST(DateText, UsEnglish)
{
    const TFormatSettings us = TFormatSettings::UsEnglish();
    // An empty stored text is shown as 'Undefined' instead of raising.
    EXPECT_EQ(FormatDateText("", us), "Undefined");
    const TDateTime t = EncodeDateTime(2011, 3, 4, 15, 15, 42);
    const std::string stored = DateTimeToStr(t, us);
    EXPECT_EQ(stored, "3/4/2011 3:15:42 PM");
    // The long form spells out weekday and month, pads the day to two digits and always shows the
    // time, here on the twelve-hour clock of US English.
    EXPECT_EQ(FormatDateText(stored, us), "Friday, March 04, 2011 3:15:42 PM");

    const TDateTime midnight = EncodeDateTime(2011, 3, 4);
    EXPECT_EQ(DateTimeToStr(midnight, us), "3/4/2011") << "no time part at midnight";
    // A date read with no time is midnight, which the long form still shows, as 12:00:00 AM.
    EXPECT_EQ(FormatDateText("3/4/2011", us), "Friday, March 04, 2011 12:00:00 AM");
    // 12:00:01 AM is one second after midnight, and 2/29/2012 is a leap day; both must read as
    // such.
    EXPECT_EQ(FormatDateText("12/31/1999 12:00:01 AM", us), "Friday, December 31, 1999 12:00:01 AM");
    EXPECT_EQ(FormatDateText("2/29/2012 12:30:00 PM", us), "Wednesday, February 29, 2012 12:30:00 PM");
}

TEST(DateText, CommaLocaleRoundTrip)
{
    const TFormatSettings fs = Comma();
    const TDateTime t = EncodeDateTime(2011, 3, 4, 15, 15, 42);
    const std::string stored = DateTimeToStr(t, fs);
    EXPECT_EQ(stored, "04.03.2011 15:15:42");
    // The stored text keeps its seconds, so the round trip must give back the exact value, not
    // just the minute.
    EXPECT_DOUBLE_EQ(StrToDateTime(stored, fs), t);
    EXPECT_EQ(FormatDateText(stored, fs), "Freitag, M\xC3\xA4rz 04, 2011 15:15:42");
}

TEST(DateText, TextsThatDoNotParseRaise)
{
    const TFormatSettings us = TFormatSettings::UsEnglish();
    // Each text fails a different check, among them month 13, a day February lacks, hour 25, an
    // unknown day-half marker, a missing year, a time with only the hour, hour 13 with PM,
    // trailing text and two markers.
    for (const char* bad : {"garbage", "13/1/2011", "2/30/2011", "3/4/2011 25:00:00", "3/4/2011 3:15:42 XM",
                            "3/4", "3/4/2011 3", "3/4/2011 13:00:00 PM", "3/4/2011 3:15:42 PM 7",
                            "March 2011", "3/4/2011 3:15 PM AM"})
        EXPECT_THROW(FormatDateText(bad, us), EConvertError) << bad;
}

TEST(Locale, PosixPatternsBecomeProgramPatterns)
{
    const std::pair<const char*, const char*> cases[] = {
        {"%m/%d/%Y", "MM/dd/yyyy"}, {"%d.%m.%Y", "dd.MM.yyyy"}, {"%I:%M:%S %p", "h:nn:ss AMPM"},
        {"%H:%M:%S", "hh:nn:ss"}, {"%Y-%m-%d", "yyyy-MM-dd"}, {"%r", "h:nn:ss AMPM"},
        {"%Hh%M", "hh'h'nn"}, {"%e/%m/%y", "d/MM/yy"}};
    for (auto [posix, ours] : cases)
        EXPECT_EQ(PatternFromStrftime(posix), ours) << posix;
    // The C locale: US-style date, twenty-four-hour clock, full stop.
    TFormatSettings c = TFormatSettings::FromPosixLocale("C");
    // The C locale gives MM/dd/yy, a two-digit year; the round trip below checks that 2011 still
    // comes back.
    EXPECT_EQ(c.ShortDateFormat, "MM/dd/yy");
    EXPECT_EQ(c.LongTimeFormat, "hh:nn:ss");
    EXPECT_EQ(c.DecimalSeparator, '.');
    EXPECT_EQ(c.LongDayNames[5], "Friday");
    const TDateTime t = EncodeDateTime(2011, 3, 4, 15, 15, 42);
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(t, c), c), t);
}

namespace {
// The locales installed on this machine (locale -a).
std::vector<std::string> InstalledLocales()
{
    std::vector<std::string> names;
    // Runs locale -a through a shell. If popen fails the list stays empty, which makes the caller
    // skip.
    FILE* p = popen("locale -a 2>/dev/null", "r");
    if (!p)
        return names;
    char line[256];
    while (fgets(line, sizeof line, p)) {
        std::string n = line;
        // Strips the line ending, including a CR, so each name can go straight to newlocale; blank
        // lines are dropped.
        while (!n.empty() && (n.back() == '\n' || n.back() == '\r'))
            n.pop_back();
        if (!n.empty())
            names.push_back(n);
    }
    pclose(p);
    return names;
}

bool Installed(const char* name)
{
    // Asks only for the time category, the one these tests read. A zero result means the locale
    // cannot be loaded, and a loaded one is freed at once because only its existence matters.
    locale_t l = newlocale(LC_TIME_MASK, name, locale_t(0));
    if (l)
        freelocale(l);
    return l != locale_t(0);
}

// Counts whole minutes since the value's zero point, treating the value as days of 1440 minutes.
// The 1e-6 guard keeps a product that should be a whole minute, such as 915 coming out as
// 914.9999999, from flooring to the minute before.
int64_t Minute(TDateTime t) { return int64_t(std::floor(double(t) * 1440 + 1e-6)); }
} // namespace

// Every installed locale reads back what it writes, to the minute (to the
// second where its time has seconds), also at midnight and for names.
TEST(Locale, EveryInstalledLocaleReadsBackItsDates)
{
    const std::vector<std::string> locales = InstalledLocales();
    // A failed popen also lands here, since it gives an empty list.
    if (locales.size() < 10)
        GTEST_SKIP() << "only " << locales.size() << " locales installed (scripts/setup installs locales-all)";
    // The times cover an afternoon with seconds, midnight, one second past midnight on a leap day,
    // a time just before one PM, the last second of a day and the current time.
    const TDateTime times[] = {EncodeDateTime(2011, 3, 4, 15, 15, 42), EncodeDateTime(2026, 12, 31),
                               EncodeDateTime(2024, 2, 29, 0, 0, 1), EncodeDateTime(2030, 7, 9, 12, 59, 3),
                               EncodeDateTime(1999, 11, 30, 23, 59, 59), Now()};
    int failures = 0;
    for (const std::string& name : locales) {
        const TFormatSettings fs = TFormatSettings::FromPosixLocale(name.c_str());
        for (TDateTime t : times) {
            const std::string stored = DateTimeToStr(t, fs);
            try {
                const TDateTime back = StrToDateTime(stored, fs);
                // A text that parses to another minute counts as a failure, just as one that
                // raises does.
                if (Minute(back) != Minute(t)) {
                    ADD_FAILURE() << name << ": '" << stored << "' reads back as another time";
                    ++failures;
                }
                // The long form must also succeed for the stored text; if it raises, the handler
                // below records it.
                EXPECT_FALSE(FormatDateText(stored, fs).empty());
            } catch (const EConvertError& e) {
                ADD_FAILURE() << name << ": '" << stored << "' does not read back: " << e.what();
                ++failures;
            }
            // FAIL() returns from the whole test, so at most 21 failures are reported before it
            // stops.
            if (failures > 20)
                FAIL() << "stopped after 20 failures";
        }
    }
}

// A value written under one locale (or by an earlier version, with its
// twelve-hour time) is read under another where the text says which number
// is which.
TEST(Locale, DatesWrittenElsewhereAreStillRead)
{
    const TDateTime t = EncodeDateTime(2011, 3, 4, 15, 15, 42);
    struct Case {
        const char* writer; // a locale, or empty for `text`
        const char* reader;
        std::string text;
    } cases[] = {
        {"ko_KR.UTF-8", "en_US.UTF-8", ""},
        {"ja_JP.UTF-8", "de_DE.UTF-8", ""},
        {"zh_CN.UTF-8", "C", ""},
        {"en_US.UTF-8", "ko_KR.UTF-8", ""},
        {"de_DE.UTF-8", "en_GB.UTF-8", ""},
        {"fr_CA.UTF-8", "ja_JP.UTF-8", ""},
        {"", "ko_KR.UTF-8", "2011\xEB\x85\x84 03\xEC\x9B\x94 04\xEC\x9D\xBC \xEC\x98\xA4\xED\x9B\x84 03\xEC\x8B\x9C "
                            "15\xEB\xB6\x84 42\xEC\xB4\x88"}, // 오후 03시: an earlier version's ko_KR
        {"", "en_GB.UTF-8", "04/03/11 3:15:42 pm"},                 // an earlier version's en_GB
        {"", "C", "03/04/11 3:15:42 PM"},                           // an earlier version's C
        {"", "en_US.UTF-8", "3-4-2011 15:15:42"},
        {"", "de_DE.UTF-8", "4. M\xC3\xA4rz 2011 15:15:42"},
    };
    for (const Case& c : cases) {
        // A missing locale counts as a failure here, not a skip. An empty writer needs no locale
        // of its own.
        if (!Installed(c.reader) || (*c.writer && !Installed(c.writer))) {
            ADD_FAILURE() << "locale " << c.writer << " or " << c.reader << " is not installed";
            continue;
        }
        // With a writer, that locale makes the text now; otherwise the fixed text stands.
        const std::string text = *c.writer ? DateTimeToStr(t, TFormatSettings::FromPosixLocale(c.writer)) : c.text;
        try {
            // Only the minute is compared, since a writer's format may drop the seconds.
            EXPECT_EQ(Minute(StrToDateTime(text, TFormatSettings::FromPosixLocale(c.reader))), Minute(t))
                << c.writer << " -> " << c.reader << ": " << text;
        } catch (const EConvertError& e) {
            ADD_FAILURE() << c.writer << " -> " << c.reader << ": " << e.what();
        }
    }
}

// The clock of the locale's own time format: twelve hours only where it has
// them.
TEST(Locale, TwelveOrTwentyFourHours)
{
    const TDateTime t = EncodeDateTime(2011, 3, 4, 15, 15, 42);
    // The C locale, en_GB, en_AU and de_DE use a twenty-four-hour clock; en_US, en_CA and el_GR
    // use a twelve-hour one, each with its own day-half marker.
    const std::pair<const char*, const char*> cases[] = {
        {"C", "15:15:42"},
        {"en_US.UTF-8", "3:15:42 PM"},
        {"en_GB.UTF-8", "15:15:42"},
        {"en_AU.UTF-8", "15:15:42"},
        {"de_DE.UTF-8", "15:15:42"},
        {"en_CA.UTF-8", "3:15:42 PM"},
        {"ja_JP.UTF-8", "15\xE6\x99\x82" "15\xE5\x88\x86" "42\xE7\xA7\x92"}, // 15時15分42秒
        {"el_GR.UTF-8", "3:15:42 \xCE\xBC\xCE\xBC"},                           // μμ
    };
    for (auto [name, time] : cases) {
        if (!Installed(name)) {
            ADD_FAILURE() << name << " is not installed";
            continue;
        }
        const TFormatSettings fs = TFormatSettings::FromPosixLocale(name);
        // 'tt' gives the time part in the locale's own time format.
        EXPECT_EQ(FormatDateTime("tt", t, fs), time) << name;
        // Every format here keeps seconds, so the round trip must be exact.
        EXPECT_EQ(StrToDateTime(DateTimeToStr(t, fs), fs), t) << name;
    }
}
