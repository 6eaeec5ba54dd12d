// Errors as values: a message, an optional wrapped cause and an identity that callers can test.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace veltrane::common {

// Identities a caller may need to recognise; never compare messages instead.
enum class ErrorCode {
  kUnknown = 0,
  kNotFound,          // a file or record does not exist
  kNoRows,            // a query found no row
  kCancelled,         // the work was cancelled
  kDeadlineExceeded,  // a wait or a context ran out of time
  kUnsupportedFormat,
  kEncryptedPdf,
  kInvalidArgument,
  kNotRunning,        // a service was used before its start or after its stop
  kAlreadyExists,
  kPermissionDenied,
  kNotSaved,          // a result was made but could not be stored
  kCorrupt,           // a file opened, but its content is damaged or not of its kind
  kUsage,             // a command's options were not understood or out of range
  kPasswordProtected, // a document that opens only with its password
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::kUnknown);

  // "prefix: cause", keeping the cause; the new error inherits nothing but the chain.
  static Error Wrap(std::string_view prefix, const Error& cause, ErrorCode code = ErrorCode::kUnknown);

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps carries the code.
  bool Is(ErrorCode code) const;

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::kUnknown;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorCode code = ErrorCode::kUnknown) {
  return std::unexpected(Error(std::move(message), code));
}
inline std::unexpected<Error> FailWrap(std::string_view prefix, const Error& cause,
                                       ErrorCode code = ErrorCode::kUnknown) {
  return std::unexpected(Error::Wrap(prefix, cause, code));
}

// An operating-system failure written as "op path: no such file or directory"; errno maps to
// an identity where one exists (ENOENT is kNotFound, EACCES kPermissionDenied, EEXIST kAlreadyExists).
Error OsError(std::string_view op, std::string_view path, int errnum);
// The lower-case errno text ("permission denied").
std::string ErrnoText(int errnum);

}  // namespace veltrane::common
