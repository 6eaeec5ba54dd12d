/*
 * Stores parsed documents as rows of the documents table and reads them back through the shared
 * database handle. Save and Update flatten a document into column values, with its metadata as
 * encoded JSON; GetByID and GetByProject pass their rows to ReadDocument, which rebuilds the
 * object. Word, page and image counts are kept both in columns and in that JSON, and the columns
 * win on reading. The remaining methods run narrow statements on status, phase, ownership or
 * counts without building a document. No method opens a transaction, so two calls in a row are not
 * atomic together.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/console.h"
#include "common/json_writer.h"
#include "document/paragraph.h"
#include "storage/record_json.h"
#include "storage/stores.h"

namespace veltrane::storage {
namespace {

using common::ErrorCode;
using common::Fail;
using common::FailWrap;
using common::Result;
using common::Status;
using document::Document;
using document::DocumentPtr;

// ReadDocument addresses these columns by position, 0 for id up to 16 for page_starts, so a column
// inserted in the middle shifts every index after it. The owning project is not selected;
// GetProjectID fetches it.
constexpr const char* kSelectColumns =
    "SELECT id, name, path, type, format, size, word_count, page_count, image_count, metadata, bidder_id, status, "
    "parse_phase, error_msg, content, created_at, page_starts FROM documents";

// documents.page_starts: where each page begins in the stored text, as a JSON array of code
// point positions; NULL (rows from before the column) or empty for a document without pages.
std::string EncodePageStarts(const Document& doc) {
  const std::vector<std::int64_t> starts = document::PageStartsOf(doc);
  // A document without pages is stored as empty text rather than as an empty array;
  // DecodePageStarts reads both as no pages.
  if (starts.empty()) return "";
  common::JsonWriter w;
  w.BeginArray();
  for (std::int64_t s : starts) w.Int(s);
  w.EndArray();
  return w.Take();
}

// Anything but an ascending list of positions reads as no pages, as such rows read before.
std::vector<std::int64_t> DecodePageStarts(std::string_view json) {
  std::vector<std::int64_t> out;
  if (json.empty()) return out;
  // With exceptions turned off, malformed text gives a discarded value, which the array test below
  // rejects, so bad JSON never throws out of a row read.
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_array()) return {};
  for (const auto& v : j) {
    if (!v.is_number_integer()) return {};
    const auto s = v.get<std::int64_t>();
    // One bad entry voids the whole list, since the page numbers after it could not be relied on.
    // Equal neighbours pass: [0, 5, 5] is kept, while [0, 5, 3] reads as no pages.
    if (s < 0 || (!out.empty() && s < out.back())) return {};
    out.push_back(s);
  }
  return out;
}

// One row of kSelectColumns into a document; the counts come from their columns and every
// other property from the stored JSON. `caller` names the operation in the notice.
Result<DocumentPtr> ReadDocument(const Row& row, std::string_view caller) {
  auto doc = std::make_shared<Document>();
  // These helpers return a Status instead of throwing, so the column reads can be listed together
  // below and checked in one loop.
  auto text = [&](std::size_t i, std::string& out) -> Status {
    auto v = row.Text(i);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  auto integer = [&](std::size_t i, std::int64_t& out) -> Status {
    auto v = row.Int(i);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
  // A word outside the closed set makes the row unreadable instead of silently changing it.
  auto word = [&]<typename Enum>(std::size_t i, Enum& out, std::optional<Enum> (*fromText)(std::string_view),
                                 std::string_view what) -> Status {
    auto v = row.Text(i);
    if (!v) return std::unexpected(v.error());
    // A NULL column arrives here as empty text, so it is accepted only if the conversion function
    // knows the empty word.
    auto value = fromText(*v);
    if (!value) return Fail(fmt::format("未知的{}: {}", what, *v));
    out = *value;
    return {};
  };
  std::string metadata_json;
  // The counts wait in locals because the decoded metadata later replaces the whole Metadata
  // object and would overwrite them.
  std::int64_t words = 0, pages = 0, images = 0;
  // The braced list is evaluated in full, left to right, before the loop starts. All these columns
  // are therefore read even when an early one fails, and the error returned is that of the first
  // failing entry.
  for (Status s : {text(0, doc->ID), text(1, doc->Name), text(2, doc->Path),
                   word(3, doc->Type, document::DocTypeFromText, "文档类型"), text(4, doc->Format),
                   integer(5, doc->Size), integer(6, words), integer(7, pages), integer(8, images),
                   text(9, metadata_json), text(10, doc->BidderID),
                   word(11, doc->Status, document::ParseStatusFromText, "解析状态"), text(12, doc->ParsePhase),
                   text(13, doc->ErrorMsg), text(14, doc->Content)}) {
    if (!s) return std::unexpected(s.error());
  }
  // A creation time that cannot be parsed fails the whole row; NULL passes, as it reads as the
  // zero time.
  if (auto created = row.TimeValue(15); !created) return std::unexpected(created.error());
  std::string page_starts;
  if (auto s = text(16, page_starts); !s) return std::unexpected(s.error());
  doc->PageStarts = DecodePageStarts(page_starts);

  // Undecodable metadata does not fail the row: the document keeps default metadata, gets its
  // counts from the columns, and a notice is printed with the length of the JSON but not its
  // content.
  auto decoded = DecodeMetadata(metadata_json);
  if (decoded) {
    doc->Metadata = std::move(*decoded);
  } else {
    common::ConsoleNotice(fmt::format("[STORAGE] {} 反序列化文档元数据失败，使用列值: docID={}, err={}, jsonLen={}", caller,
                                      doc->ID, decoded.error().message(), metadata_json.size()));
  }
  // Must come after the metadata is assigned. If the JSON says 900 words and the column 1000, the
  // document ends up with 1000.
  doc->Metadata.WordCount = words;
  doc->Metadata.PageCount = pages;
  doc->Metadata.ImageCount = images;
  return doc;
}

// COUNT(*) yields a row even when nothing matches, so an absent project is false and an error
// means that the query itself failed.
Result<bool> ProjectThere(DB& db, const std::string& project_id) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM projects WHERE id = ?", {project_id});
  if (!row) return std::unexpected(row.error());
  auto n = row->Int(0);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// Drops the affected-row count, so a statement that matches no row still succeeds. Callers that
// must report a missing record run Exec themselves, as Update and Delete do.
Status ExecWrapped(DB& db, std::string_view prefix, std::string_view sql, const Args& args) {
  if (auto r = db.Exec(sql, args); !r) return FailWrap(prefix, r.error());
  return {};
}

}  // namespace

// Inserts only, never overwrites. The conflict clause covers the id alone, so a breach of another
// constraint still comes back as an error from Exec. The creation time is taken from the store's
// clock, not from the document, and the argument list must follow the order of the column list.
Status DocumentStore::Save(const Document& doc, const std::string& project_id) {
  const std::string metadata = EncodeMetadata(doc.Metadata);
  auto r = db_->Exec(
      "INSERT INTO documents (id, project_id, name, path, type, format, size, word_count, page_count, image_count, "
      "content_hash, simhash, metadata, bidder_id, status, parse_phase, error_msg, content, created_at, page_starts) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING",
      {doc.ID, project_id, doc.Name, doc.Path, std::string(document::DocTypeText(doc.Type)), doc.Format, doc.Size,
       doc.Metadata.WordCount, doc.Metadata.PageCount, doc.Metadata.ImageCount, std::string(), doc.SimHash,
       Blob{metadata}, doc.BidderID, std::string(document::ParseStatusText(doc.Status)), doc.ParsePhase, doc.ErrorMsg,
       doc.Content, clock_.Now().FormatRFC3339Nano(), EncodePageStarts(doc)});
  if (!r) {
    // A record only joins a project that is there: its absence is said as such, not as the
    // constraint's text.
    if (auto there = ProjectThere(*db_, project_id); there && !*there)
      return Fail(fmt::format("项目不存在: {}", project_id), ErrorCode::kNotFound);
    // Also reached when the project lookup itself fails, so the caller gets the insert's error and
    // not the lookup's.
    return FailWrap("保存文档失败", r.error());
  }
  // Another record holds the identifier: it stays as it is.
  if (r->rows_affected == 0) return Fail(fmt::format("文档ID已被占用: {}", doc.ID), ErrorCode::kAlreadyExists);
  return {};
}

// Rewrites the document's columns but leaves project_id and created_at alone, so an update neither
// moves a document to another project nor changes its place in the listing. The id is bound last,
// for the WHERE clause.
Status DocumentStore::Update(const Document& doc) {
  const std::string metadata = EncodeMetadata(doc.Metadata);
  auto r = db_->Exec(
      "UPDATE documents SET name = ?, path = ?, type = ?, format = ?, size = ?, word_count = ?, page_count = ?, "
      "image_count = ?, content_hash = ?, simhash = ?, metadata = ?, bidder_id = ?, status = ?, parse_phase = ?, "
      "error_msg = ?, content = ?, page_starts = ? WHERE id = ?",
      {doc.Name, doc.Path, std::string(document::DocTypeText(doc.Type)), doc.Format, doc.Size, doc.Metadata.WordCount,
       doc.Metadata.PageCount, doc.Metadata.ImageCount, std::string(), doc.SimHash, Blob{metadata}, doc.BidderID,
       std::string(document::ParseStatusText(doc.Status)), doc.ParsePhase, doc.ErrorMsg, doc.Content,
       EncodePageStarts(doc), doc.ID});
  if (!r) return FailWrap("保存文档失败", r.error());
  // SQLite counts a matched row as changed even when the new values equal the old, so zero means
  // that the id is absent.
  if (r->rows_affected == 0) return Fail(fmt::format("文档不存在: {}", doc.ID), ErrorCode::kNotFound);
  return {};
}

Result<std::vector<DocumentPtr>> DocumentStore::GetByProject(const std::string& project_id,
                                                             const std::string& doc_type) {
  std::string sql = std::string(kSelectColumns) + " WHERE project_id = ?";
  Args args{project_id};
  // An empty type means all types. Only fixed text is appended to the SQL; the value itself is
  // bound, so the placeholders and args must grow together.
  if (!doc_type.empty()) {
    sql += " AND type = ?";
    args.emplace_back(doc_type);
  }
  sql += " ORDER BY created_at DESC";
  auto rows = db_->Query(sql, args);
  if (!rows) return FailWrap("查询文档列表失败", rows.error());
  std::vector<DocumentPtr> docs;
  for (const Row& row : rows->rows) {
    // A row that cannot be read is left out of the listing.
    if (auto doc = ReadDocument(row, "GetByProject")) docs.push_back(std::move(*doc));
  }
  // A failure while stepping discards the documents already collected, so a cut-off listing is
  // never returned as a complete one.
  if (rows->err) return FailWrap("遍历文档列表失败", *rows->err);
  return docs;
}

Result<DocumentPtr> DocumentStore::GetByID(const std::string& id) {
  auto row = db_->QueryRow(std::string(kSelectColumns) + " WHERE id = ?", {id});
  if (!row) {
    if (row.error().Is(ErrorCode::kNoRows)) return Fail(fmt::format("文档不存在: {}", id), ErrorCode::kNotFound);
    return FailWrap("查询文档失败", row.error());
  }
  // Unlike in the listing, a row that cannot be read is an error here, distinct from the kNotFound
  // of an absent id.
  auto doc = ReadDocument(*row, "GetByID");
  if (!doc) return FailWrap("查询文档失败", doc.error());
  return doc;
}

Result<std::vector<DocumentPtr>> DocumentStore::GetByProject(const std::string& project_id, document::DocType doc_type) {
  return GetByProject(project_id, std::string(document::DocTypeText(doc_type)));
}

// Status and message change in one statement, so no reader sees a new status beside an old
// message; an empty message clears the previous one. An unknown id is not reported.
Status DocumentStore::UpdateStatus(const std::string& id, document::ParseStatus status, const std::string& error_msg) {
  return ExecWrapped(*db_, "更新文档状态失败", "UPDATE documents SET status = ?, error_msg = ? WHERE id = ?",
                     {std::string(document::ParseStatusText(status)), error_msg, id});
}

Status DocumentStore::UpdateParsePhase(const std::string& id, const std::string& phase) {
  return ExecWrapped(*db_, "更新文档解析阶段失败", "UPDATE documents SET parse_phase = ? WHERE id = ?", {phase, id});
}

// Moves pending and parsing documents to the error status, clears their phase and returns how many
// changed. Those rows then no longer appear in UnfinishedIDs, so a caller that needs their ids
// must ask for them first.
Result<std::int64_t> DocumentStore::MarkUnfinishedAsError(const std::string& error_msg) {
  auto r = db_->Exec("UPDATE documents SET status = ?, error_msg = ?, parse_phase = '' WHERE status IN (?, ?)",
                     {std::string(document::ParseStatusText(document::kParseStatusError)), error_msg,
                      std::string(document::ParseStatusText(document::kParseStatusPending)),
                      std::string(document::ParseStatusText(document::kParseStatusParsing))});
  if (!r) return FailWrap("更新文档状态失败", r.error());
  return r->rows_affected;
}

Result<std::vector<std::string>> DocumentStore::UnfinishedIDs() {
  // Oldest first, with the id breaking ties, so documents created at the same instant keep a
  // stable order.
  auto rows = db_->Query("SELECT id FROM documents WHERE status IN (?, ?) ORDER BY created_at, id",
                         {std::string(document::ParseStatusText(document::kParseStatusPending)),
                          std::string(document::ParseStatusText(document::kParseStatusParsing))});
  if (!rows) return FailWrap("查询未完成文档失败", rows.error());
  std::vector<std::string> ids;
  for (const Row& row : rows->rows) {
    auto id = row.Text(0);
    // One unreadable id fails the whole call, where GetByProject would skip the row.
    if (!id) return FailWrap("查询未完成文档失败", id.error());
    ids.push_back(std::move(*id));
  }
  if (rows->err) return FailWrap("查询未完成文档失败", *rows->err);
  return ids;
}

Result<std::string> DocumentStore::GetProjectID(const std::string& id) {
  auto row = db_->QueryRow("SELECT project_id FROM documents WHERE id = ?", {id});
  if (!row) {
    if (row.error().Is(ErrorCode::kNoRows)) return Fail(fmt::format("文档不存在: {}", id), ErrorCode::kNotFound);
    return FailWrap("查询文档所属项目失败", row.error());
  }
  auto project = row->Text(0);
  if (!project) return FailWrap("查询文档所属项目失败", project.error());
  return project;
}

Status DocumentStore::Delete(const std::string& id) {
  auto r = db_->Exec("DELETE FROM documents WHERE id = ?", {id});
  if (!r) return FailWrap("删除文档失败", r.error());
  // Deleting the same id twice therefore fails the second time, while DeleteByProject succeeds
  // even when the project has no documents.
  if (r->rows_affected == 0) return Fail(fmt::format("文档不存在: {}", id), ErrorCode::kNotFound);
  return {};
}

Status DocumentStore::DeleteByProject(const std::string& project_id) {
  return ExecWrapped(*db_, "删除项目文档失败", "DELETE FROM documents WHERE project_id = ?", {project_id});
}

// Returns the count columns and the JSON text side by side and undecoded, so they can be compared,
// or read when the JSON does not parse.
Result<RawMetadata> DocumentStore::GetRawMetadataByID(const std::string& id) {
  auto row = db_->QueryRow("SELECT word_count, page_count, image_count, metadata FROM documents WHERE id = ?", {id});
  if (!row) return FailWrap("查询文档原始元数据失败", row.error());
  RawMetadata raw;
  auto words = row->Int(0), pages = row->Int(1), images = row->Int(2);
  auto json = row->Text(3);
  // error() may only be called on a result without a value, hence the null pointer for each
  // success. The first failure in column order is reported.
  for (const auto* failed : {words ? nullptr : &words.error(), pages ? nullptr : &pages.error(),
                             images ? nullptr : &images.error(), json ? nullptr : &json.error()}) {
    if (failed != nullptr) return FailWrap("查询文档原始元数据失败", *failed);
  }
  raw.WordCount = *words;
  raw.PageCount = *pages;
  raw.ImageCount = *images;
  raw.JSON = std::move(*json);
  return raw;
}

Result<bool> DocumentStore::ProjectExists(const std::string& project_id) {
  auto there = ProjectThere(*db_, project_id);
  if (!there) return FailWrap("检查项目存在性失败", there.error());
  return there;
}

Result<bool> DocumentStore::Exists(const std::string& id) {
  auto row = db_->QueryRow("SELECT COUNT(*) FROM documents WHERE id = ?", {id});
  if (!row) return FailWrap("检查文档存在性失败", row.error());
  auto n = row->Int(0);
  if (!n) return FailWrap("检查文档存在性失败", n.error());
  return *n > 0;
}

// Applies the same filter as GetByProject but counts rows without decoding them, so the number can
// exceed the length of that listing when some rows are unreadable.
Result<std::int64_t> DocumentStore::CountByProject(const std::string& project_id, const std::string& doc_type) {
  std::string sql = "SELECT COUNT(*) FROM documents WHERE project_id = ?";
  Args args{project_id};
  if (!doc_type.empty()) {
    sql += " AND type = ?";
    args.emplace_back(doc_type);
  }
  auto row = db_->QueryRow(sql, args);
  if (!row) return FailWrap("统计文档数量失败", row.error());
  auto n = row->Int(0);
  if (!n) return FailWrap("统计文档数量失败", n.error());
  return *n;
}

Result<std::int64_t> DocumentStore::CountByProject(const std::string& project_id, document::DocType doc_type) {
  return CountByProject(project_id, std::string(document::DocTypeText(doc_type)));
}

std::shared_ptr<DocumentStore> NewDocumentStore(DBPtr db, common::Clock& clock) {
  return std::make_shared<DocumentStore>(std::move(db), clock);
}

}  // namespace veltrane::storage
