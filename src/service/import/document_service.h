// Documents of a project: importing a file or a bidders' archive through background "parse"
// tasks (detect, convert a legacy file, read, store the pictures encrypted and index them, make
// the preview page, save), waiting for a parse to end, and removing a document with its files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "core/scheduler.h"
#include "document/model.h"
#include "imagecheck/image_check_engine.h"
#include "parser/file_type.h"
#include "service/background_jobs.h"
#include "service/convert/html_converter.h"
#include "storage/crypto.h"
#include "storage/stores.h"

namespace veltrane::service {

struct ImportDocumentRequest {
  std::string ProjectID;
  std::string FilePath;  // read in place, never copied
  document::DocType DocType;
};

// (stage, percent 0..100, message, word count, image count). Callbacks may fire on a worker
// after the importing call returned, so whatever they use they must own.
using ImportProgressCallback =
    std::function<void(const std::string& stage, int percent, const std::string& message,
                       std::int64_t wordCount, std::int64_t imageCount)>;

struct ImportArchiveRequest {
  std::string ProjectID;
  std::string ArchivePath;
  document::DocType DocType;
};

struct ImportArchiveResult {
  std::vector<document::Document> Documents;
  std::vector<document::Bidder> Bidders;
  std::int64_t TotalFiles = 0;
  std::int64_t SuccessCount = 0;
  std::int64_t ErrorCount = 0;
  // Documents listed in Documents, as "error" with their reason, whose record or pictures could
  // not be stored (a full disk, a project deleted meanwhile).
  std::vector<std::string> NotStored;
};

// The two providers a document service starts with; either may be left out, and the setters
// of the same names replace them later.
struct DocumentServiceParts {
  // Indexes the pictures of each parsed document; none: pictures are stored, not indexed.
  std::shared_ptr<imagecheck::ImageCheckEngineProvider> imageEngine = nullptr;
  // Converts legacy files and makes the preview pages; none: NewDocumentService discovers
  // LibreOffice's, the constructor leaves the service without one.
  std::shared_ptr<HtmlConverter> htmlConverter = nullptr;
};

class DocumentService {
 public:
  // An archive's extraction folder is removed on `jobs` once its documents are done with; the
  // pictures are stored sealed with `imageCrypto`; files and scratch folders go through `env`,
  // and waits for parses and progress heartbeats run on its clock.
  DocumentService(std::shared_ptr<parser::Detector> detector, std::shared_ptr<storage::DocumentStore> docStore,
                  std::shared_ptr<core::Scheduler> scheduler, std::string dataDir,
                  std::shared_ptr<BackgroundJobs> jobs, std::shared_ptr<const storage::ImageCrypto> imageCrypto,
                  common::Env& env, DocumentServiceParts parts = {});
  ~DocumentService();
  DocumentService(const DocumentService&) = delete;
  DocumentService& operator=(const DocumentService&) = delete;

  void SetImageCheckEngine(std::shared_ptr<imagecheck::ImageCheckEngineProvider> engine);
  void SetHtmlConverter(std::shared_ptr<HtmlConverter> converter);
  std::shared_ptr<HtmlConverter> GetHtmlConverter() const;
  const std::string& GetDataDir() const;

  // Returns once the parse task is queued; the parse runs later on a worker.
  common::Result<document::Document> ImportDocumentWithProgress(const ImportDocumentRequest& req,
                                                                ImportProgressCallback progress);
  common::Result<document::Document> ImportDocument(const ImportDocumentRequest& req);
  // The two halves of an import, for a face that records every chosen file before it starts
  // the first parse: the file's checks and its "pending" record (a record whose parse never
  // starts, as when the program closes first, is parsed at the next start); then the queued
  // parse of that record. StartParse refuses while the program closes, leaving the record.
  common::Result<document::Document> RecordImport(const ImportDocumentRequest& req);
  common::Result<document::Document> StartParse(const document::Document& recorded, const std::string& projectID,
                                                ImportProgressCallback progress);
  common::Result<ImportArchiveResult> ImportArchive(const ImportArchiveRequest& req);

  // The stored document once it is "done"; "文档解析失败: ..." or the time-out error otherwise.
  common::Result<document::DocumentPtr> WaitForParseComplete(const std::string& docID,
                                                             std::chrono::milliseconds timeout);
  // Gives up a parse that has not ended: its record becomes "error" with `reason` and the parse
  // writes nothing more to it. For a face whose process ends with its command, so that what it
  // printed is what the record keeps. False when the record was already "done" or "error".
  common::Result<bool> AbandonParse(const std::string& docID, const std::string& reason);
  common::Status RemoveDocument(const std::string& docID);
  // "项目不存在: <id>" (kNotFound) when the project is not (or no longer) there.
  common::Status CheckProject(const std::string& projectID);

  // An unset type, or the empty text, lists every type; the text form takes a filter word as a
  // face was handed it, and a word no document has lists nothing.
  common::Result<std::vector<document::DocumentPtr>> GetDocuments(const std::string& projectID,
                                                                  document::DocType docType);
  common::Result<std::vector<document::DocumentPtr>> GetDocuments(const std::string& projectID,
                                                                  const std::string& docType);
  common::Result<document::DocumentPtr> GetDocument(const std::string& docID);
  common::Result<storage::RawMetadata> GetRawMetadata(const std::string& docID);
  common::Result<document::ParseStatus> GetDocumentStatus(const std::string& docID);
  // Whether this process took the document's parse on: it recorded the document's import or
  // queued its parse. A stored document still "pending" or "parsing" that it did not is one
  // that nothing parses now (another process recorded it, or left it for its next start).
  bool ParseTakenOn(const std::string& docID) const;

  // For the program's shut-down, before the scheduler is held: imports are refused, waits for
  // a parse return at once, and a parse that fails from now on (its conversion ended by the
  // shut-down) leaves its document "pending" for the next start instead of failed.
  void BeginClose();
  // After the scheduler's stop: documents whose parse task has not ended (queued, or still
  // running past the stop's wait) are stored "pending" and "queued" for the next start.
  void LeaveUnfinishedForNextStart();
  // Queues the parse of a stored document again, without progress reports; for a document a
  // shut-down left "pending". A refused task marks it failed, as an import's does.
  common::Status ParseAgain(const document::Document& doc, const std::string& projectID);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with queued tasks, which may outlive a call
};

// Builds the service with its own LibreOffice converter, which hands its work folders to
// `removals`, unless `parts` brings one.
std::unique_ptr<DocumentService> NewDocumentService(std::shared_ptr<parser::Detector> detector,
                                                    std::shared_ptr<storage::DocumentStore> docStore,
                                                    std::shared_ptr<core::Scheduler> scheduler,
                                                    std::string dataDir, std::shared_ptr<BackgroundJobs> jobs,
                                                    std::shared_ptr<const storage::ImageCrypto> imageCrypto,
                                                    std::shared_ptr<DelayedRemover> removals,
                                                    common::Env& env, DocumentServiceParts parts = {});

}  // namespace veltrane::service
