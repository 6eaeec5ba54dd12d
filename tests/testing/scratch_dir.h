// The tests' scratch folder and the file shortcuts they use inside it.
#pragma once

#include <cstddef>
#include <string>

namespace veltrane::testing {

// A private folder under the system's temporary folder, removed with everything in it at the
// end, folders a test made unreadable included. Throws when it cannot be made: a test without
// its folder would only fail further on, less clearly.
class ScratchDir {
 public:
  // kWithDeathTestChild: a threadsafe death test's child runs the test again from the start; it
  // finds its parent's folder through the environment instead of making one, and leaves it.
  enum class Sharing { kOwn, kWithDeathTestChild };

  explicit ScratchDir(const std::string& tag = "test", Sharing sharing = Sharing::kOwn);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& rel) const { return File(rel); }

 private:
  std::string path_;
  bool owned_ = true;
  bool exported_ = false;
};

// Points the system's temporary folder at a scratch folder for the life of the object.
class TempDirOverride {
 public:
  explicit TempDirOverride(const std::string& dir);
  ~TempDirOverride();
  TempDirOverride(const TempDirOverride&) = delete;
  TempDirOverride& operator=(const TempDirOverride&) = delete;

 private:
  std::string old_;
};

// Exactly `data`; throws when the file cannot be written.
void WriteBytes(const std::string& path, const std::string& data);
// Makes the parent folders first; `executable` sets mode 0755.
void WriteText(const std::string& path, const std::string& text, bool executable = false);
// The whole file, "" when it cannot be read.
std::string ReadText(const std::string& path);
// True for anything at `path`, a dangling link included.
bool Exists(const std::string& path);
// How often `needle` occurs in `hay` without overlapping.
std::size_t CountOf(const std::string& hay, const std::string& needle);

}  // namespace veltrane::testing
