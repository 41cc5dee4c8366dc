// xybake_test.cpp - the pieces of xybake: arguments, line splitting, numbers,
// scaling and the database bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "case_name.h"
#include "coord_db.h"
#include "coord_list.h"
#include "fatal_message.h"
#include "options.h"
#include "test_files.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

// --- arguments

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;  // after the program name
  // When false, parse_options must refuse the arguments, and the fields below are not compared.
  bool ok;
  const char* list_path = nullptr;
  const char* output_path = nullptr;
  // The defaults equal those of Options, so a row that gives no size also checks that
  // parse_options leaves both numbers at 0.
  int32_t size_x = 0, size_y = 0;
};

// The refused rows differ in what is wrong: no list path, two of them, a "-o" with nothing after
// it, an unknown option, or a size that does not match. The empty argument is accepted, since it
// does not begin with '-' and therefore counts as the list path.
static const OptionsCase options_cases[] = {
    {"ListOnly", {"a.txt"}, true, "a.txt"},
    {"OptionsAfterList", {"a.txt", "--size=640x480", "-o", "a.xy"}, true, "a.txt", "a.xy", 640, 480},
    {"OptionsBeforeList", {"-o", "a.xy", "--size=640x480", "a.txt"}, true, "a.txt", "a.xy", 640, 480},
    {"LaterSizeCounts", {"--size=1x2", "a.txt", "--size=3x4"}, true, "a.txt", nullptr, 3, 4},
    {"LaterOutputCounts", {"-o", "one", "a.txt", "-o", "two"}, true, "a.txt", "two"},
    {"OutputMayBeginWithDash", {"a.txt", "-o", "-x"}, true, "a.txt", "-x"},
    {"OutputMayBeDashO", {"-o", "-o", "a.txt"}, true, "a.txt", "-o"},
    {"EmptyArgumentIsThePath", {""}, true, ""},
    {"NoArguments", {}, false},
    {"OnlyOptions", {"--size=1x1", "-o", "a.xy"}, false},
    {"TwoPaths", {"a.txt", "b.txt"}, false},
    {"LoneDash", {"a.txt", "-"}, false},
    {"TrailingO", {"a.txt", "-o"}, false},
    {"OtherOption", {"a.txt", "-v"}, false},
    {"SizeWithOneNumber", {"a.txt", "--size=640"}, false},
    {"SizeWithCapitalX", {"a.txt", "--size=640X480"}, false},
    {"OWithSuffix", {"a.txt", "-oa.xy"}, false},
};

class OptionsTable : public testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTable, Parses) {
  const OptionsCase& c = GetParam();
  // parse_options wants writable char pointers, as main gets them, so the constant row is copied
  // first. Options holds plain pointers, which may lead into these strings; they have to live
  // until the last comparison.
  std::vector<std::string> strings = c.args;
  std::vector<char*> argv = {const_cast<char*>("xybake")};
  // Pointers are taken once the vector is complete. Adding a string later could move the others,
  // and a short string keeps its characters inside the object, so its pointer would dangle.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  Options options;
  // The null pointer that ends argv is not an argument, so the count is one less than the size:
  // {"a.txt"} gives three elements and a count of 2.
  ASSERT_EQ(c.ok, parse_options(int(argv.size() - 1), argv.data(), options));
  if (!c.ok) return;
  EXPECT_STREQ(c.list_path, options.list_path);
  // A null output path means standard output, which is not the same as an empty path, so the two
  // outcomes are checked apart.
  if (c.output_path) {
    EXPECT_STREQ(c.output_path, options.output_path);
  } else {
    EXPECT_EQ(nullptr, options.output_path);
  }
  EXPECT_EQ(c.size_x, options.size_x);
  EXPECT_EQ(c.size_y, options.size_y);
}

// With an empty first argument the tests get no prefix. The last argument turns a row into the end
// of the test's name, which googletest requires to be unique within the table and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(, OptionsTable, testing::ValuesIn(options_cases), case_name<OptionsCase>);

struct SizeCase {
  const char* name;
  const char* arg;
  bool ok;
  int32_t x = 0, y = 0;
};

// The rows follow "--size=%dx%d" as scanf matches it: white space is skipped before a number but
// not before the literal x, and whatever follows the second number is left unread. Numbers just
// outside 32 bits are refused rather than wrapped.
static const SizeCase size_cases[] = {
    {"Plain", "--size=640x480", true, 640, 480},
    {"BlanksBeforeNumbers", "--size= 640x\t480", true, 640, 480},
    {"SignsAllowed", "--size=-5x+3", true, -5, 3},
    {"TextAfterIgnored", "--size=640x480px", true, 640, 480},
    {"ZeroWidth", "--size=0x480", true, 0, 480},
    {"Largest", "--size=2147483647x-2147483648", true, INT32_MAX, INT32_MIN},
    {"OneNumber", "--size=640", false},
    {"NoSecondNumber", "--size=640x", false},
    {"CapitalX", "--size=640X480", false},
    {"BlankBeforeX", "--size=640 x480", false},
    {"NoFirstNumber", "--size=x480", false},
    {"NoEquals", "--size640x480", false},
    {"XTooLarge", "--size=2147483648x1", false},
    {"YTooSmall", "--size=1x-2147483649", false},
    {"FarTooLarge", "--size=99999999999999999999x1", false},
};

class SizeTable : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeTable, ReadsBothNumbers) {
  const SizeCase& c = GetParam();
  // No accepted row expects 7, so a number that was not stored shows up. In YTooSmall the first
  // number is good and the second is not; x must still be 7 afterwards, so nothing may be stored
  // before both are known to fit.
  int32_t x = 7, y = 7;
  ASSERT_EQ(c.ok, parse_size(c.arg, x, y));
  EXPECT_EQ(c.ok ? c.x : 7, x);  // a refused argument changes nothing
  EXPECT_EQ(c.ok ? c.y : 7, y);
}

INSTANTIATE_TEST_SUITE_P(, SizeTable, testing::ValuesIn(size_cases), case_name<SizeCase>);

// --- splitting a data line

// The text as the line reader leaves a line: its NUL, then the look-ahead,
// bytes that may be read but are no part of it (commas, quotes and digits,
// so that taking them would show).
static std::string as_line(const char* text) {
  // The text is taken up to its first NUL, so it cannot carry a NUL of its own. The NUL added here
  // is part of the string's size, unlike the one c_str() supplies.
  std::string line = std::string(text) + '\0';
  // The index runs through comma, quote and 9 and stays below 3, which keeps the literal's own NUL
  // out. The line "7" becomes 7, NUL, then comma, quote, 9, comma and so on for text_look_ahead
  // bytes.
  for (std::size_t i = 0; i < text_look_ahead; i++) line += ",\"9"[i % 3];
  return line;
}

// A line of any length as the reader hands it over: its text, then its NUL
// and the look-ahead as as_line fills them. The bytes come first, so that
// they are there when the line is made.
struct LineBytes {
  std::string bytes;
};

// The bytes sit in a base class because bases are built in the order they are listed and before
// any member. As a member, the string would not exist yet when PaddedLine is given its address.
class TestLine : private LineBytes, public PaddedLine {
 public:
  // The text must hold no NUL: as_line would stop there, while text.size() would still count the
  // characters behind it, and the length would no longer match the bytes.
  explicit TestLine(const std::string& text)
      : LineBytes{as_line(text.c_str())}, PaddedLine(bytes.data(), text.size()) {}
  // PaddedLine is built on the address of this object's own bytes. A copy would have new bytes but
  // a line part made for the old ones, so copying and assigning are ruled out.
  TestLine(const TestLine&) = delete;
  TestLine& operator=(const TestLine&) = delete;

  // The text, the NUL and the look-ahead, as they are now.
  const std::string& all_bytes() const { return bytes; }
};

// Neither takes a name or a line that lacks the reader's look-ahead.
static_assert(!std::is_invocable_v<decltype(&split_name), const char*, DataLine&>, "split_name of a string");
// These are checked while compiling: the build stops as soon as a plain const char* would be
// accepted where the padded line is expected.
static_assert(!std::is_invocable_v<decltype(&append_entry), CoordList&, const char*, std::size_t, std::size_t,
                                   int32_t, int32_t>,
              "append_entry of a string");

// An entry whose name is the whole text of a line.
static void append(CoordList& list, const std::string& name, int32_t x, int32_t y) {
  const TestLine line(name);
  // The line is gone when this function returns, so the tests that use it also depend on
  // append_entry copying the name.
  append_entry(list, line, 0, name.size(), x, y);
}

// For a row that must fail, entry_name and coords stay empty and are not compared.
struct SplitCase {
  const char* name;
  const char* line;
  bool ok;
  const char* entry_name = "";
  const char* coords = "";
};

// The failing rows depend on the look-ahead that as_line adds. It starts with a comma and a quote,
// so a search that ran past the NUL would find a separator for "Pier 1 2" and a closing quote for
// "\"A,1,2". After a closed quote one character is skipped, so "\"A\"12,3" leaves "2,3", and a
// quoted name with only a line end behind it has no coordinates left.
static const SplitCase split_cases[] = {
    {"Unquoted", "Pier,0.5,0.25\n", true, "Pier", "0.5,0.25\n"},
    {"UnquotedKeepsBlanks", " North Gate ,1,2", true, " North Gate ", "1,2"},
    {"UnquotedEmpty", ",1,2\n", true, "", "1,2\n"},
    {"UnquotedInnerQuote", "a\"b,1,2", true, "a\"b", "1,2"},
    {"UnquotedWithoutComma", "Pier 1 2\n", false},
    {"OnlyBlanks", "   \n", false},
    {"Quoted", "\"Pier\",1,2\n", true, "Pier", "1,2\n"},
    {"QuotedHoldsCommaAndHash", "\"#Gate, north\",1,2", true, "#Gate, north", "1,2"},
    {"QuotedEmpty", "\"\",1,2", true, "", "1,2"},
    {"QuotedBlankSeparator", "\"A\" 1,2", true, "A", "1,2"},
    {"QuotedLosesFirstCoordinateChar", "\"A\"12,3", true, "A", "2,3"},
    {"QuotedUnclosed", "\"A,1,2\n", false},
    {"QuotedNothingAfter", "\"A\"\n", false},
    {"QuotedAtEndOfText", "\"A\"", false},
};

class SplitTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, FindsNameAndCoordinates) {
  const SplitCase& c = GetParam();
  const TestLine line(c.line);
  DataLine data{};
  ASSERT_EQ(c.ok, split_name(line, data));
  if (!c.ok) return;
  // The name is not ended by a NUL in the line; it is name_length bytes from the offset name_at,
  // so it has to be cut out before it can be compared.
  EXPECT_EQ(c.entry_name, std::string(line.text() + data.name_at, data.name_length));
  EXPECT_STREQ(c.coords, data.coords);
  // This compares the NUL and the look-ahead as well as the text, so a splitter that wrote a NUL
  // over the separator would fail here.
  EXPECT_EQ(as_line(c.line), line.all_bytes()) << "the line changed";
}

INSTANTIATE_TEST_SUITE_P(, SplitTable, testing::ValuesIn(split_cases), case_name<SplitCase>);

// --- the format of a list

struct FormatCase {
  const char* name;
  const char* coords;
  CoordFormat format;
};

// Only a point, or a single 0 followed by a point, at the very start makes a list relative.
// "1.0,0.5" and " 0.5,0.5" therefore count as absolute, and reading them with "%d,%d" then fails
// at the first point. Empty text also gives absolute, not undecided.
static const FormatCase format_cases[] = {
    {"PointFirst", ".5,.25", CoordFormat::relative},
    {"ZeroPoint", "0.5,0.25", CoordFormat::relative},
    {"ZeroPointAlone", "0.", CoordFormat::relative},
    {"PointAndAnything", ".x", CoordFormat::relative},
    {"OnePointZero", "1.0,0.5", CoordFormat::absolute},
    {"DoubleZero", "00.5,0.5", CoordFormat::absolute},
    {"Negative", "-0.5,0.5", CoordFormat::absolute},
    {"LeadingBlank", " 0.5,0.5", CoordFormat::absolute},
    {"Integers", "320,120", CoordFormat::absolute},
    {"ZeroComma", "0,5", CoordFormat::absolute},
    {"Empty", "", CoordFormat::absolute},
};

class FormatTable : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, DecidesFromFirstCharacters) {
  // The coordinates are passed without any look-ahead, so for the empty row there is nothing to
  // read beyond the NUL.
  EXPECT_EQ(GetParam().format, detect_format(GetParam().coords));
}

INSTANTIATE_TEST_SUITE_P(, FormatTable, testing::ValuesIn(format_cases), case_name<FormatCase>);

// --- absolute coordinates

struct AbsoluteCase {
  const char* name;
  const char* coords;
  bool ok;
  int32_t x = 0, y = 0;
  bool fits = true;  // false: a number out of range, where scanf has no defined result
};

// A conversion stops at the first character that cannot continue it. In "4,0x10" the second number
// is the 0 and the rest is ignored; in "0x10,4" the same stop leaves an x where the comma must be,
// so the line fails. A literal comma in a scanf format skips no white space, hence
// BlankBeforeComma.
static const AbsoluteCase absolute_cases[] = {
    {"Plain", "320,120\n", true, 320, 120},
    {"Negative", "80,-240", true, 80, -240},
    {"BlanksAndSigns", " +5,\t -6", true, 5, -6},
    {"StopsAtPoint", "12,3.7", true, 12, 3},
    {"ThirdFieldIgnored", "1,2,3 remark", true, 1, 2},
    {"HexReadsAsZero", "4,0x10", true, 4, 0},
    {"LeadingZeros", "007,-00", true, 7, 0},
    {"Extremes", "2147483647,-2147483648", true, INT32_MAX, INT32_MIN},
    {"PointInFirst", "12.7,3", false},
    {"BlankBeforeComma", "5 ,6", false},
    {"OneNumber", "5\n", false},
    {"NothingAfterComma", "5,", false},
    {"SignWithoutDigits", "+,1", false},
    {"SecondSignOnly", "1,-", false},
    {"Empty", "", false},
    {"HexFirst", "0x10,4", false},
    {"XTooLarge", "2147483648,0", false, 0, 0, false},
    {"YTooSmall", "0,-2147483649", false, 0, 0, false},
    {"FarTooLarge", "99999999999999999999,1", false, 0, 0, false},
};

class AbsoluteTable : public testing::TestWithParam<AbsoluteCase> {};

TEST_P(AbsoluteTable, ReadsTwoIntegers) {
  const AbsoluteCase& c = GetParam();
  int32_t x = 0, y = 0;
  // The rows with numbers out of range are included here: read_absolute has to refuse them,
  // whatever scanf would do.
  ASSERT_EQ(c.ok, read_absolute(c.coords, x, y));
  if (c.ok) {
    EXPECT_EQ(c.x, x);
    EXPECT_EQ(c.y, y);
  }
}

// Where %d has a defined result, it is the same.
class AbsoluteScanfTable : public testing::TestWithParam<AbsoluteCase> {};

// This needs a fixture of its own. A second test on AbsoluteTable would run with that table's
// rows, among them the ones for which scanf has no defined result.
TEST_P(AbsoluteScanfTable, AgreesWithScanf) {
  const AbsoluteCase& c = GetParam();
  int sx = 0, sy = 0;
  int converted = std::sscanf(c.coords, "%d,%d", &sx, &sy);
  // sscanf returns the number of conversions, or EOF when the text ends before the first one. A
  // failing row may thus give -1, 0 or 1, and only 2 counts as a match.
  EXPECT_EQ(c.ok, converted == 2);
  if (c.ok) {
    EXPECT_EQ(c.x, sx);
    EXPECT_EQ(c.y, sy);
  }
}

// Leaves out the rows whose fits is false and keeps the others in order.
static std::vector<AbsoluteCase> fitting_absolute_cases() {
  std::vector<AbsoluteCase> rows;
  for (const AbsoluteCase& c : absolute_cases)
    if (c.fits) rows.push_back(c);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(, AbsoluteTable, testing::ValuesIn(absolute_cases), case_name<AbsoluteCase>);
INSTANTIATE_TEST_SUITE_P(, AbsoluteScanfTable, testing::ValuesIn(fitting_absolute_cases()),
                         case_name<AbsoluteCase>);

// --- relative coordinates and scaling

struct ScaleCase {
  const char* name;
  int32_t size;
  double fraction;
  int32_t expected;
};

static const double inf = std::numeric_limits<double>::infinity();
// The plain name nan could clash with the function of that name, which <cmath> may also declare
// outside namespace std.
static const double nan_value = std::numeric_limits<double>::quiet_NaN();

static const ScaleCase scale_cases[] = {
    {"Half", 640, 0.5, 320},
    {"Eighth", 640, 0.125, 80},
    {"NegativeHalf", 480, -0.5, -240},
    {"TruncatesTowardZeroBelow", 1, -0.96, 0},
    {"TruncatesTowardZeroAbove", 1, 319.99, 319},
    {"WholeSizeNegative", 480, -1.0, -480},
    {"NegativeSize", -640, 0.5, -320},
    {"Largest", 1, 2147483647.5, INT32_MAX},
    {"JustAboveRange", 1, 2147483648.0, INT32_MIN},
    {"Smallest", 1, -2147483648.9, INT32_MIN},
    {"JustBelowRange", 1, -2147483649.0, INT32_MIN},
    {"ProductTooLarge", 2147483647, 1.5, INT32_MIN},
    {"Infinite", 640, inf, INT32_MIN},
    {"NotANumber", 640, nan_value, INT32_MIN},
    {"ZeroTimesInfinity", 0, inf, INT32_MIN},
};

class ScaleTable : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleTable, TruncatesOrMarksOutOfRange) {
  EXPECT_EQ(GetParam().expected, scale_coordinate(GetParam().size, GetParam().fraction));
}

INSTANTIATE_TEST_SUITE_P(, ScaleTable, testing::ValuesIn(scale_cases), case_name<ScaleCase>);

// One "%lf" conversion: whether it matches, how many characters it takes
// and the value, the nearest double to the text read.
struct DoubleCase {
  const char* name;
  const char* text;
  bool ok;
  // Counted from the start of the text, with the white space before the number: "  0.5" uses 5.
  int used = 0;
  double value = 0;
};

// scanf takes the longest start of a possible number and does not hand characters back, so "1e,"
// uses 2 characters where strtod would stop after 1. 9007199254740993 is 2^53 + 1, halfway between
// two doubles, and goes to the even one below. 10^22 is the largest power of ten a double holds
// exactly, so 3e23 and 3e-23 cannot be had from one exact multiplication or division. In
// StopsAtHighByteThatCarries the literal is in two parts because a hex escape would otherwise
// swallow the 1.
static const DoubleCase double_cases[] = {
    {"BlanksFirst", "  0.5", true, 5, 0.5},
    {"AllScanfBlanks", "\t\n\v\f\r 7,", true, 7, 7.0},
    {"SignPointExponent", "+.5e1", true, 5, 5.0},
    {"TrailingPoint", "5.", true, 2, 5.0},
    {"StopsAtComma", "1,5", true, 1, 1.0},
    {"StopsAtSecondPoint", "1.2.3", true, 3, 1.2},
    {"StopsAtPointAfterExponent", "1e5.3", true, 3, 1e5},
    {"DanglingExponent", "1e,", true, 2, 1.0},
    {"DanglingExponentSign", "1e+,", true, 3, 1.0},
    {"Hex", "0x10,", true, 4, 16.0},
    {"Infinity", "inf,", true, 3, inf},
    {"InfinityLong", "INFINITY,", true, 8, inf},
    {"NotANumber", "nan,", true, 3, nan_value},
    {"NotANumberStopsAtParen", "nan(1),", true, 3, nan_value},
    {"NegativeZero", "-0", true, 2, -0.0},
    {"Overflow", "1.5e400", true, 7, inf},
    {"Underflow", "1e-400", true, 6, 0.0},
    {"NearestDouble", "2.850827,", true, 8, 2.850827},
    {"PastTwoTo53", "9007199254740993", true, 16, 9007199254740992.0},
    {"LongMantissa", "123456789012345678901234567890", true, 30, 123456789012345678901234567890.0},
    {"ManyLeadingZeros", "0.000000000000000000000000000001", true, 32, 1e-30},
    {"LargestExactPower", "3e22", true, 4, 3e22},
    {"FirstInexactPower", "3e23", true, 4, 3e23},
    {"FirstInexactNegativePower", "3e-23", true, 5, 3e-23},
    {"DigitsInFours", "12345678.87654321,", true, 17, 12345678.87654321},
    // Runs of 8 and 9 digits, and the bytes right around '0' to '9' and above
    // 0x7F, end a number where scanf ends it.
    {"EightDigits", "87654321", true, 8, 87654321.0},
    {"NineDigitsThenPoint", "987654321.5", true, 11, 987654321.5},
    {"SevenFractionDigits", ".1234567,", true, 8, 0.1234567},
    {"StopsJustBelowZero", "7/", true, 1, 7.0},
    {"StopsJustAboveNine", "7:", true, 1, 7.0},
    {"StopsAtHighByte", "7\xB9", true, 1, 7.0},
    {"StopsAtHighByteThatCarries", "7\xBA" "1", true, 1, 7.0},
    {"FourDigitsThenComma", "0.1234,5", true, 6, 0.1234},
    {"FiveDigitsThenLetter", "0.12345x", true, 7, 0.12345},
    {"DigitsThenExponent", "1234567e-4", true, 10, 123.4567},
    {"NineteenDigits", "1234567890.123456789", true, 20, 1234567890.123456789},
    {"TwentyDigits", "12345678901234567890", true, 20, 12345678901234567890.0},
    // Twenty digits whose sum wraps past 2^64 to 1: no small number.
    {"TwentyDigitsPastTwoTo64", "18446744073709551617e-19", true, 24, 1.8446744073709551617},
    {"LeadingZerosPastNineteen", "0000000000000000000012.5", true, 24, 12.5},
    {"LonePoint", ".", false},
    {"LoneSign", "-", false},
    {"SignThenBlank", "- 1", false},
    {"ExponentOnly", "e5", false},
    {"Letter", "x", false},
    {"Empty", "", false},
};

// A plain == is wrong twice here: NaN is unequal to itself, and -0.0 equals 0.0. NaN is therefore
// matched by kind, whatever its sign, and other values must agree in sign as well, so that "-0"
// has to give -0.0.
static bool same_double(double expected, double actual) {
  if (std::isnan(expected)) return std::isnan(actual);
  return expected == actual && std::signbit(expected) == std::signbit(actual);
}

class DoubleTable : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleTable, ReadsOneNumber) {
  const DoubleCase& c = GetParam();
  // The string must outlive the scan, as text points into it and is compared with its start
  // afterwards. The look-ahead begins with a comma, a quote and a 9, so a scan that went on behind
  // the NUL would change the count or the value.
  const std::string line = as_line(c.text);
  const char* text = line.c_str();
  // No row expects -7, so a scan that reports success without storing a value is caught.
  double value = -7;
  ASSERT_EQ(c.ok, scan_double(text, value));
  if (!c.ok) return;
  // scan_double moves text through the reference, so the distance from the start of the line is
  // the number of characters it took.
  EXPECT_EQ(c.used, text - line.c_str());
  EXPECT_TRUE(same_double(c.value, value)) << value;
}

// The C library's scanf takes the same characters. (Its value may be a unit
// in the last place off on some platforms; the value rows above are the
// nearest doubles.)
TEST_P(DoubleTable, TakesWhatScanfTakes) {
  const DoubleCase& c = GetParam();
  double value = 0;
  int used = 0;
  // "%n" stores the characters read so far and is not counted in the result, so a match returns 1.
  // On a mismatch it is not reached, which is why used is compared for good rows alone.
  EXPECT_EQ(c.ok, std::sscanf(c.text, "%lf%n", &value, &used) == 1);
  if (c.ok) {
    EXPECT_EQ(c.used, used);
  }
}

INSTANTIATE_TEST_SUITE_P(, DoubleTable, testing::ValuesIn(double_cases), case_name<DoubleCase>);

struct RelativeCase {
  const char* name;
  const char* coords;
  bool ok;
  // The expected values are scaled and truncated: "+.5e-1,-25E-3" gives 0.05 * 640 = 32 and -0.025
  // * 480 = -12. A number that is infinite or NaN still makes a good line; its coordinate becomes
  // INT32_MIN.
  int32_t x = 0, y = 0;
};

// With a 640 by 480 map.
static const RelativeCase relative_cases[] = {
    {"Worked", "0.5,0.25\n", true, 320, 120},
    {"IntegersAllowed", "1,-1", true, 640, -480},
    {"BlanksBeforeNumbers", "  0.5,\t.5", true, 320, 240},
    {"SignAndExponent", "+.5e-1,-25E-3", true, 32, -12},
    {"TrailingPoint", "1.,0", true, 640, 0},
    {"NegativeZero", "-0,0", true, 0, 0},
    {"Infinite", "inf,0.5", true, INT32_MIN, 240},
    {"NotANumber", "0.5,nan", true, 320, INT32_MIN},
    {"Overflowing", "1.5e400,0", true, INT32_MIN, 0},
    {"Underflowing", "1e-400,0", true, 0, 0},
    {"BlankBeforeComma", "0.5 ,0.5", false},
    {"OneNumber", "0.5\n", false},
    {"LonePoint", ".,1", false},
    {"SecondMissing", "0.5,", false},
    {"SecondOnlySign", "0.5,-", false},
};

class RelativeTable : public testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeTable, ReadsAndScales) {
  const RelativeCase& c = GetParam();
  Options options;
  options.size_x = 640;
  options.size_y = 480;
  int32_t x = 0, y = 0;
  // The padded line is a temporary that lives to the end of this call. That is enough, since the
  // results are plain integers.
  ASSERT_EQ(c.ok, read_relative(as_line(c.coords).c_str(), options, x, y));
  if (c.ok) {
    EXPECT_EQ(c.x, x);
    EXPECT_EQ(c.y, y);
  }
}

INSTANTIATE_TEST_SUITE_P(, RelativeTable, testing::ValuesIn(relative_cases), case_name<RelativeCase>);

// --- the database bytes

// What a writer puts into a file.
template <class Write>
static std::string written(Write write) {
  TempDir tmp;
  std::string path = tmp.path("out.xy");
  // Binary mode matters on Windows, where text mode would put a carriage return before each byte
  // of value 10.
  std::FILE* out = std::fopen(path.c_str(), "wb");
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and an empty string is returned by hand.
  EXPECT_NE(nullptr, out);
  if (!out) return "";
  write(out);
  // The stream has to be closed before the file is read back, or bytes still in its buffer would
  // be missing.
  std::fclose(out);
  return read_file(path);
}

// Taking int values lets a row write 0xFF without a narrowing error, and appending one character
// at a time keeps zero bytes, which would end a string made from a literal.
static std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += char(v);
  return s;
}

struct Be32Case {
  const char* name;
  int32_t value;
  std::string bytes;
};

// The rows show byte order and two's complement: 320 is 0x140 and is written 00 00 01 40, and -2
// is written FF FF FF FE.
static const Be32Case be32_cases[] = {
    {"Zero", 0, bytes({0, 0, 0, 0})},
    {"MostSignificantFirst", 0x01020304, bytes({1, 2, 3, 4})},
    {"Small", 320, bytes({0, 0, 0x01, 0x40})},
    {"MinusOne", -1, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
    {"MinusTwo", -2, bytes({0xFF, 0xFF, 0xFF, 0xFE})},
    {"Smallest", INT32_MIN, bytes({0x80, 0, 0, 0})},
    {"Largest", INT32_MAX, bytes({0x7F, 0xFF, 0xFF, 0xFF})},
};

class Be32Table : public testing::TestWithParam<Be32Case> {};

TEST_P(Be32Table, WritesBigEndian) {
  EXPECT_EQ(GetParam().bytes, written([](std::FILE* out) { write_be32(out, GetParam().value); }));
}

INSTANTIATE_TEST_SUITE_P(, Be32Table, testing::ValuesIn(be32_cases), case_name<Be32Case>);

struct Point {
  const char* name;
  int32_t x, y;
};

struct DatabaseCase {
  const char* name;
  std::vector<Point> points;
  std::string bytes;
};

// The first record starts at 4 * (count + 2), after the count, the offsets and the end word. A
// record takes 8 bytes of coordinates, the name and a NUL. For WorkedLayout that is 4 * 4 = 16 for
// the first record, 16 + 8 + 4 + 1 = 29 (0x1D) for the second and 48 bytes in all. Equal entries
// are written once for each time they were appended, not merged.
static const DatabaseCase database_cases[] = {
    {"Empty", {}, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
    {"OneEmptyName", {{"", 0, 0}},
     bytes({0, 0, 0, 1, 0, 0, 0, 0x0C, 0, 0, 0, 0,  //
            0, 0, 0, 0, 0, 0, 0, 0, 0})},
    {"WorkedLayout", {{"Pier", 320, 120}, {"North Gate", 80, -240}},
     bytes({0x00, 0x00, 0x00, 0x02,                                       // count
            0x00, 0x00, 0x00, 0x10,                                       // offset 16
            0x00, 0x00, 0x00, 0x1D,                                       // offset 29
            0x00, 0x00, 0x00, 0x00,                                       // end word
            0x00, 0x00, 0x01, 0x40, 0x00, 0x00, 0x00, 0x78,               // 320, 120
            'P', 'i', 'e', 'r', 0,                                        //
            0x00, 0x00, 0x00, 0x50, 0xFF, 0xFF, 0xFF, 0x10,               // 80, -240
            'N', 'o', 'r', 't', 'h', ' ', 'G', 'a', 't', 'e', 0})},
    {"DuplicatesAndEmptyNameInside", {{"A", -1, 2}, {"", 0, 0}, {"A", -1, 2}},
     bytes({0, 0, 0, 3, 0, 0, 0, 0x14, 0, 0, 0, 0x1E, 0, 0, 0, 0x27, 0, 0, 0, 0,  //
            0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 'A', 0,                          //
            0, 0, 0, 0, 0, 0, 0, 0, 0,                                           //
            0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 'A', 0})},
    {"NameBytesUnchanged", {{"#a, \xE9", 1, 1}},
     bytes({0, 0, 0, 1, 0, 0, 0, 0x0C, 0, 0, 0, 0,  //
            0, 0, 0, 1, 0, 0, 0, 1, '#', 'a', ',', ' ', 0xE9, 0})},
};

class DatabaseTable : public testing::TestWithParam<DatabaseCase> {};

TEST_P(DatabaseTable, WritesTheLayout) {
  CoordList list;
  for (const Point& p : GetParam().points) append(list, p.name, p.x, p.y);
  EXPECT_EQ(int32_t(GetParam().points.size()), list.count);
  std::string file = written([&](std::FILE* out) { write_database(list, out); });
  EXPECT_EQ(GetParam().bytes, file);
  // The list adds up its size while entries are appended, and xybake reserves the output's room
  // from that sum. The Empty row shows that a new list already counts 8 bytes, for the count and
  // the end word.
  EXPECT_EQ(file.size(), list.file_size);
  free_list(list);
}

INSTANTIATE_TEST_SUITE_P(, DatabaseTable, testing::ValuesIn(database_cases), case_name<DatabaseCase>);

// A database read back by the format's rules: the count, offsets that follow
// each other by the records' lengths, the end word, each record's x, y and
// name up to its 0 byte, and nothing after the last record.
struct Record {
  std::string name;
  int32_t x, y;
};

// Each byte goes through uint8_t because char may be signed, and then to uint32_t because shifting
// 0xFF up by 24 does not fit an int. FF FF FF 10 comes back as -240. The caller makes sure that
// four bytes are there.
static int32_t be32_at(const std::string& file, size_t at) {
  return int32_t(uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                 uint32_t(uint8_t(file[at + 2])) << 8 | uint32_t(uint8_t(file[at + 3])));
}

// On a broken file this records a failure and returns the records read so far. Callers check the
// number of records before they index into the result.
static std::vector<Record> read_back(const std::string& file) {
  std::vector<Record> records;
  // Even an empty database has 8 bytes, the count and the end word, and the count cannot be read
  // from less.
  if (file.size() < 8) {
    ADD_FAILURE() << "database of " << file.size() << " bytes";
    return records;
  }
  const size_t count = size_t(be32_at(file, 0));
  const size_t first = 4 * (count + 2);
  if (file.size() < first || be32_at(file, first - 4) != 0) {
    ADD_FAILURE() << "no end word after " << count << " offsets";
    return records;
  }
  size_t expected = first;
  for (size_t i = 0; i < count; i++) {
    // The search starts behind the two coordinates, whose bytes are often zero, so the first NUL
    // found is the one that ends the name. For an empty name it is found at once, at expected + 8.
    size_t end = file.find('\0', expected + 8);
    // The offset words lie before `first`, which was checked to be inside the file, so reading
    // them here needs no check of its own.
    if (size_t(be32_at(file, 4 + 4 * i)) != expected || expected + 8 >= file.size() || end == std::string::npos) {
      ADD_FAILURE() << "record " << i << " not where the offsets say";
      return records;
    }
    records.push_back({file.substr(expected + 8, end - expected - 8), be32_at(file, expected), be32_at(file, expected + 4)});
    // The next record must begin right behind this NUL. With the record at 16 and the name "Pier",
    // the NUL is at 28 and the next offset has to be 29.
    expected = end + 1;
  }
  EXPECT_EQ(expected, file.size()) << "bytes after the last record";
  return records;
}

static std::string database_of(const CoordList& list) {
  return written([&](std::FILE* out) { write_database(list, out); });
}

// Counts around the writer's 64 KiB of head (the count, 16382 offsets and
// the end word fill it exactly) and across several blocks of offsets.
class ManyEntries : public testing::TestWithParam<int> {};

TEST_P(ManyEntries, OffsetsFollowTheRecords) {
  const int count = GetParam();
  // Lengths run from 0 to 6 and change with each entry, so an offset that belongs to a
  // neighbouring record does not pass by chance.
  auto name = [](int i) { return std::string(size_t(i % 7), char('a' + i % 26)); };
  CoordList list;
  for (int i = 0; i < count; i++) append(list, name(i), i, -i);
  std::vector<Record> records = read_back(database_of(list));
  // This must stop the test when it fails, because the loop below indexes the records up to count.
  ASSERT_EQ(size_t(count), records.size());
  for (int i = 0; i < count; i++) {
    ASSERT_EQ(name(i), records[size_t(i)].name) << "record " << i;
    ASSERT_EQ(i, records[size_t(i)].x) << "record " << i;
    ASSERT_EQ(-i, records[size_t(i)].y) << "record " << i;
  }
  free_list(list);
}

// 4 * (16382 + 2) is 65536, so 16381 leaves one word of the head free and 16383 is the first count
// that needs more than one block.
INSTANTIATE_TEST_SUITE_P(, ManyEntries, testing::Values(2500, 16381, 16382, 16383, 16384, 40000));

// A name larger than a young block of entries takes a block of its own and
// goes out between the bytes before and after it.
TEST(CoordDatabase, NameLargerThanTheWriteBlock) {
  const std::string big(100 << 10, 'n');
  CoordList list;
  append(list, "a", 1, 2);
  append(list, big, 3, 4);
  append(list, "b", -5, 6);
  // Three entries put the first record at 4 * 5 = 20. It takes 8 + 1 + 1 = 10 bytes, so the second
  // starts at 30.
  std::string expected = bytes({0, 0, 0, 3, 0, 0, 0, 20, 0, 0, 0, 30});
  // The second record holds 8 bytes of coordinates, 102400 of name and a NUL, so the third starts
  // at 30 + 9 + 102400 = 102439.
  const uint32_t third = 30 + 9 + uint32_t(big.size());
  expected += bytes({uint8_t(third >> 24), uint8_t(third >> 16), uint8_t(third >> 8), uint8_t(third), 0, 0, 0, 0});
  expected += bytes({0, 0, 0, 1, 0, 0, 0, 2, 'a', 0, 0, 0, 0, 3, 0, 0, 0, 4});
  expected += big + std::string(1, '\0');
  expected += bytes({0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 0, 6, 'b', 0});
  EXPECT_EQ(expected, written([&](std::FILE* out) { write_database(list, out); }));
  free_list(list);
}

TEST(CoordEntryList, KeepsInputOrderAndOwnCopies) {
  CoordList list;
  append(list, "first", 1, 2);
  const TestLine name("second");
  append_entry(list, name, 0, 6, 3, 4);
  // Changed after the append and before the database is written: an entry that pointed into the
  // line would come out as "Xecond".
  name.text()[0] = 'X';  // the entry holds its own copy
  EXPECT_EQ(2, list.count);
  std::vector<Record> records = read_back(database_of(list));
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("first", records[0].name);
  EXPECT_EQ(1, records[0].x);
  EXPECT_EQ(2, records[0].y);
  EXPECT_EQ("second", records[1].name);
  EXPECT_EQ(3, records[1].x);
  EXPECT_EQ(4, records[1].y);
  free_list(list);
  EXPECT_EQ(0, list.count);
  // A freed list must be usable as an empty one. Its database is the count 0 and the end word, 8
  // zero bytes.
  EXPECT_EQ(std::string(8, '\0'), database_of(list));
}

// Entries share large blocks and never straddle two. Names of every length,
// now and then one larger than a young block or than any block, must each
// come back whole and in order.
static std::string block_test_name(int i) {
  // The name depends on i alone, so the test can work it out again for the comparison instead of
  // keeping a second copy of all names. Below 60000 this line applies six times, from 500 to
  // 50365, which makes about 18 MiB of names.
  if (i % 9973 == 500) return std::string(3 << 20, char('A' + i % 26));  // larger than any block
  if (i % 9973 == 1) return std::string(100 << 10, char('A' + i % 26));  // more than a small block
  // Lengths go from 0 to 255, so entries reach the end of a block with differing amounts of room
  // left.
  return std::string(size_t(i % 256), char('a' + i % 26));
}

TEST(CoordEntryList, EntriesFillManyBlocksIntact) {
  CoordList list;
  const int count = 60000;
  for (int i = 0; i < count; i++) append(list, block_test_name(i), i, -i);
  ASSERT_EQ(count, list.count);
  std::string file = database_of(list);
  EXPECT_EQ(list.file_size, file.size());
  std::vector<Record> records = read_back(file);
  ASSERT_EQ(size_t(count), records.size());
  for (int i = 0; i < count; i++) {
    ASSERT_EQ(i, records[size_t(i)].x) << "entry " << i;
    ASSERT_EQ(-i, records[size_t(i)].y) << "entry " << i;
    // Compared inside ASSERT_TRUE because ASSERT_EQ would print both names on a failure, and some
    // are 3 MiB long.
    ASSERT_TRUE(block_test_name(i) == records[size_t(i)].name) << "entry " << i;
  }
  free_list(list);
}

TEST(CoordEntryList, RefusesADatabaseOver2GiB) {
  CoordList list;
  // An entry adds 4 bytes of offset, 8 of coordinates and a NUL, 13 in all, plus its name. Setting
  // the sum by hand leaves room for exactly one entry named "ab" without filling 2 GiB of memory.
  list.file_size = max_database_size - 13 - 2;
  append(list, "ab", 0, 0);  // exactly at the limit: still accepted
  EXPECT_EQ(max_database_size, list.file_size);
  // Even an empty name needs 13 bytes, so nothing more fits. The size has to be checked before the
  // entry is linked or counted, as the two checks below require.
  EXPECT_EQ("xybake: Error: coordinate database too large\n", fatal_message([&] { append(list, "", 0, 0); }));
  EXPECT_EQ(1, list.count);  // the refused entry left nothing behind
  EXPECT_EQ(max_database_size, list.file_size);
  free_list(list);
}

// An entry that makes the database 2^31 bytes is refused; one that makes it
// a byte less is kept and written. The list's accounting starts just short
// of the limit, as after many entries.
struct LimitCase {
  std::string name;
  uint64_t counted;  // the database's bytes before the entry
  std::string entry_name;
  bool kept;
};

// An entry of n name bytes adds 4 + 9 + n.
static const LimitCase limit_cases[] = {
    {"OneByteUnder2GiBIsWritten", (uint64_t(1) << 31) - 1 - 15, "ab", true},
    {"Exactly2GiBIsRefused", (uint64_t(1) << 31) - 15, "ab", false},
    {"LongNameOneByteUnder2GiB", (uint64_t(1) << 31) - 1 - 313, std::string(300, 'n'), true},
    {"LongNameAtExactly2GiB", (uint64_t(1) << 31) - 313, std::string(300, 'n'), false},
};

// googletest finds this overload through the type of its argument. Without it a failing test would
// show the parameter as a dump of the object's bytes.
static void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DatabaseLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(DatabaseLimit, KeepsTheFileBelow2GiB) {
  const LimitCase& c = GetParam();
  CoordList list;
  append(list, "first", 1, 2);
  // Only the sum is changed; the list really holds one short entry. With "ab" added, 2^31 - 1 - 15
  // becomes 2^31 - 1 and is kept, while 2^31 - 15 becomes 2^31 and is refused.
  list.file_size = c.counted;
  const std::string message = fatal_message([&] { append(list, c.entry_name, 3, 4); });
  if (c.kept) {
    EXPECT_EQ("(no fatal error)", message);
    EXPECT_EQ(max_database_size, list.file_size);
  } else {
    EXPECT_EQ("xybake: Error: coordinate database too large\n", message);
    EXPECT_EQ(c.counted, list.file_size);  // the refused entry left nothing behind
  }
  // The file is a few hundred bytes at most although file_size says almost 2 GiB, so the writer
  // must go by the entries and not by that sum.
  std::vector<Record> records = read_back(database_of(list));
  ASSERT_EQ(c.kept ? 2u : 1u, records.size());
  EXPECT_EQ("first", records[0].name);
  if (c.kept) {
    EXPECT_TRUE(c.entry_name == records[1].name);
    EXPECT_EQ(3, records[1].x);
    EXPECT_EQ(4, records[1].y);
  }
  free_list(list);
}

INSTANTIATE_TEST_SUITE_P(, DatabaseLimit, testing::ValuesIn(limit_cases), case_name<LimitCase>);

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, Clang answers through __has_feature. That question stands in
// an #if of its own because a preprocessor without __has_feature could not parse it, even behind a
// defined() in the same condition. AddressSanitizer reserves far more address space than the cap
// in the test below allows.
#define XYBAKE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XYBAKE_ASAN 1
#endif
#endif

#if !defined(_WIN32) && !defined(XYBAKE_ASAN)
// An address-space cap makes the allocation fail for real; the cap is lifted
// again before anything else runs.
TEST(CoordEntryList, ReportsNotEnoughMemory) {
  // Made before the cap is set, so that the 16 MiB allocation which fails is one of the list's and
  // not the test's own.
  const TestLine big(std::string(16 << 20, 'n'));
  struct rlimit before;
  ASSERT_EQ(0, getrlimit(RLIMIT_AS, &before));
  // Only the soft limit is lowered. The hard limit keeps its old value, as a process without
  // privileges could not raise it again afterwards.
  struct rlimit cap = {rlim_t(512) << 20, before.rlim_max};
  ASSERT_EQ(0, setrlimit(RLIMIT_AS, &cap));
  struct rlimit now;
  ASSERT_EQ(0, getrlimit(RLIMIT_AS, &now));
  // qemu-user reports success and applies no cap: it would limit the
  // emulator's own memory too.
  if (now.rlim_cur != cap.rlim_cur) GTEST_SKIP() << "no address-space cap here (an emulator ignores it)";
  CoordList list;
  std::string message = fatal_message([&] {
    // 64 names of 16 MiB come to 1 GiB, twice the cap, so an append must fail before the loop
    // ends.
    for (int i = 0; i < 64; i++) append_entry(list, big, 0, big.length(), 0, 0);
  });
  free_list(list);
  // The cap is lifted before the comparison, since googletest itself allocates memory, above all
  // to report a failure.
  setrlimit(RLIMIT_AS, &before);
  EXPECT_EQ("Not enough memory\n", message);
}
#endif

// --- a whole list

struct ListCase {
  const char* name;
  // The options without the list path; the test adds that at the end.
  std::vector<std::string> args;
  std::string text;
  std::vector<Point> points;  // the entries, up to a bad line
  // The fatal error the list ends with; one starting with ':' follows the
  // list's path.
  std::string error = "(no fatal error)";
};

static const char size_error[] =
    "xybake: Error: input file is in relative coordinates format, but may size is not specified\n";

static const ListCase list_cases[] = {
    {"WorkedRelative", {"--size=640x480"}, "# places\n\nPier,0.5,0.25\nNorth Gate,.125,-0.5\n",
     {{"Pier", 320, 120}, {"North Gate", 80, -240}}},
    {"WorkedAbsolute", {}, "Pier,320,120\nNorth Gate,80,-240", {{"Pier", 320, 120}, {"North Gate", 80, -240}}},
    {"AbsoluteIgnoresZeroSize", {"--size=640x0"}, "A,1,2\n", {{"A", 1, 2}}},
    {"RelativeLaterIntegers", {"--size=640x480"}, "A,.5,.5\nB,1,-1\n", {{"A", 320, 240}, {"B", 640, -480}}},
    {"OnlyCommentsAndBlanks", {}, "#a\n\n#b\n", {}},
    {"QuotedAndEmptyNames", {}, "\"Gate, north\",1,2\n,3,4\r\n\"\" 5,6\n",
     {{"Gate, north", 1, 2}, {"", 3, 4}, {"", 5, 6}}},
    // A bad line ends the run; the entries before it stay. Comment, blank and
    // piece lines count.
    {"ErrorCountsCommentAndBlank", {}, "# c\n\nA,1,2\nPier 1 2\nB,3,4\n", {{"A", 1, 2}},
     ":4: Error in coord file format\n"},
    {"ErrorCountsPieces", {}, "#" + std::string(254, 'c') + "\nbad\n", {}, ":3: Error in coord file format\n"},
    {"ErrorOnLastLineWithoutLf", {}, "A,1,2\nB,x,y", {{"A", 1, 2}}, ":2: Error in coord file format\n"},
    {"AbsoluteOutOfRange", {}, "A,2147483647,0\nB,2147483648,0\n", {{"A", INT32_MAX, 0}},
     ":2: Error in coord file format\n"},
    {"RelativeWithoutSize", {}, "# c\nA,.5,.5\n", {}, size_error},
    {"RelativeWithZeroHeight", {"--size=640x0"}, "A,0.5,0.5\n", {}, size_error},
    {"SizeErrorBeforeNumbers", {}, "A,.5 and rubbish\n", {}, size_error},
    {"RelativeLaterBadLine", {"--size=640x480"}, "A,.5,.5\nB,.5\n", {{"A", 320, 240}},
     ":2: Error in coord file format\n"},
};

class ListTable : public testing::TestWithParam<ListCase> {};

TEST_P(ListTable, AppendsEachDataLine) {
  const ListCase& c = GetParam();
  TempDir tmp;
  std::string path = tmp.path("list.txt");
  ASSERT_TRUE(write_file(path, c.text));
  std::vector<std::string> strings = c.args;
  strings.push_back(path);
  std::vector<char*> argv = {const_cast<char*>("xybake")};
  for (std::string& s : strings) argv.push_back(s.data());
  Options options;
  // No null pointer is added to argv here, so its size is the argument count as it stands.
  ASSERT_TRUE(parse_options(int(argv.size()), argv.data(), options));
  TextFile* file = text_open(path.c_str());
  ASSERT_NE(nullptr, file);
  CoordList list;
  // fatal_message hands back the text of the fatal error, and the list stays in reach, so the
  // entries read before the bad line can still be checked.
  std::string error = fatal_message([&] { read_coord_list(file, options, list); });
  text_close(file);
  // The path differs from run to run, so a row gives just the part from the colon on and the path
  // is put in front here.
  EXPECT_EQ(c.error[0] == ':' ? path + c.error : c.error, error);
  ASSERT_EQ(int32_t(c.points.size()), list.count);
  // The entries are checked through the database they produce, which keeps this test independent
  // of how the list stores them.
  std::vector<Record> records = read_back(database_of(list));
  ASSERT_EQ(c.points.size(), records.size());
  for (size_t i = 0; i < records.size(); i++) {
    EXPECT_EQ(c.points[i].name, records[i].name) << "entry " << i;
    EXPECT_EQ(c.points[i].x, records[i].x) << "entry " << i;
    EXPECT_EQ(c.points[i].y, records[i].y) << "entry " << i;
  }
  free_list(list);
}

INSTANTIATE_TEST_SUITE_P(, ListTable, testing::ValuesIn(list_cases), case_name<ListCase>);
