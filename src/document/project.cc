/*
 * Turns a project and its documents into JSON and back, keeps its two document lists, and derives
 * the project's folders from a base path and the ID. Saving runs ToJSON through nested writers,
 * from project to document to image, and FromJSON walks the same keys with matching readers, so a
 * key changed on one side has to change on the other. The readers return bad words, base64 or
 * metadata as error results, while values of the wrong JSON type travel as exceptions up to
 * FromJSON. The project folder is neither named, created nor removed unless IsPlainName accepts
 * the ID. The base path is not part of the JSON and FromJSON leaves it alone.
 */
#include "document/project.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/json_writer.h"
#include "document/metadata_json.h"

namespace veltrane::document {
namespace {

using common::JsonWriter;

void WriteImage(JsonWriter& w, const Image& img) {
  w.BeginObject()
      .Field("ID", img.ID)
      .Field("PageNo", img.PageNo)
      .Key("Position").BeginObject()
      .Field("X", img.Position.X).Field("Y", img.Position.Y)
      .Field("Width", img.Position.Width).Field("Height", img.Position.Height)
      .EndObject()
      .Field("Hash", img.Hash)
      .Key("Data").Bytes({reinterpret_cast<const std::uint8_t*>(img.Data.data()), img.Data.size()})
      .Field("Format", img.Format)
      .EndObject();
}

// ReadImages passes over a null, so an empty list comes back as an empty list.
void WriteImages(JsonWriter& w, const std::vector<Image>& images) {
  // An empty list is stored as null, as records written before have it.
  if (images.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const Image& img : images) WriteImage(w, img);
  w.EndArray();
}

// Type and Status are stored as words. Renumbering the enums leaves saved records readable, but
// changing a word makes ReadWord refuse the records that hold the old one.
void WriteDocument(JsonWriter& w, const Document& d) {
  w.BeginObject()
      .Field("ID", d.ID).Field("Name", d.Name).Field("Path", d.Path).Field("Type", DocTypeText(d.Type))
      .Field("Format", d.Format).Field("Size", d.Size).Field("Content", d.Content);
  w.Key("Pages");
  if (d.Pages.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Page& p : d.Pages) {
      w.BeginObject().Field("PageNo", p.PageNo).Field("Content", p.Content).Key("Images");
      WriteImages(w, p.Images);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("Images");
  WriteImages(w, d.Images);
  w.Key("Metadata");
  WriteMetadata(w, d.Metadata);
  w.Field("BidderID", d.BidderID).Field("Status", ParseStatusText(d.Status)).Field("ParsePhase", d.ParsePhase)
      .Field("ErrorMsg", d.ErrorMsg).Field("ParsedAt", d.ParsedAt).Field("SimHash", d.SimHash)
      .EndObject();
}

void WriteDocuments(JsonWriter& w, const std::vector<DocumentPtr>& docs) {
  if (docs.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& d : docs) {
    // A null pointer keeps its place as a JSON null and FromJSON pushes nullptr for it, so
    // positions and counts survive a round trip.
    if (d) {
      WriteDocument(w, *d);
    } else {
      w.Null();
    }
  }
  w.EndArray();
}

// Missing keys and nulls leave the field as it is.
template <typename T>
void Read(const nlohmann::json& j, const char* key, T& out) {
  // get<T> throws when the value has the wrong type, such as text for PageNo. It is not caught
  // here but in FromJSON.
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

// Softer than Read: a value that is not text, or text that does not parse as a time, is passed
// over and the field keeps what it had.
void ReadTime(const nlohmann::json& j, const char* key, common::Time& out) {
  if (auto it = j.find(key); it != j.end() && it->is_string()) {
    if (auto t = common::ParseRFC3339(it->get<std::string>())) out = *t;
  }
}

void ReadRect(const nlohmann::json& j, Rect& out) {
  Read(j, "X", out.X);
  Read(j, "Y", out.Y);
  Read(j, "Width", out.Width);
  Read(j, "Height", out.Height);
}

// The picture bytes are the writer's base64; text that is not is refused as the record's error.
common::Status ReadImages(const nlohmann::json& j, const char* key, std::vector<Image>& out) {
  auto it = j.find(key);
  // Null, a missing key or another kind of value counts as no images. The list is appended to and
  // not cleared, so callers pass one that is still empty.
  if (it == j.end() || !it->is_array()) return {};
  // An element that is not an object still adds an image, with default fields, because find yields
  // end() on it and each read is skipped.
  for (const auto& ij : *it) {
    Image img;
    Read(ij, "ID", img.ID);
    Read(ij, "PageNo", img.PageNo);
    if (auto pos = ij.find("Position"); pos != ij.end() && pos->is_object()) ReadRect(*pos, img.Position);
    Read(ij, "Hash", img.Hash);
    if (auto data = ij.find("Data"); data != ij.end() && data->is_string()) {
      auto bytes = common::Base64Decode(data->get<std::string>());
      if (!bytes) return std::unexpected(bytes.error());
      img.Data = std::move(*bytes);
    }
    Read(ij, "Format", img.Format);
    out.push_back(std::move(img));
  }
  return {};
}

// A word outside the closed set is refused: guessing would rewrite the record on its next save.
template <typename Enum>
common::Status ReadWord(const nlohmann::json& j, const char* key, Enum& out,
                        std::optional<Enum> (*fromText)(std::string_view)) {
  auto it = j.find(key);
  // Having no word is accepted and keeps the value already in out; a word that is present must be
  // known.
  if (it == j.end() || it->is_null()) return {};
  // A number or boolean makes this throw, so it also fails the load, by way of the exception and
  // not the returned status.
  const std::string text = it->get<std::string>();
  auto value = fromText(text);
  if (!value) return common::Fail(fmt::format("未知的{}: {}", key, text));
  out = *value;
  return {};
}

// Fills a new Document, so keys missing from the record keep that type's defaults. On an error the
// half-read document is dropped with its pointer and never reaches a list.
common::Result<DocumentPtr> ReadDocument(const nlohmann::json& j) {
  auto d = std::make_shared<Document>();
  Read(j, "ID", d->ID); Read(j, "Name", d->Name); Read(j, "Path", d->Path);
  if (auto s = ReadWord(j, "Type", d->Type, DocTypeFromText); !s) return std::unexpected(s.error());
  Read(j, "Format", d->Format); Read(j, "Size", d->Size);
  Read(j, "Content", d->Content);
  if (auto it = j.find("Pages"); it != j.end() && it->is_array()) {
    for (const auto& pj : *it) {
      Page p;
      Read(pj, "PageNo", p.PageNo);
      Read(pj, "Content", p.Content);
      if (auto s = ReadImages(pj, "Images", p.Images); !s) return std::unexpected(s.error());
      d->Pages.push_back(std::move(p));
    }
  }
  if (auto s = ReadImages(j, "Images", d->Images); !s) return std::unexpected(s.error());
  // Metadata that is not an object is passed over, but an object that ReadMetadata rejects fails
  // the whole document.
  if (auto it = j.find("Metadata"); it != j.end() && it->is_object()) {
    auto metadata = ReadMetadata(*it, ReadRules::kProjectFile);
    if (!metadata) return std::unexpected(metadata.error());
    d->Metadata = std::move(*metadata);
  }
  Read(j, "BidderID", d->BidderID);
  if (auto s = ReadWord(j, "Status", d->Status, ParseStatusFromText); !s) return std::unexpected(s.error());
  Read(j, "ParsePhase", d->ParsePhase); Read(j, "ErrorMsg", d->ErrorMsg);
  ReadTime(j, "ParsedAt", d->ParsedAt); Read(j, "SimHash", d->SimHash);
  return d;
}

// Erases the first match alone: with two documents of the same ID the second stays, and FindById
// then returns that one. Null entries are skipped before their ID would be read.
bool RemoveById(std::vector<DocumentPtr>& docs, const std::string& id) {
  const auto it = std::find_if(docs.begin(), docs.end(), [&](const DocumentPtr& d) { return d && d->ID == id; });
  if (it == docs.end()) return false;
  docs.erase(it);
  return true;
}

// The result shares ownership with the list, so it stays valid after the document is removed from
// the project.
DocumentPtr FindById(const std::vector<DocumentPtr>& docs, const std::string& id) {
  for (const auto& d : docs) {
    if (d && d->ID == id) return d;
  }
  return nullptr;
}

}  // namespace

bool IsPlainName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set; a view built from the literal alone would end
  // after the backslash. "a.b" passes, "a/b" and ".." do not.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Project NewProject(std::string id, std::string name, std::string description, common::Time now) {
  Project p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.Description = std::move(description);
  p.CreateTime = now;
  p.ModifyTime = now;
  return p;
}

std::string Project::GetProjectDir() const {
  // The folder is removed recursively later: an identifier that is not one plain name never
  // names a folder.
  if (basePath_.empty() || !IsPlainName(ID)) return "";
  return common::filepath::Join({basePath_, ID});
}

// The empty result is passed on, because joining nothing with "docs" could give a path relative to
// the working directory.
static std::string SubDir(const std::string& project_dir, const char* name) {
  return project_dir.empty() ? "" : common::filepath::Join({project_dir, name});
}

std::string Project::GetDocsDir() const { return SubDir(GetProjectDir(), "docs"); }
std::string Project::GetTempDir() const { return SubDir(GetProjectDir(), "temp"); }
std::string Project::GetIndexDir() const { return SubDir(GetProjectDir(), "index"); }
std::string Project::GetResultDir() const { return SubDir(GetProjectDir(), "results"); }
std::string Project::GetLogsDir() const { return SubDir(GetProjectDir(), "logs"); }

common::Status Project::CreateProjectDirs() const {
  // These two tests cover both reasons for an empty GetProjectDir, so each gets its own message
  // and the loop below never sees an empty path.
  if (basePath_.empty()) return common::Fail("项目基础目录未设置");
  if (!IsPlainName(ID)) {
    return common::Fail("无效的项目ID: " + ID, common::ErrorCode::kInvalidArgument);
  }
  // The first failure ends the loop, and folders made before it stay on disk.
  for (const std::string& dir : {GetProjectDir(), GetDocsDir(), GetTempDir(), GetIndexDir(),
                                 GetResultDir(), GetLogsDir()}) {
    if (auto s = common::MkdirAll(dir, 0755); !s) {
      return common::FailWrap("创建目录 " + dir + " 失败", s.error());
    }
  }
  return {};
}

common::Status Project::RemoveProjectDirs() const {
  // Without a base path no folder can exist, so this counts as success, whereas CreateProjectDirs
  // fails in the same state.
  if (basePath_.empty()) return {};
  if (!IsPlainName(ID)) {
    return common::Fail("无效的项目ID: " + ID, common::ErrorCode::kInvalidArgument);
  }
  // GetProjectDir cannot be empty here, and an ID such as ".." has been refused, so the recursive
  // removal does not reach the base path or its parent.
  return common::RemoveAll(GetProjectDir());
}

void Project::UpdateModifyTime(common::Time now) { ModifyTime = now; }

// The document stays shared with the caller. A null pointer or an ID already in the list is stored
// as given.
void Project::AddBiddingDoc(const DocumentPtr& doc, common::Time now) {
  BiddingDocs.push_back(doc);
  UpdateModifyTime(now);
}

void Project::AddTenderDoc(const DocumentPtr& doc, common::Time now) {
  TenderDocs.push_back(doc);
  UpdateModifyTime(now);
}

// ModifyTime moves only when a document was removed; an unknown ID leaves the project untouched.
bool Project::RemoveBiddingDoc(const std::string& id, common::Time now) {
  if (!RemoveById(BiddingDocs, id)) return false;
  UpdateModifyTime(now);
  return true;
}

bool Project::RemoveTenderDoc(const std::string& id, common::Time now) {
  if (!RemoveById(TenderDocs, id)) return false;
  UpdateModifyTime(now);
  return true;
}

DocumentPtr Project::GetBiddingDoc(const std::string& id) const { return FindById(BiddingDocs, id); }
DocumentPtr Project::GetTenderDoc(const std::string& id) const { return FindById(TenderDocs, id); }

// Bidding documents come first, then tender documents, null entries included. The vector is a
// copy, but its pointers lead to the project's own documents.
std::vector<DocumentPtr> Project::GetAllDocs() const {
  std::vector<DocumentPtr> all = BiddingDocs;
  all.insert(all.end(), TenderDocs.begin(), TenderDocs.end());
  return all;
}

common::Result<std::string> Project::ToJSON() const {
  JsonWriter w({.escape_html = true, .indent = 2});
  w.BeginObject()
      .Field("id", ID).Field("name", Name).Field("description", Description)
      .Field("create_time", CreateTime).Field("modify_time", ModifyTime);
  // A key needs exactly one value after it, which is why the list writers put out null for an
  // empty list and not nothing.
  w.Key("bidding_docs");
  WriteDocuments(w, BiddingDocs);
  w.Key("tender_docs");
  WriteDocuments(w, TenderDocs);
  w.Key("config").BeginObject()
      .Field("text_check_enabled", Config.TextCheckEnabled)
      .Field("image_check_enabled", Config.ImageCheckEnabled)
      .Field("similarity_threshold", Config.SimilarityThreshold)
      .Field("ngram_size", Config.NgramSize)
      .EndObject();
  w.EndObject();
  return w.Take();
}

// Lays the text over the current object: absent keys keep their values. Fields are assigned as
// they are read, so after an error the object can hold a mix of old and new values.
common::Status Project::FromJSON(std::string_view json) {
  if (json.empty()) return common::Fail("unexpected end of JSON input");
  // The false turns off exceptions for syntax errors; they give a discarded value, tested on the
  // next line.
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return common::Fail("invalid character in JSON input");
  try {
    Read(j, "id", ID);
    Read(j, "name", Name);
    Read(j, "description", Description);
    ReadTime(j, "create_time", CreateTime);
    ReadTime(j, "modify_time", ModifyTime);
    for (auto [key, list] : {std::pair{"bidding_docs", &BiddingDocs}, std::pair{"tender_docs", &TenderDocs}}) {
      if (auto it = j.find(key); it != j.end() && it->is_array()) {
        // An array replaces the list, while null or a missing key leaves it as it was. In a new
        // project the list is already empty, so null loads as empty.
        list->clear();
        for (const auto& dj : *it) {
          if (dj.is_null()) {
            list->push_back(nullptr);
            continue;
          }
          auto doc = ReadDocument(dj);
          if (!doc) return std::unexpected(doc.error());
          list->push_back(std::move(*doc));
        }
      }
    }
    if (auto it = j.find("config"); it != j.end() && it->is_object()) {
      Read(*it, "text_check_enabled", Config.TextCheckEnabled);
      Read(*it, "image_check_enabled", Config.ImageCheckEnabled);
      Read(*it, "similarity_threshold", Config.SimilarityThreshold);
      Read(*it, "ngram_size", Config.NgramSize);
    }
  } catch (const nlohmann::json::exception& e) {
    // Type errors from any depth, down to an image's PageNo, end here as a status, so callers need
    // no handler for the JSON library's exceptions.
    return common::Fail(std::string("json: ") + e.what());
  }
  return {};
}

common::Status Project::SaveToFile(const std::string& path) const {
  // The text is complete before the disk is touched, so a serialisation error leaves an existing
  // file unchanged.
  auto json = ToJSON();
  if (!json) return common::FailWrap("序列化项目失败", json.error());
  if (auto s = common::MkdirAll(common::filepath::Dir(path), 0755); !s) {
    return common::FailWrap("创建目录失败", s.error());
  }
  if (auto s = common::WriteFile(path, *json, 0644); !s) return common::FailWrap("写入文件失败", s.error());
  return {};
}

ProjectInfo Project::ToInfo() const {
  // The values follow the declaration order of ProjectInfo; swapping two of its strings there
  // would still compile and mix them up. The count includes null entries.
  return ProjectInfo{ID, Name, Description, CreateTime, ModifyTime, GetDocCount()};
}

}  // namespace veltrane::document
