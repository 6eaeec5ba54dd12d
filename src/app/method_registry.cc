#include "app/method_registry.h"

#include <exception>

#include <fmt/format.h>

#include "app/large_buffer.h"
#include "common/utf8.h"

namespace veltrane::app {

std::string Args::Position(std::size_t i) const { return fmt::format("argument {}", i + 1); }

common::Result<std::string> Args::String(std::size_t i) const {
  std::string out;
  if (auto s = DecodeString(at(i), out, Position(i) + " of type string"); !s) return std::unexpected(s.error());
  return out;
}

common::Result<std::int64_t> Args::Int(std::size_t i) const {
  std::int64_t out = 0;
  if (auto s = DecodeInt(at(i), out, Position(i) + " of type int"); !s) return std::unexpected(s.error());
  return out;
}

common::Result<std::vector<std::string>> Args::StringList(std::size_t i) const {
  std::vector<std::string> out;
  if (auto s = DecodeStringList(at(i), out, Position(i) + " of type []string"); !s) return std::unexpected(s.error());
  return out;
}

void MethodRegistry::Add(std::string name, int arity, MethodHandler handler) {
  methods_[std::move(name)] = Method{.arity = arity, .handler = std::move(handler)};
}

void MethodRegistry::AddNotBuilt(std::string name, int arity) {
  std::string message = fmt::format("功能尚未实现: {}", name);
  Add(std::move(name), arity, [message](const Args&, common::JsonWriter&) -> common::Status {
    return common::Fail(message);
  });
}

std::map<std::string, int> MethodRegistry::Methods() const {
  std::map<std::string, int> out;
  for (const auto& [name, m] : methods_) out[name] = m.arity;
  return out;
}

void MethodRegistry::SetLifecycle(std::function<void(Shell&)> on_startup, std::function<void()> on_shutdown) {
  on_startup_ = std::move(on_startup);
  on_shutdown_ = std::move(on_shutdown);
}

void MethodRegistry::Startup(Shell& shell) {
  if (on_startup_) on_startup_(shell);
}

void MethodRegistry::Shutdown() {
  if (on_shutdown_) on_shutdown_();
}

std::expected<std::string, std::string> MethodRegistry::Call(std::string_view method, std::string_view args_json) {
  // Nothing may escape into the shell's C frames: every failure becomes the rejection's text.
  try {
    const auto found = methods_.find(method);
    if (found == methods_.end()) {
      return std::unexpected(fmt::format("未知方法: {}", common::ToValidUtf8(method)));
    }
    auto parsed = ParseJson(args_json.empty() ? std::string_view("[]") : args_json);
    if (!parsed) return std::unexpected(fmt::format("{}: 参数无效: {}", found->first, parsed.error().message()));
    if (!parsed->is_array()) return std::unexpected(fmt::format("{}: 参数必须是数组", found->first));
    const int arity = found->second.arity;
    if (parsed->size() != static_cast<std::size_t>(arity)) {
      return std::unexpected(
          fmt::format("{}: 需要 {} 个参数，收到 {} 个", found->first, arity, parsed->size()));
    }
    common::JsonWriter result;
    const std::size_t hint = found->second.last_size->load(std::memory_order_relaxed);
    if (hint > 0) ReserveLarge(result, hint + hint / 8);
    if (auto s = found->second.handler(Args(*parsed), result); !s) {
      return std::unexpected(common::ToValidUtf8(s.error().message()));
    }
    if (result.str().empty()) return std::string("null");
    found->second.last_size->store(result.str().size(), std::memory_order_relaxed);
    return result.Take();
  } catch (const std::exception& e) {
    return std::unexpected(common::ToValidUtf8(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

}  // namespace veltrane::app
