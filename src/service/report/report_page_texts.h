// The texts an interactive report page holds once for all its pairs: every short text (names,
// figures, percentages, places) in one table of the page, and the documents' texts as the
// stretches that some pair shows, which the pairs give by position. A pair of documents whose
// paragraph matches a hundred others would otherwise carry that paragraph a hundred times.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "check/passage_text.h"

namespace veltrane::service {

// A JSON string that may stand inside a <script> element: it never holds "</", "<!" or
// "<script", so no text can end the element or change how the page's parser reads it.
// `s` is valid UTF-8.
void AppendScriptJsonString(std::string& out, std::string_view s);

// Characters as the page's script counts them: UTF-16 units of the text made valid (an invalid
// byte is one U+FFFD).
std::size_t Utf16Length(std::string_view s);

class ReportPageTexts {
 public:
  // The index of a piece of escaped markup in the page's table of texts.
  int Markup(std::string markup);
  // The same for a plain text, escaped for the page.
  int Text(std::string_view text);

  // The index of a figure in the page's table of figures, [text, page, signature, category
  // class, label] as indexes of texts: a figure of a document stands there once however many
  // pairs share it.
  int Figure(std::string_view text, std::string_view page, std::string_view signature, std::string_view cls,
             std::string_view label);

  // Where a passage stands on the page: the number of the text it is a stretch of and its start
  // there, in UTF-16 units. An empty passage stands nowhere (-1).
  struct Place {
    int text = -1;
    std::size_t start = 0;
  };
  Place Passage(const check::PassageText& passage);

  // The script elements that carry what was added since the last call: the new entries of the
  // tables of texts and figures and the new stretches of document texts, for the page's script
  // to read.
  std::string TakePending();

 private:
  struct Source {
    std::shared_ptr<const std::string> text;
    // (byte, UTF-16 unit) at character starts every few KiB, from which any position is found.
    std::vector<std::pair<std::size_t, std::size_t>> marks;
    // The byte ranges already on the page, start to end; they never overlap.
    std::map<std::size_t, std::size_t> written;
  };
  // The UTF-16 position of byte `at`; nothing when no character starts there.
  static std::optional<std::size_t> UnitsAt(Source& source, std::size_t at);
  // Puts bytes [from, to) of the source on the page where they are not yet.
  void Cover(int id, std::size_t from, std::size_t to);
  int OwnText(std::string_view text, std::shared_ptr<const std::string> holder);

  std::unordered_map<std::string, int> markup_ids_;
  std::unordered_map<std::string, int> figure_ids_;
  std::unordered_map<const std::string*, int> shared_ids_;  // documents' texts, by identity
  std::unordered_map<std::string_view, int> own_ids_;       // texts of their own, by content
  std::vector<Source> sources_;
  std::string pending_markup_;
  std::string pending_figures_;
  std::string pending_texts_;
};

}  // namespace veltrane::service
