/*
 * Follows a project through creation, its folders on disk, its two document lists and its JSON
 * form. Callers pass the time into NewProject and the list methods, which lets the tests tell
 * creation from later changes. Folder methods need a base path set first and build their paths
 * from it and the project ID. ToJSON, FromJSON and SaveToFile share one text form, so the round
 * trip is judged by writing the loaded project again and comparing the texts.
 */
#include "document/project.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/file_util.h"
#include "common/time.h"
#include "testing/scratch_test.h"

namespace veltrane::document {
namespace {

// Supplies dir_, the directory under which the disk tests place their files.
class ProjectTest : public testing::ScratchTest {};

// Sets just the ID. The shared pointer lets a test keep its own handle on a document after adding
// it to a project or bidder.
DocumentPtr Doc(const std::string& id) {
  auto d = std::make_shared<Document>();
  d->ID = id;
  return d;
}

TEST_F(ProjectTest, NewProjectDefaults) {
  const Project p = NewProject("proj_1", "名称", "desc", common::SystemClock().Now());
  // Both times come from the one value passed in; reading the clock twice could make them differ.
  EXPECT_EQ(p.CreateTime, p.ModifyTime);
  EXPECT_TRUE(p.Config.TextCheckEnabled);
  EXPECT_TRUE(p.Config.ImageCheckEnabled);
  EXPECT_EQ(p.Config.SimilarityThreshold, 0.8);
  EXPECT_EQ(p.Config.NgramSize, 3);
  EXPECT_EQ(p.GetProjectDir(), "");
  EXPECT_EQ(p.GetLogsDir(), "");
}

TEST_F(ProjectTest, CreatesAndRemovesItsFolders) {
  Project p = NewProject("proj_1", "n", "", common::SystemClock().Now());
  // Without a base path creation is an error, while removal below succeeds because there is
  // nothing to delete.
  auto no_base = p.CreateProjectDirs();
  ASSERT_FALSE(no_base);
  EXPECT_EQ(no_base.error().message(), "项目基础目录未设置");
  EXPECT_TRUE(p.RemoveProjectDirs());  // nothing to remove without a base

  p.SetBasePath(dir_);
  ASSERT_TRUE(p.CreateProjectDirs());
  for (const char* sub : {"docs", "temp", "index", "results", "logs"}) {
    EXPECT_TRUE(common::IsDirectory(dir_ + "/proj_1/" + sub)) << sub;
  }
  EXPECT_EQ(p.GetResultDir(), dir_ + "/proj_1/results");
  ASSERT_TRUE(p.RemoveProjectDirs());
  EXPECT_FALSE(common::PathExists(dir_ + "/proj_1"));
  // Removal can be repeated: a missing folder counts as success.
  EXPECT_TRUE(p.RemoveProjectDirs());  // already gone
}

TEST_F(ProjectTest, FolderErrorNamesTheFolder) {
  // A regular file occupies the path of the project folder, so the first mkdir fails. The path
  // then appears twice in the message, once from the project and once from the file helper.
  ASSERT_TRUE(common::WriteFile(dir_ + "/proj_f", "a file in the way"));
  Project p = NewProject("proj_f", "n", "", common::SystemClock().Now());
  p.SetBasePath(dir_);
  auto s = p.CreateProjectDirs();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "创建目录 " + dir_ + "/proj_f 失败: mkdir " + dir_ + "/proj_f: not a directory");
}

TEST_F(ProjectTest, RefusesIdentifiersThatAreNotOneFolder) {
  ASSERT_TRUE(common::MkdirAll(dir_ + "/keep"));
  // Joined to the base, ".." would resolve to the parent and "." to the base itself, so a removal
  // could delete unrelated data. The backslash is refused as well, although POSIX allows it in
  // file names.
  for (const char* id : {"..", ".", "a/b", "..\\x", ""}) {
    Project p = NewProject(id, "n", "", common::SystemClock().Now());
    p.SetBasePath(dir_ + "/keep");
    EXPECT_EQ(p.GetProjectDir(), "") << id;
    EXPECT_FALSE(p.CreateProjectDirs()) << id;
    EXPECT_FALSE(p.RemoveProjectDirs()) << id;
  }
  // The explicit length keeps the embedded NUL. Built from the bare literal, the string would end
  // after "a" and be an ordinary identifier.
  Project nul = NewProject(std::string("a\0b", 3), "n", "", common::SystemClock().Now());
  nul.SetBasePath(dir_);
  EXPECT_FALSE(nul.RemoveProjectDirs());
  // Shows that none of the refused removals touched the base folder.
  EXPECT_TRUE(common::IsDirectory(dir_ + "/keep"));
}

TEST_F(ProjectTest, DocumentListsKeepOrderAndTouchModifyTimeOnlyOnChange) {
  // Three distinct times make it visible which operation last set ModifyTime.
  const common::Time created = common::Time::FromUnix(1'000), added = common::Time::FromUnix(2'000),
                     later = common::Time::FromUnix(3'000);
  Project p = NewProject("proj_1", "n", "", created);
  EXPECT_EQ(p.CreateTime, created);
  p.AddTenderDoc(Doc("a"), added);
  p.AddTenderDoc(Doc("b"), added);
  p.AddTenderDoc(Doc("c"), added);
  p.AddBiddingDoc(Doc("t"), added);
  EXPECT_EQ(p.ModifyTime, added);
  // An unknown ID returns false and must leave ModifyTime alone.
  EXPECT_FALSE(p.RemoveTenderDoc("zz", later));
  EXPECT_EQ(p.ModifyTime, added);
  EXPECT_TRUE(p.RemoveTenderDoc("b", later));
  EXPECT_EQ(p.ModifyTime, later);
  EXPECT_EQ(p.CreateTime, created);
  ASSERT_EQ(p.TenderDocs.size(), 2u);
  // Removing b closes the gap, so c moves from index 2 to index 1.
  EXPECT_EQ(p.TenderDocs[1]->ID, "c");
  // Bidding documents come first in the combined list, although t was added last.
  EXPECT_EQ(p.GetAllDocs().front()->ID, "t");
  EXPECT_EQ(p.GetDocCount(), 3);
  EXPECT_EQ(p.ToInfo().DocCount, 3);
  EXPECT_EQ(p.GetTenderDoc("c")->ID, "c");
  // Each lookup searches its own list: c is a tender document, so the bidding lookup gives null.
  EXPECT_EQ(p.GetBiddingDoc("c"), nullptr);
}

TEST_F(ProjectTest, JsonRoundTripAndFile) {
  Project p = NewProject("proj_1", "<名称>", "d", common::SystemClock().Now());
  auto doc = Doc("doc_1");
  doc->Content = "text";
  doc->Metadata.Rsids = std::vector<std::string>{"00A1"};
  p.AddTenderDoc(doc, p.CreateTime);
  p.Config.NgramSize = 5;
  auto json = p.ToJSON();
  ASSERT_TRUE(json);
  const auto j = nlohmann::json::parse(*json);
  // Parsing undoes the escaping, which is why the raw text is searched separately on the next
  // line.
  EXPECT_EQ(j["name"], "<名称>");
  EXPECT_NE(json->find("\\u003c"), std::string::npos);  // HTML-escaped
  // A list without entries is written as null, not as an empty array.
  EXPECT_TRUE(j["bidding_docs"].is_null());
  EXPECT_EQ(j["tender_docs"][0]["Metadata"]["Rsids"][0], "00A1");
  EXPECT_TRUE(j["tender_docs"][0]["Metadata"]["CustomProps"].is_null());
  // Pins the two-space indentation of the output.
  EXPECT_EQ(json->substr(0, 4), "{\n  ");

  Project back;
  ASSERT_TRUE(back.FromJSON(*json));
  EXPECT_EQ(back.Name, "<名称>");
  EXPECT_EQ(back.Config.NgramSize, 5);
  EXPECT_EQ(back.CreateTime, p.CreateTime);
  ASSERT_EQ(back.TenderDocs.size(), 1u);
  EXPECT_EQ(back.TenderDocs[0]->Content, "text");
  EXPECT_FALSE(back.FromJSON(""));

  // The test does not create sub/dir, so saving has to make the parent folders itself.
  const std::string path = dir_ + "/sub/dir/p.json";
  ASSERT_TRUE(p.SaveToFile(path));
  EXPECT_EQ(*common::ReadFile(path), *json);
}

// A bid as readers hand it over: pictures with bytes of every value, pages with their own
// pictures, properties of every kind and times with their zone.
DocumentPtr ParsedBid(const std::string& id) {
  auto d = Doc(id);
  d->Name = "投标文件.docx";
  d->Path = "/in/投标文件.docx";
  d->Type = kDocTypeTender;
  d->Format = "docx";
  d->Size = 48213;
  d->Content = "第一章 投标函\n第二章 报价";
  std::string bytes;
  // Covers NUL and bytes that are not valid UTF-8, so the data survives only if it is encoded
  // rather than written as plain text.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  Image logo{.ID = "img_0", .PageNo = 1, .Position = {1.5, 2, 120.25, 80}, .Hash = "", .Data = bytes, .Format = "png"};
  Image seal{.ID = "img_1", .PageNo = 2, .Position = {}, .Hash = "ab12", .Data = "\xff\xd8\xff", .Format = "jpg"};
  d->Images = {logo, seal};
  // The logo appears both in the document's list and on its page, so both places have to be
  // written and read.
  d->Pages = {Page{.PageNo = 1, .Content = "第一章 投标函", .Images = {logo}},
              Page{.PageNo = 2, .Content = "第二章 报价", .Images = {}}};
  d->Metadata.Author = "张工";
  d->Metadata.Company = "甲建设有限公司";
  // A non-UTC offset: if the reader dropped an offset the writer emits, the second JSON text would
  // differ.
  d->Metadata.CreateTime = *common::ParseRFC3339("2024-03-05T09:30:00+08:00");
  d->Metadata.CustomProps = std::map<std::string, std::string>{{"项目编号", "ZB-2024-017"}};
  d->Metadata.Rsids = std::vector<std::string>{"00A1", "00B2"};
  d->Metadata.ImageCount = 2;
  d->Metadata.PageCount = 2;
  d->BidderID = "bidder_1";
  d->Status = kParseStatusDone;
  // Nine fractional digits require nanosecond precision when reading back.
  d->ParsedAt = *common::ParseRFC3339("2024-03-06T10:00:00.123456789Z");
  d->SimHash = "9f3a";
  return d;
}

TEST_F(ProjectTest, FromJsonReadsBackEverythingToJsonWrites) {
  Project p = NewProject("proj_1", "道路照明", "二标段", common::SystemClock().Now());
  p.AddBiddingDoc(Doc("doc_t"), p.CreateTime);
  p.AddTenderDoc(ParsedBid("doc_a"), p.CreateTime);
  // A null entry keeps its place in the list, so the loaded project still has two tender
  // documents.
  p.AddTenderDoc(nullptr, p.CreateTime);
  // The text flag, threshold and n-gram size differ from the defaults, so a setting that was not
  // read back would show.
  p.Config = {.TextCheckEnabled = false, .ImageCheckEnabled = true, .SimilarityThreshold = 0.65, .NgramSize = 4};
  auto json = p.ToJSON();
  ASSERT_TRUE(json);

  Project back;
  ASSERT_TRUE(back.FromJSON(*json));
  auto again = back.ToJSON();
  ASSERT_TRUE(again);
  // Comparing texts covers whatever ToJSON writes; the checks that follow look at the loaded
  // objects themselves.
  EXPECT_EQ(*again, *json);
  ASSERT_EQ(back.TenderDocs.size(), 2u);
  EXPECT_EQ(back.TenderDocs[1], nullptr);
  const Document& bid = *back.TenderDocs[0];
  ASSERT_EQ(bid.Images.size(), 2u);
  EXPECT_EQ(bid.Images[0].Data, p.TenderDocs[0]->Images[0].Data);
  EXPECT_EQ(bid.Images[0].Position.Width, 120.25);
  EXPECT_EQ(bid.Images[1].Format, "jpg");
  ASSERT_EQ(bid.Pages.size(), 2u);
  ASSERT_EQ(bid.Pages[0].Images.size(), 1u);
  EXPECT_EQ(bid.Pages[0].Images[0].ID, "img_0");

  // Picture bytes that are not the writer's base64 are refused, not dropped.
  Project bad;
  // The "$" is outside the base64 alphabet and sits at offset 2 counted from 0, which is the
  // offset reported in the message.
  const auto refused = bad.FromJSON(R"({"tender_docs": [{"ID": "d", "Images": [{"ID": "i", "Data": "AB$="}]}]})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "illegal base64 data at input byte 2");
}

TEST(BidderTest, AddDocumentSetsTheBidder) {
  Bidder b = NewBidder("b1", "甲公司");
  auto d = Doc("d");
  d->Metadata.WordCount = 7;
  b.AddDocument(d);
  b.AddDocument(Doc("e"));
  // AddDocument writes the bidder's ID through the shared pointer, so the caller's own handle sees
  // it.
  EXPECT_EQ(d->BidderID, "b1");
  EXPECT_EQ(b.GetTotalWordCount(), 7);
  EXPECT_FALSE(b.IsMerged);
}

}  // namespace
// The stored and sent words of the closed sets, both ways; a foreign word is refused.
TEST(ValueSetTest, WordsRoundTripAndForeignWordsAreRefused) {
  const std::pair<DocType, std::string_view> types[] = {
      {kDocTypeUnset, ""}, {kDocTypeBidding, "bidding"}, {kDocTypeTender, "tender"}};
  for (const auto& [type, text] : types) {
    EXPECT_EQ(DocTypeText(type), text);
    EXPECT_EQ(DocTypeFromText(text), type) << text;
  }
  const std::pair<ParseStatus, std::string_view> statuses[] = {{kParseStatusUnset, ""},
                                                               {kParseStatusPending, "pending"},
                                                               {kParseStatusParsing, "parsing"},
                                                               {kParseStatusDone, "done"},
                                                               {kParseStatusError, "error"}};
  for (const auto& [status, text] : statuses) {
    EXPECT_EQ(ParseStatusText(status), text);
    EXPECT_EQ(ParseStatusFromText(text), status) << text;
  }
  // Matching is exact: a capital letter or a leading space is enough to make a word foreign.
  for (std::string_view foreign : {"Tender", "completed", "unknown", " done"}) {
    EXPECT_FALSE(DocTypeFromText(foreign)) << foreign;
    EXPECT_FALSE(ParseStatusFromText(foreign)) << foreign;
  }
  Project p;
  // One unknown word fails the load, and the message names both the field and the word.
  const auto refused = p.FromJSON(R"({"tender_docs": [{"ID": "d", "Status": "finished"}]})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "未知的Status: finished");
}

}  // namespace veltrane::document
