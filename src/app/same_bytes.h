// Files that hold the same bytes. Two bidders handing in one file is evidence, so an import names
// such a file instead of dropping it: the document it repeats, already in the project or chosen
// earlier in the same call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"

namespace veltrane::app {

class SameBytes {
 public:
  explicit SameBytes(common::Env& env) : env_(env) {}

  // A file of the project or of this call, under the name the user knows it by.
  void Add(const std::string& path, std::int64_t size, std::string name);

  // The name of the first added file with the bytes of `path`, none when there is none or a
  // file cannot be read. Files are read only when their sizes are equal, so an import of
  // different files reads nothing.
  std::optional<std::string> Earlier(const std::string& path, std::int64_t size);

 private:
  struct Known {
    std::string path, name;
    std::int64_t size = 0;
  };
  const std::string* Digest(const std::string& path);

  common::Env& env_;
  std::vector<Known> known_;
  std::map<std::string, std::optional<std::string>> digests_;  // by path; none when unreadable
};

}  // namespace veltrane::app
