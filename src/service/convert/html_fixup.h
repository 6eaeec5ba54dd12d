// The preview fix-up: turns LibreOffice's HTML export into the preview page the interface reads
// (images in <docID>_assets, deprecated markup as CSS, page geometry on the body, paragraph
// identifiers on the blocks that show them). Rewrites are textual and byte-exact on purpose:
// offsets and "the first following </name>" are part of the contract, so no HTML parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "document/paragraph.h"

namespace veltrane::service {

// File steps, in the order ConvertToHtml runs them; their files are read and written through
// `env`.

// Moves (same folder) or copies every non-.html file under `work_html_dir` into
// <html_dir>/<docID>_assets, made afresh; other *_assets folders are skipped. Returns the count
// placed, also on failure.
struct RelocateResult {
  int count = 0;
  common::Status status;
};
RelocateResult relocateImages(common::Env& env, const std::string& work_html_dir, const std::string& doc_id,
                              const std::string& html_dir);
common::Status sanitizeHtml(common::Env& env, const std::string& html_path);
common::Status rewriteImagePathsInFile(common::Env& env, const std::string& html_path, const std::string& doc_id);
common::Status injectParagraphIds(common::Env& env, const std::string& html_path,
                                  const std::vector<document::Paragraph>& paragraphs);
common::Status copyFile(common::Env& env, const std::string& src, const std::string& dst);

// Text functions.
std::string sanitizeDeprecatedHtml(std::string_view html);
std::string sanitizeDuplicateSpanLang(std::string_view html);
// One opening font tag (a whole match of `<font ...>`) as a span.
std::string replaceFontTag(std::string_view tag);
std::string sanitizeBodyLinkVlink(std::string_view html);
// One aligned block tag, `<p ... align="x" ...>`, with the alignment as CSS.
std::string sanitizeBlockAlign(std::string_view tag);
// One image tag with align, border and name as CSS or removed.
std::string sanitizeImgAttributes(std::string_view tag);
std::string sanitizeSoLanguage(std::string_view html);
std::string injectPageLayoutData(std::string_view html);
std::string rewriteImagePaths(std::string_view html, const std::string& doc_id);
std::string stripHtmlTags(std::string_view html);
std::string normalizeWhitespace(std::string_view text);
bool isContentMatch(std::string_view a, std::string_view b);

// The page without anything that runs (script elements, event handlers, frames, plug-ins) and
// without references to anywhere but the page's own folder and data URLs: pictures from
// elsewhere become a placeholder, other such references are dropped. The last step before a
// preview is placed.
std::string removeActiveAndRemoteContent(std::string_view html);

}  // namespace veltrane::service
