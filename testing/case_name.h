// case_name.h - names the cases of a table-driven test after their rows.
//
//   INSTANTIATE_TEST_SUITE_P(, LineReader, testing::ValuesIn(cases), case_name<LineCase>);
#pragma once

#include <gtest/gtest.h>

#include <string>

// The row's `name` field: letters, digits and _ only.
template <class Row>
std::string case_name(const testing::TestParamInfo<Row>& row) {
  return row.param.name;
}
