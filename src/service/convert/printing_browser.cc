/*
 * Drives a headless browser over a pair of pipes to turn pages into PDF files. A thread started in
 * Start runs the browser process to its end and publishes the process record and the end of the
 * run under mu_, while the calling thread sends commands and reads answers through call. Print
 * opens a tab, loads the page, copies the PDF stream into a file and closes the tab, and a failure
 * at any of these steps ends the browser. Commands go out one at a time and usable_ and next_id_
 * have no lock, so one object must not be used by two threads at once.
 */
#include "service/convert/printing_browser.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_writer.h"
#include "common/writable_file.h"

namespace veltrane::service {
namespace {

using common::Fail;
using common::FailWrap;
using Json = nlohmann::json;

constexpr auto kQuitWait = std::chrono::seconds(5);  // for a browser asked to quit
// The stream is read a MB at a time: one answer is then a string of about 1.4 MB of base64,
// never the whole PDF.
constexpr int kStreamChunk = 1 << 20;

// A missing key, a value of another type and a non-object all give "", so callers treat an empty
// result as a field that was not answered.
std::string TextField(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

common::Result<std::unique_ptr<PrintingBrowser>> PrintingBrowser::Start(common::Env& env, Launch launch) {
  // to_child[0] and from_child[1] are the browser's descriptors 3 and 4.
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  // If the second pipe2 fails, the first pair is already open, while from_child still holds -1 and
  // is skipped below. errno is saved first because close may change it.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    const int err = errno;
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
      if (fd >= 0) ::close(fd);
    return Fail("创建DevTools管道失败: " + common::ErrnoText(err));
  }
  std::unique_ptr<PrintingBrowser> browser(new PrintingBrowser(env, to_child[1], from_child[0]));
  launch.argv.push_back("--remote-debugging-pipe");
  PrintingBrowser* self = browser.get();
  // The thread uses the raw self pointer, which stays valid because kill, reached from the
  // destructor, joins the thread before the members go. Only argv and environment are moved out of
  // launch; start_timeout is still read further down.
  browser->run_ = std::thread([self, &processes = env.processes(), argv = std::move(launch.argv),
                               environment = std::move(launch.environment), theirs = std::vector<int>{to_child[0], from_child[1]}] {
    // Called from on_start and again after RunCommand, which covers a run that never reached
    // on_start. The closed flag keeps the second call from closing descriptor numbers that may by
    // then belong to something else, and on_start captures the lambda by reference so that both
    // calls share that flag.
    auto closeTheirs = [closed = false, theirs]() mutable {
      // Our copies of the browser's ends go once it holds its own: its end of the pipe then
      // reads as closed to us when it ends.
      if (closed) return;
      for (int fd : theirs) ::close(fd);
      closed = true;
    };
    common::process::Command command{argv, common::Duration{0}, environment, theirs};
    command.on_start = [self, &closeTheirs](const common::process::ProcessRecord& record) {
      closeTheirs();
      const std::lock_guard lock(self->mu_);
      self->record_ = record;
      self->run_cv_.notify_all();
    };
    (void)processes.RunCommand(command);
    closeTheirs();
    const std::lock_guard lock(self->mu_);
    // Set only after RunCommand has returned; kill and waitForRun rely on this to know that no
    // process is left to end.
    self->ended_ = true;
    self->run_cv_.notify_all();
  });
  const Deadline deadline = std::chrono::steady_clock::now() + launch.start_timeout;
  if (auto version = browser->call("Browser.getVersion", "{}", "", deadline); !version) {
    // kill clears usable_, so the destructor that follows does not ask a silent browser to quit
    // and wait for it.
    browser->kill();
    return FailWrap("浏览器未应答DevTools协议", version.error(), version.error().code());
  }
  return browser;
}

PrintingBrowser::PrintingBrowser(common::Env& env, int to_browser, int from_browser)
    : env_(env), pipe_(to_browser, from_browser) {}

PrintingBrowser::~PrintingBrowser() { Close(); }

// Asking and waiting share one limit of kQuitWait: if the answer takes 2 seconds, 3 remain for the
// process to end. Calling it again, or after a failed Print, skips the request, and kill then
// finds the run already ended and joined.
void PrintingBrowser::Close() {
  if (usable_) {
    usable_ = false;
    const Deadline until = std::chrono::steady_clock::now() + kQuitWait;
    (void)call("Browser.close", "{}", "", until);
    pipe_.CloseSending();
    waitForRun(until);
  }
  kill();
}

void PrintingBrowser::kill() {
  usable_ = false;
  {
    std::unique_lock lock(mu_);
    // The run tells of the start before the browser can have said anything, so this is short.
    run_cv_.wait(lock, [&] { return record_ || ended_; });
    // The run has not reaped the leader while it is not ended, so the record is still its.
    if (!ended_) env_.processes().EndProcess(*record_);
  }
  waitForRun(std::nullopt);
}

// With a deadline it may return while the run still goes on, leaving the thread unjoined for a
// later call. Without one it returns only after the run has ended. The joinable check makes
// repeated calls harmless.
void PrintingBrowser::waitForRun(std::optional<Deadline> until) {
  {
    std::unique_lock lock(mu_);
    if (until) {
      run_cv_.wait_until(lock, *until, [&] { return ended_; });
      if (!ended_) return;
    } else {
      run_cv_.wait(lock, [&] { return ended_; });
    }
  }
  if (run_.joinable()) run_.join();
}

// Ids count up from 1, so an answer can be matched to its command. A message without an id is an
// event and is dropped when there is no handler; an answer with another id is skipped. If command
// 7 timed out, its late answer is passed over while command 8 waits.
common::Result<Json> PrintingBrowser::call(std::string_view method, std::string_view params, std::string_view session,
                                           Deadline deadline, const EventHandler& on_event) {
  // A browser that keeps talking is held to the deadline as well as a silent one.
  if (std::chrono::steady_clock::now() >= deadline)
    return Fail(fmt::format("{}: 等待浏览器应答超时", method), common::ErrorCode::kDeadlineExceeded);
  const std::int64_t id = ++next_id_;
  common::JsonWriter w;
  w.BeginObject().Field("id", id).Field("method", method);
  if (!session.empty()) w.Field("sessionId", session);
  // params is inserted unescaped, so callers pass complete JSON; values that vary are built with
  // JsonWriter.
  w.Key("params").Raw(params).EndObject();
  if (auto sent = pipe_.Send(w.str(), deadline); !sent) return std::unexpected(sent.error());
  for (;;) {
    auto text = pipe_.Receive(deadline);
    if (!text) return std::unexpected(text.error());
    Json message = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object and so fails here too.
    if (!message.is_object()) return Fail(fmt::format("{}: 浏览器的应答不是JSON对象", method));
    const auto answered = message.find("id");
    if (answered == message.end()) {
      if (on_event) on_event(message);
      continue;
    }
    if (!answered->is_number_integer() || answered->get<std::int64_t>() != id) continue;  // an abandoned call's
    if (const auto error = message.find("error"); error != message.end()) {
      const std::string text = error->is_object() ? TextField(*error, "message") : error->dump();
      return Fail(fmt::format("{}: {}", method, text));
    }
    const auto result = message.find("result");
    if (result == message.end() || !result->is_object()) return Fail(fmt::format("{}: 应答缺少result", method));
    // Moved out of the parsed message because a stream chunk can hold more than a megabyte of
    // text.
    return std::move(*result);
  }
}

common::Status PrintingBrowser::Print(const std::string& url, const std::string& pdfPath, Deadline deadline) {
  if (!usable_) return Fail("浏览器已不可用");
  auto printed = printSteps(url, pdfPath, deadline);
  if (!printed) kill();  // whatever state the tab is in, it is not reused
  return printed;
}

// One deadline covers all the steps. An early return leaves the tab open, since Print ends the
// whole browser on any error.
common::Status PrintingBrowser::printSteps(const std::string& url, const std::string& pdfPath, Deadline deadline) {
  auto target = call("Target.createTarget", R"({"url":"about:blank"})", "", deadline);
  if (!target) return std::unexpected(target.error());
  const std::string targetId = TextField(*target, "targetId");
  // With flatten, the tab's messages travel on the same pipe and are told apart by sessionId,
  // which is why later commands carry the session.
  common::JsonWriter attach;
  attach.BeginObject().Field("targetId", targetId).Field("flatten", true).EndObject();
  auto attached = call("Target.attachToTarget", attach.str(), "", deadline);
  if (!attached) return std::unexpected(attached.error());
  const std::string session = TextField(*attached, "sessionId");
  if (targetId.empty() || session.empty()) return Fail("Target.attachToTarget: 应答缺少targetId或sessionId");

  bool loaded = false;
  const EventHandler watchLoad = [&](const Json& event) {
    loaded = loaded || (TextField(event, "method") == "Page.loadEventFired" && TextField(event, "sessionId") == session);
  };
  // The Page domain must be enabled before navigating, or the load event is not sent. This call
  // has no handler, so a load event of the blank page arriving before its answer is not counted.
  if (auto enabled = call("Page.enable", "{}", session, deadline); !enabled) return std::unexpected(enabled.error());
  common::JsonWriter navigate;
  navigate.BeginObject().Field("url", url).EndObject();
  // The load event can arrive before the answer to the navigation, so the handler already watches
  // during this call; otherwise the loop below could wait for an event that has passed.
  auto navigated = call("Page.navigate", navigate.str(), session, deadline, watchLoad);
  if (!navigated) return std::unexpected(navigated.error());
  // A page that cannot be reached still gets a normal answer, with the reason in errorText, so a
  // successful call is not enough.
  if (const std::string failed = TextField(*navigated, "errorText"); !failed.empty())
    return Fail(fmt::format("Page.navigate: {}", failed));
  // No command is outstanding here, so messages are read straight from the pipe. The loop is
  // skipped when the event came during the navigation.
  while (!loaded) {
    if (std::chrono::steady_clock::now() >= deadline)
      return Fail("等待页面加载超时", common::ErrorCode::kDeadlineExceeded);
    auto text = pipe_.Receive(deadline);
    if (!text) return std::unexpected(text.error());
    watchLoad(Json::parse(*text, nullptr, false));
  }

  // The command-line print's settings (headless_command.js), with the stream instead of one
  // answer holding the whole PDF.
  auto printed = call("Page.printToPDF",
                      R"({"displayHeaderFooter":false,"generateTaggedPDF":false,"printBackground":true,)"
                      R"("preferCSSPageSize":true,"transferMode":"ReturnAsStream"})",
                      session, deadline);
  if (!printed) return std::unexpected(printed.error());
  const std::string stream = TextField(*printed, "stream");
  if (stream.empty()) return Fail("Page.printToPDF: 应答缺少stream");
  if (auto read = readStream(stream, session, pdfPath, deadline); !read) return read;

  // The tab is closed after the stream has been read, as the reads go through its session. A
  // failure here still fails the print, although the PDF is already committed.
  common::JsonWriter close;
  close.BeginObject().Field("targetId", targetId).EndObject();
  if (auto closed = call("Target.closeTarget", close.str(), "", deadline); !closed) return std::unexpected(closed.error());
  return {};
}

common::Status PrintingBrowser::readStream(const std::string& handle, const std::string& session,
                                           const std::string& pdfPath, Deadline deadline) {
  auto file = env_.NewWritableFile(pdfPath, common::WritableFile::Mode::kAtomic);
  if (!file) return FailWrap("创建PDF文件失败", file.error());
  common::JsonWriter read;
  // The request carries no offset: each read continues where the last one stopped, so the same
  // text serves for every chunk. A full chunk of 1048576 bytes arrives as 1398104 base64
  // characters.
  read.BeginObject().Field("handle", handle).Field("size", kStreamChunk).EndObject();
  for (bool eof = false; !eof;) {
    auto chunk = call("IO.read", read.str(), session, deadline);
    if (!chunk) return std::unexpected(chunk.error());
    const std::string data = TextField(*chunk, "data");
    const auto base64 = chunk->find("base64Encoded");
    // The encoding is checked for each chunk; data not marked as base64 is written as it came.
    if (base64 != chunk->end() && base64->is_boolean() && base64->get<bool>()) {
      auto bytes = common::Base64Decode(data);
      if (!bytes) return FailWrap("IO.read", bytes.error());
      if (auto s = (*file)->Append(*bytes); !s) return FailWrap("写入PDF文件失败", s.error());
    } else if (auto s = (*file)->Append(data); !s) {
      return FailWrap("写入PDF文件失败", s.error());
    }
    const auto end = chunk->find("eof");
    // Read after the data is appended, because the last chunk may carry both. A missing eof counts
    // as false and leads to another read.
    eof = end != chunk->end() && end->is_boolean() && end->get<bool>();
  }
  common::JsonWriter close;
  close.BeginObject().Field("handle", handle).EndObject();
  if (auto closed = call("IO.close", close.str(), session, deadline); !closed) return std::unexpected(closed.error());
  // Commit comes only after the whole stream was read and closed, so every earlier failure returns
  // with the file uncommitted.
  if (auto s = (*file)->Commit(); !s) return FailWrap("写入PDF文件失败", s.error());
  return {};
}

}  // namespace veltrane::service
