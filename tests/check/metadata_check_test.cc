#include "check/metadata_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace veltrane::check {
namespace {

using common::Time;
using document::Metadata;

const Time kBase = Time::FromUnix(1'700'000'000, 0, 8 * 3600);

// A comparer that looks at one attribute only, with weight 1.
MetadataCheck Only(const std::string& key) {
  MetadataCheckConfig config;
  config.CheckItems = {{key, true}};
  config.Weights = {{key, 1.0}};
  config.SimilarityThreshold = 0.8;
  return NewMetadataCheck(config);
}

MetadataMatch Single(const MetadataCheckResult& r) {
  EXPECT_EQ(r.Matches.size(), 1u);
  return r.Matches.empty() ? MetadataMatch{} : r.Matches.front();
}

TEST(MetadataCheckTest, DefaultsFollowTheAttributeTable) {
  const MetadataCheckConfig c = DefaultMetadataCheckConfig();
  EXPECT_TRUE(c.Enabled);
  EXPECT_EQ(c.SimilarityThreshold, 0.8);
  ASSERT_EQ(c.CheckItems.size(), 19u);
  ASSERT_EQ(c.Weights.size(), 19u);
  double on = 0;
  for (const auto& [key, enabled] : c.CheckItems) {
    if (enabled) on += c.Weights.at(key);
  }
  EXPECT_NEAR(on, 1.33, 1e-9);
  EXPECT_FALSE(c.CheckItems.at("Revision"));
  EXPECT_TRUE(c.CheckItems.at("Rsids"));
  EXPECT_EQ(c.Weights.at("Author"), 0.25);
  // Every call builds its own maps.
  MetadataCheckConfig changed = DefaultMetadataCheckConfig();
  changed.Weights["Author"] = 9;
  EXPECT_EQ(DefaultMetadataCheckConfig().Weights.at("Author"), 0.25);
}

TEST(MetadataCheckTest, DisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Rsids", "修订保存ID(rsid)"}, {"Author", "作者"},     {"TotalTime", "编辑时长(秒)"},
      {"Template", "模板路径"},      {"Unknown", "Unknown"}, {"", ""},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(GetMetadataAttributeCNName(key), name) << key;
}

TEST(MetadataCheckTest, TextComparisons) {
  struct Case {
    const char* key;
    std::string left, right;
    double similarity;
  };
  const Case cases[] = {
      {"Title", "张三", "张三", 1},
      {"Title", "张三", "张四", 0.5},
      {"Title", "abcd", "bcde", 0.5},
      {"Title", "", "", 0},
      {"Title", "张三", "", 0},
      {"Company", "Acme Ltd", "acme ltd", 1},
      {"Creator", "Writer", "Writer", 1},
      {"Creator", "Writer", "writer", 0},
      {"AppVersion", "", "", 0},
      {"Application", "Writer 2019", "writer 16.0.1", 1},
      {"Application", "Writer 7", "writer 7", 1},
      {"Application", "Writer 7", "Writer 8", 1 - 1 / 8.0},
      {"Application", "  Office\t 2016  Pro ", "office pro", 1},
      {"Application", "2019", "16.0", 0},  // nothing left after the version runs
      {"Application", "Microsoft Office Word", "WPS Office_12.1.0.16120", 0},  // two programs
      {"Application", "Microsoft Office Word", "LibreOffice/7.4.7.2$Linux_X86_64 LibreOffice_project/40$Build-2", 0},
      {"Revision", "12", "15", 0.8},
      {"Revision", " 15 ", "+15", 1},
      {"Revision", "R2", "R2", 1},
      {"Revision", "R2", "R3", 0},
      {"Revision", "99999999999999999999", "99999999999999999999",
       1},  // beyond 64 bits: text equality
      {"Revision", "", "3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << ": " << c.left << " / " << c.right);
    Metadata a, b;
    auto set = [&c](Metadata& m, const std::string& v) {
      const std::string key = c.key;
      if (key == "Title") m.Title = v;
      if (key == "Company") m.Company = v;
      if (key == "Creator") m.Creator = v;
      if (key == "AppVersion") m.AppVersion = v;
      if (key == "Application") m.Application = v;
      if (key == "Revision") m.Revision = v;
    };
    set(a, c.left);
    set(b, c.right);
    const MetadataMatch m = Single(Only(c.key).Check(a, b));
    EXPECT_DOUBLE_EQ(m.Similarity, c.similarity);
    EXPECT_EQ(m.IsMatch, c.similarity > 0.9);
    EXPECT_EQ(std::get<std::string>(m.Value1), c.left);
    EXPECT_EQ(std::get<std::string>(m.Value2), c.right);
    EXPECT_EQ(m.Note, "");
  }
}

TEST(MetadataCheckTest, SoftwareNamesAreNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"Writer 7", "writer 7"},
      {"Writer 2019", "writer"},
      {"writer 16.0.1", "writer"},
      {"WPS Office_11.1.0.10000", "wps office_"},
      {"  A  B\u3000C ", "a b c"},
      {"ÄPFEL 1.2", "äpfel"},
      {"v1.x", "v x"},  // "1." is already a run of two
  };
  for (const auto& [name, normalised] : cases)
    EXPECT_EQ(NormalizeSoftwareName(name), normalised) << name;
}

TEST(MetadataCheckTest, NumbersStayBetweenZeroAndOne) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t a, b;
    double similarity;
  };
  const Case cases[] = {
      {0, 0, 1},       {100, 100, 1},
      {100, 50, 0.5},  {0, 10, 0},
      {3, -3, 0},      {-5, -10, 0.5},
      {kMax, kMin, 0}, {kMax, kMax - 1, 1 - 1.0 / static_cast<double>(kMax)},
      {kMin, 0, 0},
  };
  for (const Case& c : cases) {
    Metadata a, b;
    a.TotalTime = c.a;
    b.TotalTime = c.b;
    const MetadataMatch m = Single(Only("TotalTime").Check(a, b));
    EXPECT_DOUBLE_EQ(m.Similarity, c.similarity) << c.a << " vs " << c.b;
    EXPECT_EQ(std::get<std::int64_t>(m.Value1), c.a);
  }
  Metadata zero;
  EXPECT_TRUE(Single(Only("TotalTime").Check(zero, zero)).IsMatch);
}

// A person's name matches only itself: numbered or near-homophone names are other people.
TEST(MetadataCheckTest, NamesMatchOnlyTheSameName) {
  struct Case {
    const char* left;
    const char* right;
    double similarity;
  };
  const Case cases[] = {
      {"张伟", "张伟", 1},
      {" Zhang Wei\u3000", "zhang wei", 1},  // blanks and letter case are no part of a name
      {"张伟", "张玮", 0},
      {"用户5", "用户6", 0},
      {"作者25", "作者26", 0},
      {"Administrator", "Admin", 0},
      {"张伟", "", 0},
  };
  for (const char* key : {"Author", "LastModifiedBy"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << key << ": " << c.left << " / " << c.right);
      Metadata a, b;
      (std::string(key) == "Author" ? a.Author : a.LastModifiedBy) = c.left;
      (std::string(key) == "Author" ? b.Author : b.LastModifiedBy) = c.right;
      const MetadataMatch m = Single(Only(key).Check(a, b));
      EXPECT_EQ(m.Similarity, c.similarity);
      EXPECT_EQ(m.IsMatch, c.similarity > 0.9);
      EXPECT_EQ(std::get<std::string>(m.Value1), c.left);
    }
  }
  // Two names of blanks only are no names: they neither help nor hurt.
  Metadata a, b;
  a.Author = "张伟";
  b.Author = "张伟";
  a.LastModifiedBy = "  ";
  b.LastModifiedBy = " ";
  EXPECT_EQ(NewMetadataCheck(DefaultMetadataCheckConfig()).Check(a, b).Similarity, 1);
}

// Times count only as far as one working session explains them: full within ten minutes,
// nothing from an hour on; the note still gives the difference.
TEST(MetadataCheckTest, TimesCountWithinOneWorkingSession) {
  struct Case {
    std::int64_t seconds_apart;
    double similarity;
    const char* note;
  };
  const Case cases[] = {
      {0, 1, "时间差<1分钟"},
      {59, 1, "时间差<1分钟"},
      {60, 1, "时间差1分钟"},
      {10 * 60, 1, "时间差10分钟"},
      {15 * 60, 0.9, "时间差15分钟"},  // the last match is just below
      {35 * 60, 0.5, "时间差35分钟"},
      {3600 - 1, 1 / 3000.0, "时间差59分钟"},
      {3600, 0, "时间差1小时0分钟"},
      {90 * 60, 0, "时间差1小时30分钟"},
      {4 * 3600, 0, "时间差4小时0分钟"},
      {23 * 3600 + 59 * 60, 0, "时间差23小时59分钟"},
      {86400, 0, "时间差1天"},
      {3 * 86400, 0, "时间差3天"},
      {86400 * 30, 0, "时间差>30天"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds_apart);
    Metadata a, b;
    a.CreateTime = kBase;
    b.CreateTime = kBase.Add(std::chrono::seconds(c.seconds_apart));
    for (bool swapped : {false, true}) {
      const MetadataMatch m = Single(Only("CreateTime").Check(swapped ? b : a, swapped ? a : b));
      EXPECT_NEAR(m.Similarity, c.similarity, 1e-12);
      EXPECT_EQ(m.IsMatch, c.seconds_apart < 15 * 60);
      EXPECT_EQ(m.Note, c.note);
    }
  }
  // Fractions of a second do not count: 600.9 seconds are ten minutes.
  Metadata a, b;
  a.ModifyTime = kBase;
  b.ModifyTime = kBase.Add(std::chrono::milliseconds(600'900));
  EXPECT_EQ(Single(Only("ModifyTime").Check(a, b)).Similarity, 1);
  // An unset time on either side.
  b.ModifyTime = Time();
  const MetadataMatch missing = Single(Only("ModifyTime").Check(a, b));
  EXPECT_EQ(missing.Similarity, 0);
  EXPECT_EQ(missing.Note, "信息缺失");
  EXPECT_EQ(std::get<Time>(missing.Value1), kBase);
  EXPECT_TRUE(std::get<Time>(missing.Value2).IsZero());
}

TEST(MetadataCheckTest, CustomProperties) {
  using Props = std::map<std::string, std::string>;
  struct Case {
    std::optional<Props> left, right;
    double similarity;
    const char* note;
    const char* shown_left;
  };
  const Case cases[] = {
      {Props{{"b", "2"}, {"a", "1"}}, Props{{"a", "1"}, {"c", "3"}}, 1, "共有属性1项，匹配1项",
       "a=1; b=2"},
      {Props{{"a", "1"}, {"b", "2"}}, Props{{"a", "1"}, {"b", "9"}}, 0.5, "共有属性2项，匹配1项",
       "a=1; b=2"},
      {Props{{"a", "1"}}, Props{{"z", "1"}}, 0, "无共有属性", "a=1"},
      {Props{}, Props{{"a", "1"}}, 0, "信息缺失", ""},
      {std::nullopt, Props{{"a", "1"}}, 0, "信息缺失", ""},
  };
  for (const Case& c : cases) {
    Metadata a, b;
    a.CustomProps = c.left;
    b.CustomProps = c.right;
    const MetadataMatch m = Single(Only("CustomProps").Check(a, b));
    EXPECT_DOUBLE_EQ(m.Similarity, c.similarity);
    EXPECT_EQ(m.Note, c.note);
    EXPECT_EQ(std::get<std::string>(m.Value1), c.shown_left);
  }
}

TEST(MetadataCheckTest, RsidsWithTheRootBonus) {
  using List = std::vector<std::string>;
  List ten;
  for (int i = 0; i < 10; ++i) ten.push_back("00A" + std::to_string(i));
  struct Case {
    std::optional<List> left, right;
    std::string root_left, root_right;
    double similarity;
    std::string note;
  };
  const Case cases[] = {
      {ten, ten, "", "", 1, "rsid重叠10项/并集10项"},
      {ten, ten, "R", "R", 1, "rsid重叠10项/并集10项，根rsid一致(强同源)"},
      {List{"a", "b"}, List{"c", "d"}, "R", "R", 0.85, "rsid重叠0项/并集4项，根rsid一致(强同源)"},
      {List{"a", "b"}, List{"c", "d"}, "", "", 0, "rsid重叠0项/并集4项"},
      {List{"a", "b", "c"}, List{"b", "c", "c", "x"}, "R", "S", 3 / 4.0, "rsid重叠3项/并集4项"},
      {List{}, List{"a"}, "R", "R", 0, "信息缺失"},
      {std::nullopt, List{"a"}, "", "", 0, "信息缺失"},
  };
  for (const Case& c : cases) {
    Metadata a, b;
    a.Rsids = c.left;
    b.Rsids = c.right;
    a.RsidRoot = c.root_left;
    b.RsidRoot = c.root_right;
    const MetadataMatch m = Single(Only("Rsids").Check(a, b));
    EXPECT_DOUBLE_EQ(m.Similarity, c.similarity) << c.note;
    EXPECT_EQ(m.Note, c.note);
    EXPECT_EQ(m.IsMatch, c.similarity > 0.9);
    EXPECT_EQ(std::get<std::string>(m.Value1), std::to_string(c.left ? c.left->size() : 0) + "项");
  }
}

TEST(MetadataCheckTest, WeightedMeanCountsOnlyAttributesWithEvidence) {
  Metadata a, b;
  a.Author = b.Author = "张三";  // 1, weight 0.25
  a.Company = "甲公司";          // missing on the right: no evidence
  a.Manager = "ab";
  b.Manager = "cd";  // both present, nothing shared: counts 0 with 0.05
  a.CreateTime = kBase;
  b.CreateTime = kBase.Add(std::chrono::minutes(35));  // 0.5, weight 0.15
  a.ModifyTime = kBase;
  b.ModifyTime = kBase.Add(std::chrono::hours(5));  // both present, hours apart: 0 with 0.15
  const MetadataCheckResult r = NewMetadataCheck(DefaultMetadataCheckConfig()).Check(a, b);
  EXPECT_DOUBLE_EQ(r.Similarity, (1 * 0.25 + 0.5 * 0.15) / (0.25 + 0.05 + 0.15 + 0.15));
  EXPECT_FALSE(r.IsAnomaly);
  EXPECT_EQ(r.MatchedAttributes, std::vector<std::string>{"Author"});
  // One entry per switched-on attribute, in the table's order.
  std::vector<std::string> keys;
  for (const MetadataMatch& m : r.Matches) keys.push_back(m.Attribute);
  EXPECT_EQ(keys, (std::vector<std::string>{"Author", "LastModifiedBy", "CreateTime", "ModifyTime",
                                            "Application", "AppVersion", "Company", "Template",
                                            "CustomProps", "Rsids", "Manager"}));
}

TEST(MetadataCheckTest, NothingToCompareGivesZero) {
  const Metadata empty;
  MetadataCheckConfig config = DefaultMetadataCheckConfig();
  MetadataCheckResult r = NewMetadataCheck(config).Check(empty, empty);
  EXPECT_EQ(r.Similarity, 0);
  EXPECT_TRUE(r.MatchedAttributes.empty());
  EXPECT_FALSE(r.IsAnomaly);
  config.SimilarityThreshold = 0;  // 0 >= 0 flags every pair
  EXPECT_TRUE(NewMetadataCheck(config).Check(empty, empty).IsAnomaly);
}

TEST(MetadataCheckTest, UnknownKeysAndMissingWeights) {
  MetadataCheckConfig config;
  config.CheckItems = {
      {"Author", true}, {"Title", true}, {"Zeta", true}, {"Alpha", true}, {"Company", false}};
  config.Weights = {{"Author", 0.5}, {"Zeta", 3}, {"Company", 1}};
  config.SimilarityThreshold = 0.9;
  Metadata a, b;
  a.Author = b.Author = "x";
  a.Title = b.Title = "same title";  // on without a weight: listed, counts with weight 0
  a.Company = b.Company = "c";       // off: not listed
  const MetadataCheckResult r = NewMetadataCheck(config).Check(a, b);
  ASSERT_EQ(r.Matches.size(), 4u);
  EXPECT_EQ(r.Matches[1].Attribute, "Title");
  EXPECT_EQ(r.Matches[1].Weight, 0);
  EXPECT_EQ(r.Matches[1].Similarity, 1);
  EXPECT_EQ(r.Matches[2].Attribute, "Alpha");  // unknown keys follow, in byte order
  EXPECT_EQ(r.Matches[3].Attribute, "Zeta");
  EXPECT_EQ(r.Matches[3].Weight, 3);
  EXPECT_EQ(r.Matches[3].Similarity, 0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.Matches[3].Value1));
  EXPECT_EQ(r.Similarity, 1);  // the unknown key's weight never counts
  EXPECT_TRUE(r.IsAnomaly);
  EXPECT_EQ(r.MatchedAttributes, (std::vector<std::string>{"Author", "Title"}));
}

TEST(MetadataCheckTest, PerCallSettingsAndOddWeights) {
  const MetadataCheck shared = NewMetadataCheck(DefaultMetadataCheckConfig());
  Metadata a, b;
  a.Author = b.Author = "x";
  a.Manager = "ab";
  b.Manager = "cd";
  MetadataCheckConfig own = shared.Config;
  own.Weights["Manager"] = 0;
  own.SimilarityThreshold = 0.95;
  EXPECT_DOUBLE_EQ(shared.Check(a, b, own).Similarity, 1);
  EXPECT_TRUE(shared.Check(a, b, own).IsAnomaly);
  EXPECT_DOUBLE_EQ(shared.Check(a, b).Similarity, 0.25 / 0.3);
  EXPECT_EQ(shared.Config.Weights.at("Manager"), 0.05);
  // Weights from the settings cannot push the result out of [0, 1] or make it NaN.
  own.Weights["Manager"] = -0.2;
  EXPECT_EQ(shared.Check(a, b, own).Similarity, 1);
  own.Weights["Manager"] = -0.25;
  EXPECT_EQ(shared.Check(a, b, own).Similarity, 0);
  own.Weights["Author"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(shared.Check(a, b, own).Similarity, 0);
}

// Six bids: all from the default template, four written with one program, five filled in on
// the form the purchaser handed out (which keeps the form's creation time), saved days apart;
// bids 0 and 1 by one author, saved minutes apart. Bid 5 is a print made when it was saved.
std::vector<Metadata> SixBids() {
  std::vector<Metadata> bids(6);
  const char* authors[] = {"张伟", "张伟", "李娜", "王芳", "刘洋", "陈静"};
  for (std::size_t i = 0; i < bids.size(); ++i) {
    bids[i].Author = authors[i];
    bids[i].Template = "Normal.dotm";
    bids[i].Application = i < 4 ? "Microsoft Office Word" : "WPS Office";
    bids[i].CreateTime = kBase;
    bids[i].ModifyTime = kBase.Add(std::chrono::hours(24 * 20 + 30 * static_cast<int>(i)));
  }
  bids[1].ModifyTime = bids[0].ModifyTime.Add(std::chrono::minutes(3));
  bids[5].CreateTime = bids[5].ModifyTime.Add(std::chrono::minutes(1));
  return bids;
}

TEST(CommonAttributesTest, ValuesMostBidsShareAreFoundPerBid) {
  const std::vector<Metadata> bids = SixBids();
  std::vector<const Metadata*> ptrs;
  for (const Metadata& m : bids) ptrs.push_back(&m);
  const auto config = DefaultMetadataCheckConfig();
  const auto common = CommonAttributes(ptrs, config, 4);
  using Set = std::set<std::string>;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(common[i], (Set{"Application", "CreateTime", "Template"})) << i;
  EXPECT_EQ(common[4], (Set{"CreateTime", "Template"}));
  EXPECT_EQ(common[5], (Set{"Template"}));
  // Fewer documents than the minimum: nothing is "most", but what the program fills in for
  // every user tells nothing once more than two bids share it; two bids sharing it still count.
  EXPECT_EQ(CommonAttributes({ptrs[0], ptrs[1], ptrs[2]}, config, 4), std::vector<Set>(3, Set{"Application", "Template"}));
  EXPECT_EQ(CommonAttributes({ptrs[0], ptrs[1]}, config, 4), std::vector<Set>(2));
  EXPECT_EQ(CommonAttributes({ptrs[4], ptrs[5], ptrs[0]}, config, 4), std::vector<Set>(3, Set{"Template"}));
}

// A company name matches only the same company: two companies of one city or one trade share
// part of their names and nothing else.
TEST(CompanyNameTest, NamesMatchOnlyTheSameCompany) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"北京华信科技有限公司", "北京华信科技有限公司", true},
      {"北京华信科技有限公司", "北京华信信息技术有限公司", true},  // one company, its trade words differ
      {" 北京 华信科技有限公司\u3000", "北京华信科技有限公司", true},  // blanks are no part of a name
      {"Acme Technology Co., Ltd.", "ACME Co.,Ltd", true},
      {"天成系统集成有限公司", "天成信息技术有限公司", true},
      {"杭州云启科技有限公司", "杭州远航科技有限公司", false},  // one city, two companies
      {"北京华信科技有限公司", "北京华讯科技有限公司", false},
      {"北京华信科技有限公司", "上海博远信息科技有限公司", false},
      {"杭州云启科技有限公司", "深圳明德信息科技股份有限公司", false},
      {"金石系统集成有限公司", "中联系统集成有限公司", false},  // the trade of many IT bidders
      {"远航通信设备有限公司", "宏图通信设备有限公司", false},
      {"Acme Technology Co., Ltd.", "Acme Tech Co., Ltd.", false},
      {"Acme Technology Co., Ltd.", "Zenith Technology Co., Ltd.", false},
  };
  const MetadataCheck check = NewMetadataCheck(DefaultMetadataCheckConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " / " << c.b);
    Metadata a, b;
    a.Company = c.a;
    b.Company = c.b;
    const MetadataMatch m = Single(Only("Company").Check(a, b));
    EXPECT_EQ(m.Similarity, c.match ? 1 : 0);
    EXPECT_EQ(m.IsMatch, c.match);
    EXPECT_EQ(std::get<std::string>(m.Value1), c.a);
  }
  // Names of blanks only are no names: they neither help nor hurt.
  Metadata a, b;
  a.Author = b.Author = "张伟";
  a.Company = "  ";
  b.Company = " ";
  EXPECT_EQ(check.Check(a, b).Similarity, 1);
}

TEST(CommonAttributesTest, ACommonValueLeavesTheSimilarityAndTheMatchedList) {
  const std::vector<Metadata> bids = SixBids();
  const MetadataCheck check = NewMetadataCheck(DefaultMetadataCheckConfig());
  const std::set<std::string> common = {"Application", "CreateTime", "Template"};
  // The author and the session they saved in stay evidence; the rest is what every bid has.
  const MetadataCheckResult same_hand = check.Check(bids[0], bids[1], check.Config, common);
  EXPECT_DOUBLE_EQ(same_hand.Similarity, 1.0);
  EXPECT_EQ(same_hand.MatchedAttributes, (std::vector<std::string>{"Author", "ModifyTime"}));
  const MetadataCheckResult apart = check.Check(bids[0], bids[2], check.Config, common);
  EXPECT_DOUBLE_EQ(apart.Similarity, 0.0);
  EXPECT_TRUE(apart.MatchedAttributes.empty());
  // The entries stay, noted; without the set the template and the program count.
  bool noted = false;
  for (const MetadataMatch& m : apart.Matches) noted = noted || (m.Attribute == "Template" && m.Note.find("多数") != std::string::npos);
  EXPECT_TRUE(noted);
  EXPECT_GT(check.Check(bids[0], bids[2]).Similarity, 0.2);
}

}  // namespace
}  // namespace veltrane::check
