// Importing single files through the whole pipeline: progress, stored record, stored pictures,
// previews, the inputs that are refused or fail, faults inside the task, and documents or
// projects that go away while their parse runs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "import_test_support.h"
#include "log/logger.h"
#include "parser/docx_parser.h"
#include "service/import/document_service_internal.h"
#include "testing/archive_builder.h"
#include "testing/compound_file_builder.h"
#include "testing/pdf_builder.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Files are written or taken from the fixtures, imported through the service and awaited, and then
// the record, the folders on disk and the progress reports are checked. Import hands back a record
// while the parse goes on as a scheduler task, so refusals show in Import's own result and later
// failures in Wait's. The expected reports are lists of Step, which ExpectProgress compares once
// the ticks are taken out. Faults and removals in mid-parse are staged by swapping the image
// engine or by blocking the workers. The later tests run old .doc files through a fake or a real
// converter and the project's cache of converted files.
struct Step {
  std::string stage;
  int percent;
  std::string message;
  bool counts;  // the parsed document's counts, else 0 and 0
};

// The bounds are exclusive, so a stage's own opening report counts as a step: parsing at 8 or
// converting_html at 72 is a step, while parsing at 9 is a tick.
bool IsHeartbeat(const Report& r) {
  return (r.stage == "parsing" && r.percent > 8 && r.percent < 48) ||
         (r.stage == "converting_html" && r.percent > 72 && r.percent < 92) ||
         (r.stage == "converting_legacy" && r.percent > 2 && r.percent < 8);
}

// The reports without heartbeat ticks must be exactly `want`; ticks carry no counts, and the
// percent never falls.
void ExpectProgress(const std::vector<Report>& got, const std::vector<Step>& want, std::int64_t words,
                    std::int64_t images) {
  std::vector<Report> steps;
  int last = 0;
  for (const auto& r : got) {
    // Equal percents pass. The check runs over ticks and steps alike, so a tick that overshoots
    // the next step fails here too.
    EXPECT_GE(r.percent, last) << r.stage << " " << r.message;
    last = r.percent;
    if (IsHeartbeat(r)) {
      EXPECT_EQ(r.words, 0);
      EXPECT_EQ(r.images, 0);
    } else {
      steps.push_back(r);
    }
  }
  // A wrong count ends this helper before the loop could index past the end of steps. It ends only
  // the helper; the calling test goes on.
  ASSERT_EQ(steps.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].stage, want[i].stage);
    EXPECT_EQ(steps[i].percent, want[i].percent);
    EXPECT_EQ(steps[i].message, want[i].message);
    EXPECT_EQ(steps[i].words, want[i].counts ? words : 0);
    EXPECT_EQ(steps[i].images, want[i].counts ? images : 0);
  }
}

// The reports of a DOCX import up to 55 percent. The first eight are made while the file is still
// being read, so they carry no counts; the last two follow the parse and do. A converted .doc has
// its own percents, with its first reading report at 12 instead of 6.
const std::vector<Step> kDocxReader = {
    {"started", 2, "开始解析文档...", false},         {"reading", 6, "正在读取文件...", false},
    {"reading", 11, "正在获取文件信息...", false},    {"extracting", 20, "正在提取文本内容...", false},
    {"extracting", 29, "正在提取元数据...", false},   {"extracting", 38, "正在提取图片...", false},
    {"building", 43, "正在构建文档对象...", false},   {"completed", 48, "文档解析完成", false},
    {"updating_info", 52, "解析完成，正在更新文档信息...", true},
    {"extracting_metadata", 55, "正在提取元数据...", true},
};

// The first list is taken by value, so the shared constants stay as they are.
std::vector<Step> Concat(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Step> kSaved = {{"saving", 95, "正在保存解析结果...", true}, {"completed", 100, "导入完成", true}};

using DocumentImportTest = ImportTest;

TEST_F(DocumentImportTest, DocxWithPicturesEndsDoneWithStoredPictures) {
  const std::string generated = scratch_ / "in/three.docx";
  WriteDocx(generated, {"第一章 总则", "投标人应按要求提交文件。"}, {Png(160, 120, 1), Png(200, 150, 2), Png(120, 240, 3)});
  struct Case {
    std::string path;
    std::vector<int> indexSteps;  // percents of the image index reports after 58
    int indexed;                  // pictures the engine keeps (tiny ones are passed over)
  };
  // The index reports spread the twelve points from 58 to 70 evenly over the pictures: three
  // pictures give 62, 66 and 70, a single one gives 70. The fixture's picture is reported although
  // the engine keeps none of it, so reports and kept pictures are counted apart.
  for (const Case& c : {Case{Fixture("python-docx.docx"), {70}, 0}, Case{generated, {62, 66, 70}, 3}}) {
    SCOPED_TRACE(c.path);
    auto progress = ProgressLog::Make();
    auto imported = Import(c.path, progress->Callback());
    ASSERT_OK(imported);
    // Import returns the record as it was first stored, so this copy says pending whatever the
    // task has done since.
    EXPECT_EQ(document::ParseStatusText(imported->Status), "pending");
    EXPECT_TRUE(imported->ID.starts_with("doc_"));
    auto done = Wait(imported->ID);
    ASSERT_OK(done);
    WaitIdle();
    const document::Document& d = **done;
    EXPECT_EQ(document::ParseStatusText(d.Status), "done");
    EXPECT_EQ(d.ParsePhase, "");
    EXPECT_EQ(d.Name, fs::path(c.path).filename().string());
    EXPECT_EQ(d.Path, c.path);
    EXPECT_EQ(document::DocTypeText(d.Type), "tender");
    EXPECT_EQ(d.Format, "docx");
    EXPECT_EQ(d.Size, static_cast<std::int64_t>(fs::file_size(c.path)));
    EXPECT_FALSE(d.Content.empty());

    // Each picture is stored encrypted under <docID>_<imageID>.dat and decrypts to its bytes.
    auto pictures = parser::DocxParser({true, false, 0, 0}, common::SystemClock()).extractImages(c.path);
    // A separate extraction from the same file supplies the pictures to compare with. Their IDs
    // rebuild the stored file names, so the import and this reader must number pictures alike.
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->size(), c.indexSteps.size());
    EXPECT_EQ(d.Metadata.ImageCount, static_cast<std::int64_t>(pictures->size()));
    for (const auto& pic : *pictures) {
      const std::string stored = projectDir() + "/images/" + d.ID + "_" + pic.ID + ".dat";
      const std::string bytes = ReadText(stored);
      // This rules out a plain copy on disk; the decryption below shows that it is the right
      // picture.
      EXPECT_NE(bytes, pic.Data);
      EXPECT_EQ(imageCrypto_->DecryptImage(bytes), pic.Data);
      struct stat st{};
      ASSERT_EQ(::stat(stored.c_str(), &st), 0);
      // The mask drops the file type bits and leaves the permissions: the owner reads and writes,
      // everyone else reads.
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    EXPECT_EQ(engine_->Index->GetImageCountByDocID(d.ID), c.indexed);

    // One report opens the index at 58 and one follows per picture, numbered from 1. With three
    // pictures the second reads 2/3 at 66 percent.
    std::vector<Step> want = Concat(kDocxReader, {{"building_image_index", 58, "正在构建图片索引...", true}});
    for (std::size_t k = 0; k < c.indexSteps.size(); ++k)
      want.push_back({"building_image_index", c.indexSteps[k],
                      "正在构建图片索引 " + std::to_string(k + 1) + "/" + std::to_string(c.indexSteps.size()) + "...",
                      true});
    // No converting_html step is expected between the index and the saving, because this test sets
    // up no converter.
    ExpectProgress(progress->All(), Concat(want, kSaved), d.Metadata.WordCount,
                   static_cast<std::int64_t>(pictures->size()));
  }
}

TEST_F(DocumentImportTest, TextWithPreviewReportsTheTextSteps) {
  // The fake converter is what brings in the converting_html step and the files under html that
  // are checked below.
  UseFakeSoffice();
  const std::string txt = scratch_ / "in/说明.txt";
  WriteText(txt, "第一行 投标说明\n第二行 技术方案\n");
  auto progress = ProgressLog::Make();
  auto imported = Import(txt, progress->Callback());
  ASSERT_OK(imported);
  auto done = Wait(imported->ID);
  ASSERT_OK(done);
  WaitIdle();
  EXPECT_EQ((*done)->ParsePhase, "");
  EXPECT_GT((*done)->Metadata.WordCount, 0);
  // A text file has no pictures, so the reports go from 55 straight to 72 without an index step,
  // and the picture count stays 0 even where counts are carried.
  ExpectProgress(progress->All(),
                 {{"started", 2, "开始解析文档...", false},
                  {"parsing", 8, "正在解析文本文件...", false},
                  {"completed", 50, "解析完成", false},
                  {"updating_info", 52, "解析完成，正在更新文档信息...", true},
                  {"extracting_metadata", 55, "正在提取元数据...", true},
                  {"converting_html", 72, "正在转换预览格式...", true},
                  {"saving", 95, "正在保存解析结果...", true},
                  {"completed", 100, "导入完成", true}},
                 (*done)->Metadata.WordCount, 0);
  // A preview is a page and an assets folder, both named after the document's ID, which is how a
  // removal can find them again.
  EXPECT_EQ(Entries("html"), std::vector<std::string>({imported->ID + ".html", imported->ID + "_assets"}));
  EXPECT_TRUE(Entries("images").empty()) << "no pictures, no folder";
  EXPECT_FALSE(Exists(projectDir() + "/images"));
}

TEST_F(DocumentImportTest, RefusedInputsMakeNoRecord) {
  // The length is given because the text holds a zero byte, where a conversion from a plain
  // literal would stop.
  WriteText(scratch_ / "in/a.rar", std::string("Rar!\x1a\x07\x00", 7) + "rest of an archive");
  WriteText(scratch_ / "in/a.bin", std::string("\x01\x02\x03\x04\xff\xfe\x00\x10", 8));
  WriteText(scratch_ / "in/empty.txt", "");
  // The signature bytes are enough for the file to be taken for an old Office file. With no
  // converter set up the import refuses it at once instead of letting the task fail.
  WriteText(scratch_ / "in/old.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  // A pipe with no writer would block the reader for ever.
  ASSERT_EQ(::mkfifo((scratch_ / "in/pipe.docx").c_str(), 0644), 0);
  // A folder with a text file's name: the extension must not get it past the check for a regular
  // file.
  std::filesystem::create_directories(scratch_ / "in/folder.txt");
  struct Case {
    std::string file;
    std::string error;  // exact, or the beginning when `prefix`
    bool prefix;
  };
  const Case cases[] = {
      {"a.rar", "不支持的文件格式: rar", false},
      {"a.bin", "不支持的文件格式: unknown", false},
      {"empty.txt", "检测文件类型失败: ", true},
      {"old.doc",
       ".doc/.xls 为旧版格式，需要内置 LibreOffice 组件支持。当前组件不可用，请将文件另存为 .docx/.xlsx 后重新导入", false},
      {"pipe.docx", "不是普通文件，无法导入: " + (scratch_ / "in/pipe.docx"), false},
      {"folder.txt", "不是普通文件，无法导入: " + (scratch_ / "in/folder.txt"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = Import(scratch_ / ("in/" + c.file));
    // The refusal has to come from Import itself. An error that surfaced only in Wait would mean
    // that a record had already been made.
    ASSERT_FALSE(r);
    if (c.prefix) EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    else EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_TRUE(service_->GetDocuments(project_, "")->empty());
}

// A bid read only in part, or not at all in words, is done and says so with its record.
TEST_F(DocumentImportTest, WhatCouldNotBeReadStaysWithTheDoneDocument) {
  std::filesystem::create_directories(scratch_ / "in");
  WriteZip(scratch_ / "in/rtf.docx", DocxWithRtfChunk());
  // No paragraphs and one picture, as in a scanned bid: the parse succeeds but finds no words.
  WriteDocx(scratch_ / "in/scan.docx", {}, {Png(160, 120, 6)});
  WriteDocx(scratch_ / "in/plain.docx", {"完整的正文"});
  struct Case {
    std::string file;
    std::string note;
  };
  // The plain file is the control: a bid that was read in full carries no note.
  const Case cases[] = {
      {"rtf.docx", "文档中嵌入的RTF内容（word/part.rtf）未读取，其中的文字不参与比对"},
      {"scan.docx", internal::kNoWordsWarning},
      {"plain.docx", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto imported = Import(scratch_ / ("in/" + c.file));
    ASSERT_OK(imported);
    auto done = Wait(imported->ID);
    ASSERT_OK(done);
    EXPECT_EQ(document::ParseStatusText((*done)->Status), "done");
    // ErrorMsg holds the note although the status is done, so a filled ErrorMsg by itself does not
    // mean that the parse failed.
    EXPECT_EQ((*done)->ErrorMsg, c.note);
  }
}

TEST_F(DocumentImportTest, InputsThatFailInTheTaskEndInError) {
  // All four workers are held until the files are in place, so the missing file is gone
  // between the import and its parse.
  std::latch hold(1);
  for (int i = 0; i < 4; ++i) {
    auto blocker = std::make_shared<core::Task>();
    blocker->Execute = [&hold](const common::ContextPtr&, core::Task&) -> common::Status {
      hold.wait();
      return {};
    };
    // The blockers go in before the imports, so they take the workers and the parses queue behind
    // them until hold is counted down.
    ASSERT_TRUE(scheduler_->Submit(blocker));
  }
  // The damaged files start with the right signatures, so they pass the type detection in Import
  // and fail only when a parser opens them.
  WriteText(scratch_ / "in/bad.docx", std::string("PK\3\4") + "not really a package");
  WriteText(scratch_ / "in/bad.pdf", "%PDF-1.4\nthis is no pdf body at all\n");
  // A plain ZIP archive is accepted by Import, unlike the RAR file of the refusal test, and fails
  // in the task when no parser for it is found.
  veltrane::testing::WriteArchive(scratch_ / "in/bundle.zip", {{"a.txt", "hello", 0}});
  WriteDocx(scratch_ / "in/gone.docx", {"要被删除的文件"});
  veltrane::testing::WriteBytes(scratch_ / "in/locked.docx", veltrane::testing::EncryptedOfficeFile());
  veltrane::testing::PdfBuilder locked_pdf;
  locked_pdf.AddPage(veltrane::testing::TextContent({"Sealed"}));
  locked_pdf.Write(scratch_ / "in/locked.pdf", veltrane::testing::PdfEncryption::kUserPassword);
  WriteText(scratch_ / "in/good.txt", "其他文件不受影响\n");
  struct Case {
    std::string file;
    std::string error;  // the stored ErrorMsg begins with it
  };
  const Case cases[] = {
      {"bad.docx", "无法读取DOCX文件"},
      {"bad.pdf", ""},
      {"bundle.zip", "未找到格式解析器: zip"},
      {"gone.docx", "无法读取DOCX文件"},
      {"locked.docx", "文件受密码保护，请去除密码后重新导入"},
      {"locked.pdf", "文件受密码保护，请去除密码后重新导入"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    auto r = Import(scratch_ / ("in/" + c.file));
    // Each import must succeed here, since the test is about errors that arise in the task and are
    // stored with the record.
    ASSERT_OK(r) << c.file;
    ids.push_back(r->ID);
  }
  auto good = Import(scratch_ / "in/good.txt");
  ASSERT_TRUE(good);
  // The order matters: removed before the import the file would be refused, and removed after the
  // count-down it might already have been read.
  fs::remove(scratch_ / "in/gone.docx");
  hold.count_down();

  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    auto r = Wait(ids[i]);
    ASSERT_FALSE(r);
    // A failed document keeps its record, so the reason can still be looked up after the wait has
    // returned.
    auto stored = service_->GetDocument(ids[i]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(document::ParseStatusText((*stored)->Status), "error");
    EXPECT_EQ((*stored)->ParsePhase, "");
    EXPECT_FALSE((*stored)->ErrorMsg.empty());
    EXPECT_TRUE((*stored)->ErrorMsg.starts_with(cases[i].error)) << (*stored)->ErrorMsg;
    // The wait's error is the stored message behind a fixed prefix, so both places name the same
    // cause.
    EXPECT_EQ(r.error().message(), "文档解析失败: " + (*stored)->ErrorMsg);
  }
  auto fine = Wait(good->ID);
  ASSERT_OK(fine);
  EXPECT_EQ(document::ParseStatusText((*fine)->Status), "done");
}

// An image index that throws: the fault stays inside the task.
class ThrowingEngine : public imagecheck::ImageCheckEngineProvider {
 public:
  common::Status AddImages(const std::string&, const std::vector<document::Image>&,
                           const imagecheck::ImageProgressFunc&) override {
    // An exception rather than a returned error status, so that the task's handling of thrown
    // faults is what gets tested.
    throw std::runtime_error("index exploded");
  }
};

TEST_F(DocumentImportTest, FaultInsideTheTaskBecomesAnErrorDocument) {
  // The engine is replaced before the import, so that the parse meets the throwing one.
  service_->SetImageCheckEngine(std::make_shared<ThrowingEngine>());
  auto r = Import(Fixture("python-docx.docx"));
  ASSERT_TRUE(r);
  auto waited = Wait(r->ID);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "文档解析失败: 解析过程发生错误: index exploded");
  WaitIdle();
  // The task carries its own wording of the fault, different from the document's message, so it is
  // looked for among the project's tasks once they have all ended.
  bool failedTask = false;
  for (const auto& t : scheduler_->ListByProject(project_))
    failedTask = failedTask || (t->Error() && t->Error()->message() == "解析文档时发生panic: index exploded");
  EXPECT_TRUE(failedTask);
  // The early save kept the text; the fault is logged with the phase it happened in.
  auto stored = service_->GetDocument(r->ID);
  ASSERT_TRUE(stored);
  EXPECT_FALSE((*stored)->Content.empty());
  bool logged = false;
  for (const auto& e : log::GetLogger()->GetEntriesByCategory("PARSER", 0 + 200)) {
    if (e.Message != "解析文档时发生panic") continue;
    // The document's ID ties the entry to this import. The phase must be the one that was running
    // when the engine threw, not the cleared phase of an ended parse.
    logged = e.fields.at("docID").ToString() == r->ID && e.fields.at("parsePhase").ToString() == "extracting_images";
    if (logged) break;
  }
  EXPECT_TRUE(logged);
}

TEST_F(DocumentImportTest, DocumentRemovedWhileItsParseRunsStaysRemoved) {
  UseFakeSoffice();
  // The gate wraps the fixture's engine and holds the parse at the image index until Release,
  // which gives the test a fixed point in the middle of the parse.
  auto gate = std::make_shared<GatedEngine>(engine_);
  service_->SetImageCheckEngine(gate);
  WriteDocx(scratch_ / "in/a.docx", {"正文"}, {Png(160, 120, 4)});
  auto r = Import(scratch_ / "in/a.docx");
  ASSERT_TRUE(r);
  gate->WaitEntered();  // text saved early, pictures written
  // The picture has to be on disk before the removal; otherwise the empty folder at the end would
  // prove nothing.
  EXPECT_EQ(Entries("images"), std::vector<std::string>{r->ID + "_img_0.dat"});
  ASSERT_TRUE(service_->RemoveDocument(r->ID));
  gate->Release();
  // The released parse still has its preview and its final save ahead of it. Only when it has
  // ended can the checks tell whether one of them brought the document back.
  WaitIdle();
  auto stored = service_->GetDocument(r->ID);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "文档不存在: " + r->ID);
  EXPECT_TRUE(Entries("images").empty());
  EXPECT_TRUE(Entries("html").empty()) << "no preview for a removed document";
}

TEST_F(DocumentImportTest, ProjectDeletedWhileAParseRunsGetsNoFolderBack) {
  UseFakeSoffice();
  auto gate = std::make_shared<GatedEngine>(engine_);
  service_->SetImageCheckEngine(gate);
  WriteDocx(scratch_ / "in/a.docx", {"正文"}, {Png(160, 120, 5)});
  auto r = Import(scratch_ / "in/a.docx");
  ASSERT_TRUE(r);
  gate->WaitEntered();
  ASSERT_TRUE(projects_->DeleteProject(project_));
  // The project's folder is deleted by a background job, so the jobs are drained before the disk
  // is looked at.
  jobs_->Drain();
  // The folder must be gone while the parse is still held. The same check after the release then
  // shows that the parse did not create it again.
  ASSERT_FALSE(Exists(projectDir()));
  gate->Release();
  WaitIdle();
  // Drained a second time, so that work queued since the release is done before the last look at
  // the disk.
  jobs_->Drain();
  EXPECT_FALSE(Exists(projectDir()));
  EXPECT_FALSE(service_->GetDocument(r->ID));
}

}  // namespace
}  // namespace veltrane::service

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Signature, body and padding, not a readable Word file. The body decides the content hash, so two
// files with equal bodies share one cache entry whatever their names are.
std::string LegacyDoc(const std::string& path, const std::string& body) {
  WriteText(path, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + body + std::string(512, '\0'));
  return path;
}

std::size_t DocxConversions(const std::vector<std::vector<std::string>>& runs) {
  std::size_t n = 0;
  // The DOCX output filter marks a run that converts a legacy file. Runs that make previews use
  // the same program and must not be counted.
  for (const auto& run : runs) n += std::count(run.begin(), run.end(), "docx:MS Word 2007 XML");
  return n;
}

bool HasStage(const std::vector<Report>& reports, const std::string& stage) {
  return std::any_of(reports.begin(), reports.end(), [&](const Report& r) { return r.stage == stage; });
}

TEST_F(DocumentImportTest, LegacyDocConvertsOnceIntoTheCache) {
  UseFakeSoffice();
  const std::string doc = LegacyDoc(scratch_ / "in/old.doc", "same content");
  const std::string copy = LegacyDoc(scratch_ / "in/again.doc", "same content");
  // The cached name comes from the content alone, which lets a renamed copy find it.
  const std::string cached = projectDir() + "/converted/" + internal::fileContentHash16(common::SystemEnv(), doc).value() + ".docx";

  auto first = ProgressLog::Make();
  auto a = Import(doc, first->Callback());
  ASSERT_OK(a);
  auto doneA = Wait(a->ID);
  ASSERT_OK(doneA);
  // The record keeps the format and path of the file that the user chose, although the text was
  // read from the converted DOCX.
  EXPECT_EQ((*doneA)->Format, "doc");
  EXPECT_EQ((*doneA)->Path, doc);
  EXPECT_FALSE((*doneA)->Content.empty());
  EXPECT_TRUE(Exists(cached));
  // A single entry also means that the conversion left no temporary file beside the result.
  EXPECT_EQ(Entries("converted").size(), 1u);
  // Reports of converting_legacy strictly between 2 and 8 are taken out as ticks, so none stands
  // in this list. Compared with a DOCX the reading starts later, at 12, and a second completed
  // step at 50 comes before the shared steps from 52 on.
  ExpectProgress(first->All(),
                 {{"started", 2, "开始解析文档...", false},
                  {"reading", 12, "正在读取文件...", false},
                  {"reading", 16, "正在获取文件信息...", false},
                  {"extracting", 24, "正在提取文本内容...", false},
                  {"extracting", 32, "正在提取元数据...", false},
                  {"extracting", 40, "正在提取图片...", false},
                  {"building", 44, "正在构建文档对象...", false},
                  {"completed", 48, "文档解析完成", false},
                  {"completed", 50, "解析完成", false},
                  {"updating_info", 52, "解析完成，正在更新文档信息...", true},
                  {"extracting_metadata", 55, "正在提取元数据...", true},
                  {"building_image_index", 58, "正在构建图片索引...", true},
                  {"building_image_index", 70, "正在构建图片索引 1/1...", true},
                  {"converting_html", 72, "正在转换预览格式...", true},
                  {"saving", 95, "正在保存解析结果...", true},
                  {"completed", 100, "导入完成", true}},
                 (*doneA)->Metadata.WordCount, 1);

  // Equal content under another name: the cached file is read, nothing is converted.
  auto second = ProgressLog::Make();
  auto b = Import(copy, second->Callback());
  ASSERT_TRUE(b);
  ASSERT_TRUE(Wait(b->ID));
  // Two imports and still one DOCX conversion; the absence of the converting_legacy stage shows
  // the same from the user's side.
  EXPECT_EQ(DocxConversions(SofficeRuns()), 1u);
  EXPECT_FALSE(HasStage(second->All(), "converting_legacy"));

  // An empty cached file does not count.
  fs::resize_file(cached, 0);
  auto c = Import(copy);
  ASSERT_TRUE(c);
  ASSERT_TRUE(Wait(c->ID));
  // The emptied file forces a second conversion, and the size check shows that its result replaced
  // the empty file in the cache.
  EXPECT_EQ(DocxConversions(SofficeRuns()), 2u);
  EXPECT_GT(fs::file_size(cached), 0u);
}

TEST_F(DocumentImportTest, LegacyFileThatNeedsAPasswordSaysSo) {
  // Every run fails with the converter's own password message, which the service has to recognise
  // and put into its own words.
  soffice_ = std::make_unique<FakeRunner>([](const std::vector<std::string>&) {
    return FailedRun(1, "Error: source file could not be loaded (Password required)");
  });
  service_->SetHtmlConverter(
      std::make_shared<HtmlConverter>(envs_.For(*soffice_, clock_), removals_, scratch_ / "bin/soffice", FastTiming(), std::nullopt));
  auto r = Import(LegacyDoc(scratch_ / "in/locked.doc", "locked"));
  ASSERT_TRUE(r);
  auto waited = Wait(r->ID);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "文档解析失败: 文件已加密，请解密后导入");
  // A failed conversion leaves nothing in the cache that a later import could take for a result.
  EXPECT_TRUE(Entries("converted").empty());
  // One import accounts for three converter runs, all failed, before the error is reported.
  EXPECT_EQ(SofficeRuns().size(), 3u);
}

TEST_F(DocumentImportTest, RealLibreOfficeConvertsAndPreviewsALegacyDocument) {
  const std::string soffice = detectLibreOfficePath();
  if (soffice.empty()) GTEST_SKIP() << "LibreOffice is not installed";
  service_->SetHtmlConverter(std::make_shared<HtmlConverter>(common::SystemEnv(), removals_, soffice));
  // The blank and the Chinese characters in the name check that such a path reaches the real
  // program in one piece.
  const std::string doc = scratch_ / "in/投标 文件.doc";
  // copy_file does not create missing parent folders.
  fs::create_directories(scratch_ / "in");
  fs::copy_file(TestData("fixup_sample.doc"), doc);
  auto progress = ProgressLog::Make();
  auto r = Import(doc, progress->Callback());
  ASSERT_OK(r);
  auto done = Wait(r->ID);
  ASSERT_OK(done);
  WaitIdle();
  EXPECT_NE((*done)->Content.find("Tender Offer"), std::string::npos);
  EXPECT_EQ(Entries("converted").size(), 1u);
  const std::string page = ReadText(projectDir() + "/html/" + r->ID + ".html");
  // The paragraph markers show that the page is a preview with addressable paragraphs, not just
  // some file of the right name.
  EXPECT_NE(page.find("data-paragraph-id="), std::string::npos);
  const auto reports = progress->All();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().percent, 100);
  // The full list of steps is not compared for the real converter, only that the percent does not
  // fall and ends at 100.
  int last = 0;
  for (const auto& rep : reports) {
    EXPECT_GE(rep.percent, last) << rep.stage;
    last = rep.percent;
  }
}

}  // namespace
}  // namespace veltrane::service
