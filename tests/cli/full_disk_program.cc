// The command line on a platform whose disk is full for some files: every write into a folder
// named FULL_DISK_FOLDER (a project's "images", say) or at or under the path FULL_DISK_UNDER
// fails with ENOSPC, as the machine's would. The tests run it as a child like the program itself.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli_program_main.h"
#include "common/env.h"
#include "common/filepath.h"

namespace {

using namespace veltrane;

std::string Setting(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

class FullDiskEnv : public common::LinuxEnv {
 public:
  FullDiskEnv() : folder_(Setting("FULL_DISK_FOLDER")), under_(common::filepath::Clean(Setting("FULL_DISK_UNDER"))) {
    if (Setting("FULL_DISK_UNDER").empty()) under_.clear();
  }

  common::Status WriteFile(const std::string& path, std::string_view data, mode_t mode) override {
    if (Full(path)) {
      (void)LinuxEnv::WriteFile(path, data.substr(0, data.size() / 2), mode);
      return NoSpace(path);
    }
    return LinuxEnv::WriteFile(path, data, mode);
  }
  common::Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) override {
    if (Full(path)) return NoSpace(path);
    return LinuxEnv::WriteFileAtomic(path, data, mode);
  }
  common::Result<std::unique_ptr<common::WritableFile>> NewWritableFile(const std::string& path,
                                                                        common::WritableFile::Mode mode) override {
    auto file = LinuxEnv::NewWritableFile(path, mode);
    if (!file || !Full(path)) return file;
    return std::make_unique<FullFile>(path, std::move(*file));
  }

 private:
  // Takes nothing: the first piece already finds the disk full.
  class FullFile : public common::WritableFile {
   public:
    FullFile(std::string path, std::unique_ptr<common::WritableFile> file)
        : path_(std::move(path)), file_(std::move(file)) {}
    common::Status Append(std::string_view) override { return NoSpace(path_); }
    common::Status Commit() override {
      file_.reset();
      return NoSpace(path_);
    }

   private:
    std::string path_;
    std::unique_ptr<common::WritableFile> file_;
  };

  static common::Status NoSpace(const std::string& path) { return std::unexpected(common::OsError("write", path, ENOSPC)); }

  bool Full(const std::string& path) const {
    const std::string clean = common::filepath::Clean(path);
    if (!folder_.empty() && common::filepath::Base(common::filepath::Dir(clean)) == folder_) return true;
    return !under_.empty() && (clean == under_ || clean.starts_with(under_ + "/"));
  }

  std::string folder_;
  std::string under_;
};

}  // namespace

int main(int argc, char** argv) {
  // Outlives the runtime and whatever a face keeps of it.
  static FullDiskEnv* env = new FullDiskEnv();
  service::RuntimeHooks hooks;
  hooks.env = env;
  return cli::testing::RunCliProgram(std::move(hooks), argc, argv);
}
