#include "document/model.h"

namespace veltrane::document {

std::string Document::GetTextContent() const {
  if (!Content.empty()) return Content;
  std::string text;
  for (const Page& page : Pages) {
    if (!text.empty()) text.push_back('\n');
    text += page.Content;
  }
  return text;
}

bool Document::IsValid() const { return Status == kParseStatusDone && ErrorMsg.empty(); }

void Bidder::AddDocument(const DocumentPtr& doc) {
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
