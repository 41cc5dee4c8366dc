// console_test.cpp - the usage text and the system error end a run the same
// way in every program: here, linked with the fatal that throws, as the text
// the program would write.
#include "console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "case_name.h"
#include "fatal_message.h"

struct ErrnoCase {
  const char* name;
  int error;
  const char* program;
  const char* message;
};

// clang-format off
const ErrnoCase errno_cases[] = {
    {"missing_file", ENOENT, "xybake", "xybake: No such file or directory\n"},
    {"full_disk", ENOSPC, "palcount", "palcount: No space left on device\n"},
    {"no_reason_left_is_an_input_output_error", 0, "palshift", "palshift: Input/output error\n"},
};
// clang-format on

class FatalErrno : public testing::TestWithParam<ErrnoCase> {};

TEST_P(FatalErrno, WritesWhatPerrorWrites) {
  const ErrnoCase& c = GetParam();
  errno = c.error;
  EXPECT_EQ(c.message, fatal_message([&] { fatal_errno(c.program); }));
}

INSTANTIATE_TEST_SUITE_P(, FatalErrno, testing::ValuesIn(errno_cases), case_name<ErrnoCase>);

// The text as it stands, then the suite notice: one line that names the suite.
TEST(ExitUsage, TextThenTheSuiteNotice) {
  const std::string text = "tool - Does a thing. $Revision: 1.1 $\nUsage: tool <file>\n";
  const std::string message = fatal_message([&] { exit_usage(text.c_str()); });
  ASSERT_EQ(text, message.substr(0, text.size()));
  const std::string notice = message.substr(text.size());
  EXPECT_NE(std::string::npos, notice.find("Ternvale")) << notice;
  EXPECT_EQ(notice.size() - 1, notice.find('\n')) << "one line, with its line end: " << notice;
}
