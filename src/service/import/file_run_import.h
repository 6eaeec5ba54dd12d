// The imports of a comparison run over files alone: the tender document, when given, first and
// then the bids in the order given, several read at once, each waited for in its turn.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "document/model.h"
#include "service/import/document_service.h"

namespace veltrane::service {

struct RunFile {
  std::string path;
  document::DocType type;  // kDocTypeBidding or kDocTypeTender
};

// A run compares at least two bids: fewer is refused before anything is made.
enum class RunFilesMiss { kTooFewBids };
std::expected<std::vector<RunFile>, RunFilesMiss> RunFiles(const std::string& bidding,
                                                           const std::vector<std::string>& bids);

// What a face shows of the imports, each call in the files' order.
struct RunImportHooks {
  // The progress sink of one file; its reports are held until the file's turn.
  std::function<ImportProgressCallback(const RunFile&)> progress;
  // The file's turn came; its held reports follow.
  std::function<void(const RunFile&)> turn;
  // A bid the import refused; the run goes on without it.
  std::function<void(const RunFile&, const common::Error&)> refused;
  // A document whose parse failed, as its record stands (its reason in ErrorMsg); the run goes
  // on without it.
  std::function<void(const RunFile&, const document::Document&)> failed;
};

// A file the run goes on without, and why.
struct LeftOutFile {
  RunFile file;
  std::string name;    // the file's own name, as its record has it
  std::string reason;  // the import's refusal or the record's reason
  // Lost for want of the store (a full disk, an I/O error), not for what the file is.
  bool notStored = false;
};

struct RunImported {
  std::vector<document::DocumentPtr> docs;  // whose parse ended well, as stored after it
  std::vector<LeftOutFile> leftOut;         // in the files' order
};

struct RunImportFailure {
  enum class Step { kBidding, kTooFewImported } step;
  std::optional<common::Error> error;  // the tender document's refusal
  std::vector<LeftOutFile> leftOut;
};

// Each record is read again after its wait, for a run that ends with its command: a parse
// still running when the wait ran out is given up and counts as failed (SettleForExit).
// Without its tender document nothing else is imported; fewer than two documents left fail
// the run.
std::expected<RunImported, RunImportFailure> ImportRunFiles(
    DocumentService& docs, const std::string& project_id, const std::vector<RunFile>& files,
    std::chrono::milliseconds parse_timeout, const RunImportHooks& hooks);

}  // namespace veltrane::service
