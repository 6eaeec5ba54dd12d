// Files named more than once in one list: the same path typed twice, another spelling of it
// ("./a.docx", "dir/../a.docx"), or a link to it. A command takes each file once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::common {

// For each path, the index of the first earlier path that names the same file, or none. Two
// paths that the system can examine name the same file when they have one device and inode
// (a link, a hard link); otherwise their absolute, cleaned texts are compared. Empty paths are
// never repeats: they fail on their own.
std::vector<std::optional<std::size_t>> EarlierMentions(const std::vector<std::string>& paths);

// Why a repeat is not taken again: "与 <first> 是同一个文件，只取一次".
std::string RepeatReason(const std::string& first);

}  // namespace veltrane::common
