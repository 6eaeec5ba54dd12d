// The project face through the registry: records, the open project and its preview folder,
// the dialogs and opening with the system's program.
#include <algorithm>

#include <gmock/gmock.h>

#include "app/face_methods.h"
#include "app/local_html.h"
#include "face_fixture.h"
#include "service/project_layout.h"

namespace veltrane::app {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Adds nothing to the shared fixture; it gives these tests their own suite name.
class ProjectFaceTest : public testing::FaceTest {};

TEST_F(ProjectFaceTest, CreateListOpenSaveCloseDelete) {
  // With no projects the list is null, not [].
  EXPECT_EQ(Call("ListProjects", "[]"), "null");
  Json created = CallJson("CreateProject", R"(["A","d"])");
  const std::string id = created["id"];
  EXPECT_THAT(id, MatchesRegex("proj_[0-9]+_[0-9a-f]{12}"));
  EXPECT_EQ(created["config"].dump(),
            R"({"textCheckEnabled":true,"imageCheckEnabled":true,"similarityThreshold":0.8,"ngramSize":3})");
  EXPECT_THAT(created["createTime"].get<std::string>(), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  EXPECT_EQ(Call("GetDocumentList", "[]"), "rejected: 未打开项目") << "a new project is not opened";

  Json list = CallJson("ListProjects", "[]");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["docCount"], 0);

  // Arguments are built as a Json array and dumped, so identifiers and paths are quoted and
  // escaped correctly.
  Json opened = CallJson("OpenProject", Json::array({id}).dump());
  EXPECT_EQ(opened["name"], "A");
  EXPECT_EQ(app_->currentProjectID, id);
  // Opening changes two things together, the current identifier and the preview folder; closing
  // must clear both.
  EXPECT_EQ(app_->htmlServeState->GetDir(), (root_ / "data" / id / "html").string());

  // The page sends back the whole record it received, here with two values changed. The same id
  // makes this an update, so the project is opened again to read what was stored.
  created["name"] = "B";
  created["config"]["ngramSize"] = 5;
  EXPECT_EQ(Call("SaveProject", Json::array({created}).dump()), "null");
  Json reopened = CallJson("OpenProject", Json::array({id}).dump());
  EXPECT_EQ(reopened["name"], "B");
  EXPECT_EQ(reopened["config"]["ngramSize"], 5);
  EXPECT_EQ(reopened["createTime"], created["createTime"]);

  EXPECT_EQ(Call("CloseProject", R"(["another"])"), "null") << "any identifier closes the open project";
  EXPECT_EQ(app_->currentProjectID, "");
  EXPECT_EQ(app_->htmlServeState->GetDir(), "");

  CallJson("OpenProject", Json::array({id}).dump());
  // Deleting the project while it is open removes the record but leaves currentProjectID as it
  // was.
  EXPECT_EQ(Call("DeleteProject", Json::array({id}).dump()), "null");
  EXPECT_EQ(Call("ListProjects", "[]"), "null");
  EXPECT_EQ(app_->currentProjectID, id) << "deleting does not close; the page forgets its own project";
  EXPECT_THAT(Logged("PROJECT"), ::testing::Contains("INFO 删除项目成功"));
}

// Two Apps in one process (two windows' faces, or two tests' runtimes) each serve the preview
// pages of the project they opened, and closing one's project leaves the other's served.
TEST_F(ProjectFaceTest, EachAppServesThePreviewsOfItsOwnOpenProject) {
  // Built on the same services and data folder as app_, so both Apps see the same projects. What
  // each keeps for itself is the open project and its preview state.
  auto other = NewApp(runtime_->env(), runtime_->projectService, runtime_->docService, runtime_->checkService, runtime_->reportService,
                      runtime_->biddingFilterService, runtime_->dataDir(), (root_ / "exe").string(),
                      runtime_->imageCrypto);
  MethodRegistry other_registry;
  RegisterAppMethods(other_registry, *other);
  const std::string a = OpenNewProject("A");
  // Created through the first App and opened through the other, which works because the project
  // records are shared.
  const std::string b = CallJson("CreateProject", R"(["B",""])")["id"];
  ASSERT_TRUE(other_registry.Call("OpenProject", Json::array({b}).dump()));
  // Both projects get a page.html under the same name, so one request path can tell which
  // project's folder is being served.
  for (const std::string& id : {a, b}) {
    std::filesystem::create_directories(root_ / "data" / id / "html");
    std::ofstream(root_ / "data" / id / "html" / "page.html") << id;
  }
  // The page's text is the identifier of the project it lies in.
  auto served = [](const App& app) {
    // The handler answers with the path of a file in body_file rather than with its content, so
    // the lambda reads that file. Any status other than 200 is returned as text, which makes the
    // 404 below comparable.
    const HttpResponse r = NewLocalHtmlHandler(*app.htmlServeState)
                               .ServeHTTP({.method = "GET", .path = "/local-html/page.html", .headers = {}});
    if (r.status != 200) return "status " + std::to_string(r.status);
    std::ifstream in(r.body_file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(served(*app_), a);
  EXPECT_EQ(served(*other), b);

  // After closing, the same request gives 404 for this App while the other still serves its own
  // page.
  ASSERT_TRUE(other_registry.Call("CloseProject", Json::array({b}).dump()));
  EXPECT_EQ(served(*other), "status 404");
  EXPECT_EQ(served(*app_), a);
}

TEST_F(ProjectFaceTest, RefusalsKeepTheOpenProject) {
  const std::string id = OpenNewProject();
  // This identifier has a valid form, so it passes the form check and is refused because no such
  // project exists.
  EXPECT_EQ(Call("OpenProject", R"(["proj_1_0123456789ab"])"), "rejected: 项目不存在: proj_1_0123456789ab");
  EXPECT_EQ(app_->currentProjectID, id);
  // An empty document list is null. Without an open project the answer would be a rejection, so
  // this shows that the project is still open.
  EXPECT_EQ(Call("GetDocumentList", "[]"), "null");
  // This call and the next fail while decoding: a number where text is needed, then 1.5 for an
  // integer field.
  EXPECT_THAT(Call("CreateProject", R"([1,""])"), ::testing::StartsWith("rejected: "));
  EXPECT_THAT(Call("SaveProject", R"([{"config":{"ngramSize":1.5}}])"), ::testing::StartsWith("rejected: "));
  EXPECT_THAT(Call("DeleteProject", R"(["nope"])"), ::testing::StartsWith("rejected: "));
  EXPECT_THAT(Logged("PROJECT"), ::testing::Contains("ERROR 打开项目失败"));
}

TEST_F(ProjectFaceTest, NamesAndDescriptionsKeepTheInterfacesLimits) {
  // "项" takes three bytes in UTF-8, so this name is 150 bytes long but 50 characters. It must be
  // accepted, as the limit counts characters.
  const std::string cjk50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "项";
    return s;
  }();
  struct Case {
    std::string name, description, refusal;  // "" for accepted
  };
  // One character more than 50 is refused, and so is an empty name. The name of 50 << 20 bytes (50
  // MiB) must get the same length message, so it has to pass the bridge's own size limit first.
  // U+3000 is the ideographic space, which counts as blank just like the ASCII one.
  const Case cases[] = {
      {cjk50, std::string(200, 'd'), ""},
      {"x", "", ""},
      {cjk50 + "x", "", "项目名称长度在1-50个字符"},
      {"", "", "项目名称长度在1-50个字符"},
      {std::string(50 << 20, 'n'), "", "项目名称长度在1-50个字符"},
      {" \u3000", "", "项目名称不能只包含空白字符"},
      {"x", std::string(201, 'd'), "项目描述长度不能超过200个字符"},
  };
  for (const Case& c : cases) {
    // The name is cut so that a failure does not print 50 MiB.
    SCOPED_TRACE(c.name.substr(0, 60) + " / " + std::to_string(c.description.size()));
    const std::string created = Call("CreateProject", Json::array({c.name, c.description}).dump());
    // Saving must apply the same rules as creating. The fixed id makes the second accepted save
    // overwrite the first, so the two accepted cases leave two created projects and one saved
    // record, three in all.
    const std::string saved =
        Call("SaveProject", Json::array({{{"id", "proj_1734300000000000000"}, {"name", c.name}, {"description", c.description}}}).dump());
    if (c.refusal.empty()) {
      EXPECT_THAT(created, ::testing::Not(::testing::StartsWith("rejected: ")));
      EXPECT_EQ(saved, "null");
    } else {
      EXPECT_EQ(created, "rejected: " + c.refusal);
      EXPECT_EQ(saved, "rejected: " + c.refusal);
    }
  }
  // Only the two accepted creations and the one saved record are there.
  EXPECT_EQ(CallJson("ListProjects", "[]").size(), 3u);
}

// A project identifier names a folder inside the data folder: one that the program could not
// have made is refused by every method that takes one, so no record is stored under it, no
// preview folder points outside and the open project stays.
TEST_F(ProjectFaceTest, IdentifiersNotMadeByTheProgramAreRefused) {
  const std::string id = OpenNewProject();
  const std::string previews = app_->htmlServeState->GetDir();
  // The forms tried are an empty text, a path to the parent, a plain folder name, a real
  // identifier followed by "/..", and the right prefix without digits after it.
  for (const std::string& bad : std::vector<std::string>{"", "../outside", "logs", id + "/..", "proj_x"}) {
    SCOPED_TRACE(bad);
    const std::string want = "rejected: 无效的项目ID: " + bad;
    // The same message is expected from all three methods, with the identifier quoted as given.
    EXPECT_EQ(Call("SaveProject", Json::array({Json{{"id", bad}, {"name", "X"}}}).dump()), want);
    EXPECT_EQ(Call("OpenProject", Json::array({bad}).dump()), want);
    EXPECT_EQ(Call("DeleteProject", Json::array({bad}).dump()), want);
  }
  EXPECT_EQ(CallJson("ListProjects", "[]").size(), 1u);
  EXPECT_EQ(app_->currentProjectID, id);
  EXPECT_EQ(app_->htmlServeState->GetDir(), previews);
  // The data folder is root_/data, so "../outside" would have landed here.
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside"));
}

TEST_F(ProjectFaceTest, SavedTimesInAnotherFormBecomeZero) {
  // A new identifier saved with a creation time not in the time form keeps the zero time.
  EXPECT_EQ(Call("SaveProject", R"([{"id":"proj_7","name":"X","createTime":"yesterday"}])"), "null");
  // Digits alone after "proj_" are enough for an accepted identifier; the hex part of newly made
  // ones is not required.
  Json p = CallJson("OpenProject", R"(["proj_7"])");
  EXPECT_EQ(p["createTime"].get<std::string>().substr(0, 4), "0001");
  EXPECT_EQ(ParseDateTimeOrZero("2024-05-01 10:20:30").FormatDateTime(), "2024-05-01 10:20:30");
  // The form is strict: a "T" separator, a fraction of a second, an empty text and a one-digit
  // month each give the zero time.
  for (const char* bad : {"2024-05-01T10:20:30", "2024-05-01 10:20:30.5", "", "2024-5-01 10:20:30"}) {
    EXPECT_TRUE(ParseDateTimeOrZero(bad).IsZero()) << bad;
  }
}

TEST_F(ProjectFaceTest, DialogsGoThroughTheShell) {
  // A queued answer serves one dialog. A call with nothing queued behaves as if the user had
  // cancelled.
  shell_.QueueFiles(std::vector<std::string>{"/a.docx", "/b.pdf"});
  // The shell offers two paths although a single file was asked for, so the method itself must cut
  // the answer to the first.
  EXPECT_EQ(Call("OpenFileDialog",
                 R"([{"title":"选择","filters":[{"displayName":"文档","pattern":"*.docx;*.PDF"},{"displayName":"全部","pattern":"*"}],"allowMultiple":false}])"),
            R"(["/a.docx"])")
      << "a single-file dialog answers with one path";
  const OpenDialogOptions asked = shell_.last_open_options();
  EXPECT_EQ(asked.title, "选择");
  EXPECT_FALSE(asked.allow_multiple);
  ASSERT_EQ(asked.filters.size(), 2u);
  EXPECT_EQ(asked.filters[0].display_name, "文档");
  // The pattern reaches the shell unchanged, with its semicolons and letter case.
  EXPECT_EQ(asked.filters[0].pattern, "*.docx;*.PDF");

  shell_.QueueFiles(std::vector<std::string>{"/a.docx", "/b.pdf"});
  EXPECT_EQ(Call("OpenFileDialog", R"([{"allowMultiple":true}])"), R"(["/a.docx","/b.pdf"])");
  EXPECT_EQ(Call("OpenFileDialog", R"([{}])"), "[]") << "cancelled";
  // A dialog that fails is a rejection, unlike a cancelled one, which is an empty result.
  shell_.QueueFiles(std::unexpected(std::string("no window")));
  EXPECT_EQ(Call("OpenFileDialog", R"([{}])"), "rejected: no window");

  shell_.QueueFolder("/out");
  EXPECT_EQ(Call("SelectDirectoryDialog", R"([{"title":"目录"}])"), R"("/out")");
  // Nothing is queued for this second call, so cancelling a folder dialog gives an empty text.
  EXPECT_EQ(Call("SelectDirectoryDialog", R"([{"title":"目录"}])"), R"("")");
  EXPECT_THAT(shell_.operations(), ::testing::Contains("SelectFolder:目录"));
}

TEST_F(ProjectFaceTest, OpeningWithTheSystemProgram) {
  const std::string id = OpenNewProject();
  const std::string reports = service::ProjectReportDir(service::ProjectDir((root_ / "data").string(), id));
  std::filesystem::create_directories(reports);
  // The space and the ampersand check that such a name reaches the opener unaltered.
  const std::string report = reports + "/a b&c.html";
  std::ofstream(report) << "<html></html>";
  const std::string bid = WriteFile("bid.txt", "投标文件正文，足够长的一段文字。");
  // Loading is what makes bid.txt a document of the open project. other.txt is written the same
  // way but not loaded, and so it is refused below.
  ASSERT_EQ(CallJson("LoadTenderDocuments", Json::array({Json::array({bid})}).dump()).size(), 1u);
  const std::string outside = WriteFile("other.txt", "x");
  // The link lies in the report folder but its target does not, so the decision has to rest on the
  // resolved path.
  std::filesystem::create_symlink("/etc/passwd", reports + "/link.html");

  // The general refusal covers files outside the project, URLs, relative paths, paths that climb
  // out with ".." and the report folder itself. A missing file inside that folder gets its own
  // message, which gives the file name without the folder.
  const std::string refused = "rejected: 无法打开: 只能打开本程序生成的报告和当前项目的文档";
  const struct {
    std::string path, answer;
  } cases[] = {
      {"", "rejected: 文件路径不能为空"},
      {report, "null"},
      {bid, "null"},
      {"/etc/passwd", refused},
      {"javascript:alert(1)", refused},
      {"http://example.com/a.html", refused},
      {"reports/a b&c.html", refused},
      {outside, refused},
      {reports + "/link.html", refused},
      {reports + "/" + std::filesystem::relative(outside, reports).string(), refused},
      {reports, refused},
      {reports + "/gone.html", "rejected: 无法打开: 文件不存在: gone.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call("OpenFileInBrowser", Json::array({c.path}).dump()), c.answer) << c.path;
  }
  const auto opened = shell_.operations();
  // The shell receives canonical paths, so the expected ones are resolved too; the test folder
  // itself may lie behind a link.
  EXPECT_THAT(opened, ::testing::IsSupersetOf({"OpenWithSystem:" + std::filesystem::canonical(report).string(),
                                               "OpenWithSystem:" + std::filesystem::canonical(bid).string()}));
  // Of the twelve calls two succeed, the report and the loaded document.
  EXPECT_EQ(std::count_if(opened.begin(), opened.end(),
                          [](const std::string& op) { return op.starts_with("OpenWithSystem:"); }),
            2)
      << "nothing refused reaches the opener";

  // The path is acceptable here and the shell fails, so its text follows the usual prefix. The
  // failure is reset afterwards because OpenReportDir uses the same opener.
  shell_.open_failure = common::Error("no handler");
  EXPECT_EQ(Call("OpenFileInBrowser", Json::array({report}).dump()), "rejected: 无法打开: no handler");
  shell_.open_failure.reset();

  const std::string global = (root_ / "data" / "reports").string();
  // remove_all does not fail when the folder is absent, so the starting state is the same either
  // way.
  std::filesystem::remove_all(global);
  // With no project open, OpenReportDir falls back to the reports folder directly under the data
  // folder. It does not create a missing one but rejects with its path.
  CallJson("CloseProject", Json::array({id}).dump());
  EXPECT_EQ(Call("OpenReportDir", "[]"), "rejected: 报告输出目录不存在: " + global);
  std::filesystem::create_directories(global);
  EXPECT_EQ(Call("OpenReportDir", "[]"), "null");
  EXPECT_THAT(shell_.operations(), ::testing::Contains("OpenWithSystem:" + global));
}

}  // namespace
}  // namespace veltrane::app
