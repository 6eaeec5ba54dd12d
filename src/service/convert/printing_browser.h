// One headless browser kept for printing page after page, driven over its remote-debugging
// pipe: a tab per page (load it, print it as a stream, read the stream into the PDF file,
// close the tab). Starting the browser costs about as much as printing a small page, so a
// report printed in parts starts it once instead of once a part.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/env.h"
#include "common/error.h"
#include "common/process/child_process.h"
#include "common/time.h"
#include "service/convert/devtools_pipe.h"

namespace veltrane::service {

class PrintingBrowser {
 public:
  using Deadline = DevToolsPipe::Deadline;

  struct Launch {
    // The browser and its flags; "--remote-debugging-pipe" is added.
    std::vector<std::string> argv;
    std::vector<std::string> environment;  // "NAME=value" entries for the child
    common::Duration start_timeout{};      // until the browser first answers
  };

  // Starts the browser and waits for its first answer; fails when it ends or stays silent
  // (a browser that does not speak the protocol on a pipe).
  static common::Result<std::unique_ptr<PrintingBrowser>> Start(common::Env& env, Launch launch);
  ~PrintingBrowser();
  PrintingBrowser(const PrintingBrowser&) = delete;
  PrintingBrowser& operator=(const PrintingBrowser&) = delete;

  // Prints the page at `url` into `pdfPath` as the command-line print does (no header or
  // footer, backgrounds, the page's own @page size, untagged), all by `deadline`. After any
  // failure the browser has been ended and prints no more; the error is kDeadlineExceeded
  // when the deadline passed.
  common::Status Print(const std::string& url, const std::string& pdfPath, Deadline deadline);
  // False once a failure ended the browser.
  bool Usable() const { return usable_; }
  // Asks the browser to quit and waits a moment for it; ends its process group otherwise.
  void Close();

 private:
  PrintingBrowser(common::Env& env, int to_browser, int from_browser);
  using EventHandler = std::function<void(const nlohmann::json&)>;
  // Sends one command and waits for its answer, handing the events that come first to
  // `on_event`; the answer's "result". `params` is a JSON object as written.
  common::Result<nlohmann::json> call(std::string_view method, std::string_view params, std::string_view session,
                                      Deadline deadline, const EventHandler& on_event = {});
  common::Status printSteps(const std::string& url, const std::string& pdfPath, Deadline deadline);
  common::Status readStream(const std::string& handle, const std::string& session, const std::string& pdfPath,
                            Deadline deadline);
  // Ends the browser's process group (when it still runs) and waits for the run to finish.
  void kill();
  void waitForRun(std::optional<Deadline> until);

  common::Env& env_;
  DevToolsPipe pipe_;
  std::int64_t next_id_ = 0;
  bool usable_ = true;
  std::thread run_;  // the child run: RunCommand until the browser ends
  std::mutex mu_;
  std::condition_variable run_cv_;  // record_ set or the run ended
  std::optional<common::process::ProcessRecord> record_;  // under mu_, once started
  bool ended_ = false;                                    // under mu_
};

}  // namespace veltrane::service
