#include "parser/pdf/pdf_join.h"

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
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

bool IsPageTreeNode(QPDFObjectHandle& object) {
  if (!object.isDictionary()) return false;
  QPDFObjectHandle type = object.getKey("/Type");
  return type.isNameAndEquals("/Page") || type.isNameAndEquals("/Pages");
}

std::string_view Bytes(const Buffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.getBuffer()), buffer.getSize()};
}

// Writes the joined file as its parts come: each part's pages and what they use are written
// out under new object numbers and the part is let go, so that a report of a hundred parts
// needs the memory of one. Only the page list, the objects' offsets and the keys of the
// pictures and fonts written so far stay.
class JoinedPdfWriter {
 public:
  explicit JoinedPdfWriter(std::ostream& out) : out_(out) {
    pagesRoot_ = Reserve();
    catalog_ = Reserve();
  }

  // The first part's properties become the joined file's.
  void AddPart(QPDF& part, bool first) {
    if (first) {
      out_ << "%PDF-" << part.getPDFVersion() << "\n%\xE2\xE3\xCF\xD3\n";
    }
    QPDFPageDocumentHelper helper(part);
    // Attributes a page takes from the part's own page tree, which is not copied.
    helper.pushInheritedAttributesToPage();
    std::vector<QPDFObjectHandle> roots;
    for (QPDFPageObjectHelper& page : helper.getAllPages()) roots.push_back(page.getObjectHandle());
    const std::size_t pageCount = roots.size();
    QPDFObjectHandle info = part.getTrailer().getKey("/Info");
    QPDFObjectHandle catalog = part.getRoot();
    if (first) {
      if (info.isDictionary()) roots.push_back(info);
      for (const std::string& key : catalog.getKeys()) {
        if (key != "/Pages") roots.push_back(catalog.getKey(key));
      }
    }

    numbers_.clear();
    toWrite_.clear();
    for (QPDFObjectHandle& object : Reachable(roots)) Number(object);
    for (std::size_t i = 0; i < pageCount; ++i) pages_.push_back(numbers_.at(roots[i].getObjGen()));
    if (first) {
      if (info.isIndirect()) {
        info_ = numbers_.at(info.getObjGen());
      } else if (info.isDictionary()) {
        info_ = Reserve();
        infoText_ = Direct(info, false);
      }
      // The rest of the first part's catalog (its language, metadata, viewer settings) stays.
      for (const std::string& key : catalog.getKeys()) {
        if (key == "/Pages" || key == "/Type") continue;
        catalogRest_ += QPDFObjectHandle::newName(key).unparse() + ' ';
        AppendValue(catalogRest_, catalog.getKey(key));
        catalogRest_ += ' ';
      }
    }
    for (QPDFObjectHandle& object : toWrite_) Write(object);
    toWrite_.clear();
    if (!infoText_.empty()) {
      Begin(info_);
      out_ << std::exchange(infoText_, std::string()) << "\nendobj\n";
    }
  }

  void Finish() {
    Begin(pagesRoot_);
    out_ << "<< /Type /Pages /Count " << pages_.size() << " /Kids [";
    for (int page : pages_) out_ << ' ' << page << " 0 R";
    out_ << " ] >>\nendobj\n";
    Begin(catalog_);
    out_ << "<< /Type /Catalog /Pages " << pagesRoot_ << " 0 R " << catalogRest_ << ">>\nendobj\n";
    const std::uint64_t xref = Offset();
    out_ << "xref\n0 " << offsets_.size() + 1 << "\n0000000000 65535 f\r\n";
    for (std::uint64_t at : offsets_) out_ << fmt::format("{:010} 00000 n\r\n", at);
    out_ << "trailer\n<< /Size " << offsets_.size() + 1 << " /Root " << catalog_ << " 0 R";
    if (info_ != 0) out_ << " /Info " << info_ << " 0 R";
    out_ << " >>\nstartxref\n" << xref << "\n%%EOF\n";
  }

 private:
  int Reserve() {
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size());
  }
  std::uint64_t Offset() { return static_cast<std::uint64_t>(out_.tellp()); }
  void Begin(int number) {
    offsets_[static_cast<std::size_t>(number - 1)] = Offset();
    out_ << number << " 0 obj\n";
  }

  // The part's indirect objects that its pages (and `roots` besides) use, without the part's
  // page tree above them.
  static std::vector<QPDFObjectHandle> Reachable(const std::vector<QPDFObjectHandle>& roots) {
    std::vector<QPDFObjectHandle> found;
    std::set<QPDFObjGen> seen;
    std::deque<QPDFObjectHandle> todo;
    // Queues the indirect objects `object` refers to, through its direct arrays and dictionaries.
    auto walk = [&](QPDFObjectHandle object) {
      const bool treeNode = IsPageTreeNode(object);
      std::deque<QPDFObjectHandle> direct{std::move(object)};
      while (!direct.empty()) {
        QPDFObjectHandle item = direct.front();
        direct.pop_front();
        auto step = [&](QPDFObjectHandle child) {
          if (child.isIndirect()) {
            if (seen.insert(child.getObjGen()).second) todo.push_back(child);
          } else if (child.isArray() || child.isDictionary()) {
            direct.push_back(child);
          }
        };
        if (item.isArray()) {
          for (QPDFObjectHandle child : item.getArrayAsVector()) step(child);
        } else if (item.isDictionary()) {
          for (const std::string& key : item.getKeys()) {
            if (!(treeNode && key == "/Parent")) step(item.getKey(key));
          }
        }
      }
    };
    for (const QPDFObjectHandle& root : roots) {
      if (root.isIndirect()) {
        if (seen.insert(root.getObjGen()).second) todo.push_back(root);
      } else {
        walk(root);
      }
    }
    while (!todo.empty()) {
      QPDFObjectHandle object = todo.front();
      todo.pop_front();
      found.push_back(object);
      walk(object.isStream() ? object.getDict() : object);
    }
    return found;
  }

  // Gives `object` its number in the joined file; a picture or font program written alike
  // before takes that one's, and is not written again.
  void Number(QPDFObjectHandle& object) {
    const QPDFObjGen id = object.getObjGen();
    if (numbers_.contains(id)) return;
    if (!object.isStream() || !IsShareable(object)) {
      numbers_[id] = Reserve();
      toWrite_.push_back(object);
      return;
    }
    // Equal once the objects it refers to (a picture's mask) are numbered: those go first.
    numbers_[id] = 0;  // being numbered: a loop back to it reads as null in the key
    QPDFObjectHandle dict = object.getDict();
    for (const std::string& key : dict.getKeys()) {
      if (QPDFObjectHandle item = dict.getKey(key); item.isIndirect()) Number(item);
    }
    const std::shared_ptr<Buffer> raw = object.getRawStreamData();
    std::string key = Direct(dict, /*skipLength=*/true);
    key += '\0';
    key += common::Sha256(Bytes(*raw));
    auto [it, fresh] = shared_.try_emplace(std::move(key), 0);
    if (fresh) {
      it->second = Reserve();
      toWrite_.push_back(object);
    }
    numbers_[id] = it->second;
  }

  void Write(QPDFObjectHandle& object) {
    const int number = numbers_.at(object.getObjGen());
    Begin(number);
    if (object.isStream()) {
      const std::shared_ptr<Buffer> raw = object.getRawStreamData();
      QPDFObjectHandle dict = object.getDict();
      std::string text = Direct(dict, /*skipLength=*/true);
      text.insert(text.size() - 2, fmt::format("/Length {} ", raw->getSize()));
      out_ << text << "\nstream\n" << Bytes(*raw) << "\nendstream\nendobj\n";
    } else {
      out_ << Direct(object, false) << "\nendobj\n";
    }
  }

  // An object's own text with its references in the joined file's numbers. A reference to
  // what is not copied (the part's page tree) is null.
  std::string Direct(QPDFObjectHandle object, bool skipLength) {
    std::string out;
    AppendDirect(out, object, skipLength, IsPageTreeNode(object));
    return out;
  }
  void AppendDirect(std::string& out, QPDFObjectHandle object, bool skipLength, bool pageNode) {
    if (object.isArray()) {
      out += '[';
      for (QPDFObjectHandle item : object.getArrayAsVector()) {
        AppendValue(out, item);
        out += ' ';
      }
      out += ']';
    } else if (object.isDictionary()) {
      out += "<<";
      for (const std::string& key : object.getKeys()) {
        if (skipLength && key == "/Length") continue;
        out += QPDFObjectHandle::newName(key).unparse();
        out += ' ';
        if (pageNode && key == "/Parent") {
          out += fmt::format("{} 0 R", pagesRoot_);
        } else {
          AppendValue(out, object.getKey(key));
        }
        out += ' ';
      }
      out += ">>";
    } else {
      out += object.unparseResolved();
    }
  }
  void AppendValue(std::string& out, QPDFObjectHandle item) {
    if (!item.isIndirect()) return AppendDirect(out, item, false, false);
    auto it = numbers_.find(item.getObjGen());
    out += it == numbers_.end() || it->second == 0 ? "null" : fmt::format("{} 0 R", it->second);
  }

  std::ostream& out_;
  std::vector<std::uint64_t> offsets_;  // object n's at [n - 1]
  std::vector<int> pages_;
  std::unordered_map<std::string, int> shared_;
  std::map<QPDFObjGen, int> numbers_;  // the current part's objects
  std::vector<QPDFObjectHandle> toWrite_;  // the current part's objects numbered anew
  int pagesRoot_ = 0, catalog_ = 0, info_ = 0;
  std::string infoText_;     // the first part's properties when they stand in its trailer itself
  std::string catalogRest_;  // the first part's catalog entries, in the joined file's numbers
};

}  // namespace

common::Status JoinPdfFiles(const std::vector<std::string>& parts, const std::string& output) {
  if (parts.empty()) return common::Fail("合并PDF失败: 没有可合并的文件");
  auto failed = [&](std::string_view why) {
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return common::Fail(fmt::format("合并PDF失败: {}", why));
  };
  try {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) return failed("无法写入 " + output);
    JoinedPdfWriter writer(out);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      QPDF part;
      part.setSuppressWarnings(true);
      part.processFile(parts[i].c_str());
      writer.AddPart(part, i == 0);
    }
    writer.Finish();
    out.flush();
    if (!out) return failed("写入失败 " + output);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  return {};
}

}  // namespace veltrane::parser::pdf
