/*
 * Works out what drawing each page would cost and refuses the file at the first bound that is
 * passed. MeasureFileWork walks the pages in order with one FileWalk, whose Page scans the content
 * and calls Combine; Combine and Form then call each other down through nested forms, multiplying
 * a form's cost by the times it is drawn. Form costs are shared across pages, and the document
 * totals grow page by page. A set failure_ ends the whole walk, while a page that is merely too
 * large is marked as not drawn and the walk goes on.
 */
#include "parser/pdf/page_work.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "parser/pdf/content_scan.h"
#include "parser/pdf/pdf_file.h"

namespace veltrane::parser::pdf {
namespace {

// Stays at the maximum instead of wrapping, since a wrapped product could be small enough to pass
// a limit.
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// What drawing one content stream costs, its forms included.
struct Cost {
  std::uint64_t operators = 0;
  std::uint64_t textBytes = 0;
  // Multiplied along a chain of nested forms, with the largest result kept.
  std::uint64_t mostDrawsOfOneForm = 0;
  int formDepth = 0;  // levels of forms below the stream
};

// Ends a page's decoding once its own operators or text are past the page bounds.
struct PageOver : std::exception {};

class FileWalk {
 public:
  explicit FileWalk(const PageWorkLimits& limits) : limits_(limits) {}

  // Whether the page is drawn; a refusal is left in failure().
  bool Page(const PdfFile& file, int n) {
    ContentScan scan;
    // PageOver stops the decoding early but is reported as a failed decode, not as an overflow, so
    // fits stays true and Check below refuses the page from the counts reached so far.
    const bool fits = file.PageContentFits(n, kMaxPageContentBytes, [&](std::string_view piece) {
      scan.Feed(piece);
      if (scan.operators() > limits_.maxOperators || scan.textBytes() > limits_.maxTextBytes) throw PageOver();
    });
    scan.Finish();
    // Over the size cap: the page is skipped without a failure, so the following pages are still
    // measured.
    if (!fits) return false;
    QPDFObjectHandle resources = QPDFObjectHandle::newNull();
    try {
      // Page numbers start at 1, the vector at 0. If the lookup throws, resources stays null and
      // no form is followed.
      resources = file.pages()[static_cast<std::size_t>(n - 1)].getAttribute("/Resources", false);
    } catch (const std::exception&) {
    }
    const Cost cost = Combine(scan, resources, 0);
    // A refusal from inside the forms comes first; either way the short reason is wrapped in the
    // message that names the page.
    std::optional<std::string> over = failure_ ? failure_ : Check(cost);
    if (over) {
      failure_ = fmt::format("第{}页内容过于复杂（{}），已拒绝解析", n, *over);
      return false;
    }
    // Only pages within their own bounds reach the totals. With the default limits, 20 pages of
    // 2,000,000 operators just fit and one more operator is refused.
    operators_ = SaturatingAdd(operators_, cost.operators);
    textBytes_ = SaturatingAdd(textBytes_, cost.textBytes);
    if (operators_ > limits_.maxDocumentOperators) {
      failure_ = fmt::format("文档内容过于复杂（前{}页的绘制指令超过 {} 条），已拒绝解析", n,
                             limits_.maxDocumentOperators);
    } else if (textBytes_ > limits_.maxDocumentTextBytes) {
      failure_ = fmt::format("文档内容过于复杂（前{}页的文字内容超过 {} 字节），已拒绝解析", n,
                             limits_.maxDocumentTextBytes);
    }
    return !failure_;
  }

  const std::optional<std::string>& failure() const { return failure_; }

 private:
  Cost Combine(const ContentScan& scan, QPDFObjectHandle resources, int depth) {
    Cost cost{scan.operators(), scan.textBytes(), 0, 0};
    if (scan.draws().empty()) return cost;
    QPDFObjectHandle xobjects;
    try {
      xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    } catch (const std::exception&) {
      return cost;
    }
    for (const auto& [name, count] : scan.draws()) {
      // After a refusal nothing further is measured, so the recursion unwinds quickly.
      if (failure_ || !xobjects.isDictionary()) break;
      QPDFObjectHandle form;
      try {
        form = xobjects.getKey(name);
        // Do also draws images; they have no operators to follow, and their Do is already counted
        // in the scan.
        if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
      } catch (const std::exception&) {
        continue;
      }
      const Cost inner = Form(form, resources, depth + 1);
      cost.operators = SaturatingAdd(cost.operators, SaturatingMul(count, inner.operators));
      cost.textBytes = SaturatingAdd(cost.textBytes, SaturatingMul(count, inner.textBytes));
      // A form drawn 200 times that draws another 60 times gives 12,000 draws of the inner one,
      // over the default 10,000.
      cost.mostDrawsOfOneForm =
          std::max({cost.mostDrawsOfOneForm, count, SaturatingMul(count, inner.mostDrawsOfOneForm)});
      // Depth is counted upwards from the innermost form, so a remembered cost holds at whatever
      // level the form is drawn.
      cost.formDepth = std::max(cost.formDepth, inner.formDepth + 1);
      if (auto over = Check(cost)) failure_ = over;
    }
    return cost;
  }

  Cost Form(QPDFObjectHandle form, QPDFObjectHandle inherited, int depth) {
    // Stops the recursion itself; the depth test in Check also covers forms whose cost comes from
    // memo_ without a new descent.
    if (depth > limits_.maxFormDepth) {
      failure_ = fmt::format("表单对象嵌套超过 {} 层", limits_.maxFormDepth);
      return {};
    }
    const QPDFObjGen id = form.getObjGen();
    QPDFObjectHandle own = form.getDict().getKey("/Resources");
    // A form is measured once for the file, as the pages of a long file draw the same stamp or
    // letterhead again and again; what a form without resources of its own draws depends on
    // the resources it inherits, known by their object number.
    const bool ownResources = own.isDictionary();
    // Direct resources have no object number to tell them apart, so a form that inherits such a
    // dictionary is measured anew each time.
    const bool keyed = ownResources || inherited.isIndirect();
    const std::pair key{id, ownResources ? QPDFObjGen() : inherited.getObjGen()};
    if (auto known = keyed ? memo_.find(key) : memo_.end(); known != memo_.end()) return known->second;
    // A form that draws itself never ends.
    if (!inWalk_.insert(id).second) {
      failure_ = "表单对象循环引用自身";
      return {};
    }
    Cost cost;
    ContentScan scan;
    if (PdfFile::StreamFits(form, kMaxPageContentBytes, [&](std::string_view piece) { scan.Feed(piece); })) {
      scan.Finish();
      cost = Combine(scan, ownResources ? own : inherited, depth);
    }
    inWalk_.erase(id);
    // A cost cut short by a refusal may be stored too, but the walk ends with that refusal and
    // does not read it again.
    if (keyed) memo_.emplace(key, cost);
    return cost;
  }

  // Returns the reason for the first bound passed, without the page number; a count equal to its
  // limit still passes.
  std::optional<std::string> Check(const Cost& cost) const {
    if (cost.mostDrawsOfOneForm > limits_.maxFormDraws)
      return fmt::format("同一表单对象绘制 {} 次，超过上限 {} 次", cost.mostDrawsOfOneForm, limits_.maxFormDraws);
    if (cost.formDepth > limits_.maxFormDepth) return fmt::format("表单对象嵌套超过 {} 层", limits_.maxFormDepth);
    if (cost.operators > limits_.maxOperators)
      return fmt::format("绘制指令超过 {} 条", limits_.maxOperators);
    if (cost.textBytes > limits_.maxTextBytes)
      return fmt::format("文字内容超过 {} 字节", limits_.maxTextBytes);
    return std::nullopt;
  }

  // A reference: the limits must outlive the walk.
  const PageWorkLimits& limits_;
  // By form and the resources it inherits, which decide what its names draw.
  std::map<std::pair<QPDFObjGen, QPDFObjGen>, Cost> memo_;
  std::set<QPDFObjGen> inWalk_;
  std::optional<std::string> failure_;
  std::uint64_t operators_ = 0;
  std::uint64_t textBytes_ = 0;
};

}  // namespace

FileWork MeasureFileWork(const PdfFile& file, const std::function<bool()>& cancelled, const PageWorkLimits& limits) {
  FileWork work;
  FileWalk walk(limits);
  // All false at first, so pages not reached before a cancel or refusal stay undrawn.
  work.draw.assign(static_cast<std::size_t>(file.PageCount()), false);
  for (int n = 1; n <= file.PageCount(); ++n) {
    if (cancelled && cancelled()) {
      work.cancelled = true;
      return work;
    }
    work.draw[static_cast<std::size_t>(n - 1)] = walk.Page(file, n);
    // Page also returns false for a skipped page; only failure() tells that the file is refused.
    if (walk.failure()) {
      work.refusal = walk.failure();
      return work;
    }
  }
  return work;
}

}  // namespace veltrane::parser::pdf
