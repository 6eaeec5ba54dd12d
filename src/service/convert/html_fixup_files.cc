// File steps of the preview fix-up: each reads the whole page, rewrites it and writes it back.
#include <algorithm>

#include "common/ascii.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/utf8.h"
#include "parser/html_unescape.h"
#include "service/convert/html_converter_internal.h"
#include "service/convert/html_fixup.h"
#include "service/convert/html_fixup_internal.h"

namespace veltrane::service {

using common::Error;
using common::FailWrap;
using common::Status;
namespace fp = common::filepath;

namespace {

// Gathers a converted page's pictures into one flat folder and applies the text rewrites to the
// page on disk. relocateImages clears and remakes the target folder, then a Walker descends the
// work folder and places what it finds under bare file names, the layout rewriteImagePathsInFile
// relies on when it keeps just the last part of an image path. injectParagraphIds ties the page's
// blocks to paragraphs by their text, in document order. The steps share no state but the files,
// and failures come back as a Status.
struct Walker {
  common::Env& env;
  std::string root, assets;
  bool move = false;
  int count = 0;

  // Subfolders are flattened: a/x.png and b/x.png both go to <assets>/x.png. The count is of
  // placements, so these two add 2 although they share one name.
  Status Place(const std::string& path, const std::string& name) {
    const std::string target = fp::Join({assets, name});
    if (move) {
      if (!common::Rename(path, target)) {
        // When the rename fails, the source is removed only after its copy succeeded, and a failed
        // removal does not fail the step.
        if (auto s = copyFile(env, path, target); !s) return s;
        (void)common::RemoveFile(path, common::IfMissing::kSucceed);
      }
    } else if (auto s = copyFile(env, path, target); !s) {
      return s;
    }
    ++count;
    return {};
  }

  Status Visit(const std::string& dir) {
    // In byte order, so that of two pictures with one name the same one always wins.
    auto names = env.ListDir(dir);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
      const std::string path = fp::Join({dir, name});
      auto info = common::Lstat(path);
      if (!info) return std::unexpected(info.error());
      // The kind is that of the entry itself, so a link to a folder is not descended. In move mode
      // the target folder lies inside the folder being walked, and the suffix check below keeps
      // the walk out of it too.
      if (info->kind == common::FileKind::kDirectory) {
        // Other documents' image folders stay where they are.
        if (name.ends_with("_assets")) continue;
        if (auto s = Visit(path); !s) return s;
        continue;
      }
      if (common::LowerAscii(fp::Ext(name)) == ".html") continue;
      if (auto s = Place(path, name); !s) return s;
    }
    return {};
  }
};

}  // namespace

Status copyFile(common::Env& env, const std::string& src, const std::string& dst) {
  auto data = env.ReadFile(src);
  if (!data) return FailWrap("读取源文件失败", data.error());
  if (auto s = env.WriteFile(dst, *data, 0644); !s) return FailWrap("写入目标文件失败", s.error());
  return {};
}

RelocateResult relocateImages(common::Env& env, const std::string& work_html_dir, const std::string& doc_id,
                              const std::string& html_dir) {
  RelocateResult result;
  const std::string assets = fp::Join({html_dir, doc_id + "_assets"});
  if (common::PathExists(assets)) {
    if (auto s = env.RemoveAll(assets); !s) {
      result.status = FailWrap("清理旧 _assets 目录失败", s.error());
      return result;
    }
  }
  if (auto s = internal::MakeFolderIn(assets); !s) {
    result.status = FailWrap("创建 _assets 目录失败", s.error());
    return result;
  }
  Walker w{.env = env};
  w.root = work_html_dir;
  w.assets = assets;
  w.move = fp::Clean(work_html_dir) == fp::Clean(html_dir);
  Status s;
  // A missing work folder is an error, while a path that is no folder gives a count of 0 and
  // success.
  if (auto info = common::Lstat(work_html_dir); !info) {
    s = std::unexpected(info.error());
  } else if (info->kind == common::FileKind::kDirectory) {
    s = w.Visit(work_html_dir);
  }
  result.count = w.count;
  if (!s) result.status = FailWrap("扫描/迁移资源失败", s.error());
  return result;
}

Status sanitizeHtml(common::Env& env, const std::string& html_path) {
  auto data = env.ReadFile(html_path);
  if (!data) return FailWrap("读取HTML文件失败", data.error());
  return env.WriteFile(html_path, sanitizeDeprecatedHtml(*data), 0644);
}

Status rewriteImagePathsInFile(common::Env& env, const std::string& html_path, const std::string& doc_id) {
  auto data = env.ReadFile(html_path);
  if (!data) return FailWrap("读取 HTML 文件失败", data.error());
  return env.WriteFile(html_path, rewriteImagePaths(*data, doc_id), 0644);
}

// Greedy matching in one forward pass: a paragraph is used at most once, and those skipped over
// are not tried again. With the cursor at 2, a block that matches paragraph 4 moves it to 5, and
// paragraphs 2 and 3 get no identifier.
Status injectParagraphIds(common::Env& env, const std::string& html_path, const std::vector<document::Paragraph>& paragraphs) {
  auto data = env.ReadFile(html_path);
  if (!data) return FailWrap("读取HTML文件失败", data.error());
  if (paragraphs.empty()) return {};
  std::string& html = *data;

  struct injection {
    std::size_t position;
    std::string id;
  };
  std::vector<injection> injections;
  auto comparable = [](std::string_view s) { return normalizeWhitespace(common::TrimSpace(s)); };

  std::size_t cursor = 0;
  for (const auto& m : internal::FindAll(internal::Pattern(internal::PatternId::kParagraphBlock), html)) {
    if (cursor >= paragraphs.size()) break;
    const std::string close = "</" + std::string(m.groups[1]) + ">";
    const std::size_t end = html.find(close, m.end);
    if (end == std::string::npos) continue;
    // The element's text as the page shows it: "&lt;" is the "<" of the paragraph.
    const std::string text =
        comparable(parser::UnescapeHtml(stripHtmlTags(std::string_view(html).substr(m.end, end - m.end))));
    if (text.empty()) continue;
    // The cursor's paragraph, then up to five further ones for lines the export placed elsewhere.
    const std::size_t last = std::min(cursor + 5, paragraphs.size() - 1);
    // With 10 paragraphs and the cursor at 7, last is min(12, 9) = 9. A block without a match
    // leaves the cursor where it is, so it costs no paragraph.
    for (std::size_t j = cursor; j <= last; ++j) {
      if (isContentMatch(text, comparable(paragraphs[j].Content))) {
        // m.end - 1 is the offset of the opening tag's ">", so the attribute lands inside the tag,
        // after those already there.
        injections.push_back({m.end - 1, paragraphs[j].ID});
        cursor = j + 1;
        break;
      }
    }
  }
  // Back to front, so the earlier positions stay valid.
  for (auto it = injections.rbegin(); it != injections.rend(); ++it)
    html.insert(it->position, " data-paragraph-id=\"" + it->id + "\"");
  return env.WriteFile(html_path, html, 0644);
}

}  // namespace veltrane::service
