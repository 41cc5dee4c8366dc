// ui_win32_test.cpp - what boxdump's Windows side hands the dialogs and
// message boxes, and how it reads a dialog's failure.
#include "ui_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

static const char open_filter[] = "Tarnix (palmdb) Files (*.pdb)\0*.pdb\0All Files (*.*)\0*.*\0";
static const char save_filter[] = "All Files (*.*)\0*.*\0";

// Every byte of a filter list up to and including its closing double NUL.
static std::string filter_bytes(const char* filter) {
  if (!filter) return "";
  std::size_t size = 0;
  while (filter[size] != '\0' || filter[size + 1] != '\0') size++;
  return std::string(filter, size + 2);
}

// The fields that both dialogs share, and those that neither sets.
static void expect_fixed_fields(const OPENFILENAMEA& d, const char* name) {
  EXPECT_EQ(76u, d.lStructSize);
  EXPECT_EQ(name, d.lpstrFile);
  EXPECT_EQ(256u, d.nMaxFile);
  EXPECT_EQ(1u, d.nFilterIndex);
  EXPECT_EQ(nullptr, d.hwndOwner);
  EXPECT_EQ(nullptr, d.hInstance);
  EXPECT_EQ(nullptr, d.lpstrCustomFilter);
  EXPECT_EQ(0u, d.nMaxCustFilter);
  EXPECT_EQ(nullptr, d.lpstrFileTitle);
  EXPECT_EQ(0u, d.nMaxFileTitle);
  EXPECT_EQ(nullptr, d.lpstrInitialDir);
  EXPECT_EQ(0u, d.nFileOffset);
  EXPECT_EQ(0u, d.nFileExtension);
  EXPECT_EQ(0, d.lCustData);
  EXPECT_EQ(nullptr, d.lpTemplateName);
  EXPECT_TRUE(d.lpfnHook == nullptr);
}

static void expect_open_fields(const OPENFILENAMEA& d) {
  EXPECT_EQ(std::string(open_filter, sizeof open_filter), filter_bytes(d.lpstrFilter));
  EXPECT_STREQ("File to UnBox", d.lpstrTitle);
  EXPECT_EQ(0x1800u, d.Flags);
  ASSERT_NE(nullptr, d.lpstrDefExt);
  EXPECT_STREQ("*", d.lpstrDefExt);
}

TEST(DialogFields, OneStructureForOpenThenSaveThenOpen) {
  char name[256] = "";
  OPENFILENAMEA* open = open_dialog_fields(name, sizeof name);
  expect_fixed_fields(*open, name);
  expect_open_fields(*open);

  OPENFILENAMEA* save = save_dialog_fields(name, sizeof name);
  EXPECT_EQ(open, save) << "one structure";
  expect_fixed_fields(*save, name);
  EXPECT_EQ(std::string(save_filter, sizeof save_filter), filter_bytes(save->lpstrFilter));
  EXPECT_STREQ("Save Box As...", save->lpstrTitle);
  EXPECT_EQ(0x800u, save->Flags) << "the folder must exist; no question before overwriting";
  EXPECT_EQ(nullptr, save->lpstrDefExt);

  OPENFILENAMEA* again = open_dialog_fields(name, sizeof name);
  EXPECT_EQ(open, again);
  expect_fixed_fields(*again, name);
  expect_open_fields(*again);
}

// --- a dialog that chose no file, by its extended error code

struct FailureCase {
  std::string name;
  DWORD code;
  NameAnswer answer;
  long error;  // shown with the failure; 7 (untouched) for a cancel
};

static const FailureCase failure_cases[] = {
    {"zero_is_a_cancel", 0, name_cancelled, 7},
    {"buffer_too_small", 0x3003, name_failed, 12291},
    {"general_code", 0xffff, name_failed, 65535},
    {"high_bit_shown_negative", 0xffffffff, name_failed, -1},
    {"lowest_code", 0x80000000, name_failed, -2147483647L - 1},
};

static void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DialogFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DialogFailure, Reads) {
  const FailureCase& c = GetParam();
  long error = 7;
  EXPECT_EQ(c.answer, dialog_failure(c.code, &error));
  EXPECT_EQ(c.error, error);
}

INSTANTIATE_TEST_SUITE_P(, DialogFailure, testing::ValuesIn(failure_cases), case_name<FailureCase>);

// --- message boxes: the single OK button, with the sign of their kind

TEST(MessageBoxType, ByKind) {
  EXPECT_EQ(0x00u, message_box_type(message_plain));
  EXPECT_EQ(0x30u, message_box_type(message_warning));
  EXPECT_EQ(0x10u, message_box_type(message_error));
}
