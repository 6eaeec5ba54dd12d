#include "service/project/project_texts.h"

#include "common/utf8.h"

namespace veltrane::service {
namespace {

// Counted in characters; the window counts UTF-16 units, so whatever it lets through passes here too.
constexpr std::size_t kMaxProjectName = 50;
constexpr std::size_t kMaxProjectDescription = 200;

}  // namespace

common::Status CheckProjectTexts(std::string_view name, std::string_view description) {
  const std::size_t n = common::RuneCount(name);
  if (n < 1 || n > kMaxProjectName) return common::Fail("项目名称长度在1-50个字符");
  // A name of blanks shows as an empty row in every listing.
  if (common::IsBlank(name)) return common::Fail("项目名称不能只包含空白字符");
  if (common::RuneCount(description) > kMaxProjectDescription) return common::Fail("项目描述长度不能超过200个字符");
  return {};
}

}  // namespace veltrane::service
