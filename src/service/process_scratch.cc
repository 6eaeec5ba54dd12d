#include "service/process_scratch.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/env.h"
#include "common/file.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/no_destructor.h"
#include "log/logger.h"

namespace veltrane::service {
namespace {

namespace fp = common::filepath;

constexpr const char* kStartLock = ".lock";

struct Claim {
  std::mutex mu;
  std::string dataDir;  // as given to the claim
  std::string folder;
  common::File lock;  // held open for the process's life
  std::vector<common::Env*> envs;  // whose scratch root the folder is
};

Claim& Own() {
  static common::NoDestructor<Claim> c;
  return *c;
}

std::string ScratchBase(const std::string& dataDir) { return fp::Join({dataDir, "tmp"}); }
// Beside the process folders; the leading dot keeps the sweep away from it.
std::string FailureNotes(const std::string& dataDir) { return fp::Join({ScratchBase(dataDir), ".unsaved_failures"}); }

bool PlainName(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Gives each unfinished record the failure left for it, and lets go of every note read.
void ApplyFailureNotes(storage::DocumentStore& store, const std::string& dataDir, common::Env& env) {
  const std::string dir = FailureNotes(dataDir);
  auto names = env.ListDir(dir);
  if (!names) return;
  auto L = log::GetLogger()->WithCategory("DOCUMENT");
  for (const std::string& id : *names) {
    const std::string path = fp::Join({dir, id});
    auto text = env.ReadFile(path);
    if (!text) continue;
    const std::string reason = text->empty() ? std::string(kUnsavedFailureMessage) : *text;
    auto doc = store.GetByID(id);
    if (doc && *doc &&
        ((*doc)->Status == document::kParseStatusPending || (*doc)->Status == document::kParseStatusParsing)) {
      auto marked = store.UpdateStatus(id, document::kParseStatusError, reason);
      if (marked) marked = store.UpdateParsePhase(id, "");
      if (!marked) {
        L->WarnWithFields("记录上次未能保存的解析失败失败", {{"docID", id}, {"error", marked.error()}});
        continue;  // the note stays for a later start
      }
      L->WarnWithFields("上次未能保存的解析失败已记录", {{"docID", id}, {"errorMsg", reason}});
    }
    (void)common::RemoveFile(path, common::IfMissing::kSucceed);
  }
}

// Claims, sweeps and recoveries of all processes on one data folder take turns, so a process
// that starts never creates a record between another one's look at the locks and its update.
class StartLock {
 public:
  static common::Result<StartLock> Take(common::Env& env, const std::string& base) {
    if (auto s = env.MkdirAll(base, 0700); !s) return std::unexpected(s.error());
    const std::string path = fp::Join({base, kStartLock});
    auto file = common::File::Open(path, common::File::kReadWrite | common::File::kCreate | common::File::kNoFollow, 0600);
    if (!file) return std::unexpected(file.error());
    if (auto s = file->Lock(); !s) return std::unexpected(s.error());
    return StartLock(std::move(*file));
  }

 private:
  explicit StartLock(common::File file) : file_(std::move(file)) {}
  common::File file_;
};

// The process folders under `base` other than our own, each with whether its process lives.
struct Folder {
  std::string path;
  bool alive;
};

std::vector<Folder> OtherFolders(common::Env& env, const std::string& base, const std::string& own) {
  std::vector<Folder> out;
  auto names = env.ListDir(base);
  if (!names) return out;
  for (const std::string& name : *names) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = fp::Join({base, name});
    if (path == own) continue;
    auto dir = common::File::Open(path, common::File::kDirectory | common::File::kNoFollow);
    if (!dir) continue;  // not a folder of ours
    // The lock goes with its holder's last descriptor, so a free lock means a gone process.
    const auto free = dir->TryLock();
    out.push_back({path, free && !*free});
  }
  return out;
}

}  // namespace

common::Status ClaimScratchFolder(const std::string& dataDir, common::Env& env) {
  Claim& c = Own();
  std::lock_guard guard(c.mu);
  if (!c.folder.empty()) {
    env.SetScratchRoot(c.folder);
    c.envs.push_back(&env);
    return {};
  }
  const std::string base = ScratchBase(dataDir);
  auto lock = StartLock::Take(env, base);
  if (!lock) return common::FailWrap("创建临时目录失败", lock.error());
  for (const Folder& f : OtherFolders(env, base, "")) {
    if (!f.alive) (void)env.RemoveAll(f.path);
  }
  auto made = env.MakeUniqueDir(base, fmt::format("{}_", common::process::ProcessId()));
  if (!made) return common::FailWrap("创建临时目录失败", made.error());
  const std::string tmpl = std::move(*made);
  auto dir = common::File::Open(tmpl, common::File::kDirectory | common::File::kNoFollow);
  auto locked = dir ? dir->TryLock() : common::Result<bool>(std::unexpected(dir.error()));
  if (!locked || !*locked) {
    if (dir) (void)dir->Close();
    (void)env.RemoveAll(tmpl);
    const common::Error err = locked ? common::OsError("flock", tmpl, EWOULDBLOCK) : locked.error();
    return common::FailWrap("创建临时目录失败", err);
  }
  c.dataDir = dataDir;
  c.folder = tmpl;
  c.lock = std::move(*dir);
  c.envs = {&env};
  env.SetScratchRoot(tmpl);
  return {};
}

std::string ScratchFolder() {
  Claim& c = Own();
  std::lock_guard guard(c.mu);
  return c.folder;
}

std::string ScratchFolderFor(const std::string& dataDir) {
  Claim& c = Own();
  std::lock_guard guard(c.mu);
  return c.dataDir == dataDir ? c.folder : "";
}

void ReleaseScratchFolder(ScratchRelease how) {
  Claim& c = Own();
  std::lock_guard guard(c.mu);
  if (c.folder.empty()) return;
  for (common::Env* env : c.envs) env->SetScratchRoot("");
  if (how == ScratchRelease::kRemove) (void)c.envs.front()->RemoveAll(c.folder);
  (void)c.lock.Close();
  c.folder.clear();
  c.dataDir.clear();
  c.envs.clear();
}

common::Result<std::int64_t> RecoverInterruptedParses(storage::DocumentStore& store, const std::string& dataDir,
                                                      common::Env& env, const ParseResumer& resume) {
  const std::string base = ScratchBase(dataDir);
  auto lock = StartLock::Take(env, base);
  if (!lock) return common::FailWrap("恢复中断的解析失败", lock.error());
  for (const Folder& f : OtherFolders(env, base, ScratchFolder())) {
    if (f.alive) return std::int64_t{0};
  }
  ApplyFailureNotes(store, dataDir, env);
  auto L = log::GetLogger()->WithCategory("DOCUMENT");
  if (!resume) {
    auto changed = store.MarkUnfinishedAsError(kInterruptedParseMessage);
    if (!changed) return common::FailWrap("恢复中断的解析失败", changed.error());
    if (*changed > 0) L->Warnf("{} 个文档的解析被中断，已标记为失败", *changed);
    return changed;
  }
  auto ids = store.UnfinishedIDs();
  if (!ids) return common::FailWrap("恢复中断的解析失败", ids.error());
  std::int64_t resumed = 0, failed = 0;
  for (const std::string& id : *ids) {
    auto doc = store.GetByID(id);
    auto project = store.GetProjectID(id);
    if (!doc || !project) continue;
    // A document whose parse had begun may be what ended the process: it is not read again.
    // Its file may be gone too (an archive's extracted copy).
    const auto file = env.Stat((*doc)->Path);
    const bool waiting = (*doc)->Status == document::kParseStatusPending;
    const bool fileThere = file && file->kind == common::FileKind::kRegular;
    if (waiting && fileThere && resume(**doc, *project)) {
      ++resumed;
      continue;
    }
    // A chosen file whose import never began says why it still cannot be.
    const std::string reason =
        waiting && !fileThere ? fmt::format("{}: {}", kFileGoneBeforeImportMessage, (*doc)->Path) : kInterruptedParseMessage;
    auto marked = store.UpdateStatus(id, document::kParseStatusError, reason);
    if (marked) marked = store.UpdateParsePhase(id, "");
    if (!marked) return common::FailWrap("恢复中断的解析失败", marked.error());
    ++failed;
  }
  if (resumed > 0) L->Infof("{} 个文档的解析在上次关闭时未完成，已重新开始解析", resumed);
  if (failed > 0) L->Warnf("{} 个文档的解析被中断，已标记为失败", failed);
  return resumed + failed;
}

common::Status LeaveFailureForNextStart(common::Env& env, const std::string& dataDir, const std::string& docID,
                                        const std::string& reason) {
  if (!PlainName(docID)) return common::Fail("文档ID无效: " + docID, common::ErrorCode::kInvalidArgument);
  const std::string dir = FailureNotes(dataDir);
  if (auto s = env.MkdirAll(dir, 0700); !s) return s;
  const std::string path = fp::Join({dir, docID});
  auto written = env.WriteFile(path, reason, 0600);
  // On a full disk the name may still be made where its text cannot be written: the name alone
  // tells the next start what happened.
  if (!written && common::PathExists(path)) return {};
  return written;
}

}  // namespace veltrane::service
