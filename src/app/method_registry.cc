/*
 * Takes a call from the page's raw text to the answer's raw text. Call finds the method, parses
 * the arguments, then checks array, count and record arguments in that order before the handler
 * runs. The handler decodes its plain arguments through Args, so a wrong text or number is refused
 * later than a wrong record. Both word their refusals with ParameterName, which reads the
 * generated parameter table. The method map has no lock of its own, so registration has to be
 * finished before calls arrive on other threads.
 */
#include "app/method_registry.h"

#include <exception>

#include <fmt/format.h>

#include "app/argument_check.h"
#include "app/large_buffer.h"
#include "app/method_params.gen.h"
#include "common/utf8.h"

namespace veltrane::app {

namespace {

// Positions count from zero. Null means the table has no such parameter: ParameterName then falls
// back to the ordinal, and Call skips its record check.
const MethodParam* FindParam(std::string_view method, std::size_t i) {
  for (const auto& p : kMethodParams) {
    if (p.method == method && p.position == i) return &p;
  }
  return nullptr;
}

// Types of the manifest that are no record: the others arrive as objects.
bool IsRecordType(std::string_view type) {
  // Lists such as "string[]" and maps such as "Record<string, number>" are told by their spelling.
  // A further plain type in the manifest has to be listed here, or Call would demand an object for
  // it.
  return type != "string" && type != "number" && type != "boolean" && !type.ends_with("[]") &&
         !type.starts_with("Record<");
}

}  // namespace

std::string ParameterName(std::string_view method, std::size_t i) {
  if (const MethodParam* p = FindParam(method, i)) return fmt::format("参数「{}」", p->name);
  // Users count from one, so position 1 without a name reads "第 2 个参数".
  return fmt::format("第 {} 个参数", i + 1);
}

std::string Args::Position(std::size_t i) const { return fmt::format("argument {}", i + 1); }

common::Error Args::Mismatch(std::size_t i, std::string_view expected, const Json& got) const {
  return common::Error(fmt::format("{}: {}应为{}，收到{}", method_, ParameterName(method_, i), expected, KindWord(got)));
}

common::Result<std::string> Args::String(std::size_t i) const {
  // A null is let through to the decoder; another wrong kind is refused here, where the
  // parameter's name is known.
  if (!at(i).is_string() && !at(i).is_null()) return std::unexpected(Mismatch(i, "文本", at(i)));
  std::string out;
  if (auto s = DecodeString(at(i), out, Position(i) + " of type string"); !s) return std::unexpected(s.error());
  return out;
}

common::Result<std::int64_t> Args::Int(std::size_t i) const {
  if (!at(i).is_number_integer() && !at(i).is_null()) return std::unexpected(Mismatch(i, "整数", at(i)));
  std::int64_t out = 0;
  if (auto s = DecodeInt(at(i), out, Position(i) + " of type int"); !s) return std::unexpected(s.error());
  return out;
}

common::Result<std::vector<std::string>> Args::StringList(std::size_t i) const {
  const Json& v = at(i);
  if (!v.is_array() && !v.is_null()) return std::unexpected(Mismatch(i, "文本列表", v));
  if (v.is_array()) {
    // The items are checked before decoding so that the refusal can name the place: a number at k
    // = 2 is reported as "第 3 项". Null items pass.
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (!v[k].is_string() && !v[k].is_null()) {
        return std::unexpected(common::Error(fmt::format("{}: {}应为文本列表，第 {} 项是{}", method_,
                                                         ParameterName(method_, i), k + 1, KindWord(v[k]))));
      }
    }
  }
  std::vector<std::string> out;
  if (auto s = DecodeStringList(v, out, Position(i) + " of type []string"); !s) return std::unexpected(s.error());
  return out;
}

void MethodRegistry::Add(std::string name, int arity, MethodHandler handler) {
  // The entry is built anew, so a replaced method also starts with a fresh size counter.
  methods_[std::move(name)] = Method{.arity = arity, .handler = std::move(handler)};
}

void MethodRegistry::AddNotBuilt(std::string name, int arity) {
  // The text is made before the name is moved away, and the handler keeps its own copy of it.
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
  // The hook may be unset, and calling an empty std::function would throw.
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
    // Empty text stands for an empty argument list, which suits a method of arity 0.
    auto parsed = ParseJson(args_json.empty() ? std::string_view("[]") : args_json);
    if (!parsed) {
      // A text cut inside a character pair (a lone surrogate) cannot be read, which is the page's
      // fault in one argument, not a broken call.
      if (auto at = PlaceOfLoneSurrogate(args_json)) {
        return std::unexpected(fmt::format("{}: {}{}含有无法识别的字符（不完整的 Unicode 字符），请删除后重试", found->first,
                                           ParameterName(found->first, at->argument), FieldWords(*at)));
      }
      return std::unexpected(fmt::format("{}: 参数无效: {}", found->first, parsed.error().message()));
    }
    if (!parsed->is_array()) return std::unexpected(fmt::format("{}: 参数必须是数组", found->first));
    const int arity = found->second.arity;
    // Args::at does no bounds check, so this exact count is what lets a handler read positions 0
    // to arity - 1.
    if (parsed->size() != static_cast<std::size_t>(arity)) {
      return std::unexpected(
          fmt::format("{}: 需要 {} 个参数，收到 {} 个", found->first, arity, parsed->size()));
    }
    for (std::size_t i = 0; i < parsed->size(); ++i) {
      const MethodParam* p = FindParam(found->first, i);
      const Json& v = (*parsed)[i];
      // Parameters outside the table and plain types are left to the handler's own decoding.
      if (p == nullptr || !IsRecordType(p->type)) continue;
      if (!v.is_object() && !v.is_null()) {
        return std::unexpected(
            fmt::format("{}: {}应为对象（{}），收到{}", found->first, ParameterName(found->first, i), p->type, KindWord(v)));
      }
      if (auto wrong = RecordFieldMismatch(v, p->type)) {
        return std::unexpected(fmt::format("{}: {}{}", found->first, ParameterName(found->first, i), *wrong));
      }
    }
    common::JsonWriter result;
    // The size is only a guess for reserving, so relaxed order is enough. A last result of 8000
    // bytes reserves 8000 + 1000 = 9000; the first call has no guess and reserves nothing.
    const std::size_t hint = found->second.last_size->load(std::memory_order_relaxed);
    if (hint > 0) ReserveLarge(result, hint + hint / 8);
    // Args borrows the parsed array and the method's name, so a handler must not keep it after
    // returning. On failure, whatever was already written is dropped with the local writer.
    if (auto s = found->second.handler(Args(*parsed, found->first), result); !s) {
      return std::unexpected(common::ToValidUtf8(s.error().message()));
    }
    // An empty result leaves the size guess as it was.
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
