// The two writers of the generated encoders give the same bytes: the compact one of large answers
// (its own buffer, literal keys, plain text copied as it stands) and the program's JSON writer,
// over texts that need escapes, invalid UTF-8, texts longer than the buffer, empty, null and
// left-out fields, and lists given as spans and as callables.
#include <gmock/gmock.h>

#include "app/records.gen.h"

namespace veltrane::app::wire {
namespace {

// Encodes one record both ways and returns the JSON writer's form first. A list given as a
// callable is run again for the second form, so it must emit the same items each time.
template <typename R>
std::pair<std::string, std::string> BothForms(const R& record) {
  common::JsonWriter w;
  WriteJson(w, record);
  std::string compact = "";
  AppendJson(compact, record);
  return {w.Take(), compact};
}

TEST(RecordWritersTest, CompactFormIsTheJsonWritersForm) {
  const std::string longText(5000, 'x');
  const std::string plain64(64, 'a');
  // The NUL text needs its explicit length of 5, since the constructor from a plain literal would
  // stop at "nul". The bytes FF and FE can stand nowhere in valid UTF-8, and E2 80 A8 is the line
  // separator U+2028.
  const std::vector<std::string> texts = {"a\"b\\c",
                                          "tab\there",
                                          "line\nbreak",
                                          "bad\xFF\xFEutf8",
                                          "中文\xE2\x80\xA8",
                                          plain64,
                                          plain64 + "b",
                                          "",
                                          "<&>",
                                          std::string("nul\0x", 5),
                                          longText};
  const std::vector<std::string> ids = {"p_1", "p_2"};
  const std::vector<std::string> none;

  // Covers a list from a callable and one from a span in the same record, along with a number too
  // large for 32 bits and a negative one.
  const auto [json1, compact1] = BothForms(
      DocumentPreviewResponse{.docId = "doc_1",
                              .docName = texts[4],
                              .docPath = "/tmp/a b/\"c\".docx",
                              .format = "docx",
                              .totalChars = 123456789012,
                              .totalPages = -1,
                              .paragraphs =
                                  [&texts](const auto& emit) {
                                    // With 11 texts, the step of 7 shares no factor with the
                                    // count, so the contents pass through all the texts as the ids
                                    // do but in different pairs: paragraph 1 has the tab text as
                                    // its id and the empty text as its content.
                                    for (std::size_t i = 0; i < 600; ++i) {
                                      emit(ParagraphDTO{.id = texts[i % texts.size()],
                                                        .index = static_cast<std::int64_t>(i),
                                                        .content = texts[(i * 7) % texts.size()],
                                                        .pageNo = 1,
                                                        .startPos = 0,
                                                        .endPos = 1});
                                    }
                                  },
                              .highlightIds = ids,
                              .focusIndex = 0});
  EXPECT_EQ(compact1, json1);
  // Guards the size of the sample, since equal but short outputs would not test the buffer. The
  // 5000-byte text occurs 109 times over the 600 paragraphs, 54 times as an id and 55 as content,
  // which is already 545000 bytes.
  EXPECT_GT(compact1.size(), 100000u) << "past the buffer many times";

  // The same record is written once with its optional ratio and name list filled and once with
  // both empty.
  for (const bool filled : {true, false}) {
    // The doubles are ones whose spelling could differ between writers: 0.1 + 0.2 needs 17
    // significant digits, 1e-7 is very small and the coverage ratio is a whole 1. `none` is a
    // named vector so that both sides of the conditional are lvalues and the name list refers to a
    // vector that outlives the encoding.
    const auto [json, compact] = BothForms(GetTextMatchesResponse{
        .total = 2,
        .page = 1,
        .pageSize = 20,
        .totalPages = 1,
        .textMatches = [&](const auto& emit) {
          for (const std::string& t : texts) {
            emit(TextMatchDTO{.matchWords = 3,
                              .leftText = t,
                              .leftPage = 1,
                              .rightText = longText,
                              .rightPage = 2,
                              .similarity = 0.1 + 0.2,
                              .leftParagraphIdx = 0,
                              .rightParagraphIdx = 1,
                              .leftParagraphId = "",
                              .rightParagraphId = t,
                              .leftPos = 0,
                              .rightPos = 1,
                              .paragraphSimilarity = 1e-7,
                              .filteredByBidding = filled,
                              .biddingCoverageRatio = 1,
                              .biddingMatchedNGrams = 0,
                              .biddingTotalNGrams = 0,
                              .biddingMatchedDocNames = NullWhenEmpty(filled ? texts : none),
                              .biddingMatchedText = t,
                              .sharedByMostBidsRatio = filled ? std::optional(0.5) : std::nullopt});
          }
        }});
    EXPECT_EQ(compact, json) << filled;
    // Equality alone would also hold if both writers made the same mistake, so these checks fix
    // the two kinds of absence: an unset optional loses its key, while an empty NullWhenEmpty list
    // keeps its key with null as the value.
    EXPECT_EQ(compact.find("sharedByMostBidsRatio") != std::string::npos, filled);
    EXPECT_EQ(compact.find("\"biddingMatchedDocNames\":null") != std::string::npos, !filled);
  }

  // Sets three kinds of empty side by side: a plain empty text and the unset type are written as
  // "", while an empty text under OmitWhenEmpty drops its key, as duplicateOf shows. The filled
  // errorMsg is written as usual.
  const auto [json3, compact3] = BothForms(DocumentDTO{.id = "d",
                                                       .name = "n",
                                                       .path = "",
                                                       .type = DocType::kDocTypeUnset,
                                                       .format = "",
                                                       .size = 0,
                                                       .wordCount = 0,
                                                       .pageCount = 0,
                                                       .imageCount = 0,
                                                       .bidderId = "",
                                                       .bidderName = "",
                                                       .status = ParseStatus::kParseStatusError,
                                                       .errorMsg = OmitWhenEmpty("坏"),
                                                       .duplicateOf = OmitWhenEmpty("")});
  EXPECT_EQ(compact3, json3);
  // The spelled-out text pins the key order and the left-out field themselves, beyond the
  // agreement of the two writers.
  EXPECT_EQ(
      compact3,
      R"({"id":"d","name":"n","path":"","type":"","format":"","size":0,"wordCount":0,"pageCount":0,"imageCount":0,)"
      R"("bidderId":"","bidderName":"","status":"error","errorMsg":"坏"})");
}

}  // namespace
}  // namespace veltrane::app::wire
