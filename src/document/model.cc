/*
 * Holds the enum texts and the small operations on documents and bidders.
 */
#include "document/model.h"

#include "common/enum_text.h"

namespace veltrane::document {
namespace {

// Indexed by the enumerators, in their order.
constexpr std::string_view kDocTypeTexts[] = {"", "bidding", "tender"};
// A new enumerator needs its text at the same position here, because the value itself is the
// index.
constexpr std::string_view kParseStatusTexts[] = {"", "pending", "parsing", "done", "error"};

}  // namespace

std::string_view DocTypeText(DocType type) { return kDocTypeTexts[static_cast<std::size_t>(type)]; }
std::optional<DocType> DocTypeFromText(std::string_view text) {
  return common::EnumFromText<DocType>(kDocTypeTexts, text);
}

std::string_view ParseStatusText(ParseStatus status) {
  return kParseStatusTexts[static_cast<std::size_t>(status)];
}
std::optional<ParseStatus> ParseStatusFromText(std::string_view text) {
  return common::EnumFromText<ParseStatus>(kParseStatusTexts, text);
}

std::string Document::GetTextContent() const {
  if (!Content.empty()) return Content;
  std::string text;
  for (const Page& page : Pages) {
    // Pages "a", "", "b" give "a\n\nb", while empty pages before any text add nothing.
    // PageStartsOf counts by this same rule, so the two must change together.
    if (!text.empty()) text.push_back('\n');
    text += page.Content;
  }
  return text;
}

bool Document::IsValid() const { return Status == kParseStatusDone && ErrorMsg.empty(); }

void Bidder::AddDocument(const DocumentPtr& doc) {
  // The ID is copied now, so it must be set before documents are added; every holder of the shared
  // document sees the change.
  doc->BidderID = ID;
  Documents.push_back(doc);
}

std::int64_t Bidder::GetTotalWordCount() const {
  std::int64_t total = 0;
  for (const auto& doc : Documents) total += doc->Metadata.WordCount;
  return total;
}

Bidder NewBidder(std::string id, std::string name) {
  Bidder b;
  b.ID = std::move(id);
  b.Name = std::move(name);
  return b;
}

}  // namespace veltrane::document
