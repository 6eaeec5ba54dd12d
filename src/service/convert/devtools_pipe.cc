/*
 * Carries NUL-terminated messages over two pipe descriptors without blocking past a deadline. Both
 * descriptors are non-blocking: Send and Receive try the system call first and poll only when it
 * reports that it would block. Receive keeps surplus bytes in pending_ for the next call, so one
 * read may serve several messages.
 */
#include "service/convert/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veltrane::service {
namespace {

using common::Error;
using common::ErrorCode;

void SetNonBlocking(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  // The present flags are read first so that adding O_NONBLOCK keeps the others.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits until `fd` is ready for `events` or the deadline passed; false at the deadline.
bool WaitReady(int fd, short events, DevToolsPipe::Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    // The remaining time was rounded down, so one millisecond is added: 2.7 ms left counts as 2
    // and polls for 3. The cap keeps the value within an int, and a longer wait just goes round
    // again.
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (rc > 0) return true;  // ready, or an error or hang-up that the next read or write reports
    if (rc < 0 && errno != EINTR) return true;
  }
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the whole program: it
// is held back on this thread for the write and a pending one is taken away unseen.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeHeld() {
    // The pending signal must be taken before the old mask returns, or unblocking would deliver
    // it. The zero timeout keeps this from waiting.
    if (raised_) {
      const timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_, before_;
  bool raised_ = false;
};

}  // namespace

DevToolsPipe::DevToolsPipe(int to_browser, int from_browser) : to_browser_(to_browser), from_browser_(from_browser) {
  SetNonBlocking(to_browser_);
  SetNonBlocking(from_browser_);
}

DevToolsPipe::~DevToolsPipe() {
  CloseSending();
  if (from_browser_ >= 0) ::close(from_browser_);
}

void DevToolsPipe::CloseSending() {
  if (to_browser_ >= 0) ::close(to_browser_);
  // The -1 makes a second call harmless and Send refuse; closing the old number again could hit a
  // descriptor opened since.
  to_browser_ = -1;
}

common::Status DevToolsPipe::Send(std::string_view message, Deadline deadline) {
  if (to_browser_ < 0) return common::Fail("DevTools管道已关闭");
  std::string framed(message);
  framed.push_back('\0');
  std::string_view rest = framed;
  SigpipeHeld held;
  while (!rest.empty()) {
    const ssize_t n = ::write(to_browser_, rest.data(), rest.size());
    if (n < 0 && errno == EPIPE) {
      held.Raised();
      return common::Fail("浏览器已关闭DevTools管道");
    }
    if (n > 0) {
      // A write may take only part: if 4 of 11 framed bytes go out, the loop continues with the
      // other 7.
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return common::Fail(std::string("写入DevTools管道失败: ") + std::strerror(errno));
    // Reached when the pipe is full; the deadline is looked at only here, so a write that finds
    // room is not refused for being late.
    if (!WaitReady(to_browser_, POLLOUT, deadline))
      return common::Fail("写入DevTools管道超时", ErrorCode::kDeadlineExceeded);
  }
  return {};
}

common::Result<std::string> DevToolsPipe::Receive(Deadline deadline) {
  for (;;) {
    // The search resumes at scanned_, so a long message arriving in many reads is not searched
    // from its start each time.
    if (const auto nul = pending_.find('\0', scanned_); nul != std::string::npos) {
      std::string message = pending_.substr(0, nul);
      pending_.erase(0, nul + 1);
      // The bytes behind the NUL have not been searched yet, so the next call must begin at 0.
      scanned_ = 0;
      return message;
    }
    scanned_ = pending_.size();
    if (from_browser_ < 0) return common::Fail("浏览器已关闭DevTools管道");
    char buf[1 << 16];
    const ssize_t n = ::read(from_browser_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      ::close(from_browser_);
      // Later calls then fail at once and the destructor does not close it twice. A message cut
      // off before its NUL is not handed out.
      from_browser_ = -1;
      return common::Fail("浏览器已关闭DevTools管道");
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return common::Fail(std::string("读取DevTools管道失败: ") + std::strerror(errno));
    if (!WaitReady(from_browser_, POLLIN, deadline))
      return common::Fail("等待浏览器应答超时", ErrorCode::kDeadlineExceeded);
  }
}

}  // namespace veltrane::service
