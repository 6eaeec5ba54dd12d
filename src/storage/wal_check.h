// What SQLite's recovery of the write-ahead log will keep, found before it runs: recovery
// stops at the first frame that fails its checks and drops everything after it without a word,
// so a damaged block in the middle of the log loses the transactions committed after it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veltrane::storage {

// The log's layout: a header, then frames of a header and one page each.
inline constexpr std::size_t kWalHeaderBytes = 32;
inline constexpr std::size_t kWalFrameHeaderBytes = 24;

// `plain` is the log's whole blocks decrypted, `file_size` its length on disk. Returns one line
// saying what the recovery drops of what was written, or "" when it drops nothing that a
// clean end of the log would keep: frames of another generation past the end and an
// unfinished last transaction end a log normally.
std::string DescribeLogLoss(std::span<const std::uint8_t> plain, std::int64_t file_size, const std::string& path);

}  // namespace veltrane::storage
