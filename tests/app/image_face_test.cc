// Image matches through the registry: two DOCX bids sharing a picture, compared for real; the
// page carries both pictures and their thumbnails as data URLs.
#include <zip.h>


#include <gmock/gmock.h>

#include "face_fixture.h"
#include "imagecheck/codec/picture.h"

namespace veltrane::app {
namespace {

using ::testing::StartsWith;

// Adds one entry from a heap copy of `data`. libzip reads a source only when the archive is
// closed, and by then the temporary strings passed in by WriteDocx no longer exist.
void AddEntry(zip_t* za, const std::string& name, const std::string& data) {
  void* copy = std::malloc(data.size());
  std::memcpy(copy, data.data(), data.size());
  // The last argument hands the buffer to libzip, which releases it with free; hence malloc, and
  // no free here.
  zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
  zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE);
}

// A DOCX of one paragraph and one picture.
void WriteDocx(const std::string& path, const std::string& text, const std::string& png) {
  // ZIP_TRUNCATE starts from an empty archive even if the path exists. The ASSERTs leave only this
  // helper, so a test goes on after a failure here.
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  AddEntry(za, "[Content_Types].xml",
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
           "ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/><Override "
           "PartName=\"/word/document.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  AddEntry(za, "_rels/.rels",
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
           "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"word/document.xml\"/></Relationships>");
  // The text is pasted into the XML unescaped, so callers must pass none of XML's special
  // characters.
  AddEntry(za, "word/document.xml",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
           "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
               text + "</w:t></w:r></w:p></w:body></w:document>");
  // No relationship names the picture and the paragraph does not draw it, so the imageCount of 1
  // expected in the test rests on the entry under word/media alone.
  AddEntry(za, "word/_rels/document.xml.rels",
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
  AddEntry(za, "word/media/image1.png", png);
  // The file is written here; until the close, the entries are only queued.
  ASSERT_EQ(zip_close(za), 0);
}

// A fixed pattern, so equal sizes give equal pictures, with enough variation to be more than a
// flat area. Values wrap to one byte. At x = 20, y = 10 the bytes are 140 xor 30 = 146, then 30,
// 40 and 255.
std::string Picture(int width, int height) {
  auto p = imagecheck::codec::NewPicture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = p.At(x, y);
      px[0] = static_cast<std::uint8_t>((x * 7) ^ (y * 3));
      px[1] = static_cast<std::uint8_t>(x + y);
      px[2] = static_cast<std::uint8_t>((x / 20) * 40);
      px[3] = 255;
    }
  }
  return *imagecheck::codec::EncodePng(p);
}

class ImageFaceTest : public testing::FaceTest {};

TEST_F(ImageFaceTest, APageCarriesBothPicturesAndThumbnails) {
  OpenNewProject();
  // Both bids get the same PNG bytes under different texts, so it is the picture that ties the
  // pair together.
  const std::string png = Picture(400, 200);
  std::filesystem::create_directories(root_ / "in");
  const std::string a = (root_ / "in" / "a.docx").string();
  const std::string b = (root_ / "in" / "b.docx").string();
  WriteDocx(a, "甲公司的技术方案说明。", png);
  WriteDocx(b, "乙公司的施工组织设计。", png);
  Json rows = CallJson("LoadTenderDocuments", Json::array({Json::array({a, b})}).dump());
  ASSERT_EQ(rows.size(), 2u);
  // Checked before comparing, so that a picture missed at import shows up here and not as an empty
  // match page.
  ASSERT_EQ(rows[0]["imageCount"], 1) << rows.dump();

  const std::string task = CallJson("StartComparison", R"([{"mode":"N:N","enableImageCheck":true}])");
  // The result table is made by the time the progress thread ends, so the page can be asked for at
  // once.
  ASSERT_TRUE(WaitProgressEnded(task));

  Json page = CallJson("GetImageMatches",
                       Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"page", 1}, {"pageSize", 20}}}).dump());
  ASSERT_GE(page["total"].get<int>(), 1) << page.dump().substr(0, 300);
  EXPECT_EQ(page["page"], 1);
  const Json& m = page["imageMatches"][0];
  EXPECT_THAT(m["leftOriginalData"].get<std::string>(), StartsWith("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_THAT(m["rightImageData"].get<std::string>(), StartsWith("data:image/png;base64,"));
  // The picture is 400 by 200, and the page reports 300 by 150: three quarters of each side, with
  // the shape kept.
  EXPECT_EQ(m["leftWidth"], 300);
  EXPECT_EQ(m["leftHeight"], 150);
  EXPECT_EQ(m["rightWidth"], 300);
  // The second call answers from kept thumbnails; its text must be the first call's, byte for byte.
  const std::string args = Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"page", 1}, {"pageSize", 20}}}).dump();
  EXPECT_EQ(Call("GetImageMatches", args), Call("GetImageMatches", args));
  EXPECT_EQ(CallJson("GetImageMatches", args), page);

  EXPECT_EQ(Call("GetImageMatches", R"([{"taskId":"x","comparisonIndex":0}])"), "rejected: 任务不存在: x");
  // Two bids make a single pair, so 0 is the only valid index. The unknown task above is refused
  // with a text of its own.
  EXPECT_THAT(Call("GetImageMatches", Json::array({{{"taskId", task}, {"comparisonIndex", 5}}}).dump()),
              StartsWith("rejected: 无效的比对索引: 5"));
}

}  // namespace
}  // namespace veltrane::app
