#include "base/format_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

struct FormatCase {
  const char* what;
  std::u16string actual;
  std::u16string expected;
};

// Every format the listings, entry names and parser messages use, with the characters C's printf
// gives for them; produced by our own conversion, so the three builds agree to the character.
TEST(FormatText, GivesTheCharactersOfCPrintfForEveryFormatInUse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const FormatCase cases[] = {
      {"%s inserts 16-bit text", FormatText(u"[%s]", std::u16string(u"\u00E4\u4E2D")), u"[\u00E4\u4E2D]"},
      {"%S inserts 8-bit text", FormatText(u"[%S]", std::string("PatientName")), u"[PatientName]"},
      {"%u of the largest 32-bit value", FormatText(u"%u", 4294967295u), u"4294967295"},
      {"%d of a negative value", FormatText(u"%d", -5), u"-5"},
      {"%llu of the largest 64-bit value", FormatText(u"%llu", uint64_t(18446744073709551615ull)),
       u"18446744073709551615"},
      {"%04X pads group numbers", FormatText(u"(%04X,%04X)", uint16_t(0x8), uint16_t(0xE000)), u"(0008,E000)"},
      {"%04X does not cut", FormatText(u"%04X", 0x1ABCDu), u"1ABCD"},
      {"%02X of a byte", FormatText(u"%02X", uint8_t(0xAB)), u"AB"},
      {"%.7g of a float 0.1", FormatText(u"%.7g", double(0.1f)), u"0.1"},
      {"%.7g at seven digits", FormatText(u"%.7g", 1234567.0), u"1234567"},
      {"%.7g beyond seven digits", FormatText(u"%.7g", 12345678.0), u"1.234568e+07"},
      {"%.7g of a small value", FormatText(u"%.7g", 1e-10), u"1e-10"},
      {"%.7g of -2.5", FormatText(u"%.7g", -2.5), u"-2.5"},
      {"%.15g of 0.1", FormatText(u"%.15g", 0.1), u"0.1"},
      {"%.15g of 1/3", FormatText(u"%.15g", 1.0 / 3.0), u"0.333333333333333"},
      {"%.15g of 1e300", FormatText(u"%.15g", 1e300), u"1e+300"},
      {"%.15g of 0.0001", FormatText(u"%.15g", 0.0001), u"0.0001"},
      {"%.15g of 0.00001", FormatText(u"%.15g", 0.00001), u"1e-05"},
      {"%.0f of 65535", FormatText(u"%.0f", 65535.0), u"65535"},
      {"%.0f of -1", FormatText(u"%.0f", -1.0), u"-1"},
      {"%.0f of 4294967295", FormatText(u"%.0f", 4294967295.0), u"4294967295"},
      {"%.0f of -2147483648", FormatText(u"%.0f", -2147483648.0), u"-2147483648"},
      {"%.0f rounds half to even", FormatText(u"%.0f|%.0f", 2.5, 3.5), u"2|4"},
      {"%.0f of 1e20", FormatText(u"%.0f", 1e20), u"100000000000000000000"},
      {"%0*d takes its width", FormatText(u"%0*d", 4, 7), u"0007"},
      {"%6s right-aligns", FormatText(u"[%6s]", u"8"), u"[     8]"},
      {"%6s does not cut", FormatText(u"[%6s]", u"1234567"), u"[1234567]"},
      {"%-38s left-aligns", FormatText(u"[%-10s]", u"Item"), u"[Item      ]"},
      {"%% is a percent sign", FormatText(u"100%%"), u"100%"},
      {"not a number", FormatText(u"%.7g %.15g", nan, -nan), u"nan -nan"},
      {"infinities", FormatText(u"%.7g %.15g %.0f", inf, -inf, inf), u"inf -inf inf"},
      {"a NaN to an integer is 0", FormatText(u"%d", nan), u"0"},
      {"a huge double to an integer saturates", FormatText(u"%d", 1e300), u"9223372036854775807"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// The C library of this build is the oracle for the numeric conversions over many values; the
// Windows builds give the same characters because the conversion is our own.
TEST(FormatText, NumbersMatchTheCLibraryOverManyValues) {
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random();
    double v;
    static_assert(sizeof v == sizeof bits);
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    if (i % 2) v = double(int64_t(bits >> 20)) / double(1 << (i % 30));  // everyday magnitudes too
    for (const char* format : {"%.7g", "%.15g", "%.0f"}) {
      char expected[512];
      std::snprintf(expected, sizeof expected, format, v);
      std::u16string wideFormat(format, format + std::strlen(format));
      std::string expectedText(expected);
      ASSERT_EQ(FormatText(wideFormat, v), std::u16string(expectedText.begin(), expectedText.end())) << format;
    }
    float f = float(v);
    if (std::isfinite(f)) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%.7g", double(f));
      std::string expectedText(expected);
      ASSERT_EQ(FormatText(u"%.7g", f), std::u16string(expectedText.begin(), expectedText.end()));
    }
  }
}

TEST(FormatText, CutsTheResultTo1023Characters) {
  std::u16string long2000(2000, u'x');
  EXPECT_EQ(FormatText(u"%s", long2000), std::u16string(1023, u'x'));
  EXPECT_EQ(FormatText(u"ab%s", long2000).size(), 1023u);
  std::u16string format(1500, u'y');
  EXPECT_EQ(FormatText(format), std::u16string(1023, u'y'));
  std::u16string exact(1023, u'z');
  EXPECT_EQ(FormatText(u"%s", exact), exact);
  // Padding counts toward the cut like any other character.
  EXPECT_EQ(FormatText(u"%1000s%100s", u"a", u"b").size(), 1023u);
}

TEST(FormatText, WidensEach8BitByteToOneCharacter) {
  EXPECT_EQ(FormatText(u"%S", std::string("\xE4\x80", 2)), std::u16string(u"\u00E4\u0080"));
  EXPECT_EQ(Widen(std::string("A\0B", 3)), std::u16string(u"A\0B", 3));
}

TEST(FormatText, MissingArgumentsEndTheFormattingWithoutReadingBeyondThem) {
  EXPECT_EQ(FormatText(u"a%sb%sc", u"1"), u"a1b");
}

}  // namespace
