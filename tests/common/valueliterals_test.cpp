#include <gtest/gtest.h>

#include <string>

#include "common/valueliterals.h"

namespace {
ByteView View(const std::string& bytes) { return ByteView(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()); }
}  // namespace

TEST(ValueLiterals, StoredTextReadableWhereExact) {
  struct Case {
    std::string bytes;
    DWORD collation;
    const char* literal;
  } cases[] = {
      {"Alfreds Futterkiste", 0x3400D008, "'Alfreds Futterkiste'"},
      {"O'Brien\tx", 0xD008, "'O''Brien\tx'"},
      {"", 0xD008, "''"},
      // Text beyond ASCII in the column's code page: the server turns N'...' back into the
      // same bytes in the column's collation.
      {"\xA3om\xBF" "a", 0xD013, "N'\xC5\x81om\xC5\xBC" "a'"},
      {"\xC9\xCF\xB5\xA5", 0xD024, "N'\xE4\xB8\x8A\xE5\x8D\x95'"},
      {"Am\xE9rique", 0xD00B, "N'Am\xC3\xA9rique'"},
      // Hex for everything a quoted literal would not hold exactly.
      {"a\r\ngo\r\n", 0xD008, "CONVERT(varchar(7),0x610d0a676f0d0a)"},   // a line break
      {std::string("ab\0c", 4), 0xD008, "CONVERT(varchar(4),0x61620063)"},  // a zero byte, kept
      {"$(x)\xE9", 0xD008, "CONVERT(varchar(5),0x24287829e9)"},           // a sqlcmd variable
      {"cost $(total)", 0xD008, "CONVERT(varchar(13),0x636f7374202428746f74616c29)"},
      {"\x81", 0xD008, "CONVERT(varchar(1),0x81)"},                      // no character in 1252
      {"Vi\xEA\xF2t", 0xD020, "CONVERT(varchar(5),0x5669eaf274)"},         // 1258 combines accents
      {"\xE9", 0xD0FF, "CONVERT(varchar(1),0xe9)"},                      // unknown collation
      {"\xE9", 0, "CONVERT(varchar(1),0xe9)"},                           // none recorded
  };
  for (const Case& c : cases) EXPECT_EQ(SqlStoredTextLiteral(View(c.bytes), c.collation).str(), c.literal) << c.literal;
}

TEST(ValueLiterals, UnicodeTextReadableUnlessItCannotBe) {
  auto utf16 = [](std::u16string text) {
    std::string bytes;
    for (char16_t u : text) {
      bytes += char(u & 0xFF);
      bytes += char(u >> 8);
    }
    return bytes;
  };
  EXPECT_EQ(SqlUnicodeTextLiteral(View(utf16(u"Alfreds Futterkiste")), 80, false).str(), "N'Alfreds Futterkiste'");
  EXPECT_EQ(SqlUnicodeTextLiteral(View(utf16(u"L'\u0141\u00F3d\u017A \U0001F600")), 80, false).str(),
            "N'L''\xC5\x81\xC3\xB3" "d\xC5\xBA \xF0\x9F\x98\x80'");
  // A lone surrogate, a control character or a line break: the bytes as they are.
  EXPECT_EQ(SqlUnicodeTextLiteral(View(utf16(u"a\xD800")), 80, false).str(), "CONVERT(nvarchar(40),0x610000d8)");
  EXPECT_EQ(SqlUnicodeTextLiteral(View(utf16(std::u16string(u"a\0b", 3))), 4, false).str(),
            "CONVERT(nvarchar(3),0x610000006200)");
  EXPECT_EQ(SqlUnicodeTextLiteral(View(utf16(u"a\nb")), 80, true).str(), "CONVERT(nvarchar(max),0x61000a006200)");
  // Longer than SQL Server 2000 takes as a Unicode literal for a varchar column.
  EXPECT_EQ(SqlUnicodeTextLiteral(View(utf16(std::u16string(4001, u'x'))), 8002, false).str().substr(0, 28),
            "CONVERT(nvarchar(max),0x7800");
}
