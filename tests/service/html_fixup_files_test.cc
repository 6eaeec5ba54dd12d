// The fix-up's file steps, on LibreOffice's real export of our fixture and on small folders.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "document/paragraph.h"
#include "service/convert/html_fixup.h"
#include "test_support.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The text is split on newlines, so a paragraph's position in the result is its zero-based place
// among the parsed lines. The tests take their expected ids from here rather than spelling them
// out, which means doc_id must be the one the page is meant to carry.
document::DocumentParagraphs ParagraphsOf(const std::string& doc_id, const std::string& text) {
  document::Document doc;
  doc.ID = doc_id;
  doc.Content = text;
  return document::ParagraphParser("\n").ParseParagraphs(doc);
}

TEST(HtmlFixupFilesTest, LibreOfficeExportBecomesThePreviewPage) {
  ScratchDir tmp("fixup");
  const std::string work = tmp / "work", html_dir = tmp / "project/html";
  fs::create_directories(work);
  fs::create_directories(html_dir);
  // The picture is found by its extension, so the fixture can change its file name freely. Without
  // a match png stays empty, and the copies below would then be given the folder instead of a
  // file, hence the hard stop.
  std::string png;
  for (const auto& e : fs::directory_iterator(TestData("")))
    if (e.path().extension() == ".png") png = e.path().filename().string();
  ASSERT_FALSE(png.empty());
  fs::copy_file(TestData(png), work + "/" + png);
  fs::copy_file(TestData("fixup_sample.html"), work + "/doc_1.html");
  const std::string page = html_dir + "/doc_1.html";
  fs::copy_file(work + "/doc_1.html", page);

  // The work folder holds doc_1.html as well as the picture, so a count of 1 also shows that the
  // page itself is not taken for an asset.
  const RelocateResult moved = relocateImages(common::SystemEnv(), work, "doc_1", html_dir);
  ASSERT_OK(moved.status);
  EXPECT_EQ(moved.count, 1);
  EXPECT_TRUE(Exists(html_dir + "/doc_1_assets/" + png));
  EXPECT_TRUE(Exists(work + "/" + png)) << "a work folder elsewhere is copied from, not emptied";

  // These steps all work on the same page on disk, each one picking up what the step before left
  // there. They use ASSERT because the checks on the final text mean nothing once a step has
  // failed.
  ASSERT_TRUE(sanitizeHtml(common::SystemEnv(), page));
  ASSERT_TRUE(rewriteImagePathsInFile(common::SystemEnv(), page, "doc_1"));
  const auto paragraphs = ParagraphsOf("doc_1", ReadText(TestData("fixup_sample.txt")));
  // The size is fixed before tagging because the loop below would pass without checking anything
  // on an empty list, and Paragraphs[0] is read at the end.
  ASSERT_EQ(paragraphs.Paragraphs.size(), 10u);
  ASSERT_TRUE(injectParagraphIds(common::SystemEnv(), page, paragraphs.Paragraphs));

  const std::string out = ReadText(page);
  // The leading space and the opening quote limit these to attributes. A style such as "border:
  // 0", which the img check below requires, must not count as a leftover border attribute.
  for (const char* gone : {"<font", "</font>", " align=\"", " link=\"", "vlink=", "so-language",
                           "type=\"text/css\"", " border=\"", "name=\"Picture"})
    EXPECT_EQ(out.find(gone), std::string::npos) << gone;
  EXPECT_NE(out.find("<body lang=\"en-US\" text=\"#000000\" dir=\"ltr\" data-page-width=\"8.27in\" "
                     "data-page-height=\"11.69in\" data-margin-left=\"1.25in\" data-margin-right=\"1.25in\" "
                     "data-margin-top=\"1in\" data-margin-bottom=\"1in\">"),
            std::string::npos);
  // The src is relative to the page: doc_1.html and doc_1_assets sit side by side in html_dir.
  EXPECT_NE(out.find("<img src=\"doc_1_assets/" + png + "\" width=\"40\" height=\"30\" "
                     "style=\"vertical-align: bottom; border: 0\"/>"),
            std::string::npos);
  EXPECT_NE(out.find("<p class=\"western\" style=\"text-align: center; line-height: 100%"), std::string::npos);

  // Every paragraph is tagged once, in document order, and the list items stay untagged.
  std::size_t last = 0;
  for (const auto& p : paragraphs.Paragraphs) {
    // The closing quote is part of the search, so an id cannot be counted inside a longer id that
    // begins with it.
    const std::string attr = "data-paragraph-id=\"" + p.ID + "\"";
    ASSERT_EQ(CountOf(out, attr), 1u) << p.Content;
    const std::size_t at = out.find(attr);
    EXPECT_GT(at, last) << p.Content;
    last = at;
  }
  EXPECT_EQ(CountOf(out, "<li data-paragraph-id"), 0u);
  // The style made from the old alignment comes first and the id is added at the end of the tag.
  EXPECT_NE(out.find("<h1 class=\"western\" style=\"text-align: left\" data-paragraph-id=\"" +
                     paragraphs.Paragraphs[0].ID + "\">"),
            std::string::npos);
}

TEST(HtmlFixupFilesTest, ParagraphTaggingStepsOverMissingLinesWithinFiveOnly) {
  ScratchDir tmp("tag");
  struct Case {
    std::string page, text, expected;  // expected uses {N} for the id of paragraph N
  };
  // Tagging moves a cursor through the paragraphs. In the first case "A first" takes 0, the blank
  // element takes nothing, and "Gamma text here" is found at 2, one past the cursor at 1. In the
  // third, p5 is five past the cursor at 0 and still matches, after which p6 is the next in line.
  // The div and td case shows that equal text alone is not enough: those elements are left as they
  // are.
  const Case cases[] = {
      {"<p>A first</p><p>  </p><p>Gamma text here</p><li>x", "A first\nBeta missing\nGamma text here",
       "<p data-paragraph-id=\"{0}\">A first</p><p>  </p><p data-paragraph-id=\"{2}\">Gamma text here</p><li>x"},
      // Seven away is beyond the look-ahead: untagged, and the cursor stays for the next element.
      {"<p>p7</p><p>p0</p>", "p0\np1\np2\np3\np4\np5\np6\np7",
       "<p>p7</p><p data-paragraph-id=\"{0}\">p0</p>"},
      {"<p>p5</p><p>p6</p>", "p0\np1\np2\np3\np4\np5\np6",
       "<p data-paragraph-id=\"{5}\">p5</p><p data-paragraph-id=\"{6}\">p6</p>"},
      // The element's text ends at the first closing tag of its name; tags inside are stripped.
      {"<h2 class=\"x\"><b>Head</b>\n line</h2><p>Body</p>", "Head line\nBody",
       "<h2 class=\"x\" data-paragraph-id=\"{0}\"><b>Head</b>\n line</h2><p data-paragraph-id=\"{1}\">Body</p>"},
      {"<div>Only</div><td>Only</td>", "Only", "<div>Only</div><td>Only</td>"},
      // Character references are the characters they stand for: the escaped paragraph is tagged,
      // not the short line after it that its text contains.
      {"<p>a&lt;b &amp; &#20013;&#x6587; c&gt;d</p><p>c&gt;d</p>", "a<b & 中文 c>d\nc>d",
       "<p data-paragraph-id=\"{0}\">a&lt;b &amp; &#20013;&#x6587; c&gt;d</p><p data-paragraph-id=\"{1}\">c&gt;d</p>"},
      {"<p>若压力&lt;0.5MPa则停机检查</p><p>停机检查</p>", "若压力<0.5MPa则停机检查\n停机检查",
       "<p data-paragraph-id=\"{0}\">若压力&lt;0.5MPa则停机检查</p><p data-paragraph-id=\"{1}\">停机检查</p>"},
  };
  for (const auto& c : cases) {
    const auto paragraphs = ParagraphsOf("D", c.text).Paragraphs;
    std::string expected = c.expected;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      const std::string key = "{" + std::to_string(i) + "}";
      // The search restarts from the beginning after each replacement, so the loop ends only as
      // long as an id does not contain its own placeholder.
      for (std::size_t p; (p = expected.find(key)) != std::string::npos;) expected.replace(p, key.size(), paragraphs[i].ID);
    }
    const std::string page = tmp / "p.html";
    WriteText(page, c.page);
    ASSERT_TRUE(injectParagraphIds(common::SystemEnv(), page, paragraphs));
    EXPECT_EQ(ReadText(page), expected) << c.page;
  }
  // This ties the parser's ids to generateParagraphID with a zero-based index, the numbering the
  // placeholders above use.
  EXPECT_EQ(ParagraphsOf("D", "x").Paragraphs[0].ID, document::generateParagraphID("D", 0));

  // Without paragraphs the page is not even written.
  const std::string page = tmp / "untouched.html";
  WriteText(page, "<p>x</p>");
  // An hour back: any write, in place or by a rename, would stamp it with the present.
  const auto before = fs::last_write_time(page) - std::chrono::hours(1);
  // The new stamp is the file's own time less a whole hour, so it keeps a precision the file
  // system can store and the equality check below is exact.
  fs::last_write_time(page, before);
  ASSERT_TRUE(injectParagraphIds(common::SystemEnv(), page, {}));
  EXPECT_EQ(fs::last_write_time(page), before);
  EXPECT_EQ(ReadText(page), "<p>x</p>");
}

TEST(HtmlFixupFilesTest, RelocateImagesWalksTheWorkFolderAndSkipsOtherAssets) {
  // With separate folders the images are copied; when work and html_dir are the same they are
  // moved, and D_assets then lies inside the folder being walked.
  for (const bool same_folder : {false, true}) {
    SCOPED_TRACE(same_folder ? "move" : "copy");
    ScratchDir tmp("reloc");
    const std::string html_dir = tmp / "html";
    const std::string work = same_folder ? html_dir : tmp / "work";
    WriteText(work + "/x.png", "x");
    WriteText(work + "/sub/y.gif", "y");
    WriteText(work + "/a.HTML", "<p>");
    WriteText(work + "/other_assets/z.png", "z");
    WriteText(html_dir + "/D_assets/old.png", "old");

    const RelocateResult r = relocateImages(common::SystemEnv(), work, "D", html_dir);
    ASSERT_OK(r.status);
    // The two are x.png and y.gif, the latter taken out of its subfolder and placed flat in
    // D_assets. The upper-case .HTML page, the other document's assets and old.png do not count in
    // either mode.
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(ReadText(html_dir + "/D_assets/x.png"), "x");
    EXPECT_EQ(ReadText(html_dir + "/D_assets/y.gif"), "y");
    // The assets folder is replaced, not merged, so pictures from an earlier run do not linger.
    EXPECT_FALSE(Exists(html_dir + "/D_assets/old.png"));
    EXPECT_FALSE(Exists(html_dir + "/D_assets/z.png"));
    EXPECT_TRUE(Exists(work + "/a.HTML"));
    EXPECT_TRUE(Exists(work + "/other_assets/z.png"));
    EXPECT_EQ(Exists(work + "/x.png"), !same_folder);
  }

  ScratchDir tmp("reloc_empty");
  WriteText(tmp / "work/page.html", "<p>");
  fs::create_directories(tmp / "html");  // the preview folder is made before anything is moved
  const RelocateResult r = relocateImages(common::SystemEnv(), tmp / "work", "E", tmp / "html");
  ASSERT_TRUE(r.status);
  // Having no images is a success with a count of zero, and the assets folder is still created.
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(fs::is_directory(tmp / "html/E_assets"));
}

TEST(HtmlFixupFilesTest, FileStepsReportTheirOwnErrors) {
  ScratchDir tmp("errs");
  const std::string missing = tmp / "missing.html";
  struct Case {
    std::string message, expected;
  };
  // The calls run while the array is built, and each has an error to read because the page is
  // never created. The injectParagraphIds entry passes no paragraphs and still fails, so the page
  // is read before an empty list ends the work early.
  const Case cases[] = {
      {sanitizeHtml(common::SystemEnv(), missing).error().message(), "读取HTML文件失败: open " + missing + ": no such file or directory"},
      {rewriteImagePathsInFile(common::SystemEnv(), missing, "D").error().message(),
       "读取 HTML 文件失败: open " + missing + ": no such file or directory"},
      {injectParagraphIds(common::SystemEnv(), missing, {}).error().message(),
       "读取HTML文件失败: open " + missing + ": no such file or directory"},
      {copyFile(common::SystemEnv(), missing, tmp / "x").error().message(), "读取源文件失败: open " + missing + ": no such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
  WriteText(tmp / "src", "s");
  // The source exists this time, so reading succeeds and the error comes from the target, which is
  // the scratch folder itself and cannot be opened as a file to write.
  const auto to_dir = copyFile(common::SystemEnv(), tmp / "src", tmp.path());
  ASSERT_FALSE(to_dir);
  EXPECT_TRUE(to_dir.error().message().starts_with("写入目标文件失败: open ")) << to_dir.error().message();
}

}  // namespace
}  // namespace veltrane::service
