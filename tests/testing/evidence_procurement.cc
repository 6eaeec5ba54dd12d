/*
 * Builds bid lots whose copying pairs are known beforehand, writes them to disk, and measures how
 * well a comparison run separates those pairs from the rest. One tender and generators seeded from
 * the draw's seed yield drafts, which are laid out as contents, written as DOCX and converted to
 * PDF and re-saved DOCX. Print times and byte copies come after the conversion, because they work
 * on its output. A run then compares one form of each bid, and its results are held against the
 * pairs and passages recorded in the lot while it was made.
 */
#include "testing/evidence_procurement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "check/common_property_note.h"
#include "common/utf8.h"
#include "imagecheck/codec/picture.h"
#include "service/compare/risk_level.h"
#include "testing/bid_files.h"
#include "testing/pictures.h"

namespace veltrane::testing {
namespace {

namespace fs = std::filesystem;

// Lengths are counted in code points, not bytes: a Chinese character takes three bytes in UTF-8,
// so size() would give 6 for a text of two.
int Runes(const std::string& s) { return static_cast<int>(common::RuneCount(s)); }

// Decodes first so that the cut can't fall inside a multi-byte character. A text shorter than
// `chars` comes back whole; `chars` must not be negative, since the cast would make it a huge
// count.
std::string Cut(const std::string& s, int chars) {
  return common::EncodeUtf8(common::DecodeUtf8(s).substr(0, static_cast<std::size_t>(chars)));
}

// Paragraphs of a public manual, one a line after the comment lines naming their source.
const std::vector<std::string>& PublicText() {
  // Read once, at the first call, and kept for the rest of the process. A file that can't be
  // opened gives an empty list rather than an error, and MakeDraft can't draw its quotes from
  // that.
  static const std::vector<std::string> paragraphs = [] {
    std::vector<std::string> out;
    std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/public_text/debian-reference-zh-cn.txt");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
  }();
  return paragraphs;
}

// The tender's price table and the price rows of every bid are built from this one list, so a
// change here moves them all together.
constexpr Good kGoods[] = {
    {"机架式服务器", "2U 双路 64核 512GB", "台", 12, 86000},
    {"分布式存储节点", "4U 24盘位 480TB", "台", 6, 152000},
    {"核心交换机", "48口万兆 SFP+", "台", 2, 68000},
    {"接入交换机", "48口千兆 PoE", "台", 24, 7600},
    {"下一代防火墙", "吞吐量20Gbps", "台", 2, 99000},
    {"操作系统授权", "Debian 12 服务支持", "套", 12, 3200},
    {"数据库软件", "企业版 三年维保", "套", 2, 128000},
    {"备份一体机", "LTO-9 磁带库", "台", 1, 210000},
    {"系统集成服务", "部署 迁移 调试", "项", 1, 360000},
    {"运维培训", "40学时 含教材", "项", 1, 48000},
};

// Prices near the estimate; the remarks come from `remarks` so that a copied file keeps them.
Rows BidPrices(BidGenerator& prices, BidGenerator& remarks) {
  // Qualified to reach the function of the enclosing namespace that takes the goods, not this one.
  // Prices and remarks advance separate generators, so drawing more of one never shifts the other.
  return testing::BidPrices(kGoods, prices, [&remarks] {
    const int chars = 6 + remarks.Below(6);
    return Cut(remarks.Paragraph(), chars);
  });
}

// Sentences ending in "。", cut to `chars` characters and ended again.
std::string Sentences(BidGenerator& gen, int chars) {
  // The text is drawn until it is long enough, then loses its end to make room for the closing
  // stop: for `chars` = 30 it keeps 29 characters and adds one, so the result is exactly 30 long.
  std::string text;
  while (Runes(text) < chars) text += gen.Paragraph() + "。";
  return Cut(text, chars - 1) + "。";
}

// The light edits a copier makes.
std::string Punctuated(const std::string& s) {
  // Each mark is swapped for exactly one other, so the length and the place of every other
  // character stay as they were.
  std::u32string r = common::DecodeUtf8(s);
  bool flip = false;
  // Stops before the last character, so a closing stop survives. Written as k + 1 < size because
  // size - 1 would wrap around on an empty text.
  for (std::size_t k = 0; k + 1 < r.size(); ++k) {
    if (r[k] == U'，') {
      // The assignment inside the condition is meant: `flip` turns over at each comma, so of four
      // commas the first and the third change and the others stay.
      if ((flip = !flip)) r[k] = U'、';
    } else if (r[k] == U'。') {
      r[k] = U'；';
    } else if (r[k] == U'；' || r[k] == U'：') {
      r[k] = U'，';
    }
  }
  return common::EncodeUtf8(r);
}

// Everything outside the block U+4E00 to U+9FFF counts as a mark, so digits, Latin letters and
// punctuation are all left alone by Replaced.
bool Mark(char32_t c) { return c < 0x4E00 || c > 0x9FFF; }

// Overwrites randomly drawn ideographs with others, keeping the length. One place can be drawn
// twice, so `percent` is an upper bound on what changes, apart from the minimum of one. The text
// must not be empty, as places are drawn from its length.
std::string Replaced(const std::string& s, BidGenerator& gen, int percent) {
  std::u32string r = common::DecodeUtf8(s);
  // Integer division rounds down: at 5 %, 200 characters give 10 replacements and 30 give 1; 10
  // would give 0 and is raised to 1.
  const int n = std::max(1, static_cast<int>(r.size()) * percent / 100);
  // Only a hit on an ideograph advances `k`. The limit on tries ends the loop for a text that
  // holds few ideographs or none.
  for (int k = 0, tries = 0; k < n && tries < 100 * n; ++tries) {
    const auto at = static_cast<std::size_t>(gen.Below(static_cast<int>(r.size())));
    if (Mark(r[at])) continue;
    // The new character lies between U+4E00 and U+656F, inside the range Mark lets through, so a
    // replaced place can be drawn again.
    r[at] = 0x4E00 + static_cast<char32_t>(gen.Below(6000));
    ++k;
  }
  return common::EncodeUtf8(r);
}

// The sentences (or, in one sentence, its clauses; else its halves) in another order.
std::string Reordered(const std::string& s) {
  // Each part keeps its closing stop, and nothing is added or lost. Three sentences A, B, C are
  // rotated by 3 / 2 = 1 and come out as B, C, A.
  const std::u32string r = common::DecodeUtf8(s);
  std::vector<std::u32string> parts;
  // Full stops are tried first; commas only matter when the text has fewer than two sentences. The
  // parts of the first try are cleared before the second.
  for (char32_t stop : {U'。', U'，'}) {
    parts.clear();
    std::u32string part;
    for (char32_t c : r) {
      part.push_back(c);
      // The exchange hands over the finished part and leaves `part` empty for the next one.
      if (c == stop) parts.push_back(std::exchange(part, {}));
    }
    if (!part.empty()) parts.push_back(part);
    if (parts.size() >= 2) break;
  }
  // With neither stop to split at, the text is halved: five characters abcde become cdeab after
  // the rotation.
  if (parts.size() < 2) parts = {r.substr(0, r.size() / 2), r.substr(r.size() / 2)};
  std::rotate(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(parts.size() / 2), parts.end());
  std::u32string out;
  for (const auto& p : parts) out += p;
  return common::EncodeUtf8(out);
}

// A name without a branch, such as "verbatim", returns the text unchanged. Only "replaced" draws
// from `gen`, so the kind of edit also decides what later draws from the same generator yield.
std::string Edited(const std::string& s, const std::string& edit, BidGenerator& gen) {
  if (edit == "punctuation") return Punctuated(s);
  if (edit == "replaced") return Replaced(s, gen, 5);
  if (edit == "reordered") return Reordered(s);
  return s;
}

// A screenshot pasted again: scaled to 85 % and encoded anew.
std::string Repasted(const imagecheck::codec::Picture& p) {
  // Integer sizes, rounded down: a width of 1000 becomes 850. A side of one pixel would become 0,
  // so pictures need at least two each way.
  const int w = p.width * 85 / 100, h = p.height * 85 / 100;
  imagecheck::codec::Picture out = imagecheck::codec::NewPicture(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Maps the centre of an output pixel back into the source. For 1000 pixels scaled to 850, x
      // = 0 gives 0.5 * 1000 / 850 - 0.5 = 0.088, so the pixel is mostly source column 0 with
      // about 9 % of column 1.
      const double sx = (x + 0.5) * p.width / w - 0.5, sy = (y + 0.5) * p.height / h - 0.5;
      const int x0 = std::clamp(static_cast<int>(sx), 0, p.width - 1), y0 = std::clamp(static_cast<int>(sy), 0, p.height - 1);
      // At the right and bottom edge the neighbour is the edge pixel itself, which keeps the reads
      // inside the picture.
      const int x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
      const double fx = std::clamp(sx - x0, 0.0, 1.0), fy = std::clamp(sy - y0, 0.0, 1.0);
      for (int c = 0; c < 4; ++c) {
        const double top = p.At(x0, y0)[c] * (1 - fx) + p.At(x1, y0)[c] * fx;
        const double bottom = p.At(x0, y1)[c] * (1 - fx) + p.At(x1, y1)[c] * fx;
        // Adding 0.5 makes the truncating cast round to the nearest value. The weights sum to one,
        // so the largest case is 255.5, which still becomes 255.
        out.At(x, y)[c] = static_cast<std::uint8_t>(top * (1 - fy) + bottom * fy + 0.5);
      }
    }
  }
  return imagecheck::codec::EncodePng(out).value();
}

// Real screenshots, in groups of screens of one program that share its layout, by file name.
const std::vector<std::string>& Screenshots() {
  static const std::vector<std::string> pngs = [] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/screenshots")) {
      if (e.path().extension() == ".png") names.push_back(e.path().string());
    }
    // A directory is listed in no fixed order; without the sort the same seed could pick other
    // screens on another machine.
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& n : names) {
      std::ifstream in(n, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return pngs;
}

// Screen `k` of the draw's order: each draw starts elsewhere in the list, so that neighbours,
// often screens of one program, go to other bids.
std::string Screen(std::uint64_t seed, int k) {
  // The index wraps around: seed 1 starts at screen 4. Two values of `k` give different files only
  // while they differ by less than the length of the list; the passage lot uses 0 to 10 and so
  // needs eleven screenshots to keep its screens apart. An empty list would divide by zero.
  const auto& all = Screenshots();
  return all[(static_cast<std::size_t>(k) + 4 * seed) % all.size()];
}

imagecheck::codec::Picture Decoded(const std::string& png) { return imagecheck::codec::Decode(png).value(); }

// Encoded anew at each call from the same arguments. MakeRingLot compares these bytes to tell
// whether a bid opens with the logo.
std::string Logo() { return imagecheck::codec::EncodePng(Textured(240, 160, 77)).value(); }

// `text` and `forms` also stand in content.head, so a bid that takes a line from either repeats
// words found in the written tender.
struct Tender {
  Content content;
  std::vector<std::string> text;   // paragraphs bids copy
  std::vector<std::string> forms;  // lines each bid completes
};

Tender MakeTender(std::uint64_t seed) {
  Tender t;
  BidGenerator gen(seed * 7919 + 7);
  // One is added per paragraph for its line break. The loop stops at the first paragraph that
  // brings the count to 9000 or more.
  for (int chars = 0; chars < 9000;) {
    t.text.push_back(gen.Paragraph());
    chars += Runes(t.text.back()) + 1;
  }
  // A form line is a number in brackets, 20 characters and a colon; MakeDraft appends the bidder's
  // name and some words of its own.
  for (int k = 0; k < 16; ++k) t.forms.push_back("（" + std::to_string(k + 1) + "）" + Cut(gen.Paragraph(), 20) + "：");
  t.content.head = {"政务云平台扩容及运维服务项目招标文件"};
  t.content.head.insert(t.content.head.end(), t.text.begin(), t.text.end());
  t.content.head.insert(t.content.head.end(), t.forms.begin(), t.forms.end());
  t.content.prices = TenderPrices(kGoods);
  t.content.price_widths = kPriceWidths;
  t.content.tail = {"投标人应按上表逐项报价，报价包含全部费用。"};
  t.content.pictures = {Logo()};
  t.content.logo_first = true;
  t.content.header = "政务云平台扩容及运维服务项目招标文件";
  t.content.author = "采购中心";
  t.content.company = "市大数据管理局";
  t.content.created = "2024-06-20T08:30:00Z";
  t.content.modified = "2024-07-01T08:30:00Z";
  return t;
}

struct Company {
  std::string name, person, address, phone;
};

// The result depends on `seed` and `bidder` alone, so any caller that asks again for the same
// bidder gets the same details.
Company CompanyOf(std::uint64_t seed, int bidder) {
  static const char* const kNames[] = {"恒达", "华信", "东方", "远航", "金石", "博远", "中联",
                                       "天成", "瑞丰", "新源", "宏图", "安泰", "启明", "云帆"};
  static const char* const kTrades[] = {"信息技术", "数据科技", "网络工程", "软件", "系统集成"};
  static const char* const kPeople[] = {"王建国", "李娜", "陈志强", "刘洋", "赵敏", "孙浩", "周婷",
                                        "吴磊", "郑秀英", "冯涛", "何静", "高峰", "马丽", "朱军"};
  BidGenerator gen(seed * 104729 + static_cast<std::uint64_t>(bidder));
  // The list has 14 names, so bidders share one only when their numbers differ by a multiple of
  // 14. Each lot stays within such a span: 0 to 4 in the ring, 10 to 21 among the passages.
  const std::size_t k = (static_cast<std::size_t>(bidder) + seed) % std::size(kNames);
  Company c;
  c.name = std::string(kNames[k]) + kTrades[gen.Below(5)] + "有限公司";
  c.person = kPeople[(k + 3) % std::size(kPeople)];
  c.address = fmt::format("{}市{}区科技路{}号", std::string(kNames[(k + 5) % std::size(kNames)]) + "城",
                          kNames[(k + 9) % std::size(kNames)], 10 + gen.Below(900));
  c.phone = fmt::format("0{}-{}", 20 + gen.Below(70), 60000000 + gen.Below(30000000));
  return c;
}

// `day` goes into the date unchecked; the callers pass 20 + bidder % 8, which stays between 20 and
// 27.
std::vector<std::string> Cover(const Company& c, int day) {
  return {"政务云平台扩容及运维服务项目投标文件",
          "投标人：" + c.name + "（盖单位章）",
          "法定代表人或其委托代理人：" + c.person + "（签字）",
          "地址：" + c.address,
          "联系电话：" + c.phone,
          fmt::format("日期：2024年8月{}日", day)};
}

// One bidder's own bid: cover, introduction, the tender's form lines completed, a body of its own
// paragraphs with a fifth copied from the tender and a few quoted from the public manual, and
// host paragraphs for the passages it shares, placed by its own generator.
struct Draft {
  Company company;
  std::vector<std::string> cover, intro, body;  // the body before its split around the prices
  // These are indices into `body`, so later edits must replace paragraphs in place; inserting or
  // removing one would leave the indices pointing at others.
  std::vector<std::size_t> own;                 // body paragraphs that are its own words
  Rows prices;
};

Draft MakeDraft(std::uint64_t seed, int bidder, const Tender& tender, int chars, const std::vector<std::string>& shared) {
  // RingCopy seeds with 900 where this has 100, so the two draw different text for one bidder. All
  // draws below share this generator: adding one changes everything that follows it.
  BidGenerator gen(seed * 1000003 + 100 + static_cast<std::uint64_t>(bidder));
  Draft d;
  d.company = CompanyOf(seed, bidder);
  d.cover = Cover(d.company, 20 + bidder % 8);
  d.intro = {d.company.name + "成立于" + std::to_string(2000 + gen.Below(20)) + "年，" + gen.Paragraph() + "。",
             gen.Paragraph() + "。"};
  for (const auto& f : tender.forms) d.body.push_back(f + d.company.name + Cut(gen.Paragraph(), 12 + gen.Below(20)));
  const auto& quotes = PublicText();
  // A set, so the loop goes on until seven different paragraphs are drawn; the public text must
  // hold at least that many. It also hands them on in index order, whatever order they were drawn
  // in.
  std::set<std::size_t> quoted;
  while (quoted.size() < 7) quoted.insert(static_cast<std::size_t>(gen.Below(static_cast<int>(quotes.size()))));
  std::vector<std::string> inserts(quoted.size());
  std::transform(quoted.begin(), quoted.end(), inserts.begin(), [&](std::size_t k) { return quotes[k]; });
  // A shared passage sits in the middle of a paragraph, between words drawn for this bidder, so it
  // neither starts nor ends at a paragraph break.
  for (const auto& s : shared) inserts.push_back(gen.Paragraph() + s + gen.Paragraph());
  int total = 0;
  // The form lines count towards `chars`. Quotes and host paragraphs do not, so the finished body
  // is longer than `chars` by their length.
  for (const auto& p : d.body) total += Runes(p) + 1;
  std::vector<std::string> rest;
  while (total < chars) {
    std::string p = gen.Below(100) < 20
                        ? tender.text[static_cast<std::size_t>(gen.Below(static_cast<int>(tender.text.size())))]
                        : gen.Paragraph();
    total += Runes(p) + 1;
    rest.push_back(std::move(p));
  }
  // Quotes and host paragraphs among the others, each at a place of its own.
  std::vector<int> own(rest.size(), 1);
  for (const auto& p : inserts) {
    // The place may also be the end, hence the + 1. `rest` and `own` take their insertions at the
    // same index, or the flags would no longer match their paragraphs.
    const auto at = static_cast<std::size_t>(gen.Below(static_cast<int>(rest.size()) + 1));
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), p);
    own.insert(own.begin() + static_cast<std::ptrdiff_t>(at), 0);
  }
  for (std::size_t k = 0; k < rest.size(); ++k) {
    // The body's size before the push is the index this paragraph is about to take: with 16 form
    // lines ahead, the first one gets 16. Inserted paragraphs carry 0 and stay out, as do those of
    // 30 characters or fewer, so later edits leave them alone.
    if (own[k] && Runes(rest[k]) > 30) d.own.push_back(d.body.size());
    d.body.push_back(std::move(rest[k]));
  }
  // For bidder 0 the remark seed is seed * 37, the one RingCopy uses as well.
  BidGenerator prices(seed * 31 + static_cast<std::uint64_t>(bidder)), remarks(seed * 37 + static_cast<std::uint64_t>(bidder));
  d.prices = BidPrices(prices, remarks);
  return d;
}

struct Person {
  std::string author, editor, template_name, created, modified;
};

Person PersonOf(std::uint64_t seed, int bidder) {
  static const char* const kPeople[] = {"张伟", "王芳", "李强", "刘敏", "陈静", "杨洋", "黄磊",
                                        "赵丽", "周杰", "吴婷", "徐明", "孙悦", "胡斌", "朱琳"};
  // Steps of 5 through 14 names repeat only after 14 bidders. The editor sits half the list
  // further on, so it is never the author; bidders seven apart have the two names swapped.
  const std::size_t k = (static_cast<std::size_t>(bidder) * 5 + seed) % std::size(kPeople);
  Person p;
  p.author = kPeople[k];
  p.editor = kPeople[(k + 7) % std::size(kPeople)];
  p.template_name = "Normal.dotm";
  // Each field stays in its range: months 3 to 7, days 1 to 27, hours 8 to 16. Bidder 13 gets
  // 2024-06-27T12:05:00Z.
  p.created = fmt::format("2024-{:02}-{:02}T{:02}:{:02}:00Z", 3 + bidder % 5, 1 + 2 * bidder % 28, 8 + bidder % 9,
                          5 * bidder % 60);
  // Between 20 and 24 August, and so later than any creation time above. Bidder 13 gets
  // 2024-08-23T14:52:00Z.
  p.modified = fmt::format("2024-08-{:02}T{:02}:{:02}:00Z", 20 + bidder % 5, 9 + bidder % 8, 4 * bidder % 60);
  return p;
}

// Turns a draft into the content to be written. `logo_first` is not set here; the lot makers set
// it once they know the bid's pictures.
Content Lay(const Draft& d, const Person& p, std::vector<std::string> pictures) {
  Content c;
  c.head = d.cover;
  c.head.insert(c.head.end(), d.intro.begin(), d.intro.end());
  // Three quarters of the paragraphs, rounded down, go before the price table: of 101, 75 go
  // before it and 26 after.
  const std::size_t split = d.body.size() * 3 / 4;
  c.head.insert(c.head.end(), d.body.begin(), d.body.begin() + static_cast<std::ptrdiff_t>(split));
  c.tail.assign(d.body.begin() + static_cast<std::ptrdiff_t>(split), d.body.end());
  c.prices = d.prices;
  c.price_widths = kPriceWidths;
  c.pictures = std::move(pictures);
  c.header = d.company.name + "投标文件";
  c.author = p.author;
  c.modified_by = p.editor;
  c.company = d.company.name;
  c.template_name = p.template_name;
  c.created = p.created;
  c.modified = p.modified;
  return c;
}

// A ring bid made from `from`: the file's text with its own company details and introduction,
// `changed` of its own paragraphs written anew, its own prices with the file's remarks.
Draft RingCopy(const Draft& from, std::uint64_t seed, int bidder, int changed) {
  BidGenerator gen(seed * 1000003 + 900 + static_cast<std::uint64_t>(bidder));
  // Everything not overwritten below stays the file's own, including the `own` indices, which hold
  // because the body keeps its number of paragraphs.
  Draft d = from;
  d.company = CompanyOf(seed, bidder);
  d.cover = Cover(d.company, 20 + bidder % 8);
  d.intro = {d.company.name + "成立于" + std::to_string(2000 + gen.Below(20)) + "年，" + gen.Paragraph() + "。",
             gen.Paragraph() + "。"};
  for (auto& p : d.body) {
    // The form lines carry the source's company name, and each occurrence has to become the
    // copier's. The search goes on behind the inserted name, so a new name that contained the old
    // one could not loop for ever.
    std::size_t at = p.find(from.company.name);
    while (at != std::string::npos) {
      p.replace(at, from.company.name.size(), d.company.name);
      at = p.find(from.company.name, at + d.company.name.size());
    }
  }
  // One paragraph may be drawn more than once, so `changed` is the most that can differ.
  for (int k = 0; k < changed && !d.own.empty(); ++k) {
    d.body[d.own[static_cast<std::size_t>(gen.Below(static_cast<int>(d.own.size())))]] = gen.Paragraph();
  }
  BidGenerator prices(seed * 31 + static_cast<std::uint64_t>(bidder)), remarks(seed * 37);
  Rows priced = BidPrices(prices, remarks);
  // Only columns 5 and 6 take the new bidder's values; row 0 and the other columns stay as in the
  // file. Both tables come from kGoods, so their rows match by index.
  for (std::size_t r = 1; r < d.prices.size(); ++r) {
    d.prices[r][5] = priced[r][5];
    d.prices[r][6] = priced[r][6];
  }
  return d;
}

// Light edits over a copied bid's own paragraphs: `each` paragraphs punctuated anew, with 5 %
// of characters replaced, and with their sentences reordered.
void EditLightly(Draft& d, std::uint64_t seed, int each) {
  // The three passes draw independently from the same paragraphs, so one paragraph can receive
  // several edits on top of each other.
  BidGenerator gen(seed * 7 + 3);
  for (const char* edit : {"punctuation", "replaced", "reordered"}) {
    for (int k = 0; k < each && !d.own.empty(); ++k) {
      auto& p = d.body[d.own[static_cast<std::size_t>(gen.Below(static_cast<int>(d.own.size())))]];
      p = Edited(p, edit, gen);
    }
  }
}

// `bids`, `wps` and `byte_copy_of` run in parallel: the lot makers add one entry to each per bid,
// and WriteLot and FinishLot read them by the same index.
struct Written {
  std::string tender;
  std::vector<Content> bids;
  std::vector<bool> wps;
  std::vector<int> byte_copy_of;  // -1, or the bid whose files this bid's are
};

// Five bids: 0 is the source, 1 and 2 are made from it, 3 and 4 are drafted independently. The
// pairs recorded at the end are what MeasureLot later judges the run by.
EvidenceLot MakeRingLot(std::uint64_t seed, const Tender& tender, Written& w) {
  EvidenceLot lot;
  lot.name = "ring";
  const int chars = 15000;
  std::vector<Draft> drafts;
  drafts.push_back(MakeDraft(seed, 0, tender, chars, {}));
  drafts.push_back(RingCopy(drafts[0], seed, 1, 3));
  drafts.push_back(RingCopy(drafts[0], seed, 2, 3));
  // Only the second copy is edited further, and after it was taken, so bids 0 and 1 keep the text
  // they had.
  EditLightly(drafts[2], seed, 3);
  drafts.push_back(MakeDraft(seed, 3, tender, chars + 800, {}));
  drafts.push_back(MakeDraft(seed, 4, tender, chars - 800, {}));
  std::vector<std::vector<std::string>> pictures = {
      {Logo(), Screen(seed, 0), Screen(seed, 1)},
      {},
      {Logo(), Repasted(Decoded(Screen(seed, 0))), Repasted(Decoded(Screen(seed, 1)))},
      {Logo(), Screen(seed, 2), Screen(seed, 3)},
      {Screen(seed, 4)}};
  // Bid 1 carries the very bytes of bid 0's pictures, while bid 2 has the same screens scaled and
  // encoded anew.
  pictures[1] = pictures[0];
  std::vector<Person> people;
  for (int i = 0; i < 5; ++i) people.push_back(PersonOf(seed, i));
  // The first copy is the file itself: its author, template and creation stay; the second was
  // typed into a document of its own.
  people[1].author = people[0].author;
  people[1].created = people[0].created;
  for (int i = 0; i < 5; ++i) {
    w.bids.push_back(Lay(drafts[static_cast<std::size_t>(i)], people[static_cast<std::size_t>(i)],
                         pictures[static_cast<std::size_t>(i)]));
    // A comparison of the picture bytes: bid 4, whose only picture is a screen, gets false.
    w.bids.back().logo_first = !w.bids.back().pictures.empty() && w.bids.back().pictures[0] == pictures[0][0];
    // Bid 2 thus differs in this flag from the two bids it belongs with and shares it with the
    // unrelated bid 3.
    w.wps.push_back(i == 2 || i == 3);
    w.byte_copy_of.push_back(-1);
  }
  // Pairs are stored with the smaller index first, as Copying and Copy look them up.
  lot.copying = lot.copies = {{0, 1}, {0, 2}, {1, 2}};
  return lot;
}

EvidenceLot MakePassageLot(std::uint64_t seed, const Tender& tender, Written& w) {
  EvidenceLot lot;
  lot.name = "passages";
  // Couples are the bids 2c and 2c + 1, so four of them take bids 0 to 7. Bids 8 and 9 stand
  // alone, and 10 and 11 are the byte copy. Twelve passages per couple make three for each of the
  // four edits.
  constexpr int kBids = 12, kCouples = 4, kPerCouple = 12;
  static const char* const kEdits[] = {"verbatim", "punctuation", "replaced", "reordered"};
  std::vector<std::vector<std::string>> shared(kBids);
  for (int c = 0; c < kCouples; ++c) {
    BidGenerator gen(seed * 7777 + static_cast<std::uint64_t>(c));
    for (int k = 0; k < kPerCouple; ++k) {
      PlantedPassage p;
      p.a = 2 * c;
      p.b = 2 * c + 1;
      p.edit = kEdits[k % 4];
      // Up to 900 characters: a couple then shares a fifth to a quarter of its own text, as
      // bidders who write together do. A score is the share copied, so couples sharing a sixth
      // would stand only 0.07-0.09 clear of clean pairs, which keep 0.02-0.05 from what two
      // bids alone may share (close creation times, a writing program no other bid used).
      p.in_a = Sentences(gen, 30 + gen.Below(871));
      p.in_b = Edited(p.in_a, p.edit, gen);
      // Both texts are copied to their bids before `p` is moved into the lot; the other order
      // would read a moved-from passage.
      shared[static_cast<std::size_t>(p.a)].push_back(p.in_a);
      shared[static_cast<std::size_t>(p.b)].push_back(p.in_b);
      lot.passages.push_back(std::move(p));
    }
    lot.copying.push_back({2 * c, 2 * c + 1});
  }
  // Screens: couples 0-1 and 4-5 paste one screen both, bids 0-8 show one of their own, bids
  // 10 and 11 have no picture, 11 being a byte copy of 10.
  for (int i = 0; i < kBids; ++i) {
    // Numbering the bidders from 10 keeps their generators and people apart from the ring's 0 to
    // 4. Bid 11 gets a draft too, which is never written but keeps the indices aligned.
    const Draft d = MakeDraft(seed, 10 + i, tender, 15000 + 500 * i, shared[static_cast<std::size_t>(i)]);
    std::vector<std::string> pictures;
    if (i < 10) {
      if (i % 4 != 3) pictures.push_back(Logo());
      // Gives 0 for bids 0 and 1, and 1 for bids 4 and 5. The bids' own screens start at 2, so
      // they don't collide with these.
      const int couple_screen = i / 4;
      if (i == 0 || i == 4) pictures.push_back(Screen(seed, couple_screen));
      if (i == 1 || i == 5) pictures.push_back(Repasted(Decoded(Screen(seed, couple_screen))));
      if (i < 9) pictures.push_back(Screen(seed, 2 + i));
    }
    w.bids.push_back(Lay(d, PersonOf(seed, 10 + i), pictures));
    w.bids.back().logo_first = i % 4 != 3 && i < 10;
    // The two bids of a couple have neighbouring numbers, so one is always written with the flag
    // and the other without.
    w.wps.push_back(i % 2 == 1);
    w.byte_copy_of.push_back(i == 11 ? 10 : -1);
  }
  // This pair holds no planted passage: it counts as copying through its identical files alone.
  lot.copying.push_back({10, 11});
  lot.copies = {{10, 11}};
  return lot;
}

// The lot's bids as written; their names (in `dir`) go to `to_convert`.
void WriteLot(const std::string& dir, const Written& w, EvidenceLot& lot, std::vector<std::string>& to_convert) {
  for (std::size_t i = 0; i < w.bids.size(); ++i) {
    EvidenceBid b;
    b.id = lot.name + "_" + std::to_string(100 + i);
    const std::string name = lot.name + "_bid" + std::to_string(i);
    b.docx = dir + "/" + name + ".docx";
    b.pdf = dir + "/pdf/" + name + ".pdf";
    b.saved = dir + "/saved/" + name + ".docx";
    b.turn = static_cast<int>(i);
    // A byte copy has its paths set but no file yet. Converting it separately could give files
    // that differ from its source's, so FinishLot copies them instead.
    if (w.byte_copy_of[i] < 0) {
      WriteContentDocx(b.docx, w.bids[i], w.wps[i]);
      to_convert.push_back(name + ".docx");
    }
    lot.bids.push_back(std::move(b));
  }
}

// Once printed and re-saved: the prints dated as their bidders printed them, and byte copies of
// every form of the bids that were copied.
bool FinishLot(const Written& w, EvidenceLot& lot) {
  // All prints are dated before anything is copied, so a copied PDF carries its source's date. In
  // the other order the copy would keep the time of the conversion.
  for (std::size_t i = 0; i < w.bids.size(); ++i) {
    if (w.byte_copy_of[i] < 0 && !SetPrintTime(lot.bids[i].pdf, w.bids[i].modified)) return false;
  }
  for (std::size_t i = 0; i < w.bids.size(); ++i) {
    const int of = w.byte_copy_of[i];
    if (of < 0) continue;
    const EvidenceBid& from = lot.bids[static_cast<std::size_t>(of)];
    EvidenceBid& b = lot.bids[i];
    // These calls throw on failure, whereas a print time that can't be set makes the function
    // return false.
    fs::copy_file(from.docx, b.docx, fs::copy_options::overwrite_existing);
    fs::copy_file(from.pdf, b.pdf, fs::copy_options::overwrite_existing);
    fs::copy_file(from.saved, b.saved, fs::copy_options::overwrite_existing);
    b.turn = from.turn;  // a copy is handed in in the form of the file it copies
  }
  return true;
}

}  // namespace

// The pair may be given in either order; it is sorted first because the lots store the smaller
// index first.
bool EvidenceLot::Copying(int a, int b) const {
  return std::find(copying.begin(), copying.end(), std::pair{std::min(a, b), std::max(a, b)}) != copying.end();
}

bool EvidenceLot::Copy(int a, int b) const {
  return std::find(copies.begin(), copies.end(), std::pair{std::min(a, b), std::max(a, b)}) != copies.end();
}

const std::string& EvidenceLot::File(int bid, BidForms forms) const {
  const EvidenceBid& b = bids[static_cast<std::size_t>(bid)];
  switch (forms) {
    case BidForms::kDocx: return b.docx;
    case BidForms::kPdf: return b.pdf;
    case BidForms::kMixed: break;
  }
  // In the mixed run the bids take turns: 0 DOCX, 1 PDF, 2 re-saved, 3 DOCX again. Bid 11 of the
  // passages has taken over turn 10 from its source, and 10 % 3 = 1 gives both the PDF.
  return b.turn % 3 == 0 ? b.docx : b.turn % 3 == 1 ? b.pdf : b.saved;
}

std::optional<EvidenceDraw> WriteEvidenceDraw(const std::string& dir, std::uint64_t seed) {
  EvidenceDraw draw;
  draw.seed = seed;
  const Tender tender = MakeTender(seed);
  Written ring, passages;
  draw.ring = MakeRingLot(seed, tender, ring);
  draw.passages = MakePassageLot(seed, tender, passages);
  // The folders must exist before the conversions write into them; creating them creates `dir` as
  // well, which the tender needs.
  fs::create_directories(dir + "/pdf");
  fs::create_directories(dir + "/saved");
  const std::string tender_file = dir + "/tender.docx";
  WriteContentDocx(tender_file, tender.content, false);
  std::vector<std::string> names;
  draw.ring.tender = draw.passages.tender = tender_file;
  WriteLot(dir, ring, draw.ring, names);
  WriteLot(dir, passages, draw.passages, names);
  // The order matters: FinishLot needs the prints and the re-saved files of both lots. The first
  // step that fails skips the rest and yields no draw.
  if (!ConvertWithLibreOffice(dir, names, "pdf", dir + "/pdf") ||
      !ConvertWithLibreOffice(dir, names, "docx", dir + "/saved") || !FinishLot(ring, draw.ring) ||
      !FinishLot(passages, draw.passages)) {
    return std::nullopt;
  }
  return draw;
}

// `files` and `ids` are filled in step. The ids come back in the results, and MeasureLot finds the
// bids by them.
std::optional<ProcurementRun> RunEvidenceLot(const EvidenceLot& lot, BidForms forms, CheckSwitches checks) {
  std::vector<std::string> files, ids;
  for (std::size_t i = 0; i < lot.bids.size(); ++i) {
    files.push_back(lot.File(static_cast<int>(i), forms));
    ids.push_back(lot.bids[i].id);
  }
  return CompareBidFiles(files, ids, lot.tender, checks);
}

namespace {

// The characters of `text` without blanks, each with its place in `text` in code points.
struct Spaceless {
  // Both members have the same length: a blank second character leaves `at` as 0, 2, so a hit in
  // `chars` can be traced back to the original text.
  std::u32string chars;
  std::vector<int> at;
};

Spaceless WithoutBlanks(const std::string& text) {
  Spaceless s;
  const std::u32string r = common::DecodeUtf8(text);
  for (std::size_t k = 0; k < r.size(); ++k) {
    if (common::IsSpace(r[k])) continue;
    s.chars.push_back(r[k]);
    s.at.push_back(static_cast<int>(k));
  }
  return s;
}

// Share of the passage's characters (found in `text` without blanks) that `spans` cover; -1 when
// the text does not hold the passage.
double Covered(const Spaceless& text, const std::string& passage, const std::vector<std::pair<int, int>>& spans) {
  // Blanks are dropped on both sides, so a passage is found even where the text read breaks its
  // lines elsewhere. Only the first occurrence is looked at.
  const Spaceless p = WithoutBlanks(passage);
  const std::size_t start = text.chars.find(p.chars);
  // An empty passage would be found at 0 and then divide by zero, so it counts as not found.
  if (start == std::u32string::npos || p.chars.empty()) return -1;
  int covered = 0;
  for (std::size_t k = start; k < start + p.chars.size(); ++k) {
    const int pos = text.at[k];
    for (const auto& [from, to] : spans) {
      // Spans are half-open and in code points of the original text, hence the lookup through
      // `at`. Leaving at the first hit counts a character once even where spans overlap.
      if (pos >= from && pos < to) {
        ++covered;
        break;
      }
    }
  }
  return static_cast<double>(covered) / static_cast<double>(p.chars.size());
}

// The properties that lift the pair's property similarity, as "key similarity" items.
std::string CountedProperties(const service::ComparisonResult& r) {
  std::string out;
  if (!r.MetadataResult) return out;
  for (const check::MetadataMatch& m : r.MetadataResult->Matches) {
    if (m.Similarity <= 0 || check::LeftOutAsCommon(m.Note)) continue;
    // The opening bracket comes with the first item that counts, so a pair without any yields an
    // empty string and no stray brackets.
    out += fmt::format("{}{} {:.2f}", out.empty() ? " [" : ", ", m.Attribute, m.Similarity);
  }
  return out.empty() ? out : out + "]";
}

// The part of the overall similarity that times an hour or more apart give.
double FarTimePart(const service::ComparisonResult& r) {
  if (!r.MetadataResult || r.MetaSimilarity == 0.0) return 0;
  double all = 0, far = 0;
  for (const check::MetadataMatch& m : r.MetadataResult->Matches) {
    if (m.Similarity <= 0 || check::LeftOutAsCommon(m.Note)) continue;
    all += m.Similarity * m.Weight;
    const auto* a = std::get_if<common::Time>(&m.Value1);
    const auto* b = std::get_if<common::Time>(&m.Value2);
    // A value that is not a time gives a null pointer, so such a property adds to `all` alone.
    // Exactly 3600 apart already counts as far.
    if (a != nullptr && b != nullptr && std::abs(a->Unix() - b->Unix()) >= 3600) far += m.Similarity * m.Weight;
  }
  // The far times get their share by weight: with a property similarity of 0.4, `all` 2 and `far`
  // 0.5, the part is 0.15 * 0.4 * 0.25 = 0.015.
  return all > 0 ? 0.15 * r.MetaSimilarity * far / all : 0;
}

}  // namespace

LotFigures MeasureLot(const EvidenceLot& lot, const ProcurementRun& run) {
  LotFigures f;
  std::map<std::string, int> bidder;
  for (std::size_t i = 0; i < lot.bids.size(); ++i) bidder[lot.bids[i].id] = static_cast<int>(i);
  const int n = static_cast<int>(lot.bids.size());
  // Each unordered pair once: 5 bids give 10 pairs, 12 give 66.
  f.pairs = n * (n - 1) / 2;
  f.copying = static_cast<int>(lot.copying.size());
  f.copies = static_cast<int>(lot.copies.size());
  f.planted = static_cast<int>(lot.passages.size());
  // Keyed with the smaller index first, whichever side the run put a bid on. The pointers reach
  // into run.results, which must stay unchanged meanwhile.
  std::map<std::pair<int, int>, const service::ComparisonResult*> scored;
  for (const service::ComparisonResult& r : run.results) {
    // An id that is not one of the lot's bids throws here.
    const int a = bidder.at(r.LeftDocID), b = bidder.at(r.RightDocID);
    scored[{std::min(a, b), std::max(a, b)}] = &r;
    const std::string pair = fmt::format("{}-{} text {:.3f} image {:.3f}/{} property {:.3f}{}", std::min(a, b),
                                         std::max(a, b), ScoredText(r), r.ImageSimilarity, r.TotalImageMatches,
                                         r.MetaSimilarity, CountedProperties(r));
    if (lot.Copying(a, b)) {
      ++f.copying_scored;
      // Only pairs in the results are seen. A copying pair the run left out does not lower this
      // figure; it shows as `copying_scored` falling short of `copying`.
      if (r.Similarity < f.lowest_copying) {
        f.lowest_copying = r.Similarity;
        f.lowest_pair = pair;
      }
      // Asked only inside the copying branch, which works because both lots also list each copy as
      // a copying pair.
      if (lot.Copy(a, b)) {
        f.lowest_copy = std::min(f.lowest_copy, r.Similarity);
        if (service::risk::Of(r.Similarity) == service::kRiskHigh) {
          ++f.copies_high;
        } else {
          f.copies_not_high.push_back(fmt::format("{}-{} {:.4f}", std::min(a, b), std::max(a, b), r.Similarity));
        }
      }
    } else {
      const double far = FarTimePart(r);
      if (far > 0) {
        ++f.clean_far_times;
        f.clean_far_time_part = std::max(f.clean_far_time_part, far);
      }
      if (r.Similarity > f.highest_clean) {
        f.highest_clean = r.Similarity;
        f.clean_pair = pair;
      }
    }
  }
  f.pairs_scored = static_cast<int>(scored.size());
  for (const PlantedPassage& p : lot.passages) {
    // Can be looked up as it stands, since `a` is always the smaller index of a planted couple.
    const auto it = scored.find({p.a, p.b});
    double share = 0;
    if (it != scored.end()) {
      const service::ComparisonResult& r = *it->second;
      // The run may have put either bid on the left; positions, text and document must all be
      // taken from the side that holds `a`.
      const bool a_left = bidder.at(r.LeftDocID) == p.a;
      std::vector<std::pair<int, int>> spans;
      for (const check::TextMatchBlock& block : r.TextMatches) {
        // Blocks filtered as tender text don't count as finding the passage, even if they cover
        // it.
        if (block.FilteredByBidding) continue;
        const int pos = a_left ? block.LeftPos : block.RightPos;
        const int len = Runes(a_left ? block.LeftText.str() : block.RightText.str());
        spans.push_back({pos, pos + len});
      }
      const document::DocumentPtr& doc = a_left ? r.LeftDoc : r.RightDoc;
      // Coverage is measured in the first bid's text with the unedited wording; the edited form in
      // the other bid is not searched for.
      share = Covered(WithoutBlanks(doc->GetTextContent()), p.in_a, spans);
    }
    // Half of the characters is enough: a passage of 400 needs 200 covered. A pair that was not
    // scored keeps 0 and is listed as 0 % covered, while -1 means the text read does not hold the
    // passage.
    if (share >= 0.5) {
      ++f.found;
    } else {
      f.missed.push_back(share < 0 ? fmt::format("{}-{} {} {} chars (not in the text read)", p.a, p.b, p.edit, Runes(p.in_a))
                                   : fmt::format("{}-{} {} {} chars ({:.0f} % covered)", p.a, p.b, p.edit,
                                                 Runes(p.in_a), 100 * share));
    }
  }
  return f;
}

std::string Describe(std::uint64_t seed, const char* form, const EvidenceLot& lot, const LotFigures& f) {
  // Joins with "; " and returns an empty string for an empty list, so callers test for emptiness
  // before adding words around it.
  auto joined = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : "; ") + s;
    return out;
  };
  std::string line = fmt::format(
      "seed {} {} {}: lowest copying {:.4f} ({}), highest clean {:.4f} ({}), margin {:.4f}; copies high {}/{}{}; "
      "passages found {}/{}; copying pairs scored {}/{}, pairs scored {}/{}; clean pairs scored on times an hour "
      "or more apart {} (largest part {:.4f})\n",
      seed, form, lot.name, f.lowest_copying, f.lowest_pair, f.highest_clean, f.clean_pair, f.Margin(), f.copies_high,
      f.copies, f.copies_not_high.empty() ? "" : " (not: " + joined(f.copies_not_high) + ")", f.found, f.planted,
      f.copying_scored, f.copying, f.pairs_scored, f.pairs, f.clean_far_times, f.clean_far_time_part);
  // The missed passages go on an indented second line, present only when there are any; both lines
  // bring their own line break.
  if (!f.missed.empty()) line += "  missed: " + joined(f.missed) + "\n";
  return line;
}

}  // namespace veltrane::testing
