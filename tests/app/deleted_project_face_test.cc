// The open project deleted by another window or the command line: the methods that work on it
// say so with the project service's "not found" error instead of failing on its missing records.
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "face_fixture.h"

namespace veltrane::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DeletedProjectFaceTest : public testing::FaceTest {
 protected:
  std::string Bid(int i) {
    std::string text;
    for (int k = 0; k < 20; ++k) text += "投标人承诺按期交付全部货物第" + std::to_string(k) + "项，编号" + std::to_string(i) + "。\n";
    return WriteFile("bid_" + std::to_string(i) + ".txt", text);
  }
};

TEST_F(DeletedProjectFaceTest, MethodsOnTheOpenProjectAnswerThatItIsGone) {
  const std::string id = OpenNewProject();
  const std::string a = Bid(1);
  const std::string b = Bid(2);
  ASSERT_EQ(Call("LoadTenderDocuments", Json::array({Json::array({a, b})}).dump()).substr(0, 1), "[");
  ASSERT_TRUE(runtime_->projectService->DeleteProject(id).has_value());

  const std::string gone = "rejected: 项目不存在: " + id;
  for (const auto& [method, args] : std::vector<std::pair<std::string, std::string>>{
           {"GetDocumentList", "[]"},
           {"LoadBiddingDocument", Json::array({a}).dump()},
           {"LoadTenderDocuments", Json::array({Json::array({a, b})}).dump()},
           {"LoadTenderArchive", R"(["/x.zip"])"},
           {"ClearAllDocuments", "[]"},
           {"StartComparison", R"([{"mode":"N:N"}])"},
           {"RebuildBiddingIndex", "[]"},
       }) {
    EXPECT_EQ(Call(method, args), gone) << method;
  }
  // Nothing was written for it: no document record failed on the missing project.
  for (const std::string& line : Logged("DOCUMENT")) EXPECT_THAT(line, Not(HasSubstr("保存文档记录失败")));
  EXPECT_EQ(Call("ListProjects", "[]"), "null");
}

TEST_F(DeletedProjectFaceTest, AnImportWhoseProjectIsDeletedMeanwhileFails) {
  const std::string id = OpenNewProject();
  Json paths = Json::array();
  for (int i = 0; i < 30; ++i) paths.push_back(Bid(i));
  auto call = std::async(std::launch::async, [&] { return Call("LoadTenderDocuments", Json::array({paths}).dump()); });
  // Deleted once the first file is in.
  ASSERT_TRUE(shell_.WaitForEvents([](const testing::RecordingShell::Events& events) {
    for (const auto& [name, payload] : events) {
      if (name == "document:import:progress" && Json::parse(payload).value("stage", "") == "completed") return true;
    }
    return false;
  }));
  ASSERT_TRUE(runtime_->projectService->DeleteProject(id).has_value());
  EXPECT_EQ(call.get(), "rejected: 项目不存在: " + id);
  EXPECT_THAT(Logged("DOCUMENT"), ::testing::Contains("ERROR 导入期间项目已被删除"));
}

}  // namespace
}  // namespace veltrane::app
