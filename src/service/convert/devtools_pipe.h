// The browser's remote-debugging pipe: JSON messages, each ended by a NUL byte, written to the
// browser's descriptor 3 and read from its descriptor 4. Every wait has a deadline, so a browser
// that stops reading or answering never holds us.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::service {

class DevToolsPipe {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Our ends: `to_browser` is written, `from_browser` read; both are owned from here on.
  DevToolsPipe(int to_browser, int from_browser);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Writes one message and its NUL. kDeadlineExceeded when the browser does not take it in time.
  common::Status Send(std::string_view message, Deadline deadline);
  // The next whole message. kDeadlineExceeded at the deadline; an error when the browser
  // closed its end (it ended).
  common::Result<std::string> Receive(Deadline deadline);
  // Closes our writing end: a browser on the pipe takes that as the order to quit.
  void CloseSending();

 private:
  int to_browser_;
  int from_browser_;
  std::string pending_;       // read past the last message handed out
  std::size_t scanned_ = 0;   // bytes of pending_ known to hold no NUL
};

}  // namespace veltrane::service
