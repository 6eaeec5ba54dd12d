#include "document/metadata_json.h"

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

}  // namespace veltrane::document
