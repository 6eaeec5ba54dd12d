/*
 * Checks the JSON form of a document's metadata, written by WriteMetadata and read by ReadMetadata
 * under one of two sets of rules. Under kRecord a value of the wrong kind comes back as an error
 * in the result. Under kProjectFile some such values are passed over and others throw nlohmann's
 * type_error, so a caller there has to expect an exception as well as a result.
 */
#include "document/metadata_json.h"

#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/time.h"
#include "testing/result_matchers.h"

namespace veltrane::document {
namespace {

using nlohmann::json;

// What the written form of every kind of property gives back under either rules.
TEST(MetadataJsonTest, WrittenPropertiesReadBackUnderBothRules) {
  Metadata m;
  m.Title = "投标文件";
  m.Author = "张工";
  m.CreateTime = *common::ParseRFC3339("2024-03-05T09:30:00+08:00");
  m.TotalTime = 42;
  m.CustomProps = std::map<std::string, std::string>{{"项目编号", "ZB-2024-017"}};
  m.Rsids = std::vector<std::string>{"00A1", "00B2"};
  m.ChineseChars = 300;
  common::JsonWriter w;
  WriteMetadata(w, m);
  const std::string written = w.Take();
  // The comparison is between two written texts, not field by field: a property that reading loses
  // or changes makes the second text differ from the first.
  for (ReadRules rules : {ReadRules::kRecord, ReadRules::kProjectFile}) {
    auto back = ReadMetadata(json::parse(written), rules);
    ASSERT_OK(back);
    common::JsonWriter again;
    WriteMetadata(again, *back);
    EXPECT_EQ(again.Take(), written);
  }
}

// The two rules differ in how keys match and in what a value of another kind does.
TEST(MetadataJsonTest, RecordAndProjectFileRulesDiffer) {
  struct Case {
    const char* json;
    const char* record;   // the record's error, "" when it reads
    bool project_throws;  // the project file's reader then reports nlohmann's type_error
    const char* record_title;
    const char* project_title;
  };
  // A lower-case "title" is found by the record rules only. Null is accepted by both, even for a
  // list or a map. For the project file, a wrong CreateTime or Rsids is skipped and Title still
  // reads, while a wrong TotalTime or a number inside CustomProps throws. The title columns are
  // not looked at where that side fails.
  const Case cases[] = {
      {R"({"title": "x"})", "", false, "x", ""},
      {R"({"TITLE": "y", "Title": "x"})", "", false, "x", "x"},
      {R"({"Title": null, "Rsids": null, "CustomProps": null})", "", false, "", ""},
      {R"({"Title": "x", "CreateTime": "yesterday"})", "parsing time \"yesterday\"", false, "", "x"},
      {R"({"Title": "x", "CreateTime": 5})",
       "json: cannot unmarshal number into field Metadata.CreateTime of type time.Time", false, "", "x"},
      {R"({"Title": "x", "Rsids": "00A1"})", "json: cannot unmarshal string into field Metadata.Rsids of type []string",
       false, "", "x"},
      {R"({"CustomProps": {"a": "1", "b": 2}})",
       "json: cannot unmarshal number into field Metadata.CustomProps of type string", true, "", ""},
      {R"({"TotalTime": "long"})", "json: cannot unmarshal string into field Metadata.TotalTime of type int64", true,
       "", ""},
  };
  for (const Case& c : cases) {
    const json object = json::parse(c.json);
    auto record = ReadMetadata(object, ReadRules::kRecord);
    if (*c.record == '\0') {
      ASSERT_OK(record) << c.json;
      EXPECT_EQ(record->Title, c.record_title) << c.json;
    } else {
      ASSERT_FALSE(record) << c.json;
      // Finding the text at position 0 means the message starts with it; more may follow, such as
      // details of the time that did not parse.
      EXPECT_EQ(record.error().message().rfind(c.record, 0), 0u) << c.json << ": " << record.error().message();
    }
    if (c.project_throws) {
      EXPECT_THROW((void)ReadMetadata(object, ReadRules::kProjectFile), json::type_error) << c.json;
      // After a throw there is no project result to check.
      continue;
    }
    auto project = ReadMetadata(object, ReadRules::kProjectFile);
    ASSERT_OK(project) << c.json;
    EXPECT_EQ(project->Title, c.project_title) << c.json;
    // In the cases that get this far, Rsids and CreateTime are absent, null or of a form the
    // project rules pass over, so both must keep their unset values.
    EXPECT_FALSE(project->Rsids) << c.json;
    EXPECT_EQ(project->CreateTime, common::Time()) << c.json;
  }
}

}  // namespace
}  // namespace veltrane::document
