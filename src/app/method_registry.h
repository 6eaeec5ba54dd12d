// The bound methods by name: each call's JSON array of arguments is checked against the
// method's arity and decoded, the handler runs, and its result is encoded; any failure of a
// method, thrown or returned, reaches the page as a rejection with its text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_decode.h"
#include "app/shell.h"
#include "common/error.h"
#include "common/json_writer.h"

namespace veltrane::app {

// The positional arguments of one call, decoded on demand into the parameter's type.
// A value of the wrong kind is refused naming the parameter as the page's bindings name it.
class Args {
 public:
  explicit Args(const Json& array, std::string_view method = {}) : array_(array), method_(method) {}

  const Json& at(std::size_t i) const { return array_[i]; }
  common::Result<std::string> String(std::size_t i) const;
  common::Result<std::int64_t> Int(std::size_t i) const;
  common::Result<std::vector<std::string>> StringList(std::size_t i) const;

 private:
  std::string Position(std::size_t i) const;
  common::Error Mismatch(std::size_t i, std::string_view expected, const Json& got) const;
  const Json& array_;
  std::string_view method_;
};

// "参数「name」": the parameter's name from the methods manifest, or its position when it has none.
std::string ParameterName(std::string_view method, std::size_t i);

// A handler writes its result into the writer; writing nothing means null.
using MethodHandler = std::function<common::Status(const Args& args, common::JsonWriter& result)>;

class MethodRegistry : public Bridge {
 public:
  MethodRegistry() = default;

  // Adds a method taking `arity` positional arguments; a second method of a name replaces the first.
  void Add(std::string name, int arity, MethodHandler handler);
  // A method of a later stage: it takes its arguments but always rejects.
  void AddNotBuilt(std::string name, int arity);

  // Name → arity of every method, in name order.
  std::map<std::string, int> Methods() const;

  void SetLifecycle(std::function<void(Shell&)> on_startup, std::function<void()> on_shutdown);

  void Startup(Shell& shell) override;
  void Shutdown() override;
  std::expected<std::string, std::string> Call(std::string_view method, std::string_view args_json) override;

 private:
  struct Method {
    int arity = 0;
    MethodHandler handler;
    // The size of the method's last result: the next one is usually about as large.
    std::shared_ptr<std::atomic<std::size_t>> last_size = std::make_shared<std::atomic<std::size_t>>(0);
  };
  std::map<std::string, Method, std::less<>> methods_;
  std::function<void(Shell&)> on_startup_;
  std::function<void()> on_shutdown_;
};

}  // namespace veltrane::app
