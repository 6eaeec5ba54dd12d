// Importing bidders' archives: bidders and counts, the queued work per document, and the life
// of the extraction folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <map>

#include "import_test_support.h"
#include "service/import/document_service_internal.h"
#include "testing/archive_builder.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using veltrane::testing::ArchiveEntry;

// These tests import zip archives through the real service and check what comes back at once
// against what is stored once the queued work has run. A test packs entries with Archive, calls
// ImportArchive, then uses Wait for one document or WaitIdle for the rest before looking at stored
// results. HoldWorkers stops the queue so that the state between import and execution can be seen.
// ExtractionFolders shows whether the unpacked files are still on disk, which ties the folder's
// life to the tasks that read from it.
class ArchiveImportTest : public ImportTest {
 protected:
  std::string Archive(const std::string& name, const std::vector<ArchiveEntry>& entries) {
    const std::string path = scratch_ / ("in/" + name);
    fs::create_directories(scratch_ / "in");
    veltrane::testing::WriteArchive(path, entries);
    return path;
  }
  // Each call writes the same part.docx and hands back its bytes, so a later call may overwrite
  // the file without changing an entry already built.
  std::string DocxBytes(const std::vector<std::string>& lines, const std::vector<std::string>& pictures = {}) {
    const std::string path = scratch_ / "work/part.docx";
    WriteDocx(path, lines, pictures);
    return ReadText(path);
  }
  // What is left of extraction folders in the system's temporary folder.
  std::vector<std::string> ExtractionFolders() {
    // Folder removal runs as a background job, so a listing taken before the drain could still
    // show a folder that is about to go.
    jobs_->Drain();
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a veltrane folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(scratch_ / "tmp/veltrane", ec)) names.push_back(e.path().string());
    return names;
  }
  // Holds every worker until the returned latch is counted down.
  std::shared_ptr<std::latch> HoldWorkers() {
    auto hold = std::make_shared<std::latch>(1);
    for (int i = 0; i < 4; ++i) {
      auto blocker = std::make_shared<core::Task>();
      // The lambda holds its own reference to the latch, so the latch lives as long as a blocked
      // task may touch it.
      blocker->Execute = [hold](const common::ContextPtr&, core::Task&) -> common::Status {
        hold->wait();
        return {};
      };
      EXPECT_TRUE(scheduler_->Submit(blocker));
    }
    return hold;
  }
};

TEST_F(ArchiveImportTest, DocumentsAreStoredPerBidderAndTheFolderOutlivesTheirTasks) {
  UseFakeSoffice();
  const std::string archive =
      Archive("bids.zip", {{"A/x.docx", DocxBytes({"甲公司投标文件"}, {Png(160, 120, 7)}), 0},
                           {"A/sub/y.txt", "甲公司报价说明\n", 0},
                           {"B/z.xlsx", ReadText(Fixture("libreoffice.xlsx")), 0},
                           {"B/bad.docx", std::string("PK\3\4") + "broken", 0},
                           {"readme.txt", "说明\n", 0}});
  // The workers must be blocked before the import; otherwise the tasks could finish and the folder
  // disappear before it is counted.
  auto hold = HoldWorkers();
  auto r = service_->ImportArchive({project_, archive, document::kDocTypeTender});
  ASSERT_OK(r);
  // Every accepted task still waits: the folder must be there for them.
  ASSERT_EQ(ExtractionFolders().size(), 1u);
  hold->count_down();

  EXPECT_EQ(r->TotalFiles, 5);
  // The workers were held during the call, so these counts come from the import itself: four files
  // read and one refused, before any queued task ran.
  EXPECT_EQ(r->SuccessCount, 4);
  EXPECT_EQ(r->ErrorCount, 1);  // the unreadable file, as the processor counts it
  ASSERT_EQ(r->Bidders.size(), 3u);
  EXPECT_EQ(r->Bidders[0].ID, "A");
  EXPECT_EQ(r->Bidders[1].ID, "B");
  // readme.txt lies at the archive's root, with no top folder to name a bidder, so it goes to
  // "default".
  EXPECT_EQ(r->Bidders[2].ID, "default");
  ASSERT_EQ(r->Documents.size(), 5u);
  std::vector<std::string> names;
  for (const auto& d : r->Documents) names.push_back(d.Name);
  // Bidders follow one another, and within A the file in the subfolder comes before the one beside
  // it. The lookup of x.docx by index 1 further down relies on this order.
  EXPECT_EQ(names, std::vector<std::string>({"y.txt", "x.docx", "bad.docx", "z.xlsx", "readme.txt"}));
  for (const auto& bidder : r->Bidders)
    for (const auto& d : bidder.Documents) EXPECT_EQ(d->BidderID, bidder.ID) << d->Name;

  for (const auto& d : r->Documents) {
    SCOPED_TRACE(d.Name);
    EXPECT_EQ(document::DocTypeText(d.Type), "tender");
    auto waited = Wait(d.ID);
    if (d.Name == "bad.docx") {
      EXPECT_EQ(document::ParseStatusText(d.Status), "error");
      ASSERT_FALSE(waited);
      // A failed document makes the wait fail too, with the message kept in the document behind a
      // fixed prefix.
      EXPECT_EQ(waited.error().message(), "文档解析失败: " + d.ErrorMsg);
    } else {
      ASSERT_OK(waited);
      EXPECT_EQ((*waited)->BidderID, d.BidderID);
    }
  }
  // Previews and the folder's removal can come after a document's own wait returns, so the checks
  // below need the whole queue empty.
  WaitIdle();
  // The documents the reader finished come back unfinished until their preview step has run;
  // the previews were made from the extracted files, so those were still there.
  for (const auto& d : r->Documents)
    EXPECT_EQ(Exists(projectDir() + "/html/" + d.ID + ".html"), d.Status == document::kParseStatusParsing) << d.Name;
  const std::string docx = r->Documents[1].ID;
  EXPECT_EQ(Entries("images"), std::vector<std::string>{docx + "_img_0.dat"});
  EXPECT_EQ(engine_->Index->GetImageCountByDocID(docx), 1);
  EXPECT_TRUE(ExtractionFolders().empty());
}

TEST_F(ArchiveImportTest, WhatCouldNotBeReadStaysWithTheDoneDocument) {
  UseFakeSoffice();
  fs::create_directories(scratch_ / "work");
  WriteZip(scratch_ / "work/rtf.docx", DocxWithRtfChunk());
  // scan.docx holds a picture and no text, rtf.docx an embedded RTF part, and plain.docx is the
  // control that must carry no note.
  const std::string archive = Archive("bids.zip", {{"A/scan.docx", DocxBytes({}, {Png(160, 120, 6)}), 0},
                                                   {"B/rtf.docx", ReadText(scratch_ / "work/rtf.docx"), 0},
                                                   {"C/plain.docx", DocxBytes({"完整的正文"}), 0}});
  auto r = service_->ImportArchive({project_, archive, document::kDocTypeBidding});
  ASSERT_OK(r);
  ASSERT_EQ(r->Documents.size(), 3u);
  const std::map<std::string, std::string> notes = {
      {"scan.docx", internal::kNoWordsWarning},
      {"rtf.docx", "文档中嵌入的RTF内容（word/part.rtf）未读取，其中的文字不参与比对"},
      {"plain.docx", ""}};
  for (const auto& d : r->Documents) {
    SCOPED_TRACE(d.Name);
    auto done = Wait(d.ID);
    ASSERT_OK(done);
    EXPECT_EQ(document::ParseStatusText((*done)->Status), "done");
    // ErrorMsg doubles as a warning here: it can be filled although the status is done, so a
    // non-empty message alone does not mean failure.
    EXPECT_EQ((*done)->ErrorMsg, notes.at(d.Name));
  }
}

// Unlike the tests above, this one does not call UseFakeSoffice, so old.doc has no converter to go
// through.
TEST_F(ArchiveImportTest, LegacyFilesWithoutLibreOfficeFailAloneAndFailedArchivesLeaveNothing) {
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    std::int64_t success, errors;
  };
  const std::string oldDoc = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0');
  const Case cases[] = {
      {"mixed.zip", {{"A/old.doc", oldDoc, 0}, {"A/ok.txt", "正常文件\n", 0}}, 1, 1},
      {"allbad.zip", {{"A/old.doc", oldDoc, 0}, {"B/bad.docx", "PK\3\4broken", 0}}, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = service_->ImportArchive({project_, Archive(c.name, c.entries), document::kDocTypeTender});
    // The import succeeds even for allbad.zip, with 0 successes and 2 errors; files that fail are
    // reported per document, not as a failed call.
    ASSERT_OK(r);
    EXPECT_EQ(r->SuccessCount, c.success);
    EXPECT_EQ(r->ErrorCount, c.errors);
    for (const auto& d : r->Documents) {
      if (d.Name == "old.doc") {
        EXPECT_EQ(d.ErrorMsg, internal::kLegacyNeedsLibreOffice);
      } else if (d.Name == "ok.txt") {
        EXPECT_TRUE(Wait(d.ID));
      }
    }
    WaitIdle();
    // Checked in each round, so a folder left by mixed.zip is not blamed on allbad.zip.
    EXPECT_TRUE(ExtractionFolders().empty());
  }
}

TEST_F(ArchiveImportTest, RefusedTasksAndUnreadableArchivesAreReported) {
  WriteText(scratch_ / "in/broken.zip", std::string("PK\3\4") + "this is not a zip archive");
  auto broken = service_->ImportArchive({project_, scratch_ / "in/broken.zip", document::kDocTypeTender});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("处理压缩包失败: ")) << broken.error().message();
  // An archive that cannot be opened fails the whole call and leaves no document in the project.
  EXPECT_TRUE(service_->GetDocuments(project_, "")->empty());

  // With the scheduler stopped, nothing would ever finish these documents.
  ASSERT_TRUE(scheduler_->Stop());
  auto r = service_->ImportArchive({project_, Archive("late.zip", {{"A/a.txt", "文本\n", 0}}), document::kDocTypeTender});
  ASSERT_OK(r);
  EXPECT_EQ(r->SuccessCount, 0);
  EXPECT_EQ(r->ErrorCount, 1);
  ASSERT_EQ(r->Documents.size(), 1u);
  EXPECT_EQ(document::ParseStatusText(r->Documents[0].Status), "error");
  EXPECT_EQ(r->Documents[0].ErrorMsg, "提交解析任务失败: 调度器未运行");
  // The stored document must say error as well as the returned copy, or a later reader would see
  // it as still in progress.
  EXPECT_EQ(document::ParseStatusText((*service_->GetDocument(r->Documents[0].ID))->Status), "error");
  // The folder goes even though the scheduler is stopped, because its removal runs on the
  // background jobs and no refused task keeps hold of it.
  EXPECT_TRUE(ExtractionFolders().empty());
}

// The command line's standard output carries only its result, so a folder the clean-up could
// not remove is told on standard error. A name longer than a file name may be fails the removal.
TEST(ExtractionFolderTest, FailedCleanUpIsToldOnStandardErrorOnly) {
  ScratchDir tmp{"extract"};
  const std::string folder = tmp / std::string(300, 'x');
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto jobs = std::make_shared<BackgroundJobs>();
  // Dropping the only owner is what starts the clean-up, the same release that happens when the
  // last task lets go of a folder.
  internal::OwnExtractionFolder(jobs, common::SystemEnv(), folder).reset();
  // The message is written by the background job, so it must have run before the captured streams
  // are read.
  jobs->Drain();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_TRUE(err.starts_with("清理临时目录失败: ")) << err;
}

}  // namespace
}  // namespace veltrane::service
