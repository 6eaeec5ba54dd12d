// The document service's shared state and the steps of its import pipeline, for the service's
// own files and its tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "document/model.h"
#include "log/logger.h"
#include "service/import/document_service.h"

namespace veltrane::service::internal {

// Refusal of DOC and XLS files while LibreOffice is missing, at import and in the normaliser.
inline constexpr const char* kLegacyNeedsLibreOffice =
    ".doc/.xls 为旧版格式，需要内置 LibreOffice 组件支持。当前组件不可用，请将文件另存为 .docx/.xlsx 后重新导入";

// The note a done document carries when its reading gave no words (a scan, a picture-only file).
inline constexpr const char* kNoWordsWarning = "未读出任何文字，此文档只比对图片和文档属性";

// The parse tasks of one service by document, so that a wait sleeps until the task has ended
// instead of reading the stored record over and over.
class ParseCompletions {
 public:
  enum class Wait {
    kUnknown,  // no task of this service parses the document
    kEnded,    // its last task has ended
    kRunning,  // still queued or running at the deadline
    kClosed,   // the program is shutting down: its task may never run
  };

  // Called before the task is submitted, so that a fast task cannot end unseen.
  void Begin(const std::string& docID);
  // `failure` is the task's error, kept for a wait that finds the record unfinished: a task
  // that could not store its outcome leaves the record as it was.
  void End(const std::string& docID, const std::optional<common::Error>& failure = std::nullopt);
  // The error of the document's last task that ended with one.
  std::optional<common::Error> Failure(const std::string& docID);
  Wait WaitUntil(common::Clock& clock, const std::string& docID, common::Clock::SteadyPoint until);
  // Returns at `until` on `clock`, or at once when closed.
  void Pause(common::Clock& clock, common::Clock::SteadyPoint until);
  void Forget(const std::string& docID);
  // Wakes every wait, and every later one returns kClosed at once.
  void Close();
  // The documents with a task not ended yet.
  std::vector<std::string> Unfinished();
  // A document this process recorded for a parse it is going to start; Begin claims it too.
  void Claim(const std::string& docID);
  // Whether this process recorded the document for a parse or queued one, ended or not.
  bool Claimed(const std::string& docID);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::unordered_map<std::string, int> running_;  // tasks not ended yet, per document
  std::unordered_map<std::string, common::Error> failures_;
  std::unordered_set<std::string> claimed_;
  bool closed_ = false;
};

// Parses that a face gave up on when its wait ran out, and documents that were removed. A
// given-up parse writes nothing more to its record, so that the record keeps the failure the
// face recorded (and printed); a removed document's parse writes nothing, so that its record
// does not come back. The writes, the giving up and the removal take one lock, so none lands
// halfway through another.
class RecordGuard {
 public:
  // Runs `write` unless the document's parse was given up or the document removed; false then.
  bool Write(const std::string& docID, const std::function<void()>& write) const;
  bool Abandoned(const std::string& docID) const;
  // Marks the document given up when `giveUp`, run under the lock, says so.
  bool Abandon(const std::string& docID, const std::function<bool()>& giveUp);
  // Runs `remove` under the lock; once it succeeded, no write of the document runs any more.
  common::Status Remove(const std::string& docID, const std::function<common::Status()>& remove);

 private:
  mutable std::mutex mu_;
  std::unordered_set<std::string> abandoned_;
  std::unordered_set<std::string> removed_;
};

// What every call and every queued task of one service shares. Tasks hold it through a
// shared_ptr, so it outlives the service object while they run.
struct DocumentServiceState {
  std::shared_ptr<parser::Detector> detector;
  std::shared_ptr<storage::DocumentStore> docStore;
  std::shared_ptr<core::Scheduler> scheduler;
  std::string dataDir;
  common::Env* env = nullptr;      // files and scratch folders
  common::Clock* clock = nullptr;  // the env's, for waits and heartbeats
  std::shared_ptr<BackgroundJobs> jobs;
  std::shared_ptr<const storage::ImageCrypto> imageCrypto;  // seals the stored pictures
  ParseCompletions parses;
  RecordGuard records;
  // Set by BeginClose: the program is shutting down.
  std::atomic<bool> closing{false};

  std::shared_ptr<imagecheck::ImageCheckEngineProvider> imageEngine() const;
  void setImageEngine(std::shared_ptr<imagecheck::ImageCheckEngineProvider> engine);
  std::shared_ptr<HtmlConverter> converter() const;
  void setConverter(std::shared_ptr<HtmlConverter> converter);
  // A converter is installed and found LibreOffice.
  bool converterAvailable() const;

  std::string projectDir(const std::string& projectID) const;

 private:
  // The two providers may be replaced while tasks read them.
  mutable std::mutex mu_;
  std::shared_ptr<imagecheck::ImageCheckEngineProvider> imageEngine_;
  std::shared_ptr<HtmlConverter> htmlConverter_;
};

using StatePtr = std::shared_ptr<DocumentServiceState>;

// The project's logger under the category; the global one while the project folder is missing,
// since the project logger would make the folder again.
log::LoggerPtr ServiceLog(const DocumentServiceState& state, const std::string& projectID,
                          std::string_view category);

// What a done document's record keeps in ErrorMsg for both faces to show: the reader's
// warnings and, for a reading that gave no words, kNoWordsWarning, joined by "；" ("" for none).
// Each is logged as a warning under the project's "PARSER" category.
std::string readingNote(const DocumentServiceState& state, const std::string& projectID, const document::Document& doc);

// "<project folder>/<sub>", made (0755) only inside an existing project folder.
common::Result<std::string> ensureProjectSubdir(const DocumentServiceState& state, const std::string& projectID,
                                                const std::string& sub);

// True when the record was removed (or its project deleted) since the task began: saving it
// again would bring it back. A failed check counts as present.
bool recordGone(const DocumentServiceState& state, const std::string& docID);

// Deletes the document's preview page, its picture folder and its stored picture files; what
// is missing is no failure. For a removal, and for a parse whose record went while it wrote them.
void removeDocumentFiles(const DocumentServiceState& state, const std::string& projectID, const std::string& docID);

// Sets the stored status of a parse that failed to "error" with `reason` when its whole record
// could not be stored. A full disk may still take the status once the parse's scratch files
// are gone; when it still refuses, the reason is left where the next start finds it.
void recordFailure(const DocumentServiceState& state, const std::string& projectID, const std::string& docID,
                   const std::string& reason);

// A parse the shut-down cut off: the stored record goes back to "pending" and "queued", so
// that the next start parses it again.
void leaveForNextStart(const DocumentServiceState& state, const std::string& projectID, const std::string& docID);

std::string generateDocID();
std::string generateTaskID();

// Progress heartbeat.
using MessagePicker = std::string (*)(double elapsedSec, double expectedSec);
std::string pickConvertingLegacyMessage(double elapsedSec, double expectedSec);
std::string pickParsingMessage(double elapsedSec, double expectedSec);
std::string pickConvertingHtmlMessage(double elapsedSec, double expectedSec);
// The percent of a heartbeat tick: strictly between start and end (start + 1 when end is near).
int heartbeatPercent(int start, int end, double elapsedSec, double expectedSec);
// trunc(perMiB × size in MiB) + base.
int expectedSeconds(std::int64_t sizeBytes, int perMiB, int base);
inline constexpr std::chrono::milliseconds kHeartbeatTick{800};
// Waits on the heartbeat's thread for its next tick; false once `stop` is requested.
using HeartbeatPacer = std::function<bool(const std::stop_token& stop)>;
// A tick every `tick` of `clock`.
HeartbeatPacer EveryInterval(common::Clock& clock, common::Duration tick);
// Runs `work` on this thread; with a callback, a heartbeat thread reports (stage, percent,
// message, 0, 0) at every tick of `pacer` until `work` has returned; without either, `work`
// runs alone.
common::Status runWithProgressHeartbeatDynamic(const ImportProgressCallback& progress, const std::string& stage,
                                               MessagePicker picker, int start, int end, int expectedSec,
                                               const std::function<common::Status()>& work, HeartbeatPacer pacer);

// Legacy DOC and XLS files.
struct LegacyTarget {
  const char* filter;     // LibreOffice output filter
  const char* targetExt;  // with the dot
};
const LegacyTarget* legacyTarget(parser::FileType format);
// SHA-256 of the whole file, its first 16 bytes as 32 lower-case hex digits.
common::Result<std::string> fileContentHash16(common::Env& env, const std::string& path);
common::Error mapLegacyConvertError(const common::Error& err, const std::string& format);
// The converted file in <project>/converted, made once per distinct content.
common::Result<std::string> normalizeLegacyFile(const DocumentServiceState& state, const std::string& path,
                                                parser::FileType format, const std::string& projectID,
                                                const ImportProgressCallback& progress);

// Writes the stored image file (service/stored_images.h), encrypted, of each picture with data.
// Failures are logged; the error is the first folder or file that could not be written, after
// which no picture is tried (a document whose pictures are not all there is not finished).
common::Status persistImages(const DocumentServiceState& state, const std::string& projectID, const document::Document& doc);

void updateParsePhase(const DocumentServiceState& state, const std::string& projectID, const std::string& docID,
                      const std::string& phase, const std::string& docName,
                      const common::Stopwatch& start);

// The body of a single file's "parse" task: read, take over, store pictures, index, preview, save.
common::Status parseDocumentWithProgress(const StatePtr& state, document::Document& doc, const std::string& projectID,
                                         const ImportProgressCallback& progress);
// The body of the task of an archive document the reader already finished: preview, save.
common::Status postProcessDocument(const StatePtr& state, document::Document& doc, const std::string& projectID);

// Submits a "parse" task that runs `body` on `doc`. The task owns the record and `keepAlive`
// until it has run, or until it ends without running (cancelled while queued).
using TaskBody = std::function<common::Status(document::Document&)>;
common::Result<std::string> submitParseTask(const StatePtr& state, const std::string& projectID,
                                            document::DocumentPtr doc, TaskBody body,
                                            std::shared_ptr<const void> keepAlive = nullptr);

// Owns an archive's extraction folder: the folder is removed, on a background job, once the
// last copy is let go.
std::shared_ptr<const void> OwnExtractionFolder(std::shared_ptr<BackgroundJobs> jobs, common::Env& env,
                                                std::string folder);

using common::MsSince;

}  // namespace veltrane::service::internal

namespace veltrane::service {
struct DocumentService::Impl : internal::DocumentServiceState {};
}  // namespace veltrane::service
