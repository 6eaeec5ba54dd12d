// File names that carry terminal sequences and bidirectional overrides, through every command
// that prints a file name: standard output, standard error and the log files show them only as
// escapes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "common/control_escape.h"
#include "common/file_util.h"
#include "common/utf8.h"
#include "service/convert/html_converter.h"
#include "testing/archive_builder.h"

namespace veltrane::cli {
namespace {

using testing::Outcome;

// The first code point a terminal would act on, or show reversed, as it stands; "" when none.
// The program's own line ends and tabs are layout.
std::string RawControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [rune, size] = common::DecodeRune(text, i);
    if ((rune == common::kReplacementChar && size == 1) ||
        (common::IsEscapedRune(rune) && rune != '\n' && rune != '\t')) {
      return fmt::format("U+{:04X} at byte {}: ...{}", static_cast<unsigned>(rune), i,
                         common::EscapeControls(text.substr(i > 40 ? i - 40 : 0, 80)));
    }
    i += size;
  }
  return "";
}

class HostileNamesTest : public testing::ScratchTest {};

TEST_F(HostileNamesTest, EveryCommandShowsNamesEscapedSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "the import's previews need LibreOffice";
  // Clears the screen, sets the title, rings, returns to the line's start, and reverses.
  const std::string tender = dir_ + "/招标\x1b[2J\r\u202e.txt";
  const std::string bid_a = dir_ + "/甲\x1b]0;pwn\x07\u2066公司.txt";
  const std::string bid_b = dir_ + "/乙\u202etxt.exe\u202c.txt";
  const std::string missing = dir_ + "/缺\x1b[31m.docx";
  const std::string shared = "本项目施工期间设专职安全员三名，高处作业全部使用带双钩的安全带并每日检查。\n";
  ASSERT_TRUE(common::WriteFile(tender, "招标文件正文。\n"));
  ASSERT_TRUE(common::WriteFile(bid_a, "甲公司投标文件。\n" + shared));
  ASSERT_TRUE(common::WriteFile(bid_b, "乙公司投标文件。\n" + shared));
  const std::string zip = dir_ + "/bids.zip";
  veltrane::testing::WriteArchive(zip, {{"丙\x1b[2J/", "", 0}, {"丙\x1b[2J/标书\u202e.txt", "丙公司投标文件。\n", 0}});

  const Outcome created = Run({"project", "create", "--name", "名称"});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string project = nlohmann::json::parse(created.out)["id"];

  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"document", "load-bidding", "--project", project, "--path", tender}, 0},
      {{"document", "load-tender", "--project", project, "--paths", bid_a + "," + missing + "," + bid_b}, 0},
      {{"document", "load-archive", "--project", project, "--path", zip}, 0},
      {{"document", "list", "--project", project}, 0},
      {{"--output", "table", "document", "list", "--project", project}, 0},
      {{"check", "start", "--project", project}, 0},
      {{"--output", "table", "check", "start", "--project", project}, 0},
      {{"check", "run", "--bidding", tender, "--files", bid_a + "," + missing + "," + bid_b}, 0},
      {{"--output", "table", "check", "run", "--files", bid_a + "," + bid_b, "--no-report"}, 0},
      {{"document", "strip-metadata", "--input", bid_a + "," + missing}, 1},
      {{"document", "convert-html", "--path", missing}, 1},
      {{"document", "remove", "--id", "doc_\x1b[2J"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(common::EscapeControls(::testing::PrintToString(c.args)));
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status) << common::EscapeControls(o.err);
    EXPECT_NE(o.out + o.err, "");
    EXPECT_EQ(RawControl(o.out), "");
    EXPECT_EQ(RawControl(o.err), "");
  }
  for (const auto& e : std::filesystem::directory_iterator(data_ + "/logs")) {
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(RawControl(common::ReadFile(e.path().string()).value_or("")), "");
  }
}

}  // namespace
}  // namespace veltrane::cli
