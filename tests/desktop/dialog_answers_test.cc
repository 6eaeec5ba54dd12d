/*
 * Checks how file dialogs are answered from a prepared file when the program runs under
 * automation. DialogAnswerFile decides from two environment variables whether there is such a
 * file, and TakeDialogAnswer reads the paths from it and removes it, so a new file is needed
 * before each dialog.
 */
#include "desktop/dialog_answers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "testing/scratch_dir.h"

namespace veltrane::desktop {
namespace {

TEST(DialogAnswers, OnOnlyUnderAutomationWithAFile) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> want;
  };
  // Both variables are needed, and the switch must be exactly "1": "0" and "yes" leave the answers
  // off.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"VELTRANE_DIALOG_ANSWERS", "/tmp/a"}}, std::nullopt},
      {{{"VELTRANE_AUTOMATION", "1"}}, std::nullopt},
      {{{"VELTRANE_AUTOMATION", "0"}, {"VELTRANE_DIALOG_ANSWERS", "/tmp/a"}}, std::nullopt},
      {{{"VELTRANE_AUTOMATION", "yes"}, {"VELTRANE_DIALOG_ANSWERS", "/tmp/a"}}, std::nullopt},
      {{{"VELTRANE_AUTOMATION", "1"}, {"VELTRANE_DIALOG_ANSWERS", "/tmp/a"}}, "/tmp/a"},
  };
  for (const Case& c : cases) {
    // The lookup is passed in, so the cases never touch the process environment. An unset variable
    // reads as an empty string.
    auto getenv = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    auto got = DialogAnswerFile(getenv);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.want);
    }
  }
}

TEST(DialogAnswers, AnAnswerServesOneDialog) {
  const veltrane::testing::ScratchDir scratch("dialog");
  const std::filesystem::path file = scratch / "dialog_answer.txt";
  // The temporary stream closes at the end of this statement, so the text is written before it is
  // read. The carriage return and the blank line must vanish, while the space inside the first
  // path stays.
  std::ofstream(file) << "/bids/甲公司 投标.docx\r\n\n/bids/b.pdf\n";
  EXPECT_EQ(TakeDialogAnswer(file), (std::vector<std::string>{"/bids/甲公司 投标.docx", "/bids/b.pdf"}));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Nothing prepared: the dialog counts as cancelled.
  EXPECT_TRUE(TakeDialogAnswer(file).empty());
}

}  // namespace
}  // namespace veltrane::desktop
