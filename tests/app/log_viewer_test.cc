// The log viewer's methods over a logger's real ring, and the fixed informational methods.
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_methods.h"
#include "log/logger_family.h"

namespace veltrane::app {
namespace {

// Runs the log methods against a real Logger that keeps its entries in a ring and has no writers.
// Tests log through logger_ and read back through the registry as JSON text, so argument decoding
// and result encoding are exercised too.
class LogViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_shared<log::Logger>(
        std::make_shared<log::LoggerFamily>(log::kRingSize, log::LoggerFamily::Writers{}, common::SystemClock()), "SYSTEM", log::LogLevel::Info);
    // The services are null, so a method tested here must work from the logger alone. The App gets
    // the same logger_ the tests write to.
    app_ = NewApp(common::SystemEnv(), nullptr, nullptr, nullptr, nullptr, nullptr, "", "", nullptr, {.logger = logger_});
    RegisterAppMethods(registry_, *app_);
  }
  nlohmann::json Call(std::string_view method, std::string_view args) {
    auto got = registry_.Call(method, args);
    // EXPECT rather than ASSERT, since ASSERT needs a void function. A rejection is reported with
    // its text and the caller gets a null value.
    EXPECT_TRUE(got.has_value()) << got.error();
    return got ? nlohmann::json::parse(*got) : nlohmann::json();
  }

  log::LoggerPtr logger_;
  std::unique_ptr<App> app_;
  // Declared after app_ and so destroyed before it; its methods were registered with a reference
  // to that App.
  MethodRegistry registry_;
};

TEST_F(LogViewerTest, RecentEntriesNewestFirstWithinTheLimits) {
  // Even numbers go to PROJECT and odd ones to CHECK. 1200 entries exceed the cap of 1000, so the
  // limit 5000 can show it.
  for (int i = 0; i < 1200; ++i) logger_->WithCategory(i % 2 == 0 ? "PROJECT" : "CHECK")->Info(std::to_string(i));
  logger_->Debug("below the level: never recorded");
  struct Case {
    std::string args;
    std::size_t count;
  };
  // Zero, negative and null limits all fall back to 100; null decodes as 0.
  const Case cases[] = {{"[0]", 100}, {"[-5]", 100}, {"[5]", 5}, {"[5000]", 1000}, {"[null]", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto got = Call("GetRecentLogs", c.args);
    ASSERT_EQ(got.size(), c.count);
    EXPECT_EQ(got[0]["message"], "1199");
    EXPECT_EQ(got[1]["message"], "1198");
  }
  // The category is filtered before the limit applies: 1198, 1196 and 1194 come back, whereas
  // cutting to the newest three first would leave just 1198.
  const auto by_category = Call("GetLogsByCategory", R"(["PROJECT", 3])");
  ASSERT_EQ(by_category.size(), 3u);
  EXPECT_EQ(by_category[0]["message"], "1198");
  EXPECT_EQ(by_category[2]["message"], "1194");
  EXPECT_EQ(Call("GetLogsByCategory", R"(["project", 3])"), nlohmann::json::array()) << "the category matches exactly";
  EXPECT_EQ(Call("GetLogsByCategory", R"(["NONE", 0])"), nlohmann::json::array());
  EXPECT_FALSE(registry_.Call("GetRecentLogs", "[2.5]").has_value()) << "the limit is an int";
}

TEST_F(LogViewerTest, EntriesCarryLocalTimeAndTheirFields) {
  logger_->WithCategory("IMPORT")->WarnWithFields("慢", {{"docId", "d1"}, {"ms", 250}});
  logger_->Info("plain");
  const auto got = Call("GetRecentLogs", "[2]");
  ASSERT_EQ(got.size(), 2u);
  // Comparing the whole text shows that no other key is present. The timestamp varies, so it is
  // taken from the result itself.
  EXPECT_EQ(got[0].dump(), R"({"category":"SYSTEM","level":"INFO","message":"plain","timestamp":)" +
                               got[0]["timestamp"].dump() + "}");
  EXPECT_FALSE(got[0].contains("fields"));
  EXPECT_EQ(got[1]["level"], "WARN");
  EXPECT_EQ(got[1]["fields"], (nlohmann::json{{"docId", "d1"}, {"ms", 250}}));
  const std::string ts = got[1]["timestamp"];
  // "YYYY-MM-DD HH:MM:SS" is 10 + 1 + 8 = 19 characters.
  ASSERT_EQ(ts.size(), 19u) << ts;
  EXPECT_EQ(ts.substr(0, 19), logger_->GetRecentEntries(2)[1].Timestamp.Local().FormatDateTime());
}

TEST_F(LogViewerTest, StatsCountTheNewestThousandAndClearEmptiesTheRing) {
  // Of 2100 entries the newest 1000 count: all 600 INFO and the last 400 of the 1500 WARN.
  for (int i = 0; i < 1500; ++i) logger_->WithCategory("OLD")->Warn("w");
  for (int i = 0; i < 600; ++i) logger_->WithCategory(i % 3 == 0 ? "A" : "B")->Info("i");
  auto stats = Call("GetLogStats", "[]");
  EXPECT_EQ(stats["totalCount"], 1000);
  EXPECT_EQ(stats["levelCounts"], (nlohmann::json{{"INFO", 600}, {"WARN", 400}}));
  // Sorted first, so the test does not depend on the order of the list.
  auto categories = stats["categoryList"].get<std::vector<std::string>>();
  std::sort(categories.begin(), categories.end());
  EXPECT_EQ(categories, (std::vector<std::string>{"A", "B", "OLD"}));

  EXPECT_EQ(registry_.Call("ClearLogs", "[]").value_or("?"), "null");
  // Compared as text, because parsing into nlohmann::json would lose the key order.
  EXPECT_EQ(registry_.Call("GetLogStats", "[]").value_or("?"), R"({"totalCount":0,"levelCounts":{},"categoryList":[]})");
  EXPECT_EQ(registry_.Call("GetRecentLogs", "[0]").value_or("?"), "[]");
}

TEST_F(LogViewerTest, InformationalMethodsGiveTheirFixedAnswers) {
  struct Case {
    const char* method;
    std::string result;
  };
  // The figures agree with each other: 104857600 is 100 * 1024 * 1024, hence "100.00 MB", and with
  // availableSize it adds up to 1 GiB.
  const Case cases[] = {
      {"GetStorageStats",
       R"({"availableSize":968884224,"fileCount":50,"projectCount":5,"totalSize":104857600,"totalSizeStr":"100.00 MB"})"},
      {"CleanStorage", "null"},
      {"GetSupportedFormats", R"(["docx","doc","pdf","txt","xlsx","xls","zip"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(registry_.Call(c.method, "[]").value_or("rejected"), c.result);
  }
  const auto version = Call("GetAppVersion", "[]");
  EXPECT_EQ(version["version"], "1.0.0");
  EXPECT_EQ(version["buildDate"], "2024-01-01");
  // Just the prefix is fixed; the text after it may differ between builds.
  EXPECT_TRUE(version["compilerVersion"].get<std::string>().starts_with("g++ "));
}

}  // namespace
}  // namespace veltrane::app
