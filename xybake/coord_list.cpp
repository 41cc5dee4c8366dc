// coord_list.cpp - the coordinate list reader.
#include "coord_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"

// The white space that scanf skips before a number, in the C locale.
static bool is_scanf_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool scan_int32(const char*& text, int32_t& value) {
  const char* p = text;
  while (is_scanf_space(*p)) p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (!is_digit(*p)) return false;
  // A number outside the 32-bit range is refused (scanf has no defined result
  // there); the loop stops as soon as it leaves the range, so nothing overflows.
  const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
  int64_t magnitude = 0;
  for (; is_digit(*p); p++) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) return false;
  }
  value = int32_t(negative ? -magnitude : magnitude);
  text = p;
  return true;
}

bool split_name(const char* line, std::size_t length, DataLine& data) {
  if (line[0] != '"') {
    const char* comma = text_find(line, length, ',');
    if (!comma) return false;
    data.name = line;
    data.name_length = std::size_t(comma - line);
    data.coords = comma + 1;
    return true;
  }
  const char* quote = text_find(line + 1, length - 1, '"');
  if (!quote || quote[1] == '\n' || quote[1] == '\0') return false;
  data.name = line + 1;
  data.name_length = std::size_t(quote - line - 1);
  data.coords = quote + 2;  // the separator is skipped, whichever character it is
  return true;
}

CoordFormat detect_format(const char* coords) {
  if (coords[0] == '.' || (coords[0] == '0' && coords[1] == '.')) return CoordFormat::relative;
  return CoordFormat::absolute;
}

bool read_absolute(const char* coords, int32_t& x, int32_t& y) {
  const char* text = coords;
  return scan_int32(text, x) && *text++ == ',' && scan_int32(text, y);
}

static bool is_letter(char c) { return unsigned((c | 0x20) - 'a') < 26; }

// Powers of ten that a double holds exactly.
static const double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Adds the digits at `p` to `digits`, two per step; returns the first byte
// that is not a digit. A byte is read only after a digit, so nothing past the
// NUL is read.
static inline const char* add_digits(const char* p, uint64_t& digits) {
  for (;;) {
    const unsigned first = unsigned(uint8_t(p[0])) - '0';
    if (first > 9) return p;
    const unsigned second = unsigned(uint8_t(p[1])) - '0';
    if (second > 9) {
      digits = digits * 10 + first;
      return p + 1;
    }
    digits = digits * 100 + (first * 10 + second);
    p += 2;
  }
}

// The common case, plain decimals like "0.125" or "-5e-1", without scanf:
// digits, an optional point and digits, an optional exponent with digits.
// With at most 2^53 as the digits' value and a power of ten up to 10^22 the
// result is one correctly rounded multiplication or division: the nearest
// double, as strtod gives it. Anything else (inf, nan, hex, a dangling
// exponent, more than 19 digits) is left to scan_other_double; so is a number
// followed by a letter, which scanf might read on.
//
// "Correctly rounded" holds for IEEE doubles computed without excess
// precision, as every build computes them: x86-64 with SSE2, the 32-bit
// Windows build through -msse2 -mfpmath=sse (the toolchain file), arm64 and
// s390x natively. The x87 unit's extended precision would round this
// division, and the product in scale_coordinate, twice, and some coordinates
// would come out one apart from the 64-bit build's. Each is one operation,
// which no fused multiply-add can change.
static inline bool scan_plain_double(const char*& text, double& value) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  // The digits are summed whatever their number; past 19 the sum may wrap,
  // but then it is not used.
  const char* first = p;
  uint64_t digits = 0;
  p = add_digits(p, digits);
  const char* point = p;
  int scale = 0;
  if (*p == '.') {
    p = add_digits(p + 1, digits);
    scale = -int(p - point - 1);
  }
  const std::size_t count = std::size_t(p - first) - (*point == '.');
  if (count - 1 >= 19) return false;  // none, or more than 19
  if (is_letter(*p)) {  // an exponent, or a letter scanf might read on with
    if (*p != 'e' && *p != 'E') return false;
    const char* q = p + 1;
    const bool negative_exponent = *q == '-';
    if (*q == '-' || *q == '+') q++;
    if (!is_digit(*q)) return false;
    int exponent = 0;
    for (; is_digit(*q); q++)
      if (exponent < 10000) exponent = exponent * 10 + (*q - '0');
    scale += negative_exponent ? -exponent : exponent;
    p = q;
    if (is_letter(*p)) return false;
  }
  if (digits > (uint64_t(1) << 53) || scale < -22 || scale > 22) return false;
  double magnitude = double(int64_t(digits));  // exact: at most 2^53
  magnitude = scale < 0 ? magnitude / exact_powers_of_ten[-scale] : magnitude * exact_powers_of_ten[scale];
  value = negative ? -magnitude : magnitude;
  text = p;
  return true;
}

// The rest: scanf says where the number ends, strtod gives its value. Some C
// libraries' scanf rounds decimals less carefully than their strtod, and the
// database must not depend on the platform.
static bool scan_other_double(const char*& text, double& value) {
  double scanned = 0;
  int used = 0;
  if (std::sscanf(text, "%lf%n", &scanned, &used) != 1) return false;
  char number[text_line_size];
  if (std::size_t(used) < sizeof number) {
    std::memcpy(number, text, std::size_t(used));
    number[used] = '\0';
    scanned = std::strtod(number, nullptr);
  }
  value = scanned;
  text += used;
  return true;
}

// scan_double, inlined where a line's two numbers are read.
static inline bool scan_number(const char*& text, double& value) {
  while (is_scanf_space(*text)) text++;
  return scan_plain_double(text, value) || scan_other_double(text, value);
}

bool scan_double(const char*& text, double& value) { return scan_number(text, value); }

int32_t scale_coordinate(int32_t size, double fraction) {
  double product = double(size) * fraction;  // an IEEE double product (see scan_plain_double)
  // Both bounds are exact doubles; NaN fails the test as well. INT32_MIN
  // stands in for every coordinate out of range or not a number: it is what
  // x86 gives for such a conversion, and what databases written so far hold,
  // so it stays, although a C++ conversion has no defined result there.
  if (!(product > -2147483649.0 && product < 2147483648.0)) return INT32_MIN;
  return int32_t(product);  // the conversion truncates toward zero
}

bool read_relative(const char* coords, const Options& options, int32_t& x, int32_t& y) {
  const char* text = coords;
  double fraction_x, fraction_y;
  if (!scan_number(text, fraction_x) || *text++ != ',' || !scan_number(text, fraction_y)) return false;
  x = scale_coordinate(options.size_x, fraction_x);
  y = scale_coordinate(options.size_y, fraction_y);
  return true;
}

[[noreturn]] static void format_error(const char* path, long long line_number) {
  fatal("%s:%lld: Error in coord file format\n", path, line_number);
}

void read_coord_list(TextFile* file, const Options& options, CoordList& list) {
  long long line_number = 0;  // comment, blank and piece lines count too
  CoordFormat format = CoordFormat::undecided;
  std::size_t length;
  while (char* line = text_next_line(file, length)) {
    line_number++;
    if (line[0] == '#' || (line[0] == '\n' && length == 1)) continue;
    DataLine data;
    if (!split_name(line, length, data)) format_error(options.list_path, line_number);
    if (format == CoordFormat::undecided) {
      format = detect_format(data.coords);
      // Checked before this line's numbers are read. "may size" (for "map
      // size") is the message as it has always read, and scripts may match
      // it: a deliberate quirk, kept as it is.
      if (format == CoordFormat::relative && (options.size_x == 0 || options.size_y == 0))
        fatal("%s: %s\n", "xybake",
              "Error: input file is in relative coordinates format, but may size is not specified");
    }
    int32_t x, y;
    bool read = format == CoordFormat::relative ? read_relative(data.coords, options, x, y)
                                                : read_absolute(data.coords, x, y);
    if (!read) format_error(options.list_path, line_number);
    append_entry(list, data.name, data.name_length, x, y);
  }
}
