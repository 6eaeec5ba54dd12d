// The records every layer passes around: documents with their pages, pictures and properties,
// bidders, and projects with their settings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"

namespace veltrane::document {

// The role of a document in a project. Unset only on a record nobody has filed yet.
enum class DocType : std::uint8_t {
  kDocTypeUnset,    // ""
  kDocTypeBidding,  // "bidding": a tender document; filter source
  kDocTypeTender,   // "tender": a bid document; compared
};
using enum DocType;

enum class ParseStatus : std::uint8_t {
  kParseStatusUnset,    // ""
  kParseStatusPending,  // "pending"
  kParseStatusParsing,  // "parsing"
  kParseStatusDone,     // "done"
  kParseStatusError,    // "error"
};
using enum ParseStatus;

// The texts stored and sent for each value; the readers hand back nothing for any other text,
// so a record with a foreign word is refused instead of silently rewritten.
std::string_view DocTypeText(DocType type);
std::optional<DocType> DocTypeFromText(std::string_view text);
std::string_view ParseStatusText(ParseStatus status);
std::optional<ParseStatus> ParseStatusFromText(std::string_view text);

struct Rect {
  double X = 0, Y = 0, Width = 0, Height = 0;
};

struct Image {
  std::string ID;
  std::int64_t PageNo = 0;
  Rect Position;
  std::string Hash;
  std::string Data;  // the encoded file bytes
  std::string Format;
};

struct Page {
  std::int64_t PageNo = 0;
  std::string Content;
  std::vector<Image> Images;
};

struct Metadata {
  std::string Title;
  std::string Author;
  std::string Creator;
  std::string Producer;
  common::Time CreateTime;
  common::Time ModifyTime;
  std::string LastModifiedBy;
  std::string Application;
  std::string AppVersion;
  std::string Company;
  std::string Template;
  std::string Revision;
  std::int64_t TotalTime = 0;
  // Absent and empty differ in the stored JSON (null against {} and []).
  std::optional<std::map<std::string, std::string>> CustomProps;
  std::string Subject;
  std::string Keywords;
  std::string Description;
  std::string Manager;
  std::string RsidRoot;
  std::optional<std::vector<std::string>> Rsids;
  std::int64_t WordCount = 0;
  std::int64_t PageCount = 0;
  std::int64_t ImageCount = 0;
  std::int64_t CharCountNoSpace = 0;
  std::int64_t CharCountWithSpace = 0;
  std::int64_t ParagraphCount = 0;
  std::int64_t NonChineseWords = 0;
  std::int64_t ChineseChars = 0;
};

struct Document {
  std::string ID;
  std::string Name;
  std::string Path;
  DocType Type = kDocTypeUnset;
  std::string Format;
  std::int64_t Size = 0;
  std::string Content;
  std::vector<Page> Pages;
  // Where each page begins in the text (code points), for a document that holds its text but
  // not its pages, as one read back from the store does; unused while Pages are there.
  std::vector<std::int64_t> PageStarts;
  std::vector<Image> Images;
  ::veltrane::document::Metadata Metadata;
  std::string BidderID;
  ParseStatus Status = kParseStatusUnset;
  std::string ParsePhase;
  std::string ErrorMsg;
  common::Time ParsedAt;
  std::string SimHash;
  // What the reader could not read but did not stop for, one sentence each for the user.
  std::vector<std::string> Warnings;

  // Content, or the pages' texts joined with "\n" (a page adds "\n" only after some text).
  std::string GetTextContent() const;
  bool IsValid() const;
};

using DocumentPtr = std::shared_ptr<Document>;

struct Bidder {
  std::string ID;
  std::string Name;
  std::vector<DocumentPtr> Documents;
  bool IsMerged = false;
  std::string SourcePath;

  // Sets the document's BidderID and appends it.
  void AddDocument(const DocumentPtr& doc);
  std::int64_t GetTotalWordCount() const;
};

Bidder NewBidder(std::string id, std::string name);

}  // namespace veltrane::document
