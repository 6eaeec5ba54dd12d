// The stored image files: their folder, the names built from records, reading one back and
// removing one document's files.
#include "service/stored_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "storage/crypto.h"
#include "testing/result_matchers.h"
#include "testing/scratch_test.h"

namespace veltrane::service {
namespace {

namespace fs = std::filesystem;

// Two keys of 32 bytes, written as 64 hex digits, that differ in the first byte alone. Files are
// sealed with the first; the second shows what a reader holding the wrong key gets.
constexpr const char* kHexKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kOtherHexKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
using testing::WriteBytes;
using testing::WriteText;

// An empty root or project gives an empty path, not a shortened one such as /proj_1/images, which
// would point somewhere else.
TEST(StoredImagesTest, FolderOfAProject) {
  EXPECT_EQ(StoredImagesDir("/data", "proj_1"), "/data/proj_1/images");
  EXPECT_EQ(StoredImagesDir("", "proj_1"), "");
  EXPECT_EQ(StoredImagesDir("/data", ""), "");
}

// A name is the document id, an underscore, the image id and .dat. Dots inside a part are
// accepted, as in a..b, but an empty part, a part that is just . or .., and one holding a slash, a
// backslash or a NUL are refused. The NUL case passes its length of 5 because a plain literal
// would end at img.
TEST(StoredImagesTest, NamesBuiltAndRefused) {
  struct Case {
    std::string doc, image, expected;  // "" expected: refused
  } cases[] = {
      {"doc_1765870000000000001", "img_0", "doc_1765870000000000001_img_0.dat"},
      {"doc_1", "pdf_img_12", "doc_1_pdf_img_12.dat"},
      {"R", "img9", "R_img9.dat"},
      {"a..b", "x.y", "a..b_x.y.dat"},
      {"", "img_0", ""},
      {"doc_1", "", ""},
      {"..", "img_0", ""},
      {"doc_1", "..", ""},
      {".", "img_0", ""},
      {"../doc_1", "img_0", ""},
      {"doc_1", "a/b", ""},
      {"doc_1", "..\\..\\x", ""},
      {"doc_1", std::string("img\0x", 5), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc + " | " + c.image);
    auto name = StoredImageName(c.doc, c.image);
    if (c.expected.empty()) {
      ASSERT_FALSE(name);
      EXPECT_EQ(name.error().code(), common::ErrorCode::kInvalidArgument);
    } else {
      ASSERT_TRUE(name);
      EXPECT_EQ(*name, c.expected);
    }
  }
  // The message quotes the joined name, not the part that caused the refusal.
  EXPECT_EQ(StoredImageName("doc_1", "a/b").error().message(), "无效的图片文件名: doc_1_a/b.dat");
}

class StoredImagesFilesTest : public testing::ScratchTest {
 protected:
  common::Env* const env_ = &common::SystemEnv();
  std::string images() const { return dir_ + "/proj/images"; }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  // Subfolders are listed too, which lets a test see that they survived.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(images()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// No value means that no file was read: it is absent, the folder is empty or the id is refused. A
// file that cannot be decrypted is still returned, as its sealed bytes. With ../outside the joined
// path would be images/../outside_img_0.dat, which exists, so only the refusal of the id keeps it
// from being read.
TEST_F(StoredImagesFilesTest, ReadsTheDecryptedPictureOfItsOwnFolderOnly) {
  const auto crypto = storage::InitImageCrypto(kHexKey);
  const std::string picture = "\x89PNG picture bytes";
  fs::create_directories(images());
  const std::string sealed = crypto->EncryptImage(picture).value();
  WriteBytes(images() + "/doc_1_img_0.dat", sealed);
  // A file beside the folder that a name with a separator would reach.
  WriteBytes(dir_ + "/proj/outside_img_0.dat", picture);

  struct Case {
    StoredImageFolder folder;
    std::string doc, image;
    std::optional<std::string> expected;
  } cases[] = {
      {{env_, images(), crypto}, "doc_1", "img_0", picture},
      {{env_, images(), crypto}, "doc_1", "img_1", std::nullopt},
      {{env_, images(), crypto}, "../outside", "img_0", std::nullopt},
      {{env_, "", crypto}, "doc_1", "img_0", std::nullopt},
      // The key of another data folder, or none, leaves the file as it lies.
      {{env_, images(), storage::InitImageCrypto(kOtherHexKey)}, "doc_1", "img_0", sealed},
      {{env_, images(), nullptr}, "doc_1", "img_0", sealed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.dir + " " + c.doc + " " + c.image);
    EXPECT_EQ(ReadStoredImage(c.folder, c.doc, c.image), c.expected);
  }
}

// The match needs the underscore after the id: doc_1_ takes img_0 and pdf_img_1 but neither
// doc_12_img_0.dat nor doc_1.dat. The subfolder stays although its name starts with doc_1_.
TEST_F(StoredImagesFilesTest, RemovalTakesOneDocumentsFilesAndNoOtherWithTheSameDigits) {
  for (const char* f : {"doc_1_img_0.dat", "doc_1_pdf_img_1.dat", "doc_12_img_0.dat", "doc_1.dat"})
    WriteText(images() + "/" + f, "x");
  fs::create_directories(images() + "/doc_1_folder");

  auto failures = RemoveStoredImages(*env_, images(), "doc_1");
  ASSERT_OK(failures);
  EXPECT_TRUE(failures->empty());
  EXPECT_EQ(Entries(), std::vector<std::string>({"doc_1.dat", "doc_12_img_0.dat", "doc_1_folder"}));
}

// Another process's pictures of one document come back in the readers' numbering, with the
// format their bytes show.
TEST_F(StoredImagesFilesTest, ADocumentsStoredPicturesInTheReadersOrder) {
  const auto crypto = storage::InitImageCrypto(kHexKey);
  // Both literals begin with the signature bytes of their format, the only clue to it since every
  // stored name ends in .dat. The blank after \xe0 also ends the hex escape.
  const std::string png = "\x89PNG\r\n\x1a\n picture";
  const std::string jpeg = "\xff\xd8\xff\xe0 picture";
  fs::create_directories(images());
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"doc_1_img_10.dat", png}, {"doc_1_img_2.dat", jpeg}, {"doc_1_img_0.dat", png},
           {"doc_1_pdf_img_1.dat", "not a picture"}, {"doc_12_img_0.dat", png}, {"doc_1.dat", png}}) {
    WriteBytes(images() + "/" + name, crypto->EncryptImage(bytes).value());
  }
  // This folder fits the name pattern of a stored picture, prefix and ending alike, yet must not
  // appear in the result.
  fs::create_directories(images() + "/doc_1_folder.dat");

  const auto got = ReadStoredImages({env_, images(), crypto}, "doc_1");
  std::vector<std::string> ids, formats;
  for (const auto& image : got) {
    ids.push_back(image.ID);
    formats.push_back(image.Format);
    EXPECT_EQ(image.PageNo, 0);  // not kept in the file: no page is shown
  }
  // Numbers are ordered by value, so img_2 precedes img_10, which a plain string sort would
  // reverse, and the pdf_img names follow. Bytes of no known format keep their place with an empty
  // Format.
  EXPECT_EQ(ids, std::vector<std::string>({"img_0", "img_2", "img_10", "pdf_img_1"}));
  EXPECT_EQ(formats, std::vector<std::string>({"png", "jpg", "png", ""}));
  EXPECT_EQ(got[1].Data, jpeg);
  EXPECT_TRUE(ReadStoredImages({env_, dir_ + "/never", crypto}, "doc_1").empty());
  EXPECT_TRUE(ReadStoredImages({env_, images(), crypto}, "../proj").empty());
}

// Removal from a folder that does not exist succeeds with an empty failure list, so a document
// without pictures needs no special case. A plain file where the folder should be fails the call
// itself.
TEST_F(StoredImagesFilesTest, AMissingFolderHoldsNothingAndAnUnlistableOneIsTheError) {
  auto none = RemoveStoredImages(*env_, dir_ + "/never", "doc_1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  WriteText(dir_ + "/file", "x");
  EXPECT_FALSE(RemoveStoredImages(*env_, dir_ + "/file", "doc_1"));
}

}  // namespace
}  // namespace veltrane::service
