#include "parser/pdf/pdf_join.h"

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/hash.h"

namespace veltrane::parser::pdf {
namespace {

// A stream worth sharing between parts: a picture or an embedded font program. Every printer run
// embeds its own copy, whole fonts of several MB among them, and identical ones are common.
bool IsShareable(QPDFObjectHandle& stream) {
  QPDFObjectHandle dict = stream.getDict();
  if (dict.getKey("/Subtype").isNameAndEquals("/Image")) return true;
  return dict.hasKey("/Length1") || dict.hasKey("/Length2") || dict.hasKey("/Length3") ||
         dict.getKey("/Subtype").isNameAndEquals("/OpenType") || dict.getKey("/Subtype").isNameAndEquals("/Type1C") ||
         dict.getKey("/Subtype").isNameAndEquals("/CIDFontType0C");
}

// The stream's dictionary and its bytes as stored: equal keys, equal streams.
std::string StreamKey(QPDFObjectHandle& stream) {
  const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
  std::string key = stream.getDict().unparse();
  key += '\0';
  key += common::Sha256(std::string_view(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
  return key;
}

// Points every reference held directly in `object` (not through other indirect objects) at
// its replacement, if it has one.
void Redirect(QPDFObjectHandle object, const std::map<QPDFObjGen, QPDFObjectHandle>& to) {
  auto replaced = [&](QPDFObjectHandle& item) -> bool {
    if (!item.isIndirect()) return false;
    auto it = to.find(item.getObjGen());
    if (it == to.end()) return false;
    item = it->second;
    return true;
  };
  if (object.isStream()) object = object.getDict();
  if (object.isDictionary()) {
    for (const std::string& key : object.getKeys()) {
      QPDFObjectHandle item = object.getKey(key);
      if (replaced(item)) {
        object.replaceKey(key, item);
      } else if (!item.isIndirect() && (item.isDictionary() || item.isArray())) {
        Redirect(item, to);
      }
    }
  } else if (object.isArray()) {
    for (int i = 0; i < object.getArrayNItems(); ++i) {
      QPDFObjectHandle item = object.getArrayItem(i);
      if (replaced(item)) {
        object.setArrayItem(i, item);
      } else if (!item.isIndirect() && (item.isDictionary() || item.isArray())) {
        Redirect(item, to);
      }
    }
  }
}

// Makes every picture and font program that stands in the file more than once one shared object.
// A picture's soft mask is shared first, so that pictures referring to equal masks become equal.
void ShareEqualStreams(QPDF& pdf) {
  for (int round = 0; round < 3; ++round) {
    std::unordered_map<std::string, QPDFObjectHandle> first;
    std::map<QPDFObjGen, QPDFObjectHandle> duplicates;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
      if (!object.isStream() || !IsShareable(object)) continue;
      auto [it, fresh] = first.try_emplace(StreamKey(object), object);
      if (!fresh) duplicates.emplace(object.getObjGen(), it->second);
    }
    if (duplicates.empty()) return;
    for (QPDFObjectHandle object : pdf.getAllObjects()) Redirect(object, duplicates);
    Redirect(pdf.getTrailer(), duplicates);
  }
}

}  // namespace

common::Status JoinPdfFiles(const std::vector<std::string>& parts, const std::string& output) {
  if (parts.empty()) return common::Fail("合并PDF失败: 没有可合并的文件");
  try {
    // The first part is the base, so the result keeps its document properties. The other parts
    // stay open until the result is written: their pages' data is copied from them then.
    QPDF joined;
    joined.setSuppressWarnings(true);
    joined.processFile(parts.front().c_str());
    QPDFPageDocumentHelper pages(joined);
    std::vector<std::unique_ptr<QPDF>> others;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      auto part = std::make_unique<QPDF>();
      part->setSuppressWarnings(true);
      part->processFile(parts[i].c_str());
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*part).getAllPages()) pages.addPage(page, false);
      others.push_back(std::move(part));
    }
    ShareEqualStreams(joined);
    QPDFWriter writer(joined, output.c_str());
    writer.write();
  } catch (const std::exception& e) {
    return common::Fail(fmt::format("合并PDF失败: {}", e.what()));
  }
  return {};
}

}  // namespace veltrane::parser::pdf
