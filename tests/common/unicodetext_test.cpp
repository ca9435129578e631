#include <gtest/gtest.h>

#include <string>

#include "common/unicodetext.h"

namespace {
ByteView View(const std::string& bytes) {
  return ByteView(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}
}  // namespace

TEST(Utf16Text, DecodesEveryPlaneAndMarksBrokenPairs) {
  struct Case {
    std::string utf16;
    std::string utf8;
    bool clean;
  } cases[] = {
      {std::string("A\0", 2), "A", true},
      {std::string("\xE9\x00", 2), "\xC3\xA9", true},                            // é
      {std::string("\x00\x4E", 2), "\xE4\xB8\x80", true},                        // U+4E00, low byte 0
      {std::string("\x1F\x04\x40\x04", 4), "\xD0\x9F\xD1\x80", true},            // Пр
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80", true},            // U+1F600 as a pair
      {std::string("\x3D\xD8" "A\0", 4), "\xEF\xBF\xBD" "A", false},             // lone high surrogate
      {std::string("\x00\xDC", 2), "\xEF\xBF\xBD", false},                       // lone low surrogate
      {std::string("AB", 2) + std::string("C", 1), "\xE4\x89\x81", true},       // odd byte left out
  };
  for (const Case& c : cases) {
    bool clean = true;
    EXPECT_EQ(Utf16ToUtf8(View(c.utf16), &clean), c.utf8);
    EXPECT_EQ(clean, c.clean);
  }
}

TEST(Utf16Text, RoundTripsThroughUtf8AndKeepsStrayBytes) {
  const std::string stored("N\0g\0u\0y\0\xC5\x1E" "n\0 \0\x00\x4E\x3D\xD8\x00\xDE", 20);
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(View(stored))), stored);
  // A byte that is no UTF-8 goes out as the Latin-1 character it would be.
  EXPECT_EQ(Utf8ToUtf16("a\xE9"), std::string("a\0\xE9\0", 4));
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), std::string("\xE4\0\xB8\0", 4));  // cut-off sequence
}

TEST(StoredNames, ControlCharactersAndBrokenPairsAreNoNames) {
  CString name;
  EXPECT_TRUE(DecodeStoredName(View(std::string("\x2D\x4E\x87\x65", 4)), name));
  EXPECT_EQ(name, "\xE4\xB8\xAD\xE6\x96\x87");  // 中文
  EXPECT_FALSE(DecodeStoredName(View(std::string("A\0\n\0", 4)), name));
  EXPECT_FALSE(DecodeStoredName(View(std::string("A\0\x85\0", 4)), name));
  EXPECT_FALSE(DecodeStoredName(View(std::string("\x00\xD8", 2)), name));
  EXPECT_FALSE(DecodeStoredName(View(std::string("\0\0", 2)), name));
}

TEST(CodePages, DecodeByCodePage) {
  struct Case {
    unsigned codePage;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {1252, "Donn\xE9" "es \x80", "Donn\xC3\xA9" "es \xE2\x82\xAC"},
      {1250, "\x8A", "\xC5\xA0"},                 // Š
      {1251, "\xCF\xF0", "\xD0\x9F\xD1\x80"},     // Пр
      {1253, "\xC1", "\xCE\x91"},                 // Α
      {1258, "Nguy\xEAn", "Nguy\xC3\xAAn"},
      {1258, "e\xCC", "\xC3\xA8"},             // a letter and the combining grave after it
      {874, "\xA1", "\xE0\xB8\x81"},              // ก
      {932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本
      {936, "\xD6\xD0", "\xE4\xB8\xAD"},          // 中
      {949, "\xC7\xD1", "\xED\x95\x9C"},          // 한
      {950, "\xA4\xA4", "\xE4\xB8\xAD"},          // 中
      {932, "a\x81", "a\xEF\xBF\xBD"},            // a lead byte with nothing after it
      {1252, "\x81", "\xEF\xBF\xBD"},             // a byte 1252 leaves undefined
      {9999, "\xE9", "\xC3\xA9"},                 // unknown code page: read as 1252
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageToUtf8(View(c.bytes), c.codePage), c.utf8) << c.codePage;
}

TEST(CodePages, OfStoredCollations) {
  struct Case {
    DWORD id;
    unsigned codePage;
  } cases[] = {
      {0, 0},            // Unicode types carry none
      {0x3400D008, 1252},  // SQL_Latin1_General_CP1_CI_AS
      {0x0000D008, 1252},  // Latin1_General_CI_AS
      {0x0000D013, 1250},  // Polish_CI_AS
      {0x0000D024, 936},   // Chinese_PRC_CI_AS
      {0x0000D028, 1252},  // Modern_Spanish_CI_AS, not Arabic
      {0x0000D020, 1258},  // Vietnamese_CI_AS
      {0x0000D010, 932},   // Japanese_CI_AS
      {0x0000D011, 949},   // Korean_Wansung_CI_AS
      {0x0000D003, 950},   // Chinese_Taiwan_Stroke_CI_AS
      {0x0000D019, 874},   // Thai_CI_AS
      {0x6A00D008, 1251},  // SQL_Latin1_General_CP1251_CI_AS
      {0x0004D02D, 0},     // Georgian_Modern_Sort_100_CI_AS: Unicode only
      {0x0000D0FF, 0},     // none this program knows
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageOfCollation(c.id), c.codePage) << std::hex << c.id;
}

TEST(CodePages, StoredTextShownInItsCollationEveryByteKept) {
  struct Case {
    std::string bytes;
    DWORD collation;
    std::string shown;
  } cases[] = {
      {"\xA3om\xBF" "a", 0xD013, "\xC5\x81om\xC5\xBC" "a"},                             // Łomża, Polish_CI_AS
      {"Pozna\xF1", 0xD013, "Pozna\xC5\x84"},                                          // Poznań
      {"\xC9\xCF\xB5\xA5\xC9\xCF\xB5\xA5", 0xD024, "\xE4\xB8\x8A\xE5\x8D\x95\xE4\xB8\x8A\xE5\x8D\x95"},  // 上单上单, GBK
      {"Am\xE9rique", 0x3400D008, "Am\xC3\xA9rique"},
      {"Am\xE9rique", 0, "Am\xC3\xA9rique"},  // a scan without collations: 1252, as always
      // A zero byte is part of the value and shows as a mark; the text after it is kept.
      {std::string("ab\0cd", 5), 0xD008, std::string("ab") + kZeroByteMark + "cd"},
      {std::string("\xC9\xCF\0\xB5\xA5", 5), 0xD024, std::string("\xE4\xB8\x8A") + kZeroByteMark + "\xE5\x8D\x95"},
      // A collation this program does not know: ASCII as it is, anything else as its bytes.
      {"plain", 0xD0FF, "plain"},
      {"\xA3om", 0xD0FF, "0xA36F6D"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StoredTextToUtf8(View(c.bytes), c.collation), c.shown) << std::hex << c.collation;
}

TEST(CodePages, EncodesBackOnlyWhatTheCodePageHolds) {
  std::string bytes;
  ASSERT_TRUE(Utf8ToCodePage("\xC5\x81om\xC5\xBC" "a", 1250, bytes));
  EXPECT_EQ(bytes, "\xA3om\xBF" "a");
  ASSERT_TRUE(Utf8ToCodePage("\xE4\xB8\x8A\xE5\x8D\x95", 936, bytes));
  EXPECT_EQ(bytes, "\xC9\xCF\xB5\xA5");
  EXPECT_FALSE(Utf8ToCodePage("\xC5\x81", 1252, bytes));  // Ł has no byte in 1252
}
