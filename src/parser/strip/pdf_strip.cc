// PDF: the document information dictionary and the catalog's XMP reference are removed and
// the file written anew through qpdf.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <re2/re2.h>

#include "common/file.h"
#include "common/filepath.h"
#include "common/no_destructor.h"
#include "parser/strip/strip.h"
#include "parser/strip/temp_file.h"

namespace veltrane::parser::strip {
namespace {

constexpr const char* kInfoKeys[] = {"/Title",   "/Author",       "/Subject", "/Keywords", "/Creator",
                                     "/Producer", "/CreationDate", "/ModDate", "/Trapped"};
constexpr std::size_t kEncryptProbeBytes = 64 * 1024;
constexpr std::size_t kTrailerProbeBytes = 4096;

const RE2& InfoRefPattern() {
  static const common::NoDestructor<RE2> re(R"(/Info\s+\d+\s+0\s+R)", [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_case_sensitive(false);
    return o;
  }());
  return *re;
}

// The trailer written by qpdf may still name an information dictionary; the reference in the
// last bytes of the file is cut out so no reader finds one.
void stripTrailerInfoRef(std::string& data) {
  const std::size_t tail = data.size() > kTrailerProbeBytes ? data.size() - kTrailerProbeBytes : 0;
  std::string end = data.substr(tail);
  if (RE2::GlobalReplace(&end, InfoRefPattern(), "") == 0) return;
  data.replace(tail, std::string::npos, end);
}

}  // namespace

bool isEncryptedPDF(const std::string& path) {
  auto info = common::Stat(path);
  if (!info || info->size <= 0) return false;
  auto file = common::File::Open(path, common::File::kReadOnly);
  if (!file) return false;
  const std::size_t size = static_cast<std::size_t>(info->size);
  const std::size_t want = std::min(size, kEncryptProbeBytes);
  std::string buf(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    auto n = file->ReadAt(buf.data() + got, want - got, static_cast<std::int64_t>(size - want + got));
    if (!n || *n == 0) return false;
    got += *n;
  }
  return buf.find("/Encrypt") != std::string::npos;
}

namespace {

// Reads, cleans and writes the document into a temporary file. qpdf reads its input lazily:
// the document lives only in this call, which ends before the rename, so the output may be
// the input itself.
common::Result<TempFile> WriteCleaned(const std::string& input, const std::string& output,
                                      const StripOptions& options, std::vector<std::string>& labels) {
  QPDF pdf;
  try {
    pdf.setSuppressWarnings(true);
    pdf.processFile(input.c_str());
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) return std::unexpected(ErrEncryptedPDF());
    return common::FailWrap("读取PDF失败", common::Error(e.what()));
  } catch (const std::exception& e) {
    return common::FailWrap("读取PDF失败", common::Error(e.what()));
  }
  try {
    if (pdf.isEncrypted()) return std::unexpected(ErrEncryptedPDF());
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (options.StripCore && trailer.hasKey("/Info")) {
      QPDFObjectHandle info = trailer.getKey("/Info");
      if (info.isDictionary()) {
        for (const char* key : kInfoKeys) info.removeKey(key);
      }
      trailer.removeKey("/Info");
      labels.emplace_back(kLabelCore);
    }
    QPDFObjectHandle root = pdf.getRoot();
    if (options.StripPdfXMP && root.hasKey("/Metadata")) {
      root.removeKey("/Metadata");
      labels.emplace_back(kLabelXMP);
    }
  } catch (const std::exception& e) {
    return common::FailWrap("读取PDF失败", common::Error(e.what()));
  }
  if (labels.empty()) return std::unexpected(ErrUnsupportedFormat());

  // qpdf writes into memory: its own file output drops the error of the last flush, which on a
  // full disk left an empty file to be renamed over the original.
  std::string bytes;
  try {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return common::FailWrap("写回PDF失败", common::Error(e.what()));
  }
  stripTrailerInfoRef(bytes);
  auto tmp = TempFile::Create(common::filepath::Dir(output));
  if (!tmp) return std::unexpected(tmp.error());
  if (auto st = tmp->Write(bytes); !st) return common::FailWrap("写回PDF失败", st.error());
  if (auto st = tmp->Close(); !st) return std::unexpected(st.error());
  return tmp;
}

}  // namespace

common::Result<std::vector<std::string>> stripPDF(const std::string& input, const std::string& output,
                                                  const StripOptions& options, ExistingOutput existing) {
  if (isEncryptedPDF(input)) return std::unexpected(ErrEncryptedPDF());
  std::vector<std::string> labels;
  auto tmp = WriteCleaned(input, output, options, labels);
  if (!tmp) return std::unexpected(tmp.error());
  auto placed = existing == ExistingOutput::kKeep ? tmp->ClaimAs(output) : tmp->RenameTo(output);
  if (!placed) return std::unexpected(placed.error());
  return labels;
}

}  // namespace veltrane::parser::strip
