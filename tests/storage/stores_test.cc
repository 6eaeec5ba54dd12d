// The project, document and report stores over a real encrypted database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "common/console.h"
#include "document/paragraph.h"
#include "storage/db.h"
#include "storage/migrations.h"
#include "storage/stores.h"
#include "test_util.h"
#include "testing/result_matchers.h"

namespace veltrane::storage {
namespace {

using document::Document;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Prepares a migrated encrypted database for each test and puts the three stores on one shared
// connection. Tests act through the stores and look at the stored values through Cell or db_,
// which also lets them write rows that the stores themselves would not produce.
class StoresTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    common::SetConsoleNoticeTarget(common::ConsoleTarget::kStdout);
    auto db = NewDB(Path("veltrane.db"), testing::kTestHexKey);
    ASSERT_OK(db);
    db_ = *db;
    ::testing::internal::CaptureStdout();
    // The schema must exist before the stores are used. The output is captured here so that the
    // migration lines don't mix with what a test captures later.
    ASSERT_TRUE(db_->InitSchema());
    ASSERT_TRUE(NewMigrationManagerWithDefaults(db_).MigrateUp());
    ::testing::internal::GetCapturedStdout();
    projects_ = NewProjectStore(db_, common::SystemClock());
    documents_ = NewDocumentStore(db_, common::SystemClock());
    reports_ = NewReportStore(db_);
  }

  // Saves a project with a fixed modification time, on which the listing order depends. The time
  // must be valid RFC 3339, since the parsed result is used unchecked.
  void AddProject(const std::string& id, const std::string& modified = "2024-01-01T00:00:00Z") {
    document::Project p = document::NewProject(id, "项目 " + id, "desc", common::SystemClock().Now());
    p.ModifyTime = *common::ParseRFC3339(modified);
    ASSERT_TRUE(projects_->Save(p));
  }

  // Builds a finished document whose name, path and content follow from its identifier: "d1" gives
  // "d1.docx", "/imports/d1.docx" and "正文 d1". The counts 10, 2 and 1 are what later tests expect
  // back from the columns. Bidder, phase, error message, fingerprint and pages stay unset.
  static Document MakeDoc(const std::string& id, document::DocType type) {
    Document d;
    d.ID = id;
    d.Name = id + ".docx";
    d.Path = "/imports/" + id + ".docx";
    d.Type = type;
    d.Format = "docx";
    d.Size = 1234;
    d.Content = "正文 " + id;
    d.Status = document::kParseStatusDone;
    d.Metadata.WordCount = 10;
    d.Metadata.PageCount = 2;
    d.Metadata.ImageCount = 1;
    return d;
  }

  // Returns the first column of the query's row as text, past the stores. A failing query is
  // recorded as a failure and gives an empty string, so comparing with "" cannot hide it.
  std::string Cell(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row) << sql;
    return row ? *row->Text(0) : std::string();
  }

  DBPtr db_;
  std::shared_ptr<ProjectStore> projects_;
  std::shared_ptr<DocumentStore> documents_;
  std::shared_ptr<ReportStore> reports_;
};

// A new record never takes the place of another: a second one with a taken identifier (a clock
// set back between two runs) is refused and the first stays whole. Changes go through Update,
// which keeps the project and the creation time.
TEST_F(StoresTest, ATakenDocumentIdIsRefusedAndUpdateChangesAllButItsProjectAndCreationTime) {
  AddProject("p1");
  // The second project exists, so the refusal below can only come from the taken identifier and
  // not from a missing project.
  AddProject("p2");
  Document d = MakeDoc("d1", document::kDocTypeTender);
  ASSERT_TRUE(documents_->Save(d, "p1"));
  const std::string created = Cell("SELECT created_at FROM documents WHERE id = 'd1'");

  // Almost every field gets a new value, so a refused Save that wrote part of the row would show,
  // and so would an Update that left a field out.
  d.Name = "renamed.pdf";
  d.Path = "/other/renamed.pdf";
  d.Type = document::kDocTypeBidding;
  d.Format = "pdf";
  d.Size = 99;
  d.Content = "新的正文";
  d.Status = document::kParseStatusError;
  d.ParsePhase = "queued";
  d.ErrorMsg = "坏了";
  d.BidderID = "b7";
  d.SimHash = "abcd";
  d.Metadata.WordCount = 77;
  d.Metadata.Author = "张三";
  const auto taken = documents_->Save(d, "p2");
  ASSERT_FALSE(taken);
  // Callers can tell this case by its code without reading the message.
  EXPECT_TRUE(taken.error().Is(common::ErrorCode::kAlreadyExists));
  EXPECT_EQ(taken.error().message(), "文档ID已被占用: d1");
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM documents"), "1");
  EXPECT_EQ(Cell("SELECT name FROM documents WHERE id = 'd1'"), "d1.docx");
  EXPECT_EQ(Cell("SELECT content FROM documents WHERE id = 'd1'"), "正文 d1");

  // Update is given no project, so the row stays with p1 although the refused Save named p2.
  ASSERT_TRUE(documents_->Update(d));
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM documents"), "1");
  EXPECT_EQ(Cell("SELECT project_id FROM documents WHERE id = 'd1'"), "p1");
  EXPECT_EQ(Cell("SELECT created_at FROM documents WHERE id = 'd1'"), created);
  EXPECT_EQ(Cell("SELECT simhash FROM documents WHERE id = 'd1'"), "abcd");
  // The content changed, yet this column holds empty text: it is not filled from the content.
  EXPECT_EQ(Cell("SELECT content_hash FROM documents WHERE id = 'd1'"), "");
  auto got = documents_->GetByID("d1");
  ASSERT_OK(got);
  const Document& g = **got;
  EXPECT_EQ(g.Name, "renamed.pdf");
  EXPECT_EQ(g.Path, "/other/renamed.pdf");
  EXPECT_EQ(document::DocTypeText(g.Type), "bidding");
  EXPECT_EQ(g.Format, "pdf");
  EXPECT_EQ(g.Size, 99);
  EXPECT_EQ(g.Content, "新的正文");
  EXPECT_EQ(document::ParseStatusText(g.Status), "error");
  EXPECT_EQ(g.ParsePhase, "queued");
  EXPECT_EQ(g.ErrorMsg, "坏了");
  EXPECT_EQ(g.BidderID, "b7");
  EXPECT_EQ(g.Metadata.WordCount, 77);
  EXPECT_EQ(g.Metadata.Author, "张三");
  // Not stored: a read document has no pages, pictures, parse time or fingerprint.
  EXPECT_TRUE(g.Pages.empty());
  EXPECT_TRUE(g.Images.empty());
  EXPECT_TRUE(g.ParsedAt.IsZero());
  // The simhash column does hold "abcd", as checked above; reading a document does not bring it
  // back.
  EXPECT_EQ(g.SimHash, "");
  EXPECT_EQ(*documents_->GetProjectID("d1"), "p1");
}

// A document read back keeps where its pages begin, so that its paragraphs stand on their pages:
// a PDF's three pages (the second empty) as the reader joins them, through Save and Update.
// Rows from before, or with a value that is no list of ascending positions, read as no pages.
TEST_F(StoresTest, PageStartsSurviveTheStoreAndOldRowsReadAsNoPages) {
  AddProject("p");
  Document d = MakeDoc("pdf", document::kDocTypeTender);
  d.Format = "pdf";
  d.Content.clear();
  // PageNo is 0 on each page, so the page numbers checked below have to come from the starting
  // positions.
  for (const char* text : {"第一页正文", "", "第三页"}) d.Pages.push_back({.PageNo = 0, .Content = text, .Images = {}});
  // The text is the pages joined, with MakeDoc's own content dropped first; otherwise the
  // positions would not fit the content.
  d.Content = d.GetTextContent();
  ASSERT_TRUE(documents_->Save(d, "p"));
  // Positions count characters, not bytes. The first page has 5 characters and a separator, so the
  // second begins at 6; that one is empty, and its separator puts the third at 7.
  EXPECT_EQ(Cell("SELECT page_starts FROM documents WHERE id = 'pdf'"), "[0,6,7]");
  auto got = documents_->GetByID("pdf");
  ASSERT_OK(got);
  EXPECT_THAT((*got)->PageStarts, ElementsAre(0, 6, 7));
  const document::PageLocator pages(**got);
  // Position 5 is still before the second start at 6 and so belongs to page 1; position 7 is
  // exactly where page 3 begins.
  EXPECT_EQ(pages.PageOf(5), 1);
  EXPECT_EQ(pages.PageOf(7), 3);
  // Saved again as read, with no pages of its own, it keeps them.
  ASSERT_TRUE(documents_->Update(**got));
  // The document read back has PageStarts but no Pages, so Update has to write the starts it was
  // given and not work them out from an empty page list.
  EXPECT_EQ(Cell("SELECT page_starts FROM documents WHERE id = 'pdf'"), "[0,6,7]");

  // Each entry is SQL source put into the statement as it stands, so NULL is the keyword and the
  // others carry their own quotes. They cover a missing value, empty text, a falling order (7
  // before 6), a string among the numbers and broken JSON.
  for (const char* stored : {"NULL", "''", "'[0,7,6]'", "'[0,\"6\"]'", "'{'"}) {
    ASSERT_TRUE(db_->Exec(std::string("UPDATE documents SET page_starts = ") + stored + " WHERE id = 'pdf'"));
    auto old = documents_->GetByID("pdf");
    // A bad list of starts does not make the document unreadable; it only loses its page
    // positions, and each position then counts as page 1.
    ASSERT_OK(old);
    EXPECT_TRUE((*old)->PageStarts.empty()) << stored;
    EXPECT_EQ(document::PageLocator(**old).PageOf(7), 1) << stored;
  }
}

// A word outside the closed sets is never guessed: the row is refused by name and left out of
// the listing.
TEST_F(StoresTest, ForeignWordsInARowAreRefused) {
  AddProject("p");
  ASSERT_TRUE(documents_->Save(MakeDoc("d", document::kDocTypeTender), "p"));
  ASSERT_TRUE(documents_->Save(MakeDoc("e", document::kDocTypeTender), "p"));
  // The cases run in order on the same row. The second puts the type back to a known word, so the
  // status is the one foreign word left to complain about.
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"UPDATE documents SET type = 'proposal' WHERE id = 'd'", "查询文档失败: 未知的文档类型: proposal"},
      {"UPDATE documents SET type = 'tender', status = 'finished' WHERE id = 'd'",
       "查询文档失败: 未知的解析状态: finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_TRUE(db_->Exec(c.sql));
    EXPECT_EQ(documents_->GetByID("d").error().message(), c.message);
    auto listed = documents_->GetByProject("p", "");
    // The listing as a whole succeeds: the unreadable row is dropped and e is still returned.
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front()->ID, "e");
  }
}

TEST_F(StoresTest, PropertiesRoundTripAndCountsComeFromTheirColumns) {
  AddProject("p");
  Document d = MakeDoc("d", document::kDocTypeTender);
  d.Metadata.Company = "A<B&C";
  // The keys are given as z, a but are stored in sorted order, so the same properties produce the
  // same text.
  d.Metadata.CustomProps = std::map<std::string, std::string>{{"z", "1"}, {"a", "2"}};
  d.Metadata.Rsids = std::vector<std::string>{"00A1", "00B2"};
  // Half a second and an offset other than UTC would show a time that was rounded or converted on
  // the way.
  d.Metadata.CreateTime = *common::ParseRFC3339("2023-05-06T07:08:09.5+08:00");
  d.Metadata.TotalTime = 42;
  d.Metadata.ChineseChars = 300;
  ASSERT_TRUE(documents_->Save(d, "p"));

  auto raw = documents_->GetRawMetadataByID("d");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->WordCount, 10);
  EXPECT_THAT(raw->JSON, HasSubstr(R"("Company":"A\u003cB\u0026C")"));
  EXPECT_THAT(raw->JSON, HasSubstr(R"("CustomProps":{"a":"2","z":"1"})"));
  EXPECT_THAT(raw->JSON, HasSubstr(R"("CreateTime":"2023-05-06T07:08:09.5+08:00")"));
  // The properties are written as a blob. SQLite's replace() in the next statement returns text,
  // so the read after it also covers a row whose properties are text.
  EXPECT_EQ(Cell("SELECT typeof(metadata) FROM documents WHERE id = 'd'"), "blob");

  // Counts in the JSON that disagree with the columns lose.
  ASSERT_TRUE(db_->Exec("UPDATE documents SET metadata = replace(metadata, '\"WordCount\":10', '\"WordCount\":999'), "
                        "word_count = 11 WHERE id = 'd'"));
  auto got = documents_->GetByID("d");
  ASSERT_TRUE(got);
  const auto& m = (*got)->Metadata;
  EXPECT_EQ(m.Company, "A<B&C");
  EXPECT_EQ(m.CustomProps, d.Metadata.CustomProps);
  EXPECT_EQ(m.Rsids, d.Metadata.Rsids);
  EXPECT_EQ(m.CreateTime, d.Metadata.CreateTime);
  // The offset is checked by itself: +08:00 is 28800 seconds.
  EXPECT_EQ(m.CreateTime.OffsetSeconds(), 8 * 3600);
  EXPECT_EQ(m.TotalTime, 42);
  EXPECT_EQ(m.ChineseChars, 300);
  // Three values are in play: 10 as saved, 999 in the JSON and 11 in the column. The column wins.
  EXPECT_EQ(m.WordCount, 11);
  EXPECT_EQ(m.PageCount, 2);
  EXPECT_EQ(m.ImageCount, 1);
}

TEST_F(StoresTest, EmptyPropertiesAreWrittenWithEveryKeyInOrder) {
  AddProject("p");
  Document d = MakeDoc("d", document::kDocTypeTender);
  // Also clears the counts that MakeDoc sets, so the zeros below are expected.
  d.Metadata = {};
  ASSERT_TRUE(documents_->Save(d, "p"));
  // The comparison is exact, so a property that is added, renamed or moved changes the stored form
  // and fails here. Unset times are written as the first instant of year 1, and an unset map or
  // list as null, not as {} or [].
  EXPECT_EQ(documents_->GetRawMetadataByID("d")->JSON,
            R"({"Title":"","Author":"","Creator":"","Producer":"","CreateTime":"0001-01-01T00:00:00Z",)"
            R"("ModifyTime":"0001-01-01T00:00:00Z","LastModifiedBy":"","Application":"","AppVersion":"",)"
            R"("Company":"","Template":"","Revision":"","TotalTime":0,"CustomProps":null,"Subject":"",)"
            R"("Keywords":"","Description":"","Manager":"","RsidRoot":"","Rsids":null,"WordCount":0,)"
            R"("PageCount":0,"ImageCount":0,"CharCountNoSpace":0,"CharCountWithSpace":0,"ParagraphCount":0,)"
            R"("NonChineseWords":0,"ChineseChars":0})");
}

TEST_F(StoresTest, UndecodablePropertiesKeepTheCountsAndPrintOneNotice) {
  AddProject("p");
  ASSERT_TRUE(documents_->Save(MakeDoc("d", document::kDocTypeTender), "p"));
  struct Case {
    std::string json;
    std::string err;
  };
  // The three cases are no text at all, JSON that breaks off, and complete JSON with a string
  // where a number belongs.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"Title\":", "unexpected end of JSON input"},
      {"{\"TotalTime\":\"long\"}", "json: cannot unmarshal string into field Metadata.TotalTime of type int64"},
  };
  for (const Case& c : cases) {
    // The text is bound as a parameter, so its quotes need no escaping in the SQL.
    ASSERT_TRUE(db_->Exec("UPDATE documents SET metadata = ? WHERE id = 'd'", {c.json}));
    ::testing::internal::CaptureStdout();
    // Both reads happen within one capture, and each must print its own line, in this order.
    auto got = documents_->GetByID("d");
    auto listed = documents_->GetByProject("p", "");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got && listed) << c.json;
    ASSERT_EQ(listed->size(), 1u);
    // The counts survive because they come from their own columns; the title exists only in the
    // JSON and stays empty.
    EXPECT_EQ((*got)->Metadata.WordCount, 10);
    EXPECT_EQ((*got)->Metadata.PageCount, 2);
    EXPECT_EQ((*got)->Metadata.Title, "");
    // The length is that of the stored text in bytes: 0, 9 and 20 for the three cases.
    const std::string tail = ", err=" + c.err + ", jsonLen=" + std::to_string(c.json.size()) + "\n";
    EXPECT_EQ(out, "[STORAGE] GetByID 反序列化文档元数据失败，使用列值: docID=d" + tail +
                       "[STORAGE] GetByProject 反序列化文档元数据失败，使用列值: docID=d" + tail);
  }
}

TEST_F(StoresTest, ProjectListingIsNewestFirstAndFiltersByType) {
  AddProject("p");
  // A project without documents and a project that does not exist are both tried below: each gives
  // an empty list, not an error.
  AddProject("empty");
  ASSERT_TRUE(documents_->Save(MakeDoc("bid1", document::kDocTypeBidding), "p"));
  ASSERT_TRUE(documents_->Save(MakeDoc("ten1", document::kDocTypeTender), "p"));
  ASSERT_TRUE(documents_->Save(MakeDoc("ten2", document::kDocTypeTender), "p"));
  // Distinct creation times, in an order unlike the insertion order.
  ASSERT_TRUE(db_->Exec("UPDATE documents SET created_at = '2024-03-01T10:00:00+08:00' WHERE id = 'ten1'"));
  ASSERT_TRUE(db_->Exec("UPDATE documents SET created_at = '2024-03-02T10:00:00+08:00' WHERE id = 'bid1'"));
  ASSERT_TRUE(db_->Exec("UPDATE documents SET created_at = '2024-03-03T10:00:00+08:00' WHERE id = 'ten2'"));
  // Reduces a listing to its identifiers in the returned order; an empty type means no filter.
  auto ids = [&](const std::string& project, const std::string& type) {
    std::vector<std::string> out;
    auto docs = documents_->GetByProject(project, type);
    EXPECT_TRUE(docs);
    if (docs) {
      for (const auto& d : *docs) out.push_back(d->ID);
    }
    return out;
  };
  // The creation days are 3, 2 and 1 March. The documents were saved as bid1, ten1, ten2, so
  // neither that order nor its reverse would pass.
  EXPECT_THAT(ids("p", ""), ElementsAre("ten2", "bid1", "ten1"));
  EXPECT_THAT(ids("p", "tender"), ElementsAre("ten2", "ten1"));
  EXPECT_THAT(ids("p", "bidding"), ElementsAre("bid1"));
  EXPECT_TRUE(ids("empty", "").empty());
  EXPECT_TRUE(ids("unknown", "").empty());
  EXPECT_EQ(*documents_->CountByProject("p", ""), 3);
  EXPECT_EQ(*documents_->CountByProject("p", "tender"), 2);
  EXPECT_EQ(*documents_->CountByProject("unknown", ""), 0);
}

// Rows from older releases hold NULL in columns that were added later: they must still show.
TEST_F(StoresTest, NullColumnsReadAsEmptyAndOnlyUnreadableRowsAreSkipped) {
  AddProject("p");
  // Columns not named here, such as format and content, are left out as in an old row. The
  // creation time has a space and no offset, a form that must still be readable.
  ASSERT_TRUE(db_->Exec("INSERT INTO documents (id, project_id, name, path, type, created_at) VALUES "
                        "('old', 'p', 'old.doc', '/old.doc', 'tender', '2020-01-01 08:00:00')"));
  // Set to NULL explicitly, so that no column default stands in for the missing values.
  ASSERT_TRUE(db_->Exec("UPDATE documents SET parse_phase = NULL, error_msg = NULL, status = NULL WHERE id = 'old'"));
  // SQLite keeps text in a numeric column when it cannot be converted, so this row can be stored
  // but its size cannot be read as a number.
  ASSERT_TRUE(db_->Exec("INSERT INTO documents (id, project_id, name, path, type, size) VALUES "
                        "('bad', 'p', 'bad.doc', '/bad.doc', 'tender', 'not a number')"));
  ::testing::internal::CaptureStdout();
  auto docs = documents_->GetByProject("p", "");
  auto bad = documents_->GetByID("bad");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 1u);
  const Document& old = *docs->front();
  EXPECT_EQ(old.ID, "old");
  EXPECT_EQ(old.Content, "");
  EXPECT_EQ(old.Format, "");
  EXPECT_EQ(old.Size, 0);
  // A NULL status is accepted and reads as empty, while an unknown word in the same column makes
  // the row unreadable.
  EXPECT_EQ(document::ParseStatusText(old.Status), "");
  EXPECT_EQ(old.Metadata.WordCount, 0);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("查询文档失败: "));
}

TEST_F(StoresTest, DocumentErrorsNameTheDocument) {
  AddProject("p");
  EXPECT_EQ(documents_->GetByID("nope").error().message(), "文档不存在: nope");
  EXPECT_TRUE(documents_->GetByID("nope").error().Is(common::ErrorCode::kNotFound));
  EXPECT_EQ(documents_->GetProjectID("nope").error().message(), "文档不存在: nope");
  EXPECT_EQ(documents_->Delete("nope").error().message(), "文档不存在: nope");
  // This method has no message of its own for a missing document: the database's "no rows" error
  // comes through behind a prefix, so callers cannot expect the wording of GetByID.
  EXPECT_EQ(documents_->GetRawMetadataByID("nope").error().message(),
            "查询文档原始元数据失败: sql: no rows in result set");
  EXPECT_EQ(documents_->Save(MakeDoc("orphan", document::kDocTypeTender), "no-such-project").error().message(),
            "项目不存在: no-such-project");
  // Updates that match no row succeed, and so does clearing a project that has no documents.
  // Delete, in contrast, reports a missing document.
  EXPECT_TRUE(documents_->UpdateStatus("nope", document::kParseStatusParsing, ""));
  EXPECT_TRUE(documents_->UpdateParsePhase("nope", "queued"));
  EXPECT_TRUE(documents_->DeleteByProject("p"));
  EXPECT_FALSE(*documents_->Exists("nope"));

  ASSERT_TRUE(documents_->Save(MakeDoc("d", document::kDocTypeTender), "p"));
  ASSERT_TRUE(documents_->UpdateStatus("d", document::kParseStatusError, "解析失败"));
  // The phase is changed after the status; the checks below show that this leaves status and error
  // message alone.
  ASSERT_TRUE(documents_->UpdateParsePhase("d", "reading"));
  auto d = documents_->GetByID("d");
  EXPECT_EQ(document::ParseStatusText((*d)->Status), "error");
  EXPECT_EQ((*d)->ErrorMsg, "解析失败");
  EXPECT_EQ((*d)->ParsePhase, "reading");
  EXPECT_TRUE(*documents_->Exists("d"));
  ASSERT_TRUE(documents_->Delete("d"));
  EXPECT_FALSE(*documents_->Exists("d"));
}

TEST_F(StoresTest, ProjectRoundTripKeepsCreationTimeAndConfig) {
  document::Project p = document::NewProject("p1", "名称", "说明 <b>", common::SystemClock().Now());
  // Nine fractional digits and an offset show below that the stored text keeps full precision and
  // is not turned into UTC.
  p.CreateTime = *common::ParseRFC3339("2024-01-02T03:04:05.123456789+08:00");
  p.ModifyTime = *common::ParseRFC3339("2024-01-03T00:00:00+08:00");
  // A whole number is the telling case for the stored form: 1.0 is written as 1.
  p.Config.SimilarityThreshold = 1.0;
  ASSERT_TRUE(projects_->Insert(p));
  // A new project never replaces one with its identifier.
  document::Project other = document::NewProject("p1", "另一个", "", common::SystemClock().Now());
  // Insert refuses a taken identifier, whereas Save further down changes the existing project.
  const auto taken = projects_->Insert(other);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Is(common::ErrorCode::kAlreadyExists));
  EXPECT_EQ(Cell("SELECT name FROM projects WHERE id = 'p1'"), "名称");
  EXPECT_EQ(Cell("SELECT config FROM projects WHERE id = 'p1'"),
            R"({"text_check_enabled":true,"image_check_enabled":true,"similarity_threshold":1,"ngram_size":3})");
  EXPECT_EQ(Cell("SELECT created_at FROM projects WHERE id = 'p1'"), "2024-01-02T03:04:05.123456789+08:00");

  p.Name = "改名";
  p.CreateTime = common::Time();  // a zero creation time must not overwrite the stored one
  p.ModifyTime = *common::ParseRFC3339("2024-02-01T00:00:00Z");
  p.Config = {.TextCheckEnabled = false, .ImageCheckEnabled = true, .SimilarityThreshold = 0.8, .NgramSize = 5};
  ASSERT_TRUE(projects_->Save(p));

  auto got = projects_->Get("p1");
  ASSERT_OK(got);
  EXPECT_EQ(got->Name, "改名");
  EXPECT_EQ(got->Description, "说明 <b>");
  EXPECT_EQ(got->CreateTime, *common::ParseRFC3339("2024-01-02T03:04:05.123456789+08:00"));
  EXPECT_EQ(got->ModifyTime, p.ModifyTime);
  EXPECT_FALSE(got->Config.TextCheckEnabled);
  EXPECT_TRUE(got->Config.ImageCheckEnabled);
  EXPECT_DOUBLE_EQ(got->Config.SimilarityThreshold, 0.8);
  EXPECT_EQ(got->Config.NgramSize, 5);
  EXPECT_TRUE(got->BiddingDocs.empty());
  EXPECT_TRUE(got->TenderDocs.empty());
  EXPECT_EQ(got->GetBasePath(), "");
}

TEST_F(StoresTest, ProjectErrorsAndAFailedSaveLeavesNothing) {
  EXPECT_EQ(projects_->Get("nope").error().message(), "项目不存在: nope");
  EXPECT_EQ(projects_->Delete("nope").error().message(), "项目不存在: nope");
  EXPECT_FALSE(*projects_->Exists("nope"));
  EXPECT_TRUE(projects_->UpdateTime("nope"));

  document::Project p = document::NewProject("nan", "n", "", common::SystemClock().Now());
  // JSON has no form for NaN, so writing the configuration fails; the check after it shows that no
  // row was left behind.
  p.Config.SimilarityThreshold = std::nan("");
  EXPECT_EQ(projects_->Save(p).error().message(), "序列化项目配置失败: json: unsupported value: NaN");
  EXPECT_FALSE(*projects_->Exists("nan"));

  AddProject("broken");
  // The number is stored as a string. It is not converted: the project is refused with an error
  // that names the field.
  ASSERT_TRUE(db_->Exec("UPDATE projects SET config = '{\"ngram_size\":\"3\"}' WHERE id = 'broken'"));
  EXPECT_EQ(projects_->Get("broken").error().message(),
            "反序列化项目配置失败: json: cannot unmarshal string into field ProjectConfig.ngram_size of type int64");
  // The store stays usable after every failure above.
  EXPECT_TRUE(*projects_->Exists("broken"));
}

TEST_F(StoresTest, ListCountsDocumentsNewestUpdateFirstAndDeleteCascades) {
  // Neither the order of saving nor the order of names matches the dates, so the listing below can
  // pass only by sorting on the modification time.
  AddProject("old", "2024-01-01T00:00:00Z");
  AddProject("new", "2024-06-01T00:00:00Z");
  AddProject("mid", "2024-03-01T00:00:00Z");
  ASSERT_TRUE(documents_->Save(MakeDoc("a", document::kDocTypeBidding), "mid"));
  ASSERT_TRUE(documents_->Save(MakeDoc("b", document::kDocTypeTender), "mid"));
  ASSERT_TRUE(documents_->Save(MakeDoc("c", document::kDocTypeTender), "old"));
  auto list = projects_->List();
  ASSERT_TRUE(list);
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& info : *list) got.emplace_back(info.ID, info.DocCount);
  // A project without documents must still be listed, with 0. For mid, the bidding and the tender
  // document both count, giving 2.
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, std::int64_t>{"new", 0},
                               std::pair<std::string, std::int64_t>{"mid", 2},
                               std::pair<std::string, std::int64_t>{"old", 1}));

  // UpdateTime takes the present from the store's clock, which is later than the fixed dates in
  // 2024, so the oldest project moves to the front.
  ASSERT_TRUE(projects_->UpdateTime("old"));
  EXPECT_EQ(projects_->List()->front().ID, "old");

  ASSERT_TRUE(projects_->Delete("mid"));
  // The two documents of mid went with it, without a separate call to the document store.
  EXPECT_EQ(*documents_->CountByProject("mid", ""), 0);
}

// Import workers and interface requests use the stores at the same time.
TEST_F(StoresTest, ConcurrentCallersShareTheOneConnection) {
  AddProject("p");
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while threads run. The
    // rest is shared by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Identifiers such as t3_24 belong to one thread, so a Save can't be refused as a
        // duplicate, and the status read back can only be the one this thread wrote.
        const std::string id = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (!documents_->Save(MakeDoc(id, document::kDocTypeTender), "p")) ++failures;
        if (!documents_->UpdateStatus(id, document::kParseStatusParsing, "")) ++failures;
        auto got = documents_->GetByID(id);
        if (!got || (*got)->Status != document::kParseStatusParsing) ++failures;
        if (!projects_->List()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Workers count failures in the atomic and the result is checked after the join. Four threads
  // with 25 documents each must leave 4 * 25 = 100 rows.
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*documents_->CountByProject("p", ""), kThreads * kEach);
}

TEST_F(StoresTest, ReportIndexUpsertsAndRecreatesItsTable) {
  // An unknown key gives an empty path and not an error, so callers test for empty text.
  EXPECT_EQ(*reports_->Get("missing"), "");
  const ReportRecord r{"t|l|r|pdf", "/reports/a.pdf", "t", "p", "pdf"};
  ASSERT_TRUE(reports_->Save(r));
  const std::string created = Cell("SELECT created_at FROM reports");
  // The same key again changes path and task in place and keeps the first creation time; there is
  // no refusal as with documents and projects.
  ASSERT_TRUE(reports_->Save({"t|l|r|pdf", "/reports/b.pdf", "t2", "p", "pdf"}));
  EXPECT_EQ(*reports_->Get("t|l|r|pdf"), "/reports/b.pdf");
  EXPECT_EQ(Cell("SELECT task_id FROM reports"), "t2");
  EXPECT_EQ(Cell("SELECT created_at FROM reports"), created);

  ASSERT_TRUE(reports_->Save({"k2", "/reports/b.pdf", "t", "p", "html"}));
  ASSERT_TRUE(reports_->Save({"k3", "/reports/c.pdf", "t", "q", "html"}));
  // Two rows point at this path, the first record and k2, and both go; k3 remains.
  ASSERT_TRUE(reports_->DeleteByPath("/reports/b.pdf"));
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM reports"), "1");
  // Deleting by a project or key that matches nothing succeeds.
  ASSERT_TRUE(reports_->DeleteByProject("nobody"));
  ASSERT_TRUE(reports_->DeleteByKey("missing"));
  ASSERT_TRUE(reports_->DeleteByProject("q"));
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM reports"), "0");

  ASSERT_TRUE(db_->Exec("DROP TABLE reports"));
  // With its table gone, a lookup still answers as for an unknown key, and the table exists again
  // afterwards.
  EXPECT_EQ(*reports_->Get("k"), "");
  EXPECT_TRUE(db_->TableExists("reports"));
}

}  // namespace
}  // namespace veltrane::storage
