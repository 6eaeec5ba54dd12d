// The process's own scratch folder, <data>/tmp/<pid>_<random>, locked for as long as the
// process lives. A later start tells by the lock whether the process that left a folder is
// gone: then the folder is swept and the parses it left unfinished are known to be cut off.
#pragma once

#include <functional>
#include <string>

#include "common/env.h"
#include "common/error.h"
#include "storage/stores.h"

namespace veltrane::service {

// Sweeps the folders of processes that are gone, then makes and locks this process's folder.
// A second claim in the same process keeps the first folder.
// The folder is made through `env`.
common::Status ClaimScratchFolder(const std::string& dataDir, common::Env& env = common::SystemEnv());
// The claimed folder; "" before a claim.
std::string ScratchFolder();
// The claimed folder when it was claimed for `dataDir`, else "": a place inside the data folder
// where whatever this process leaves is swept by the next start.
std::string ScratchFolderFor(const std::string& dataDir);

enum class ScratchRelease {
  kRemove,
  // The folder stays for the next start's sweep: a removal that the close cut off may still run
  // in it, and removing it here would hold the close just as long.
  kLeaveForNextStart,
};
// Removes the claimed folder (or leaves it) and lets its lock go; for the process's exit.
void ReleaseScratchFolder(ScratchRelease how = ScratchRelease::kRemove);

// Queues the parse of a document again; false when it could not be queued.
using ParseResumer = std::function<bool(const document::Document& doc, const std::string& projectID)>;

// Documents left "pending" or "parsing" by processes that are gone become "error" with
// kInterruptedParseMessage. With `resume`, a "pending" document whose file is still there (one
// whose parse had not begun, or that a shut-down cut off) is handed to it to be parsed again
// instead. While another process works on the same data folder nothing is changed, since its
// parses may be running. Returns the number of records changed or queued.
common::Result<std::int64_t> RecoverInterruptedParses(storage::DocumentStore& store, const std::string& dataDir,
                                                      const ParseResumer& resume = nullptr);

inline constexpr const char* kInterruptedParseMessage = "解析被中断（程序在解析完成前已退出），请删除后重新导入";

}  // namespace veltrane::service
