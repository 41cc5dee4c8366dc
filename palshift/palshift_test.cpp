// palshift_test.cpp - options, mapping file, pixel table and palette transforms.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "case_name.h"
#include "fatal_message.h"
#include "mapping.h"
#include "options.h"
#include "palette.h"
#include "pixel_values.h"
#include "test_files.h"

// --- helpers

// A Bitmap loaded from the bytes make_bmp builds for the plan.
static std::unique_ptr<Bitmap> load_image(const BmpPlan& plan) {
  TempDir tmp;
  std::string path = tmp.path("in.bmp");
  write_file(path, make_bmp(plan));
  // Margin 0 is what palshift itself loads with; a test that needs a margin builds its Bitmap
  // directly, as RemapShapes does.
  return std::make_unique<Bitmap>(path.c_str(), 0);
}

// Every palette entry as 0xRRGGBB, read from the saved file: palette_color
// only reaches the first 256.
static std::vector<uint32_t> palette_of(const Bitmap& image) {
  // The loop runs to colors(), not to the reachable count, so the result includes entries no pixel
  // value can name. An expected palette must therefore list those too, unless the plan's clr_used
  // leaves them out.
  TempDir tmp;
  image.save(tmp.path("out.bmp").c_str());
  std::string bytes = read_file(tmp.path("out.bmp"));
  std::vector<uint32_t> colors;
  for (int i = 0; i < image.colors(); i++) {
    // In a BMP with a 14-byte file header and a 40-byte info header the palette starts at byte 54,
    // four bytes an entry. Reading through unsigned char keeps bytes of 0x80 and above from
    // turning negative, which would spoil the colour put together below.
    const unsigned char* entry = reinterpret_cast<const unsigned char*>(bytes.data()) + 54 + 4 * i;
    // Each entry is stored blue, green, red and a spare byte, so the bytes 00 00 FF 00 become
    // 0xFF0000.
    colors.push_back(uint32_t(entry[2] << 16 | entry[1] << 8 | entry[0]));
  }
  return colors;
}

// Every run starts with no pairs and an all-zero table.
static void reset_run() {
  // Both are globals that outlive a test. read_mapping_file appends to the list, so pairs of an
  // earlier case would be counted in the next one. The zero fill shows whether build_table and
  // auto_map write the identity themselves: an entry they left out would read 0 instead of its own
  // index.
  mapping_list = {};
  pixel_table.fill(0);
}

// The expected table: every value maps to itself except the listed {index, value} pairs. {{2, 5}}
// gives table[2] = 5 and leaves table[5] at 5.
static PixelTable identity_with(const std::vector<std::pair<int, int>>& changes) {
  PixelTable table;
  std::iota(table.begin(), table.end(), 0);
  for (auto [index, value] : changes) table[size_t(index)] = uint8_t(value);
  return table;
}

// 256 colours 0x010101 * i brightening with i, then the given extra entries.
static std::vector<uint32_t> gray_ramp_then(const std::vector<uint32_t>& extra) {
  // The three weights of luminance add up to 1000, so entry i of this ramp has luminance exactly
  // i. Sorting it brightest first is then a plain reversal of the first 256 entries. The extra
  // entries start at index 256, the first one that no pixel value reaches.
  std::vector<uint32_t> palette;
  for (uint32_t i = 0; i < 256; i++) palette.push_back(i * 0x010101);
  palette.insert(palette.end(), extra.begin(), extra.end());
  return palette;
}

// --- command line

struct OptionsCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  bool accepted;
  // For a refused command line this is the state left by the arguments before the refused one.
  Options want;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be shown as a dump of the struct's bytes.
static void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }


// Makes text fields comparable by content, since EXPECT_EQ on two const char* compares addresses.
// The quotes keep a null field (none) apart from an empty one ('') and from a file that is called
// none ('none').
static std::string shown(const char* text) {
  if (!text) return "none";
  std::string quoted = "'";
  quoted += text;
  quoted += "'";
  return quoted;
}

// Fields a row does not name keep their defaults and are compared as well, so each row also checks
// that nothing else was set. "--mapfile=b=c.map" gives "b=c.map" because the value starts right
// after the rule's text, whatever other '=' follows. In StopsAtFirstRefused the input name stays
// and the command is still none, as -c is never reached.
static const OptionsCase options_cases[] = {
    {"NoArguments", {}, true, {}},
    {"ColorsWithFiles", {"-c", "--outfile=out.bmp", "in.bmp"}, true,
     {.command = MapCommand::map_colors, .output_path = "out.bmp", .input_path = "in.bmp"}},
    {"LastCommandWins", {"-c", "in.bmp", "-p"}, true, {.command = MapCommand::map_palette, .input_path = "in.bmp"}},
    {"GraysCommand", {"-g"}, true, {.command = MapCommand::map_grays}},
    {"SecondFileNameWins", {"a.bmp", "b.bmp"}, true, {.input_path = "b.bmp"}},
    {"EmptyArgumentIsFileName", {""}, true, {.input_path = ""}},
    {"EmptyOutfileIsGiven", {"--outfile="}, true, {.output_path = ""}},
    {"LaterMapfileWins", {"--mapfile=a.map", "--mapfile=b=c.map"}, true, {.map_path = "b=c.map"}},
    {"MapfileTakesTheWholeRest", {"--mapfile=--outfile=x"}, true, {.map_path = "--outfile=x"}},
    {"FlagsTwiceAsOnce", {"--pallette=gray", "--pallette=reverse", "--map=auto", "--map=auto"}, true,
     {.gray_flag = true, .reverse_flag = true, .auto_flag = true}},
    {"UnknownOption", {"-x"}, false, {}},
    {"LoneDash", {"-"}, false, {}},
    {"GreySpelling", {"--pallette=grey"}, false, {}},
    {"PaletteSpelling", {"--palette=gray"}, false, {}},
    {"CaseMatters", {"--map=Auto"}, false, {}},
    {"UpperCaseCommand", {"-C"}, false, {}},
    {"MapfileWithoutEquals", {"--mapfile"}, false, {}},
    {"CommandsTogether", {"-cg"}, false, {}},
    {"StopsAtFirstRefused", {"in.bmp", "-x", "-c"}, false, {.input_path = "in.bmp"}},
};

class ParseOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(ParseOptions, TakesEachArgumentByItsFirstRule) {
  const OptionsCase& c = GetParam();
  // parse_arguments starts at index 1, so a program name must fill index 0 or the first real
  // argument would be passed over.
  std::vector<const char*> argv = {"palshift"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // A local object instead of the global options: each case starts from the defaults, and a
  // refused argument returns false where parse_options would end the run.
  Options got;
  EXPECT_EQ(c.accepted, parse_arguments(got, int(argv.size()), argv.data()));
  // The fields are compared for refused command lines too, because parse_arguments does not undo
  // what it has already applied.
  EXPECT_EQ(int(c.want.command), int(got.command));
  EXPECT_EQ(c.want.gray_flag, got.gray_flag);
  EXPECT_EQ(c.want.reverse_flag, got.reverse_flag);
  EXPECT_EQ(c.want.auto_flag, got.auto_flag);
  EXPECT_EQ(shown(c.want.map_path), shown(got.map_path));
  EXPECT_EQ(shown(c.want.output_path), shown(got.output_path));
  EXPECT_EQ(shown(c.want.input_path), shown(got.input_path));
}

// GoogleTest wants the generated names to be unique within the suite and made of letters, digits
// and underscores only, so a new row needs a name that fits. The empty first argument leaves the
// suite name without a prefix.
INSTANTIATE_TEST_SUITE_P(, ParseOptions, testing::ValuesIn(options_cases), case_name<OptionsCase>);

// --- mapping lines

struct LineCase {
  const char* name;
  const char* line;
  LineKind kind;
  // Compared for pair lines only; scan_line leaves the pair alone for the other kinds.
  int32_t from = 0, to = 0;
};
static void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }


// The results follow from sscanf. "%06x" skips leading white space and reads at most six
// characters, while "=>" must follow at once. "fffffff=>000000" gives up after one number because
// the seventh f stands where '=' is due; "12=>1234567" reads 123456 and never looks at the 7. A
// blank after the arrow is skipped as leading space of the second number, but one before the arrow
// matches nothing. A line of blanks yields no number at all and is bad.
static const LineCase line_cases[] = {
    {"LowerCase", "00ff00=>0000ff\n", LineKind::pair, 0xff00, 0xff},
    {"UpperCase", "00FF00=>0000FF\n", LineKind::pair, 0xff00, 0xff},
    {"Comment", "#00ff00=>0000ff\n", LineKind::skipped},
    {"EmptyLine", "\n", LineKind::skipped},
    {"BlankBeforeArrow", "ffffff => 000000\n", LineKind::bad},
    {"SevenDigitFrom", "fffffff=>000000\n", LineKind::bad},
    {"BlankAfterArrow", "ffffff=> 000000\n", LineKind::pair, 0xffffff, 0},
    {"TrailingWords", "ffffff=>000000 any words\n", LineKind::pair, 0xffffff, 0},
    {"SevenDigitToKeepsSix", "12=>1234567\n", LineKind::pair, 0x12, 0x123456},
    {"LeadingBlanks", "  12=>3\n", LineKind::pair, 0x12, 3},
    {"LastLineWithoutLineEnd", "1=>2", LineKind::pair, 1, 2},
    {"MinusSigns", "-1=>-2\n", LineKind::pair, -1, -2},
    {"BlanksOnly", "   \n", LineKind::bad},
    {"CommentAfterBlank", " #12=>3\n", LineKind::bad},
    {"NoTo", "12=>\n", LineKind::bad},
    {"NoArrow", "123456\n", LineKind::bad},
    {"NotHex", "red=>blue\n", LineKind::bad},
};

class ScanLine : public testing::TestWithParam<LineCase> {};

TEST_P(ScanLine, ReadsAsTheScanDoes) {
  const LineCase& c = GetParam();
  MappingPair pair = {0, 0};
  EXPECT_EQ(int(c.kind), int(scan_line(c.line, pair)));
  if (c.kind == LineKind::pair) {
    EXPECT_EQ(c.from, pair.from);
    EXPECT_EQ(c.to, pair.to);
  }
}

INSTANTIATE_TEST_SUITE_P(, ScanLine, testing::ValuesIn(line_cases), case_name<LineCase>);

// --- mapping files

struct MapFileCase {
  const char* name;
  std::string bytes;
  // The whole of standard output, in the form echo_pair prints: lower case, no leading zeros.
  std::string echo;
  std::vector<MappingPair> pairs;  // stored, up to a bad line
  std::string error = "(no fatal error)";
};
static void PrintTo(const MapFileCase& c, std::ostream* os) { *os << c.name; }


// The pair's 6 characters and 249 blanks make 255, the length after which the cases expect the
// line reader to hand out the rest as a line of its own. The rest is then classified afresh:
// skipped if it starts with '#', stored if it is a pair, bad if it is anything else.
static std::string long_line_then(const std::string& rest) { return "12=>34" + std::string(249, ' ') + rest; }

// Lines "0=>1", "1=>2", ... in lower-case hex without leading zeros: the
// file reads back as its own echo.
static std::string many_pairs(int count) {
  std::string text;
  for (int i = 0; i < count; i++) {
    char line[32];
    // Has to use the same format as echo_pair, since the text serves both as the file and as the
    // expected echo. The last of 300 lines is "12b=>12c".
    std::snprintf(line, sizeof line, "%x=>%x\n", unsigned(i), unsigned(i + 1));
    text += line;
  }
  return text;
}

// The pairs many_pairs writes, as numbers; the two must change together.
static std::vector<MappingPair> many_pair_list(int count) {
  std::vector<MappingPair> pairs;
  for (int i = 0; i < count; i++) pairs.push_back({i, i + 1});
  return pairs;
}

// In CrLfAndCtrlZ the literal is split after "\x1a" because a hex escape takes every hex digit
// that follows and would swallow the 5. That row expects the file to end at the 0x1A byte, so 5=>6
// is neither echoed nor stored. A negative number is stored with its sign but echoed as unsigned,
// so -1 comes out as ffffffff. In BadLineAfterPairs the good third line is absent from both
// results, since reading stops at the second.
static const MapFileCase map_file_cases[] = {
    {"EmptyFile", "", "", {}},
    {"CommentsAndEmptyLinesOnly", "# colours\n\n#ff=>0\n", "", {}},
    {"EchoWithoutLeadingZeros", "00FF00=>0000FF\n000000=>0\n", "ff00=>ff\n0=>0\n", {{0xff00, 0xff}, {0, 0}}},
    {"NegativeEchoedIn32Bits", "-1=>-2\n", "ffffffff=>fffffffe\n", {{-1, -2}}},
    {"CrLfAndCtrlZ", "1=>2\r\n\r\n3=>4\x1a" "5=>6\n", "1=>2\n3=>4\n", {{1, 2}, {3, 4}}},
    {"SameLineTwiceStoredTwice", "1=>2\n1=>2\n", "1=>2\n1=>2\n", {{1, 2}, {1, 2}}},
    {"LongLineRestIsAComment", long_line_then("#" + std::string(44, 'x') + "\n"), "12=>34\n", {{0x12, 0x34}}},
    {"LongLineRestIsAPair", long_line_then("56=>78" + std::string(39, ' ') + "\n"), "12=>34\n56=>78\n",
     {{0x12, 0x34}, {0x56, 0x78}}},
    {"MoreThan256Pairs", many_pairs(300), many_pairs(300), many_pair_list(300)},
    // A bad line ends the run; the pairs before it are out and stored.
    {"BadLineAfterPairs", "ff0000=>00ff00\nffffff => 000000\n1=>2\n", "ff0000=>ff00\n", {{0xff0000, 0xff00}},
     "Error in mapping file format\n"},
    {"LineOfBlanksIsBad", "# pairs\n  \n", "", {}, "Error in mapping file format\n"},
    {"PieceAfterLongLineIsBad", long_line_then("x\n"), "12=>34\n", {{0x12, 0x34}}, "Error in mapping file format\n"},
};

class ReadMappingFile : public testing::TestWithParam<MapFileCase> {};

TEST_P(ReadMappingFile, StoresAndEchoesEveryPair) {
  const MapFileCase& c = GetParam();
  reset_run();
  TempDir tmp;
  write_file(tmp.path("pairs.map"), c.bytes);
  testing::internal::CaptureStdout();
  // The capture has to be running before this call, as the pairs are echoed while the file is
  // read, those ahead of a bad line included.
  std::string error = fatal_message([&] { read_mapping_file(tmp.path("pairs.map").c_str()); });
  EXPECT_EQ(c.echo, testing::internal::GetCapturedStdout());
  EXPECT_EQ(c.error, error);
  // ASSERT rather than EXPECT: the loop below indexes mapping_list.pairs by the expected length
  // and would run past the end of a shorter list.
  ASSERT_EQ(int(c.pairs.size()), mapping_list.count());
  for (size_t i = 0; i < c.pairs.size(); i++) {
    EXPECT_EQ(c.pairs[i].from, mapping_list.pairs[i].from) << "pair " << i;
    EXPECT_EQ(c.pairs[i].to, mapping_list.pairs[i].to) << "pair " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(, ReadMappingFile, testing::ValuesIn(map_file_cases), case_name<MapFileCase>);

TEST(ReadMappingFileMissing, ReportsTheSystemText) {
  reset_run();
  TempDir tmp;
  EXPECT_EQ("palshift: No such file or directory\n",
            fatal_message([&] { read_mapping_file(tmp.path("none.map").c_str()); }));
  // The open fails before any line is read, so nothing may have been stored.
  EXPECT_EQ(0, mapping_list.count());
}

// --- the pixel table from pairs

struct TableCase {
  const char* name;
  std::vector<uint32_t> palette;
  MapCommand command;
  std::vector<MappingPair> pairs;
  std::vector<std::pair<int, int>> changes;  // table entries that are not identity
  // All of standard error; an empty text means the case must give no warning.
  std::string warnings;
  std::string error = "(no fatal error)";  // then the table is not looked at
  // Entries of 0x123456 behind the palette, added when the case runs:
  // GoogleTest copies every row when a test program starts.
  size_t entries_beyond = 0;
};
static void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }


// The changes in the rows are indices into this list: red is 2, blue 4 and green 5, so red=>green
// is written {2, 5}. It must stay above table_cases, which copies it during static initialization,
// and that runs in order of definition.
static const std::vector<uint32_t> six_colors = {0x000000, 0x111111, 0xff0000, 0x222222, 0x0000ff, 0x00ff00};

// In FirstIndexOfEachColorCounts red stands at 1 and 3 and green at 2 and 4, but only entry 1
// changes, to 2. HighBitsPlayNoPart finds 0x7fff0000 as ff0000, as only the low 24 bits make the
// colour. In GrayIndexPastTheTable the palette has 257 entries, so index 256 passes the palette
// limit and is refused by the table's size instead.
static const TableCase table_cases[] = {
    {"NoPairsIsIdentity", six_colors, MapCommand::map_colors, {}, {}, ""},
    {"ColorToColor", six_colors, MapCommand::map_colors, {{0xff0000, 0x00ff00}}, {{2, 5}}, ""},
    {"FirstIndexOfEachColorCounts", {0x111111, 0xff0000, 0x00ff00, 0xff0000, 0x00ff00}, MapCommand::map_colors,
     {{0xff0000, 0x00ff00}}, {{1, 2}}, ""},
    {"LaterPairDecides", six_colors, MapCommand::map_colors, {{0xff0000, 0x00ff00}, {0xff0000, 0x0000ff}}, {{2, 4}},
     ""},
    {"HighBitsPlayNoPart", six_colors, MapCommand::map_colors, {{0x7fff0000, 0x0100ff00}}, {{2, 5}}, ""},
    {"MissingFromWarnsAndGoesOn", six_colors, MapCommand::map_colors, {{0x123456, 0x00ff00}, {0xff0000, 0x00ff00}},
     {{2, 5}}, "Warning: Unknown 'from' color 123456 in mapping\n"},
    {"NegativeFromShownIn32Bits", six_colors, MapCommand::map_colors, {{-2, 0}}, {},
     "Warning: Unknown 'from' color FFFFFFFE in mapping\n"},
    {"GrayToIndex", six_colors, MapCommand::map_grays, {{0xff0000, 0}, {0x00ff00, 5}}, {{2, 0}}, ""},
    {"GrayHighestIndex", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, MapCommand::map_grays, {{3, 0xf}},
     {{3, 15}}, ""},
    {"PaletteOnlyReportsFrom", six_colors, MapCommand::map_palette, {{0x123456, 0x999999}, {0xff0000, 0x00ff00}},
     {}, "Warning: Unknown 'from' color 123456 in mapping\n"},
    // Pixel values stop at 255: a colour held only further up is not there for them.
    {"FromBeyondTheTableIsMissing", gray_ramp_then({0x123456}), MapCommand::map_colors, {{0x123456, 0}}, {},
     "Warning: Unknown 'from' color 123456 in mapping\n"},
    // A 'to' side that names no entry ends the run, after the warnings so far.
    {"ColorToMissing", six_colors, MapCommand::map_colors, {{0xff0000, 0x123456}}, {}, "",
     "Unknown 'to' color 123456 in mapping\n"},
    {"WarningComesBeforeFatal", six_colors, MapCommand::map_colors, {{0xff0000, 0x00ff00}, {0x111112, 0x222223}},
     {}, "Warning: Unknown 'from' color 111112 in mapping\n", "Unknown 'to' color 222223 in mapping\n"},
    {"GrayIndexPastPalette", six_colors, MapCommand::map_grays, {{0x222222, 6}}, {}, "",
     "Unknown 'to' color 000006 in mapping\n"},
    {"GrayNegativeIndex", six_colors, MapCommand::map_grays, {{0x222222, -2}}, {}, "",
     "Unknown 'to' color FFFFFFFE in mapping\n"},
    {"GrayIndexPastTheTable", gray_ramp_then({0x123456}), MapCommand::map_grays, {{0, 256}}, {}, "",
     "Unknown 'to' color 000100 in mapping\n"},
    {"ColorToEntryPastTheTable", gray_ramp_then({0x123456}), MapCommand::map_colors, {{0, 0x123456}}, {}, "",
     "Unknown 'to' color 123456 in mapping\n"},
    {"PaletteOnlyNeverRefusesTo", six_colors, MapCommand::map_palette, {{0xff0000, 0x123456}}, {}, ""},
    // A palette may claim millions of entries; only the first 256 can be found.
    {"MillionEntriesFromBeyond", gray_ramp_then({}), MapCommand::map_colors,
     {{0x123456, 0}, {0xffffff, 0x010101}}, {{255, 1}}, "Warning: Unknown 'from' color 123456 in mapping\n",
     "(no fatal error)", 1000000},
    {"MillionEntriesToBeyond", gray_ramp_then({}), MapCommand::map_colors, {{0xffffff, 0x123456}}, {}, "",
     "Unknown 'to' color 123456 in mapping\n", 1000000},
};

class BuildTable : public testing::TestWithParam<TableCase> {};

TEST_P(BuildTable, SetsEntriesFromPairs) {
  const TableCase& c = GetParam();
  reset_run();
  std::vector<uint32_t> palette = c.palette;
  // Adds the entries at the end, so the colours of the row keep their indices; a count of 0
  // changes nothing.
  palette.resize(palette.size() + c.entries_beyond, 0x123456);
  auto image = load_image({.width = 1, .height = 1, .palette = palette, .values = {}});
  // The pairs are set directly, without a file, so a row can hold values that no mapping line
  // produces, such as 0x7fff0000.
  mapping_list.pairs = c.pairs;
  testing::internal::CaptureStderr();
  std::string error = fatal_message([&] { build_table(*image, c.command); });
  EXPECT_EQ(c.warnings, testing::internal::GetCapturedStderr());
  EXPECT_EQ(c.error, error);
  // After a fatal error the table may be half done: in WarningComesBeforeFatal the first pair has
  // already set entry 2 to 5 when the second ends the run.
  if (error == "(no fatal error)") {
    EXPECT_EQ(identity_with(c.changes), pixel_table);
  }
}

INSTANTIATE_TEST_SUITE_P(, BuildTable, testing::ValuesIn(table_cases), case_name<TableCase>);

// --- automatic brightness order

struct AutoCase {
  const char* name;
  int bits;
  std::vector<uint32_t> palette;
  // As long as the palette itself, with the entries beyond reach at the end in their old places.
  std::vector<uint32_t> sorted;  // the palette afterwards
  std::vector<int> table;        // entries 0 .. n - 1; nothing if any order of ties will do
};
static void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.name; }


// Takes the colours by value, so the shared lists stay as they are. count must not exceed their
// number.
static std::vector<uint32_t> reversed(std::vector<uint32_t> colors, size_t count) {
  std::reverse(colors.begin(), colors.begin() + long(count));
  return colors;
}

// Twice as many entries as 4-bit values can name. The first 16 brighten steadily, so sorting them
// is a reversal. Entry 16 is white again and the rest are mixed, so a sort that went past the
// reach would move them and be noticed.
static const std::vector<uint32_t> four_bit_32 = {
    0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666, 0x777777, 0x888888, 0x999999, 0xaaaaaa,
    0xbbbbbb, 0xcccccc, 0xdddddd, 0xeeeeee, 0xffffff, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0x123456, 0x654321,
    0xabcdef, 0xfedcba, 0x010101, 0x020202, 0x030303, 0x040404, 0x050505, 0x060606, 0x070707, 0x080808};

// WorkedExample has the luminances 0, 255, 56 and 180, which puts the old indices in the order 1,
// 3, 2, 0. The table is the inverse of that order: old index 0 goes to place 3, 1 to 0, 2 to 2 and
// 3 to 1.
static const AutoCase auto_cases[] = {
    {"WorkedExample", 8, {0x000000, 0xffffff, 0xff0000, 0x00ff00}, {0xffffff, 0x00ff00, 0xff0000, 0x000000},
     {3, 0, 2, 1}},
    // Each copy of a repeated colour gets its own place, so no pixel changes colour.
    {"RepeatedColorKeepsItsPixels", 8, {0x000000, 0xffffff, 0x000000, 0x808080, 0xffffff},
     {0xffffff, 0xffffff, 0x808080, 0x000000, 0x000000}, {}},
    {"EqualBrightnessAnyOrder", 4, {0x000000, 0x010000, 0xffffff}, {0xffffff, 0x000000, 0x010000}, {}},
    // 000001, 040000 and 010000 are all 0 once truncated: they keep their palette
    // order, not the order of the exact quotients 0.071, 0.888 and 0.222.
    {"EqualTruncatedBrightnessKeepsPaletteOrder", 8, {0x000001, 0x040000, 0xffffff, 0x010000},
     {0xffffff, 0x000001, 0x040000, 0x010000}, {1, 2, 0, 3}},
    {"SingleEntry", 8, {0x123456}, {0x123456}, {0}},
    // Values 2 to 255 have no entry: they map to themselves, not to the brightest.
    {"TwoEntriesAtEightBits", 8, {0x000000, 0xffffff}, {0xffffff, 0x000000}, {1, 0}},
    // Only the entries a pixel value can reach are sorted; the rest stay.
    {"EightBitsBeyond256", 8, gray_ramp_then({0xffffff, 0x777777}),
     reversed(gray_ramp_then({0xffffff, 0x777777}), 256), {}},
    {"FourBitsBeyond16", 4, four_bit_32, reversed(four_bit_32, 16), {}},
};

class AutoMap : public testing::TestWithParam<AutoCase> {};

TEST_P(AutoMap, SortsBrightestFirstAndKeepsThePicture) {
  const AutoCase& c = GetParam();
  reset_run();
  auto image = load_image({.width = 1, .height = 1, .bits = c.bits, .palette = c.palette, .values = {}});
  auto_map(*image);
  std::vector<uint32_t> after = palette_of(*image);
  // The same limit as reachable_colors: 32 colours at 4 bits give 16, two colours at 8 bits give
  // 2.
  int reach = std::min(int(c.palette.size()), 1 << c.bits);
  if (c.table.empty()) {
    // Ties may come in any order: compare as multisets of colours in luminance order.
    ASSERT_EQ(c.sorted.size(), after.size());
    for (size_t i = 0; i < after.size(); i++) {
      // Compares brightness, not colour, because 000000 and 010000 both have luminance 0 and may
      // stand either way round.
      EXPECT_EQ(luminance(Rgb(int(c.sorted[i]))), luminance(Rgb(int(after[i])))) << "entry " << i;
      if (i >= size_t(reach)) {
        EXPECT_EQ(c.sorted[i], after[i]) << "entry " << i;
      }
    }
  } else {
    EXPECT_EQ(c.sorted, after);
    EXPECT_EQ(c.table, std::vector<int>(pixel_table.begin(), pixel_table.begin() + reach));
  }
  for (int i = 0; i < reach; i++) {
    // The check that the picture is kept: the old colour of value i must be found at the place the
    // table sends i to. In WorkedExample value 0 goes to 3, and entry 3 of the sorted palette is
    // black. It also holds a row without a table to account, since a wrong place for a repeated or
    // equally bright colour shows up here.
    EXPECT_EQ(c.palette[size_t(i)], after[pixel_table[size_t(i)]]) << "pixel value " << i << " changes colour";
  }
  // A value past the palette has no entry before or after: it keeps its value.
  for (size_t v = size_t(reach); v < pixel_table.size(); v++) EXPECT_EQ(v, pixel_table[v]) << "entry " << v;
}

INSTANTIATE_TEST_SUITE_P(, AutoMap, testing::ValuesIn(auto_cases), case_name<AutoCase>);

// The division comes after the sum. The primaries alone give 56, 180 and 18, which add up to 254,
// while white gives the full 255; dividing each channel by itself would lose that last step.
TEST(Luminance, WeighsGreenMost) {
  EXPECT_EQ(0, luminance(Rgb(0x000000)));
  EXPECT_EQ(255, luminance(Rgb(0xffffff)));
  EXPECT_EQ(56, luminance(Rgb(0xff0000)));
  EXPECT_EQ(180, luminance(Rgb(0x00ff00)));
  EXPECT_EQ(18, luminance(Rgb(0x0000ff)));
  EXPECT_EQ(0, luminance(Rgb(0x010000)));  // truncated
}

// --- grey ramp, reversal and reorder

struct GrayCase {
  const char* name;
  int count;
  std::vector<int> levels;
};
static void PrintTo(const GrayCase& c, std::ostream* os) { *os << c.name; }


static std::vector<int> ramp_256() {
  std::vector<int> levels(256);
  std::iota(levels.begin(), levels.end(), 0);
  return levels;
}

// One entry would make the divisor count - 1 zero, so gray_level answers 0 before dividing. With
// two, 256 * 1 / 1 is 256 and is cut to 255. With sixteen, entry 1 is 256 / 15 = 17 and entry 14
// is 3584 / 15 = 238.
static const GrayCase gray_cases[] = {
    {"OneEntryIsBlack", 1, {0}},
    {"TwoEntries", 2, {0, 255}},
    {"SixteenEntries", 16, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
    {"AllEntries", 256, ramp_256()},  // 256 i / 255 is i until the last, cut to 255
};

class GrayLevels : public testing::TestWithParam<GrayCase> {};

TEST_P(GrayLevels, RampFromBlackToWhite) {
  const GrayCase& c = GetParam();
  std::vector<int> levels;
  for (int i = 0; i < c.count; i++) levels.push_back(gray_level(i, c.count));
  EXPECT_EQ(c.levels, levels);
}

INSTANTIATE_TEST_SUITE_P(, GrayLevels, testing::ValuesIn(gray_cases), case_name<GrayCase>);

// The multiplication puts the level into all three channels: 17 gives 0x111111. Levels must lie in
// 0 to 255, or they would carry into the next channel.
static std::vector<uint32_t> grays(const std::vector<int>& levels) {
  std::vector<uint32_t> colors;
  for (int level : levels) colors.push_back(uint32_t(level) * 0x010101);
  return colors;
}

TEST(PaletteTransforms, GrayThenReverseIsWhiteFirst) {
  // With clr_used = 16 the image counts only 16 of the 32 colours, so palette_of returns just the
  // ramp.
  auto image = load_image({.width = 1, .height = 1, .bits = 4, .palette = four_bit_32, .values = {}, .clr_used = 16});
  // The order is that of change_palette: the ramp overwrites whatever order the entries had, so a
  // reversal made before it would be lost.
  gray_palette(*image);
  reverse_palette(*image);
  std::vector<uint32_t> want = grays({255, 238, 221, 204, 187, 170, 153, 136, 119, 102, 85, 68, 51, 34, 17, 0});
  EXPECT_EQ(want, palette_of(*image));
}

TEST(PaletteTransforms, ReverseSwapsEnds) {
  // Three entries at 8 bits: the reversal covers the entries present, not 256 places, and the
  // middle one stays.
  auto image = load_image({.width = 1, .height = 1, .palette = {0x111111, 0x222222, 0x333333}, .values = {}});
  reverse_palette(*image);
  EXPECT_EQ((std::vector<uint32_t>{0x333333, 0x222222, 0x111111}), palette_of(*image));
}

// Entries beyond those a pixel value can reach keep their colours.
TEST(PaletteTransforms, EntriesBeyondReachStay) {
  // No clr_used here, so all 32 entries belong to the palette and the 16 beyond reach can be
  // compared.
  auto image = load_image({.width = 1, .height = 1, .bits = 4, .palette = four_bit_32, .values = {}});
  std::vector<uint32_t> tail(four_bit_32.begin() + 16, four_bit_32.end());
  gray_palette(*image);
  std::vector<uint32_t> after = palette_of(*image);
  EXPECT_EQ(grays({0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}),
            std::vector<uint32_t>(after.begin(), after.begin() + 16));
  EXPECT_EQ(tail, std::vector<uint32_t>(after.begin() + 16, after.end()));
  reverse_palette(*image);
  after = palette_of(*image);
  EXPECT_EQ(0xffffffu, after[0]);
  EXPECT_EQ(tail, std::vector<uint32_t>(after.begin() + 16, after.end()));

  // The same limit at 8 bits, where it falls between entries 255 and 256.
  auto big = load_image({.width = 1, .height = 1, .palette = gray_ramp_then({0x123456, 0x654321}), .values = {}});
  reverse_palette(*big);
  EXPECT_EQ(reversed(gray_ramp_then({0x123456, 0x654321}), 256), palette_of(*big));
  // The ramp depends on the number of entries only, so it comes out ascending again although the
  // palette was just reversed.
  gray_palette(*big);
  EXPECT_EQ(gray_ramp_then({0x123456, 0x654321}), palette_of(*big));
}

// -g runs: pairs to indices, pixels through the table, palette reordered.
struct GrayMapCase {
  const char* name;
  std::vector<uint32_t> palette;
  std::vector<MappingPair> pairs;
  std::vector<uint8_t> pixels, pixels_after;
  std::vector<uint32_t> palette_after;
};
static void PrintTo(const GrayMapCase& c, std::ostream* os) { *os << c.name; }


// RotateThree gives the table 1, 2, 0. Pixel values 0, 1, 2, 2 become 1, 2, 0, 0, and the new
// palette is old entries 1, 2 and 0. A swap is its own inverse, so only a rotation tells whether
// the table is applied in the right direction.
static const GrayMapCase gray_map_cases[] = {
    {"SwapBlackAndWhite", {0x000000, 0xffffff}, {{0x000000, 1}, {0xffffff, 0}}, {0, 1, 1, 0}, {1, 0, 0, 1},
     {0xffffff, 0x000000}},
    {"RotateThree", {0xaa0000, 0x00bb00, 0x0000cc}, {{0xaa0000, 1}, {0x00bb00, 2}, {0x0000cc, 0}}, {0, 1, 2, 2},
     {1, 2, 0, 0}, {0x00bb00, 0x0000cc, 0xaa0000}},
};

class GrayMapping : public testing::TestWithParam<GrayMapCase> {};

TEST_P(GrayMapping, RewritesPixelsAndReordersPalette) {
  const GrayMapCase& c = GetParam();
  reset_run();
  auto image = load_image({.width = 2, .height = 2, .palette = c.palette, .values = c.pixels});
  mapping_list.pairs = c.pairs;
  // This must come first: it fills the table both later steps read, and it looks the 'from'
  // colours up in the palette that reorder_palette then rewrites.
  build_table(*image, MapCommand::map_grays);
  remap_pixels(*image);
  reorder_palette(*image);
  EXPECT_EQ(c.pixels_after, pixel_values(*image));
  EXPECT_EQ(c.palette_after, palette_of(*image));
}

INSTANTIATE_TEST_SUITE_P(, GrayMapping, testing::ValuesIn(gray_map_cases), case_name<GrayMapCase>);

// --- applying the table

// The 4-bit shortcut must give what transform_pixels with map_pixel gives,
// spare nibbles and results above 15 included.
TEST(RemapPixels, FourBitShortcutMatchesTheWalk) {
  // Many results exceed 15, so the cut to 4 bits matters: value 10 gives 73, which is 0x49, and
  // only the 9 is kept.
  for (size_t v = 0; v < pixel_table.size(); v++) pixel_table[v] = uint8_t(v * 7 + 3);
  BmpPlan plan = {.width = 5, .height = 3, .bits = 4, .palette = four_bit_32, .values = {}, .spare_nibble = 0xA};
  for (int i = 0; i < 15; i++) plan.values.push_back(uint8_t(i * 5 % 16));
  // Two separate loads, as both ways rewrite their image in place.
  auto fast = load_image(plan);
  auto walked = load_image(plan);
  remap_pixels(*fast);
  walked->transform_pixels(map_pixel, 0);
  EXPECT_EQ(pixel_values(*walked), pixel_values(*fast));
  std::vector<uint8_t> values = pixel_values(*fast);
  // Six values for a row of five pixels: the sixth is the spare nibble, which goes through the
  // table as well.
  std::vector<uint8_t> first_row(values.begin(), values.begin() + 6);
  EXPECT_EQ((std::vector<uint8_t>{3, 6, 9, 12, 15, 9}), first_row);  // 0, 5, 10, 15, 4 and the spare 0xA
}

// remap_pixels against transform_pixels(map_pixel, 0) over shapes whose
// byte counts fall around the eight-byte steps and the 64 KiB from which the
// pair table is used, at both depths and with a margin; the table sends
// every value somewhere else.
struct RemapCase {
  std::string name;
  int bits;
  int width;
  // With the width this decides which way remap_pixels takes. 256 x 255 at 8 bits is 65280 bytes
  // and goes byte by byte; 256 x 256 is 65536, the first size to use pairs. At 4 bits a width of
  // 511 takes 256 bytes a row, so 260 rows make 66560.
  int height;
  int margin = 0;
  uint8_t spare_nibble = 0;
};

// clang-format off
const RemapCase remap_cases[] = {
    {"8bpp_1_byte", 8, 1, 1},
    {"8bpp_7_bytes", 8, 7, 1},
    {"8bpp_8_bytes", 8, 2, 4},
    {"8bpp_9_bytes", 8, 3, 3},
    {"8bpp_padded_rows", 8, 13, 5},
    {"8bpp_every_value", 8, 256, 3},
    {"8bpp_with_margin", 8, 11, 4, 3},
    {"8bpp_just_under_64_KiB", 8, 256, 255},
    {"8bpp_64_KiB", 8, 256, 256},
    {"8bpp_past_64_KiB_padded", 8, 259, 257},
    {"4bpp_1_byte", 4, 2, 1},
    {"4bpp_odd_width", 4, 15, 3, 0, 0xC},
    {"4bpp_tall_width_1", 4, 1, 19, 0, 0x5},
    {"4bpp_every_byte", 4, 32, 16},
    {"4bpp_past_64_KiB_odd_width", 4, 511, 260, 0, 0x9},
};
// clang-format on

class RemapShapes : public testing::TestWithParam<RemapCase> {};

TEST_P(RemapShapes, MatchTheWalk) {
  const RemapCase& c = GetParam();
  // 101 is odd, so no two values share a result. No value maps to itself either: that would need
  // 100 * v + 13 to be a multiple of 256, and it is odd. The same holds for the low 4 bits, so
  // every pixel must change at both depths.
  for (size_t v = 0; v < pixel_table.size(); v++) pixel_table[v] = uint8_t(v * 101 + 13);
  BmpPlan plan = {.width = c.width, .height = c.height, .bits = c.bits,
                  .palette = c.bits == 4 ? four_bit_32 : gray_ramp_then({}), .values = {},
                  .spare_nibble = c.spare_nibble};
  // i * 37 alone repeats every 256 values, which would make all rows of a 256-wide image alike; i
  // / 5 adds 51 or 52 over that distance and keeps them different.
  for (int i = 0; i < c.width * c.height; i++) plan.values.push_back(uint8_t(i * 37 + i / 5));
  TempDir tmp;
  write_file(tmp.path("in.bmp"), make_bmp(plan));
  Bitmap fast(tmp.path("in.bmp").c_str(), c.margin);
  Bitmap walked(tmp.path("in.bmp").c_str(), c.margin);
  remap_pixels(fast);
  walked.transform_pixels(map_pixel, 0);
  EXPECT_EQ(pixel_values(walked), pixel_values(fast));
  // A fresh load gives the values before the change. Without this check two ways that both did
  // nothing would still agree.
  EXPECT_NE(pixel_values(Bitmap(tmp.path("in.bmp").c_str(), c.margin)), pixel_values(fast));
  if (c.margin != 0) {  // the margin keeps its bytes
    // Had the margin gone through the table, its 0xFF would now be 168, the low byte of 255 * 101
    // + 13.
    EXPECT_EQ(0xFF, *fast.pixel_address(0, 0));
    EXPECT_EQ(0xFF, *fast.pixel_address(fast.full_width() - 1, c.margin));
  }
}

INSTANTIATE_TEST_SUITE_P(, RemapShapes, testing::ValuesIn(remap_cases), case_name<RemapCase>);

TEST(RemapPixels, EightBitsThroughTheTable) {
  reset_run();
  // reset_run leaves zeros, so the identity has to be laid down before the two entries are
  // swapped.
  std::iota(pixel_table.begin(), pixel_table.end(), 0);
  pixel_table[2] = 200;
  pixel_table[200] = 2;
  auto image = load_image({.width = 3, .height = 1, .palette = gray_ramp_then({}), .values = {2, 200, 7}});
  remap_pixels(*image);
  // Since the table swaps 2 and 200, applying it twice would bring both back; the 7 shows that
  // other values pass unchanged.
  EXPECT_EQ((std::vector<uint8_t>{200, 2, 7}), pixel_values(*image));
}
