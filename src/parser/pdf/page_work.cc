#include "parser/pdf/page_work.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include <fmt/format.h>

#include "parser/pdf/pdf_file.h"

namespace veltrane::parser::pdf {
namespace {

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// What drawing one content stream costs, its forms included.
struct Cost {
  std::uint64_t operators = 0;
  std::uint64_t textBytes = 0;
  std::uint64_t mostDrawsOfOneForm = 0;
  int formDepth = 0;  // levels of forms below the stream
};

// Counts one stream's operators and shown text, and the forms it draws by name.
class StreamTally : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle obj) override {
    if (!obj.isOperator()) {
      operands_.push_back(obj);
      return;
    }
    ++operators;
    const std::string op = obj.getOperatorValue();
    if (op == "Tj" || op == "'" || op == "\"" || op == "TJ") {
      for (QPDFObjectHandle& o : operands_) textBytes += ShownBytes(o);
    } else if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
      ++draws[operands_.back().getName()];
    }
    operands_.clear();
  }
  void handleEOF() override {}

  std::uint64_t operators = 0;
  std::uint64_t textBytes = 0;
  std::map<std::string, std::uint64_t> draws;

 private:
  static std::uint64_t ShownBytes(QPDFObjectHandle& o) {
    if (o.isString()) return o.getStringValue().size();
    std::uint64_t n = 0;
    if (o.isArray()) {
      for (QPDFObjectHandle& item : o.getArrayAsVector())
        if (item.isString()) n += item.getStringValue().size();
    }
    return n;
  }
  std::vector<QPDFObjectHandle> operands_;
};

class PageWalk {
 public:
  explicit PageWalk(const PageWorkLimits& limits) : limits_(limits) {}

  std::optional<std::string> Page(QPDFPageObjectHelper& page) {
    StreamTally tally;
    try {
      page.parseContents(&tally);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    const Cost cost = Combine(tally, page.getAttribute("/Resources", false), 0);
    if (failure_) return failure_;
    return Check(cost);
  }

 private:
  Cost Combine(const StreamTally& tally, QPDFObjectHandle resources, int depth) {
    Cost cost{tally.operators, tally.textBytes, 0, 0};
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    for (const auto& [name, count] : tally.draws) {
      if (failure_) break;
      if (!xobjects.isDictionary()) break;
      QPDFObjectHandle form = xobjects.getKey(name);
      if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
      const Cost inner = Form(form, resources, depth + 1);
      cost.operators = SaturatingAdd(cost.operators, SaturatingMul(count, inner.operators));
      cost.textBytes = SaturatingAdd(cost.textBytes, SaturatingMul(count, inner.textBytes));
      cost.mostDrawsOfOneForm =
          std::max({cost.mostDrawsOfOneForm, count, SaturatingMul(count, inner.mostDrawsOfOneForm)});
      cost.formDepth = std::max(cost.formDepth, inner.formDepth + 1);
      if (auto over = Check(cost)) failure_ = over;
    }
    return cost;
  }

  Cost Form(QPDFObjectHandle form, QPDFObjectHandle inherited, int depth) {
    if (depth > limits_.maxFormDepth) {
      failure_ = fmt::format("表单对象嵌套超过 {} 层", limits_.maxFormDepth);
      return {};
    }
    const QPDFObjGen id = form.getObjGen();
    if (auto known = memo_.find(id); known != memo_.end()) return known->second;
    // A form that draws itself never ends.
    if (!inWalk_.insert(id).second) {
      failure_ = "表单对象循环引用自身";
      return {};
    }
    Cost cost;
    if (PdfFile::StreamFits(form, kMaxPageContentBytes)) {
      StreamTally tally;
      try {
        form.parseAsContents(&tally);
      } catch (const std::exception&) {
      }
      QPDFObjectHandle own = form.getDict().getKey("/Resources");
      cost = Combine(tally, own.isDictionary() ? own : inherited, depth);
    }
    inWalk_.erase(id);
    memo_.emplace(id, cost);
    return cost;
  }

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

  const PageWorkLimits& limits_;
  std::map<QPDFObjGen, Cost> memo_;
  std::set<QPDFObjGen> inWalk_;
  std::optional<std::string> failure_;
};

}  // namespace

std::optional<std::string> PageWorkOverLimits(QPDFPageObjectHelper& page, const PageWorkLimits& limits) {
  return PageWalk(limits).Page(page);
}

}  // namespace veltrane::parser::pdf
