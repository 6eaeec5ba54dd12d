// The settings file as the window's start-up loads it and SaveSystemConfig writes it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_methods.h"
#include "app/system_config.h"
#include "common/file_util.h"
#include "log/logger_family.h"
#include "recording_shell.h"
#include "service/parse_timeout.h"
#include "testing/scratch_test.h"

namespace veltrane::app {
namespace {

namespace fs = std::filesystem;

const char kDefaultsFile[] =
    "{\n"
    "  \"storagePath\": \"./data\",\n"
    "  \"maxStorage\": 1024,\n"
    "  \"defaultSimilarityThreshold\": 0.5,\n"
    "  \"defaultMinMatchWords\": 11,\n"
    "  \"ngramSize\": 3,\n"
    "  \"maxConcurrentTasks\": 4,\n"
    "  \"workerPoolSize\": 4,\n"
    "  \"parseTimeoutSeconds\": 600\n"
    "}";

class SettingsTest : public veltrane::testing::ScratchTest {
 protected:
  SettingsTest() : ScratchTest("settings") {}
  void SetUp() override {
    ScratchTest::SetUp();
    exe_dir_ = dir_;
    logger_ = std::make_shared<log::Logger>(
        std::make_shared<log::LoggerFamily>(log::kRingSize, log::LoggerFamily::Writers{}, common::SystemClock()), "SYSTEM", log::LogLevel::Info);
    app_ = NewApp(common::SystemEnv(), nullptr, nullptr, nullptr, nullptr, nullptr, "", exe_dir_.string(), nullptr, {.logger = logger_});
    RegisterAppMethods(registry_, *app_);
  }

  std::string SettingsPath() const { return (exe_dir_ / "config" / "settings.json").string(); }
  void WriteSettings(const std::string& text) {
    fs::create_directories(exe_dir_ / "config");
    std::ofstream(SettingsPath(), std::ios::binary) << text;
  }
  std::string ReadSettings() const { return common::ReadFile(SettingsPath()).value_or("<missing>"); }
  // The newest CONFIG entry as "LEVEL message".
  std::string LastConfigEntry() const {
    auto entries = logger_->GetEntriesByCategory("CONFIG", 1);
    return entries.empty() ? "" : entries[0].Level + " " + entries[0].Message;
  }
  std::string Call(std::string_view method, std::string_view args) {
    auto got = registry_.Call(method, args);
    return got ? *got : "rejected: " + got.error();
  }

  fs::path exe_dir_;
  log::LoggerPtr logger_;
  std::unique_ptr<App> app_;
  MethodRegistry registry_;
  testing::RecordingShell shell_;
};

TEST_F(SettingsTest, FirstStartWritesTheDefaults) {
  EXPECT_EQ(app_->GetSystemConfig(), SystemConfigDTO{}) << "zeros until the window starts";
  registry_.Startup(shell_);
  EXPECT_EQ(ReadSettings(), kDefaultsFile);
  EXPECT_EQ(app_->GetSystemConfig(), defaultSystemConfig());
  EXPECT_EQ(LastConfigEntry(), "INFO 已自动创建默认配置文件: " + SettingsPath());
  struct stat st{};
  ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(app_->ctx, &shell_);
}

TEST_F(SettingsTest, LoadsAFileOverTheDefaults) {
  struct Case {
    const char* name;
    std::string file;
    std::int64_t ngram;
    std::int64_t timeout;
    std::string entry_prefix;
  };
  const Case cases[] = {
      {"one key", R"({"ngramSize": 5})", 5, 600, "INFO 加载系统配置成功"},
      {"keys in any case, unknown ignored", R"({"NGRAMSIZE": 7, "PARSETIMEOUTSECONDS": 30, "x": 1})", 7, 30, "INFO 加载系统配置成功"},
      {"time-out 0 runs as 60", R"({"parseTimeoutSeconds": 0})", 3, 60, "INFO 加载系统配置成功"},
      {"time-out -3 runs as 60", R"({"parseTimeoutSeconds": -3})", 3, 60, "INFO 加载系统配置成功"},
      {"null keeps the default", R"({"ngramSize": null})", 3, 600, "INFO 加载系统配置成功"},
      {"a top-level null is accepted", "null", 3, 600, "INFO 加载系统配置成功"},
      {"broken JSON", R"({"ngramSize": 5)", 3, 600, "WARN 解析配置文件失败: "},
      {"text for a number: all defaults", R"({"ngramSize": 5, "maxStorage": "big"})", 3, 600, "WARN 解析配置文件失败: "},
      {"600.0 is not an int", R"({"ngramSize": 5, "parseTimeoutSeconds": 600.0})", 3, 600, "WARN 解析配置文件失败: "},
      {"byte-order mark", "\xEF\xBB\xBF{\"ngramSize\": 5}", 3, 600, "WARN 解析配置文件失败: "},
      {"empty file", "", 3, 600, "WARN 解析配置文件失败: "},
      {"an array", "[1]", 3, 600, "WARN 解析配置文件失败: "},
      {"above the size cap", std::string(kMaxSettingsFileBytes + 1, ' ') + "{}", 3, 600, "WARN 读取配置文件失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.file);
    app_->loadSystemConfig();
    const SystemConfigDTO got = app_->GetSystemConfig();
    EXPECT_EQ(got.ngramSize, c.ngram);
    EXPECT_EQ(got.parseTimeoutSeconds, c.timeout);
    EXPECT_EQ(got.storagePath, "./data");
    EXPECT_TRUE(LastConfigEntry().starts_with(c.entry_prefix)) << LastConfigEntry();
    EXPECT_EQ(ReadSettings(), c.file) << "the file is never rewritten on load";
  }
}

// The command line decodes the file as the desktop does but takes only the time-out: a file the
// desktop refuses keeps the command line's default unless only another key is at fault.
TEST_F(SettingsTest, BothFacesDecodeTheTimeOutAlike) {
  struct Case {
    const char* name;
    std::string file;
    std::int64_t desktop;
    int command_line;
  };
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const Case cases[] = {
      {"plain", R"({"parseTimeoutSeconds": 90})", 90, 90},
      {"of two spellings the last wins", R"({"PARSETIMEOUTSECONDS": 5, "parseTimeoutSeconds": 7})", 7, 7},
      {"the last also when folded", R"({"parseTimeoutSeconds": 7, "PARSETIMEOUTSECONDS": 5})", 5, 5},
      {"a byte that is not UTF-8", "{\"storagePath\": \"d\xff\", \"parseTimeoutSeconds\": 90}", 90, 90},
      {"nesting too deep elsewhere", R"({"x": )" + deep + R"(, "parseTimeoutSeconds": 90})", 600, 60},
      {"another key of the wrong type", R"({"maxStorage": "x", "parseTimeoutSeconds": 7})", 600, 7},
      {"missing", R"({"ngramSize": 5})", 600, 60},
      {"a float", R"({"parseTimeoutSeconds": 90.0})", 600, 60},
      {"above the int64 range", R"({"parseTimeoutSeconds": 9223372036854775808})", 600, 60},
      {"byte-order mark", "\xEF\xBB\xBF{\"parseTimeoutSeconds\": 90}", 600, 60},
      {"a top-level null", "null", 600, 60},
      {"a top-level text", R"("90")", 600, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.file);
    app_->loadSystemConfig();
    EXPECT_EQ(app_->GetSystemConfig().parseTimeoutSeconds, c.desktop);
    EXPECT_EQ(service::ReadParseTimeoutSeconds(exe_dir_.string()), c.command_line);
  }
}

TEST_F(SettingsTest, AFolderInThePlaceOfTheFileIsAReadFailure) {
  fs::create_directories(SettingsPath());
  app_->loadSystemConfig();
  EXPECT_EQ(app_->GetSystemConfig(), defaultSystemConfig());
  EXPECT_EQ(LastConfigEntry(), "WARN 读取配置文件失败: read " + SettingsPath() + ": is a directory, 使用默认配置");
  EXPECT_TRUE(fs::is_directory(SettingsPath()));
}

TEST_F(SettingsTest, SaveReplacesEverySettingAndWritesTheFile) {
  registry_.Startup(shell_);
  EXPECT_EQ(Call("SaveSystemConfig", R"([{"ngramSize": 4, "parseTimeoutSeconds": -1, "storagePath": "<x>"}])"), "null");
  // Keys the page leaves out are saved as zero: the record is decoded from nothing.
  SystemConfigDTO expected;
  expected.ngramSize = 4;
  expected.parseTimeoutSeconds = 60;
  expected.storagePath = "<x>";
  EXPECT_EQ(app_->GetSystemConfig(), expected);
  EXPECT_EQ(LastConfigEntry(), "INFO 系统配置保存成功");
  EXPECT_NE(ReadSettings().find(R"("storagePath": "\u003cx\u003e")"), std::string::npos) << ReadSettings();
  EXPECT_NE(ReadSettings().find(R"("parseTimeoutSeconds": 60)"), std::string::npos);
  EXPECT_EQ(Call("GetSystemConfig", "[]"),
            R"({"storagePath":"<x>","maxStorage":0,"defaultSimilarityThreshold":0,"defaultMinMatchWords":0,)"
            R"("ngramSize":4,"maxConcurrentTasks":0,"workerPoolSize":0,"parseTimeoutSeconds":60})");
  EXPECT_EQ(std::distance(fs::directory_iterator(exe_dir_ / "config"), fs::directory_iterator{}), 1)
      << "no temporary file left beside it";
  EXPECT_EQ(Call("SaveSystemConfig", R"([{"ngramSize": 4.5}])"),
            "rejected: SaveSystemConfig: 参数「config」的字段「ngramSize」应为整数，收到数字");
}

TEST_F(SettingsTest, AFailedSaveKeepsTheValuesInMemory) {
  // A dangling link where the config folder should be: the file does not exist and its
  // folder cannot be made.
  fs::create_symlink(exe_dir_ / "missing" / "config", exe_dir_ / "config");
  app_->loadSystemConfig();
  EXPECT_TRUE(LastConfigEntry().starts_with("WARN 自动创建配置文件失败: 创建配置目录失败: ")) << LastConfigEntry();
  EXPECT_EQ(app_->GetSystemConfig(), defaultSystemConfig());

  const std::string got = Call("SaveSystemConfig", R"([{"ngramSize": 9, "parseTimeoutSeconds": 100}])");
  EXPECT_TRUE(got.starts_with("rejected: 创建配置目录失败: mkdir ")) << got;
  EXPECT_EQ(app_->GetSystemConfig().ngramSize, 9);
  EXPECT_TRUE(LastConfigEntry().starts_with("ERROR 保存系统配置失败: 创建配置目录失败: ")) << LastConfigEntry();
}

TEST(ParseTimeoutTest, NeverOverflowsADeadline) {
  struct Case {
    std::int64_t seconds;
    std::int64_t expected;
  };
  const Case cases[] = {{600, 600}, {0, 60}, {-3, 60}, {INT64_MAX, 100LL * 365 * 24 * 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto d = ParseTimeoutDuration(c.seconds);
    EXPECT_EQ(d.count(), c.expected);
    // The wait in nanoseconds from now must still be representable.
    EXPECT_GT(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(d),
              std::chrono::steady_clock::now());
  }
}

TEST(SystemConfigPathTest, LiesBesideTheExecutable) {
  EXPECT_EQ(getSystemConfigPath("/opt/vt"), "/opt/vt/config/settings.json");
  EXPECT_EQ(getSystemConfigPath(""), "config/settings.json");
}

}  // namespace
}  // namespace veltrane::app
