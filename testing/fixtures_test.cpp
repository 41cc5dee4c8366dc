// fixtures_test.cpp - the generated files kept in the project are what
// make_fixtures writes, byte for byte.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "test_files.h"

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.path; }

namespace {

class KeptFile : public testing::TestWithParam<Fixture> {};

TEST_P(KeptFile, IsWhatItsMakerMakes) {
  EXPECT_TRUE(GetParam().bytes == read_file(std::string(TERNVALE_ROOT) + "/" + GetParam().path))
      << GetParam().path << " differs: mend its maker, or run make_fixtures after a deliberate change";
}

// "examples/map.bmp" gives examples_map_bmp.
std::string fixture_name(const testing::TestParamInfo<Fixture>& row) {
  std::string name = row.param.path;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(, KeptFile, testing::ValuesIn(fixtures()), fixture_name);

}  // namespace
