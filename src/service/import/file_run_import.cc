/*
 * Builds the typed file list of a run and imports it with several parses under way at once.
 * RunAhead calls one lambda to start an import and the other to finish it, both on the calling
 * thread, so the entries they share need no lock. Finishing releases the held reports, waits for
 * the parse and sorts the file into docs or leftOut, in list order whatever order the parses end
 * in.
 */
#include "service/import/file_run_import.h"

#include <memory>

#include "common/filepath.h"

#include "service/import/import_ahead.h"
#include "service/import/import_wait.h"

namespace veltrane::service {

std::expected<std::vector<RunFile>, RunFilesMiss> RunFiles(const std::string& bidding,
                                                           const std::vector<std::string>& bids) {
  // The tender document does not count here: one with a single bid is refused, while two bids
  // without one pass.
  if (bids.size() < 2) return std::unexpected(RunFilesMiss::kTooFewBids);
  std::vector<RunFile> files;
  if (!bidding.empty()) files.push_back({bidding, document::kDocTypeBidding});
  for (const std::string& bid : bids) files.push_back({bid, document::kDocTypeTender});
  return files;
}

std::expected<RunImported, RunImportFailure> ImportRunFiles(
    DocumentService& docs, const std::string& project_id, const std::vector<RunFile>& files,
    std::chrono::milliseconds parse_timeout, const RunImportHooks& hooks) {
  struct Entry {
    std::shared_ptr<HeldProgress> progress;
    common::Result<document::Document> imported = common::Fail("");
  };
  std::vector<Entry> entries(files.size());
  RunImported out;
  std::optional<common::Error> bidding_failed;
  const auto is_bidding = [](const RunFile& f) { return f.type == document::kDocTypeBidding; };
  RunAhead(
      files.size(), ImportsAhead(),
      [&](std::size_t i) {
        Entry& e = entries[i];
        // Made before the import call, since a worker may report before that call returns.
        e.progress = HeldProgress::Make(hooks.progress(files[i]));
        e.imported = docs.ImportDocumentWithProgress(
            {.ProjectID = project_id, .FilePath = files[i].path, .DocType = files[i].type}, e.progress->Callback());
        // Only a refused tender document stops further starts; after a refused bid the next file
        // still begins.
        return e.imported || !is_bidding(files[i]);
      },
      [&](std::size_t i) {
        Entry& e = entries[i];
        hooks.turn(files[i]);
        // Released even for a refused import, so the held reports come after the turn and before
        // the refused or failed hook.
        e.progress->Release();
        if (!e.imported) {
          if (is_bidding(files[i])) {
            bidding_failed = e.imported.error();
            return false;
          }
          hooks.refused(files[i], e.imported.error());
          out.leftOut.push_back({.file = files[i],
                                 .name = common::filepath::Base(files[i].path),
                                 .reason = e.imported.error().message(),
                                 .notStored = e.imported.error().Is(common::ErrorCode::kNotSaved)});
          return true;
        }
        WaitedDocument waited = WaitForImported(docs, *e.imported, parse_timeout);
        // The imported copy still says "pending" when the parse failed; the store says why.
        SettleForExit(docs, waited, parse_timeout);
        document::DocumentPtr latest = waited.Latest();
        if (latest->Status == document::kParseStatusError) {
          // The one hook that may be left empty; the others are called unchecked.
          if (hooks.failed) hooks.failed(files[i], *latest);
          out.leftOut.push_back(
              {.file = files[i], .name = latest->Name, .reason = latest->ErrorMsg, .notStored = StorageFailed(waited)});
          return true;
        }
        out.docs.push_back(std::move(latest));
        return true;
      });
  if (bidding_failed) {
    return std::unexpected(RunImportFailure{RunImportFailure::Step::kBidding, bidding_failed, std::move(out.leftOut)});
  }
  if (out.docs.size() < 2) {
    return std::unexpected(
        RunImportFailure{RunImportFailure::Step::kTooFewImported, std::nullopt, std::move(out.leftOut)});
  }
  return out;
}

}  // namespace veltrane::service
