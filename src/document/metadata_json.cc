/*
 * Converts a Metadata to a JSON object and back. The writer and the reader name the same keys in
 * the same order, so a field added to one has to be added to the other, or it is lost on the way
 * through storage. Which values the reader accepts is decided by the rules it hands to
 * FieldReader.
 */
#include "document/metadata_json.h"

#include "document/json_read.h"

namespace veltrane::document {

void WriteMetadata(common::JsonWriter& w, const Metadata& m) {
  w.BeginObject()
      .Field("Title", m.Title).Field("Author", m.Author).Field("Creator", m.Creator)
      .Field("Producer", m.Producer).Field("CreateTime", m.CreateTime)
      .Field("ModifyTime", m.ModifyTime).Field("LastModifiedBy", m.LastModifiedBy)
      .Field("Application", m.Application).Field("AppVersion", m.AppVersion)
      .Field("Company", m.Company).Field("Template", m.Template).Field("Revision", m.Revision)
      .Field("TotalTime", m.TotalTime)
      .Key("CustomProps").StringMap(m.CustomProps)
      .Field("Subject", m.Subject).Field("Keywords", m.Keywords)
      .Field("Description", m.Description).Field("Manager", m.Manager)
      .Field("RsidRoot", m.RsidRoot)
      .Key("Rsids").StringList(m.Rsids)
      .Field("WordCount", m.WordCount).Field("PageCount", m.PageCount)
      .Field("ImageCount", m.ImageCount).Field("CharCountNoSpace", m.CharCountNoSpace)
      .Field("CharCountWithSpace", m.CharCountWithSpace)
      .Field("ParagraphCount", m.ParagraphCount).Field("NonChineseWords", m.NonChineseWords)
      .Field("ChineseChars", m.ChineseChars)
      .EndObject();
}

common::Result<Metadata> ReadMetadata(const nlohmann::json& object, ReadRules rules) {
  Metadata m;
  // The type name goes into the error texts: a number stored under Title is reported as field
  // Metadata.Title of type string.
  FieldReader r(object, "Metadata", rules);
  r.Str("Title", m.Title);
  r.Str("Author", m.Author);
  r.Str("Creator", m.Creator);
  r.Str("Producer", m.Producer);
  r.Time("CreateTime", m.CreateTime);
  r.Time("ModifyTime", m.ModifyTime);
  r.Str("LastModifiedBy", m.LastModifiedBy);
  r.Str("Application", m.Application);
  r.Str("AppVersion", m.AppVersion);
  r.Str("Company", m.Company);
  r.Str("Template", m.Template);
  r.Str("Revision", m.Revision);
  r.Int("TotalTime", m.TotalTime);
  // A missing or null value leaves the optional unset, while {} sets it to an empty map, which
  // keeps the two apart after a round trip.
  r.StrMap("CustomProps", m.CustomProps);
  r.Str("Subject", m.Subject);
  r.Str("Keywords", m.Keywords);
  r.Str("Description", m.Description);
  r.Str("Manager", m.Manager);
  r.Str("RsidRoot", m.RsidRoot);
  r.StrList("Rsids", m.Rsids);
  r.Int("WordCount", m.WordCount);
  r.Int("PageCount", m.PageCount);
  r.Int("ImageCount", m.ImageCount);
  r.Int("CharCountNoSpace", m.CharCountNoSpace);
  r.Int("CharCountWithSpace", m.CharCountWithSpace);
  r.Int("ParagraphCount", m.ParagraphCount);
  r.Int("NonChineseWords", m.NonChineseWords);
  r.Int("ChineseChars", m.ChineseChars);
  // One mismatch in a record discards all fields read so far. Under the project file rules a wrong
  // scalar has already left this function as an exception.
  if (auto s = r.Done(); !s) return std::unexpected(s.error());
  return m;
}

}  // namespace veltrane::document
