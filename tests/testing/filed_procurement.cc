/*
 * Builds a tender and twelve bids in memory from fixed generator seeds, writes them to disk in the
 * requested formats, and can read such files back for a many-to-many comparison. All content is
 * settled before the first file is written, so the format chosen changes how a bid is delivered,
 * not what it says. The writer fills `files` and `bids` in step, and the comparing side relies on
 * that order to give each file its id. LibreOffice conversion comes after all DOCX sources exist,
 * because it works on them in batches.
 */
#include "testing/filed_procurement.h"

#include <fmt/format.h>

#include <filesystem>

#include "imagecheck/codec/picture.h"
#include "parser/docx_parser.h"
#include "parser/pdf/pdf_parser.h"
#include "parser/xlsx_parser.h"
#include "testing/bid_files.h"
#include "testing/docx_builder.h"
#include "testing/pictures.h"
#include "testing/zip_builder.h"

namespace veltrane::testing {
namespace {

int Runes(const std::string& s) { return static_cast<int>(common::RuneCount(s)); }

// The seed alone decides the picture, so two bids that pass one seed carry the same image. A
// failed encoding is not handled here: `value()` is called without a check.
std::string Png(std::uint32_t seed) {
  return imagecheck::codec::EncodePng(Textured(240, 160, seed)).value();
}

constexpr Good kGoods[] = {
    {"LED路灯", "LD-120W 6米灯杆", "套", 120, 1600},
    {"智能单灯控制器", "KZ-8 NB-IoT", "个", 120, 380},
    {"集中控制箱", "JK-4 户外防水型", "台", 6, 8800},
    {"铠装电力电缆", "YJV22-4×25", "米", 1500, 90},
    {"热镀锌钢管", "DN50 壁厚3.5", "米", 1500, 45},
    {"灯杆基础", "C25混凝土 600×600", "座", 120, 780},
    {"接地装置", "L50×5角钢 2.5米", "组", 120, 220},
    {"检修井", "砖砌 700×700", "座", 40, 1000},
    {"监控平台软件", "V3.2 标准版", "套", 1, 70000},
    {"安装调试费", "含旧灯拆除", "项", 1, 46000},
};

// A bidder's prices near the estimate, with remarks of its own.
Rows BidPrices(std::uint64_t seed) {
  // One generator feeds both the prices and the remarks, which is why the lambda holds it by
  // reference: a copy would repeat draws. The remark is cut on decoded characters, 6 to 11 of
  // them, since a cut on UTF-8 bytes could split a Chinese character.
  BidGenerator gen(seed);
  return testing::BidPrices(kGoods, gen, [&gen] {
    const std::u32string remark = common::DecodeUtf8(gen.Paragraph());
    return common::EncodeUtf8(remark.substr(0, 6 + static_cast<std::size_t>(gen.Below(6))));
  });
}

// Shared by the tender and most bids; it must stay clear of the seeds 500 and 502 and 1000 to 1011
// used for the bids' own pictures.
constexpr std::uint32_t kLogo = 77;

struct Texts {
  Content tender;
  std::vector<Content> bids;
};

// Twelve bids with a tender of some 20,000 characters: each bid copies a quarter of its
// paragraphs from the tender, completes its form lines with its own words, repeats a template
// every bid uses, prices the tender's list, and couples of bids share about 5 % of their text as
// passages of 30 to 600 characters set inside paragraphs of their own.
Texts MakeTexts() {
  Texts t;
  BidGenerator tender_gen(7);
  std::vector<std::string> tender_text;
  // The extra 1 stands for the paragraph break. The loop stops after the paragraph that reaches
  // 20,000, so the text may run over by part of a paragraph, and the twenty form lines come on
  // top.
  for (int chars = 0; chars < 20000;) {
    tender_text.push_back(tender_gen.Paragraph());
    chars += Runes(tender_text.back()) + 1;
  }
  std::vector<std::string> forms;
  for (int k = 0; k < 20; ++k)
    forms.push_back("（" + std::to_string(k + 1) + "）" + tender_gen.Paragraph() + "：");
  t.tender.head = tender_text;
  t.tender.head.insert(t.tender.head.end(), forms.begin(), forms.end());
  t.tender.prices = TenderPrices(kGoods);
  t.tender.price_widths = kPriceWidths;
  t.tender.tail = {"投标人应按上表逐项报价，报价包含全部费用。"};
  t.tender.pictures = {Png(kLogo)};
  t.tender.logo_first = true;
  t.tender.author = "采购中心";
  t.tender.company = "市政工程管理处";
  t.tender.created = "2024-06-20T08:30:00Z";
  t.tender.modified = "2024-07-01T08:30:00Z";

  BidGenerator template_gen(11);
  std::vector<std::string> common_text;  // a template every bid repeats, not in the tender
  for (int k = 0; k < 15; ++k) common_text.push_back(template_gen.Paragraph());

  for (int i = 0; i < FiledProcurement::kBids; ++i) {
    const auto u = static_cast<std::uint64_t>(i);
    BidGenerator gen(3000 + u);
    // Integer division gives both partners one seed, 4002 for bids 4 and 5. This stream is drawn
    // from only where a passage is copied, so the first passage of one bid equals the first of its
    // partner even though their own streams differ. A draw from it anywhere else would put the
    // couple out of step.
    BidGenerator shared(4000 + u / 2);  // one stream per couple
    // Bids 8 to 11 have no partner, in agreement with `FiledProcurement::Copying`.
    const bool copies = i < 8;
    Content b;
    for (const auto& f : forms)
      b.head.push_back(f + "投标人" + std::to_string(i) + gen.Paragraph());
    for (const auto& c : common_text) b.head.push_back(c);
    std::vector<std::string> body;
    int chars = 0;
    for (const auto& p : b.head) chars += Runes(p) + 1;
    // From 44,000 for bid 0 to 62,700 for bid 11. Form lines and template text already count
    // towards it, the price list does not.
    const int target = 44000 + 1700 * i;
    while (chars < target) {
      // Rolls 0 to 24 copy a tender paragraph, and the same one may come up twice. Roll 25 alone,
      // one in a hundred, inserts a shared passage; for bids without a partner it falls through to
      // ordinary prose.
      const int roll = gen.Below(100);
      std::string p;
      if (roll < 25) {
        p = tender_text[static_cast<std::size_t>(gen.Below(static_cast<int>(tender_text.size())))];
      } else if (roll < 26 && copies) {
        std::string passage;
        // Between 30 and 600 characters. How many paragraphs are then drawn depends on the shared
        // stream alone, so both partners use up the same amount of it.
        const int want = 30 + shared.Below(571);
        while (Runes(passage) < want) passage += shared.Paragraph();
        const std::u32string cut =
            common::DecodeUtf8(passage).substr(0, static_cast<std::size_t>(want));
        // Each partner wraps the passage in prose of its own, so the copy has to be found within
        // paragraphs instead of as equal paragraphs.
        p = gen.Paragraph() + common::EncodeUtf8(cut) + gen.Paragraph();
      } else {
        p = gen.Paragraph();
      }
      // The length must be taken before the move below, which may leave `p` empty.
      chars += Runes(p) + 1;
      body.push_back(std::move(p));
    }
    // The last quarter goes to the tail: of 200 paragraphs, 150 join the head and 50 the tail.
    const std::size_t split = body.size() * 3 / 4;
    b.head.insert(b.head.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(split));
    b.tail.assign(body.begin() + static_cast<std::ptrdiff_t>(split), body.end());
    // Couple 0-1 hands in one price list.
    b.prices = BidPrices(i < 2 ? 6000 : 6000 + u);
    b.price_widths = kPriceWidths;

    // The tender's logo heads most bids; couples 0-1 and 4-5 share a picture of their own.
    if (i % 4 != 3) {
      // Bids 3, 7 and 11 go without the logo. It has to be pushed before the other pictures, as
      // `logo_first` speaks of the first one.
      b.pictures.push_back(Png(kLogo));
      b.logo_first = true;
    }
    b.pictures.push_back(Png(1000 + static_cast<std::uint32_t>(i)));
    if (i / 2 == 0 || i / 2 == 2)
      b.pictures.push_back(Png(500 + static_cast<std::uint32_t>(i / 2)));

    // Couples 2-3 and 4-5 were written by one hand from one template, on one day. The others
    // began their bids in the months before from the default template, and every bid was
    // saved in the last days before the deadline.
    static const char* const kAuthors[] = {"王建国", "李娜", "陈志强", "刘洋", "赵敏", "孙浩",
                                           "周婷",   "吴磊", "郑秀英", "冯涛", "何静", "高峰"};
    static const char* const kEditors[] = {"马丽", "朱军", "胡晓东", "林芳", "郭伟", "罗琳",
                                           "梁斌", "宋佳", "谢平",   "韩雪", "唐亮", "许可"};
    static const char* const kCompanies[] = {"恒达", "华信", "东方", "远航", "金石", "博远",
                                             "中联", "天成", "瑞丰", "新源", "宏图", "安泰"};
    // Couples 2-3 and 4-5. `hand` rounds down to the even partner, so bid 3 takes the author and
    // editor of bid 2, while the company below still follows the bid's own number.
    const bool one_hand = i / 2 == 1 || i / 2 == 2;
    const std::size_t hand =
        one_hand ? static_cast<std::size_t>(i / 2 * 2) : static_cast<std::size_t>(i);
    b.author = kAuthors[hand];
    b.modified_by = kEditors[hand];
    b.template_name = one_hand ? "投标模板" + std::to_string(i / 2) + ".dotx" : "Normal.dotm";
    b.company = std::string(kCompanies[i]) + "建设工程有限公司";
    const int year = one_hand ? (i / 2 == 1 ? 2024 : 2023) : 2024;
    const int month = one_hand ? (i / 2 == 1 ? 1 : 11) : 3 + i % 5;
    const int day = one_hand ? 15 : 1 + 2 * i;
    // Bid 3 gets 2024-01-15T11:15:00Z: the couple shares the day but not the hour. The minutes are
    // five times the bid number, so 55 for bid 11 is the highest valid value and a thirteenth bid
    // would need another formula.
    b.created = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:00Z", year, month, day, 8 + i % 9, 5 * i);
    b.modified = fmt::format("2024-08-{:02}T{:02}:{:02}:00Z", 22 + i % 3, 9 + i % 8, 4 * i);
    t.bids.push_back(std::move(b));
  }
  return t;
}

std::string BidName(int i) { return "bid" + std::to_string(i); }

// The copying couple 0-1 supplies a pair of matching lists, and bidders 10 and 11 supply lists
// that should not match.
bool PricesApart(int bidder) { return bidder == 0 || bidder == 1 || bidder == 10 || bidder == 11; }

}  // namespace

// The returned paths are worked out before conversion, so they hold only once both LibreOffice
// batches have succeeded; a failure there returns nothing but leaves the files already written in
// `dir`.
std::optional<FiledProcurement> WriteFiledProcurement(const std::string& dir, BidForms forms) {
  const Texts texts = MakeTexts();
  FiledProcurement out;
  out.tender = dir + "/tender.docx";
  WriteContentDocx(out.tender, texts.tender, false);
  std::vector<std::string> to_print, to_save;
  for (int i = 0; i < FiledProcurement::kBids; ++i) {
    const Content& b = texts.bids[static_cast<std::size_t>(i)];
    const std::string docx = BidName(i) + ".docx";
    const bool prices_apart = forms == BidForms::kMixed && PricesApart(i);
    // Odd bids are written in WPS style. A bid whose prices go into a workbook leaves the list out
    // of its document, so it is not handed in twice.
    WriteContentDocx(dir + "/" + docx, b, i % 2 == 1, !prices_apart);
    std::string file = dir + "/" + docx;
    // In the mixed form bids 1, 4, 7 and 10 are printed, 2, 5, 8 and 11 are re-saved, and the rest
    // stay as written. Re-saved files keep their name, so they need a folder of their own to avoid
    // overwriting the source.
    if (forms == BidForms::kPdf || (forms == BidForms::kMixed && i % 3 == 1)) {
      to_print.push_back(docx);
      file = dir + "/pdf/" + BidName(i) + ".pdf";
    } else if (forms == BidForms::kMixed && i % 3 == 2) {
      to_save.push_back(docx);
      file = dir + "/saved/" + docx;
    }
    out.files.push_back(file);
    out.bids.push_back({"bid_" + std::to_string(100 + i), i});
  }
  if (!ConvertWithLibreOffice(dir, to_print, "pdf", dir + "/pdf") ||
      !ConvertWithLibreOffice(dir, to_save, "docx", dir + "/saved"))
    return std::nullopt;
  for (const auto& name : to_print) {
    // Skips the three letters of "bid"; `stoi` stops at the dot, so "bid10.docx" gives 10.
    const int i = std::stoi(name.substr(3));
    if (!SetPrintTime(dir + "/pdf/" + BidName(i) + ".pdf",
                      texts.bids[static_cast<std::size_t>(i)].modified)) {
      return std::nullopt;
    }
  }
  if (forms == BidForms::kMixed) {
    // Price lists handed in as workbooks: the one couple 0-1 shares and two of clean bidders.
    for (int i = 0; i < FiledProcurement::kBids; ++i) {
      if (!PricesApart(i)) continue;
      const std::string file = dir + "/prices" + std::to_string(i) + ".xlsx";
      WriteZip(file, XlsxWorkbook("分项报价", texts.bids[static_cast<std::size_t>(i)].prices));
      out.files.push_back(file);
      out.bids.push_back({"prices_" + std::to_string(100 + i), i, true});
    }
  }
  return out;
}

// `ids` needs at least one entry per file, matched by position. The first file that fails to read
// or index ends the whole run.
std::optional<ProcurementRun> CompareBidFiles(const std::vector<std::string>& files,
                                             const std::vector<std::string>& ids,
                                             const std::string& tender, CheckSwitches checks) {
  const parser::ParseOptions opts{true, true, 0, 0};
  // The reader is picked by a case-sensitive file ending, and whatever is neither PDF nor XLSX
  // goes to the DOCX reader.
  auto read = [&opts](const std::string& path) -> common::Result<document::Document> {
    if (path.ends_with(".pdf")) return parser::PDFParser(opts, common::SystemClock()).Parse(path);
    if (path.ends_with(".xlsx")) return parser::NewXLSXParser(common::SystemClock()).Parse(path);
    return parser::NewDocxParser(opts, common::SystemClock()).Parse(path);
  };
  auto images = std::make_shared<imagecheck::ImageCheckEngine>(
      imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
  std::vector<document::DocumentPtr> docs;
  auto add = [&](const std::string& path, const std::string& id, document::DocType type) {
    auto doc = read(path);
    if (!doc) return false;
    auto d = std::make_shared<document::Document>(std::move(*doc));
    // The id has to be set before the pictures are added, because they are indexed under it.
    d->ID = id;
    d->Name = std::filesystem::path(path).filename().string();
    d->Type = type;
    // Drops the leading dot, so a path must have an extension: `substr(1)` throws on an empty
    // string.
    d->Format = std::filesystem::path(path).extension().string().substr(1);
    d->Size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    if (!d->Images.empty() && !images->AddImages(d->ID, d->Images)) return false;
    docs.push_back(std::move(d));
    return true;
  };
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!add(files[k], ids[k], document::kDocTypeTender)) return std::nullopt;
  }
  // Mind the type names: bids carry `kDocTypeTender`, and the tender document carries
  // `kDocTypeBidding`.
  if (!add(tender, "tender_doc", document::kDocTypeBidding)) return std::nullopt;
  return CompareBids(docs, images, checks);
}

std::optional<ProcurementRun> RunFiledProcurement(const FiledProcurement& set) {
  std::vector<std::string> ids;
  for (const FiledBid& b : set.bids) ids.push_back(b.id);
  return CompareBidFiles(set.files, ids, set.tender);
}

}  // namespace veltrane::testing
