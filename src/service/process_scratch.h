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

// Sweeps the folders of processes that are gone, then makes and locks this process's folder
// through `env` and makes it the env's scratch root. A second claim in the same process keeps
// the first folder, which becomes its env's scratch root too.
common::Status ClaimScratchFolder(const std::string& dataDir, common::Env& env);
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
// Removes the claimed folder (or leaves it), lets its lock go and gives the envs that claimed it
// their temporary folder back as their scratch root; for the process's exit.
void ReleaseScratchFolder(ScratchRelease how = ScratchRelease::kRemove);

// Queues the parse of a document again; false when it could not be queued.
using ParseResumer = std::function<bool(const document::Document& doc, const std::string& projectID)>;

// Documents left "pending" or "parsing" by processes that are gone become "error" with the
// failure a process left for them (LeaveFailureForNextStart), else kInterruptedParseMessage. With `resume`, a "pending" document whose file is still there (one
// whose parse had not begun, or that a shut-down cut off) is handed to it to be parsed again
// instead; one whose file is gone becomes "error" with kFileGoneBeforeImportMessage and the path. While another process works on the same data folder nothing is changed, since its
// parses may be running. Returns the number of records changed or queued.
common::Result<std::int64_t> RecoverInterruptedParses(storage::DocumentStore& store, const std::string& dataDir,
                                                      common::Env& env, const ParseResumer& resume = nullptr);

// The failure of a parse whose record could not take it (a full disk): kept beside the process
// folders, where the next start's recovery gives it to the record instead of calling the parse
// interrupted.
common::Status LeaveFailureForNextStart(common::Env& env, const std::string& dataDir, const std::string& docID,
                                        const std::string& reason);

inline constexpr const char* kInterruptedParseMessage = "解析被中断（程序在解析完成前已退出），请删除后重新导入";
// A parse failure whose reason could not even be written beside the data folder.
inline constexpr const char* kUnsavedFailureMessage = "磁盘空间不足或无法写入，解析结果未能保存，请清理磁盘后重新导入";
// A document the program closed before parsing, whose file was gone at the next start.
inline constexpr const char* kFileGoneBeforeImportMessage = "程序关闭前未能导入，文件已不存在";

}  // namespace veltrane::service
