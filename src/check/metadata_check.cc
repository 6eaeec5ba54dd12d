#include "check/metadata_check.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "algorithm/edit_distance.h"
#include "check/common_property_note.h"
#include "common/ascii.h"
#include "common/utf8.h"

namespace veltrane::check {
namespace {

using document::Metadata;

enum class Method { kFuzzy, kPerson, kCompany, kExact, kSoftware, kNumber, kNumericText, kTime, kCustomProps, kRsids };

struct Attribute {
  std::string_view key;
  std::string_view cn_name;
  bool on;
  double weight;
  Method method;
  const std::string Metadata::*text;   // the field of a text attribute
  const common::Time Metadata::*time;  // the field of a time attribute
};

// The attribute table, in the order every comparison visits it.
constexpr Attribute kAttributes[] = {
    {"Author", "作者", true, 0.25, Method::kPerson, &Metadata::Author, nullptr},
    {"LastModifiedBy", "修改者", true, 0.2, Method::kPerson, &Metadata::LastModifiedBy, nullptr},
    {"CreateTime", "创建时间", true, 0.15, Method::kTime, nullptr, &Metadata::CreateTime},
    {"ModifyTime", "修改时间", true, 0.15, Method::kTime, nullptr, &Metadata::ModifyTime},
    {"Creator", "创建工具", false, 0.03, Method::kExact, &Metadata::Creator, nullptr},
    {"Producer", "生成工具", false, 0.03, Method::kExact, &Metadata::Producer, nullptr},
    {"Title", "文档标题", false, 0.03, Method::kFuzzy, &Metadata::Title, nullptr},
    {"Application", "生成软件", true, 0.08, Method::kSoftware, &Metadata::Application, nullptr},
    {"AppVersion", "软件版本", true, 0.05, Method::kExact, &Metadata::AppVersion, nullptr},
    {"Company", "公司", true, 0.07, Method::kCompany, &Metadata::Company, nullptr},
    {"Template", "模板路径", true, 0.1, Method::kFuzzy, &Metadata::Template, nullptr},
    {"Revision", "修订次数", false, 0.03, Method::kNumericText, &Metadata::Revision, nullptr},
    {"TotalTime", "编辑时长(秒)", false, 0.03, Method::kNumber, nullptr, nullptr},
    {"CustomProps", "自定义属性", true, 0.08, Method::kCustomProps, nullptr, nullptr},
    {"Rsids", "修订保存ID(rsid)", true, 0.15, Method::kRsids, nullptr, nullptr},
    {"Manager", "负责人", true, 0.05, Method::kFuzzy, &Metadata::Manager, nullptr},
    {"Subject", "主题", false, 0.03, Method::kFuzzy, &Metadata::Subject, nullptr},
    {"Keywords", "关键词", false, 0.03, Method::kFuzzy, &Metadata::Keywords, nullptr},
    {"Description", "描述", false, 0.03, Method::kFuzzy, &Metadata::Description, nullptr},
};

// What the writing program fills in alike for every user who keeps its defaults: shared by more
// than two bids, such a value says which program most bidders use, not who wrote a bid.
bool ProgramFilled(const Attribute& attr) {
  return attr.key == "Application" || attr.key == "AppVersion" || attr.key == "Template" || attr.key == "Creator" ||
         attr.key == "Producer";
}
constexpr std::size_t kProgramValueBids = 3;

const Attribute* FindAttribute(std::string_view key) {
  for (const Attribute& a : kAttributes) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

constexpr double kMatchAbove = 0.9;
constexpr double kRootBonus = 0.85;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kThirtyDays = 30 * kDay;
// Every bid of a procurement is written in the same few weeks, so honest bids lie hours or days
// apart and a time tells something only where one working session explains it: a copied file
// keeps its times to the second, and one person writing two bids on one machine creates and
// saves them minutes apart. Full evidence within ten minutes, falling linearly to nothing at an
// hour (a match, above 0.9, up to fifteen minutes); past an hour two times are a coincidence of
// the weeks every bidder works in.
constexpr std::int64_t kOneSession = 10 * 60;
constexpr std::int64_t kNoSession = 60 * 60;

double compareFuzzyString(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return 0;
  if (a == b) return 1;
  return algorithm::EditDistance().Similarity(a, b);
}

// The words that end company names whatever the company: legal forms and trades. Two names
// that share only these share nothing that tells who they are.
constexpr std::string_view kCompanyNameEndings[] = {
    "股份有限公司", "有限责任公司", "有限公司", "分公司", "公司", "集团", "科技", "信息", "技术", "网络", "软件",
    "工程", "建设", "咨询", "服务", "发展", "实业", "贸易", "电子", "智能", "数据", "系统", "管理", "股份",
    "集成", "通信", "自动化", "设备", "电气", "安防", "商贸", "控股",
    "Co.,Ltd.", "Co., Ltd.", "Co.,Ltd", "Co., Ltd", "Ltd.", "Ltd", "Inc.", "Inc", "LLC", "Corporation", "Corp.",
    "Company", "Group", "Technology", "Technologies"};

bool EndsWithIgnoringAsciiCase(std::string_view s, std::string_view ending) {
  if (s.size() < ending.size()) return false;
  return common::EqualFoldAscii(s.substr(s.size() - ending.size()), ending);
}

// A company name without the legal-form and trade words at its end (the whole name when
// nothing else is left).
std::string DistinctiveCompanyName(std::string_view name) {
  std::string_view rest = common::TrimSpace(name);
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view ending : kCompanyNameEndings) {
      if (rest.size() > ending.size() && EndsWithIgnoringAsciiCase(rest, ending)) {
        rest = common::TrimSpace(rest.substr(0, rest.size() - ending.size()));
        while (!rest.empty() && (rest.back() == ',' || rest.back() == '.')) rest.remove_suffix(1);
        cut = true;
      }
    }
  }
  return std::string(rest.empty() ? common::TrimSpace(name) : rest);
}

double compareExactString(const std::string& a, const std::string& b) {
  return !a.empty() && a == b ? 1 : 0;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [rune, size] = common::DecodeRune(s, i);
    i += size;
    if (rune < 0x80) {
      out.push_back(static_cast<char>(rune >= 'A' && rune <= 'Z' ? rune + ('a' - 'A') : rune));
    } else {
      common::AppendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(rune))));
    }
  }
  return out;
}

// A person's name is a name, not a string of characters: "用户5" and "用户6" share all but one
// character and are two people. The same name after trimming blanks and letter case, or none.
double comparePersonName(const std::string& a, const std::string& b) {
  const std::string x = ToLower(common::TrimSpace(a));
  const std::string y = ToLower(common::TrimSpace(b));
  return !x.empty() && x == y ? 1 : 0;
}

// The company a name names: what tells it apart, without blanks and letter case.
std::string CompanyKey(std::string_view name) {
  // Held here: the words are views into it, and a temporary in the loop's range would be gone.
  const std::string distinctive = DistinctiveCompanyName(name);
  std::string joined;
  for (std::string_view word : common::Fields(distinctive)) joined.append(word);
  return ToLower(joined);
}

// A company name names one company, not a string of characters: "杭州云启科技有限公司" and
// "杭州远航科技有限公司" share their city and are two companies. The same company or none.
double compareCompanyName(const std::string& a, const std::string& b) {
  const std::string x = CompanyKey(a);
  const std::string y = CompanyKey(b);
  return !x.empty() && x == y ? 1 : 0;
}

bool IsVersionByte(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Every run of two or more characters from [0-9.] becomes one blank; single ones stay.
std::string ReplaceVersionRuns(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i;
    while (j < s.size() && IsVersionByte(s[j])) ++j;
    if (j - i >= 2) {
      out.push_back(' ');
      i = j;
    } else if (j > i) {
      out.append(s.substr(i, j - i));
      i = j;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// The program's own name: the first word of a normalised software name.
std::string_view ProgramWord(std::string_view normalised) { return normalised.substr(0, normalised.find(' ')); }

double compareSoftwareName(const std::string& a, const std::string& b) {
  const std::string na = NormalizeSoftwareName(a), nb = NormalizeSoftwareName(b);
  if (na.empty() || nb.empty()) return 0;
  if (na == nb) return 1;
  // Editions of one program are alike; two programs are not, whatever letters their names
  // share ("Microsoft Office Word" and "WPS Office" both hold "office").
  if (ProgramWord(na) != ProgramWord(nb)) return 0;
  return compareFuzzyString(na, nb);
}

std::uint64_t Magnitude(std::int64_t v) {
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// 1 - |a - b| / m. The larger magnitude serves as m so that negative values from a crafted
// file stay within [0, 1]; for the usual non-negative values it is the larger value.
double compareNumber(std::int64_t a, std::int64_t b) {
  if (a == b) return 1;
  const std::uint64_t m = std::max(Magnitude(a), Magnitude(b));
  if (m == 0) return 0;
  const std::uint64_t diff = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                   : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  const double sim = 1 - static_cast<double>(diff) / static_cast<double>(m);
  return std::clamp(sim, 0.0, 1.0);
}

// An optional sign, then decimal digits, within 64 bits; nothing else is a number.
bool ParseInt(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::uint64_t value = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = negative ? static_cast<std::int64_t>(std::uint64_t{0} - value)
                 : static_cast<std::int64_t>(value);
  return true;
}

double compareNumericString(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return 0;
  std::int64_t x = 0, y = 0;
  if (!ParseInt(common::TrimSpace(a), x) || !ParseInt(common::TrimSpace(b), y))
    return a == b ? 1 : 0;
  return compareNumber(x, y);
}

// Whole seconds between two instants, whatever their order.
std::uint64_t SecondsApart(const common::Time& a, const common::Time& b) {
  const common::Time& later = a > b ? a : b;
  const common::Time& earlier = a > b ? b : a;
  std::uint64_t seconds =
      static_cast<std::uint64_t>(later.Unix()) - static_cast<std::uint64_t>(earlier.Unix());
  if (later.Nanos() < earlier.Nanos()) --seconds;
  return seconds;
}

double compareTime(const common::Time& a, const common::Time& b) {
  if (a.IsZero() || b.IsZero()) return 0;
  const std::uint64_t d = SecondsApart(a, b);
  if (d <= static_cast<std::uint64_t>(kOneSession)) return 1;
  if (d < static_cast<std::uint64_t>(kNoSession)) {
    return 1 - static_cast<double>(d - kOneSession) / static_cast<double>(kNoSession - kOneSession);
  }
  return 0;
}

std::string formatTimeDiff(const common::Time& a, const common::Time& b) {
  if (a.IsZero() || b.IsZero()) return "信息缺失";
  const std::uint64_t d = SecondsApart(a, b);
  if (d < 60) return "时间差<1分钟";
  if (d < 3600) return fmt::format("时间差{}分钟", d / 60);
  if (d < static_cast<std::uint64_t>(kDay))
    return fmt::format("时间差{}小时{}分钟", d / 3600, d / 60 % 60);
  if (d < static_cast<std::uint64_t>(kThirtyDays)) return fmt::format("时间差{}天", d / 3600 / 24);
  return "时间差>30天";
}

bool HasProps(const Metadata& m) { return m.CustomProps && !m.CustomProps->empty(); }
bool HasRsids(const Metadata& m) { return m.Rsids && !m.Rsids->empty(); }

std::string formatCustomProps(const Metadata& m) {
  std::string out;
  if (!m.CustomProps) return out;
  for (const auto& [key, value] : *m.CustomProps) {  // std::map: keys in byte order
    if (!out.empty()) out += "; ";
    out += key;
    out += '=';
    out += value;
  }
  return out;
}

double compareCustomProps(const Metadata& a, const Metadata& b, std::string& note) {
  if (!HasProps(a) || !HasProps(b)) {
    note = "信息缺失";
    return 0;
  }
  int shared = 0, matched = 0;
  for (const auto& [key, value] : *a.CustomProps) {
    auto it = b.CustomProps->find(key);
    if (it == b.CustomProps->end()) continue;
    ++shared;
    if (it->second == value) ++matched;
  }
  if (shared == 0) {
    note = "无共有属性";
    return 0;
  }
  note = fmt::format("共有属性{}项，匹配{}项", shared, matched);
  return static_cast<double>(matched) / shared;
}

double compareRsids(const Metadata& a, const Metadata& b, std::string& note) {
  if (!HasRsids(a) || !HasRsids(b)) {
    note = "信息缺失";
    return 0;
  }
  const std::set<std::string_view> left(a.Rsids->begin(), a.Rsids->end());
  int overlap = 0, outside = 0;
  for (const std::string& r : *b.Rsids) {
    if (left.contains(r)) {
      ++overlap;
    } else {
      ++outside;
    }
  }
  const int union_count = static_cast<int>(a.Rsids->size()) + outside;
  double sim = static_cast<double>(overlap) / union_count;
  note = fmt::format("rsid重叠{}项/并集{}项", overlap, union_count);
  if (!a.RsidRoot.empty() && a.RsidRoot == b.RsidRoot) {
    sim = std::max(sim, kRootBonus);
    note += "，根rsid一致(强同源)";
  }
  return sim;
}

std::string CountText(const Metadata& m) {
  return fmt::format("{}项", m.Rsids ? m.Rsids->size() : 0);
}

bool isNonZeroValue(const Attribute& attr, const Metadata& a, const Metadata& b) {
  switch (attr.method) {
    case Method::kTime:
      return !(a.*attr.time).IsZero() && !(b.*attr.time).IsZero();
    case Method::kNumber:
      return a.TotalTime > 0 && b.TotalTime > 0;
    case Method::kCustomProps:
      return HasProps(a) && HasProps(b);
    case Method::kRsids:
      return HasRsids(a) && HasRsids(b);
    case Method::kPerson:
    case Method::kCompany:
      return !common::TrimSpace(a.*attr.text).empty() && !common::TrimSpace(b.*attr.text).empty();
    case Method::kFuzzy:
    case Method::kExact:
    case Method::kSoftware:
    case Method::kNumericText:
      return !(a.*attr.text).empty() && !(b.*attr.text).empty();
  }
  return false;
}

MetadataMatch compareAttribute(std::string_view key, double weight, const Attribute* attr,
                               const Metadata& a, const Metadata& b) {
  MetadataMatch m;
  m.Attribute = std::string(key);
  m.Weight = weight;
  if (attr == nullptr) return m;
  switch (attr->method) {
    case Method::kFuzzy:
    case Method::kPerson:
    case Method::kCompany:
    case Method::kExact:
    case Method::kSoftware:
    case Method::kNumericText: {
      const std::string& x = a.*attr->text;
      const std::string& y = b.*attr->text;
      m.Value1 = x;
      m.Value2 = y;
      m.Similarity = attr->method == Method::kFuzzy      ? compareFuzzyString(x, y)
                     : attr->method == Method::kPerson   ? comparePersonName(x, y)
                     : attr->method == Method::kCompany  ? compareCompanyName(x, y)
                     : attr->method == Method::kExact    ? compareExactString(x, y)
                     : attr->method == Method::kSoftware ? compareSoftwareName(x, y)
                                                         : compareNumericString(x, y);
      break;
    }
    case Method::kNumber:
      m.Value1 = a.TotalTime;
      m.Value2 = b.TotalTime;
      m.Similarity = compareNumber(a.TotalTime, b.TotalTime);
      break;
    case Method::kTime:
      m.Value1 = a.*attr->time;
      m.Value2 = b.*attr->time;
      m.Similarity = compareTime(a.*attr->time, b.*attr->time);
      m.Note = formatTimeDiff(a.*attr->time, b.*attr->time);
      break;
    case Method::kCustomProps:
      m.Value1 = formatCustomProps(a);
      m.Value2 = formatCustomProps(b);
      m.Similarity = compareCustomProps(a, b, m.Note);
      break;
    case Method::kRsids:
      m.Value1 = CountText(a);
      m.Value2 = CountText(b);
      m.Similarity = compareRsids(a, b, m.Note);
      break;
  }
  m.IsMatch = m.Similarity > kMatchAbove;
  return m;
}

}  // namespace

std::string NormalizeSoftwareName(std::string_view name) {
  const std::string replaced = ReplaceVersionRuns(common::TrimSpace(name));
  std::string joined;
  for (std::string_view word : common::Fields(replaced)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return ToLower(joined);
}

MetadataCheckConfig DefaultMetadataCheckConfig() {
  MetadataCheckConfig config;
  config.Enabled = true;
  config.SimilarityThreshold = 0.8;
  for (const Attribute& a : kAttributes) {
    config.CheckItems.emplace(a.key, a.on);
    config.Weights.emplace(a.key, a.weight);
  }
  return config;
}

MetadataCheck NewMetadataCheck(MetadataCheckConfig config) {
  return MetadataCheck(std::move(config));
}

MetadataCheckResult MetadataCheck::Check(const Metadata& left, const Metadata& right) const {
  return Check(left, right, Config);
}

MetadataCheckResult MetadataCheck::Check(const Metadata& left, const Metadata& right,
                                         const MetadataCheckConfig& config) const {
  return Check(left, right, config, {});
}

MetadataCheckResult MetadataCheck::Check(const Metadata& left, const Metadata& right, const MetadataCheckConfig& config,
                                         const std::set<std::string>& common) const {
  MetadataCheckResult result;
  double score = 0, weight_sum = 0;
  auto visit = [&](std::string_view key, const Attribute* attr) {
    auto weight_it = config.Weights.find(std::string(key));
    const double weight = weight_it == config.Weights.end() ? 0 : weight_it->second;
    MetadataMatch match = compareAttribute(key, weight, attr, left, right);
    if (common.contains(std::string(key))) {
      if (!match.Note.empty()) match.Note += "，";
      match.Note += kLeftOutAsCommonNote;
      result.Matches.push_back(std::move(match));
      return;
    }
    if (match.Similarity > 0) {
      weight_sum += weight;
      score += match.Similarity * weight;
    } else if (attr != nullptr && isNonZeroValue(*attr, left, right)) {
      weight_sum += weight;
    }
    if (match.IsMatch) result.MatchedAttributes.push_back(match.Attribute);
    result.Matches.push_back(std::move(match));
  };
  for (const Attribute& attr : kAttributes) {
    auto it = config.CheckItems.find(std::string(attr.key));
    if (it != config.CheckItems.end() && it->second) visit(attr.key, &attr);
  }
  for (const auto& [key, on] : config.CheckItems) {
    if (on && FindAttribute(key) == nullptr) visit(key, nullptr);
  }
  double similarity = weight_sum > 0 ? score / weight_sum : 0;
  // Weights come from the settings; a negative or absurd one must not push the score out of
  // [0, 1] or make it NaN.
  if (!(similarity >= 0)) similarity = 0;
  result.Similarity = std::min(similarity, 1.0);
  result.IsAnomaly = result.Similarity >= config.SimilarityThreshold;
  return result;
}

std::vector<std::set<std::string>> CommonAttributes(const std::vector<const Metadata*>& docs,
                                                    const MetadataCheckConfig& config, std::size_t minimum) {
  const std::size_t n = docs.size();
  std::vector<std::set<std::string>> out(n);
  const std::size_t most = std::max(minimum, n / 2 + 1);
  for (const Attribute& attr : kAttributes) {
    const std::size_t need = ProgramFilled(attr) ? kProgramValueBids : most;
    if (n < need) continue;
    auto on = config.CheckItems.find(std::string(attr.key));
    if (on == config.CheckItems.end() || !on->second) continue;
    std::vector<std::size_t> matching(n, 0);
    if (attr.method == Method::kTime) {
      // A time within one session of most bids' times, created or saved: the creation time of
      // the form every bidder filled in, or a print made with the others, is no closer to one
      // bid than to the others.
      for (std::size_t a = 0; a < n; ++a) {
        const common::Time& t = docs[a]->*attr.time;
        for (std::size_t b = 0; b < n; ++b) {
          if (compareTime(t, docs[b]->CreateTime) > kMatchAbove || compareTime(t, docs[b]->ModifyTime) > kMatchAbove) {
            ++matching[a];
          }
        }
      }
    } else {
      for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a; b < n; ++b) {
          if (!compareAttribute(attr.key, 0, &attr, *docs[a], *docs[b]).IsMatch) continue;
          ++matching[a];
          if (b != a) ++matching[b];
        }
      }
    }
    for (std::size_t d = 0; d < n; ++d) {
      if (matching[d] >= need) out[d].insert(std::string(attr.key));
    }
  }
  return out;
}

std::string GetMetadataAttributeCNName(std::string_view key) {
  const Attribute* a = FindAttribute(key);
  return a != nullptr ? std::string(a->cn_name) : std::string(key);
}

}  // namespace veltrane::check
