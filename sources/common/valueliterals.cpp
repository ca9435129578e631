#include "common/valueliterals.h"

#include <string>
#include <string_view>

#include "common/collations.h"
#include "common/sqltext.h"
#include "common/unicodetext.h"

namespace {

// Longest text given as N'...': SQL Server 2000 reads a longer Unicode literal as ntext,
// which no varchar column takes.
constexpr size_t kLiteralCharacters = 4000;

bool PrintableCodePoint(long cp) {
  if (cp < 0) return false;
  if (cp == '\t') return true;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  // Line and paragraph separators: line breaks to some readers of the file.
  return cp != 0x2028 && cp != 0x2029;
}

// Whether UTF-8 text can stand between quotes: printable characters only, no sqlcmd variable,
// at most kLiteralCharacters characters.
bool QuotableText(std::string_view utf8) {
  if (utf8.find("$(") != std::string_view::npos) return false;
  size_t characters = 0;
  for (size_t at = 0; at < utf8.size();) {
    const long cp = NextUtf8(utf8, at);
    if (!PrintableCodePoint(cp)) return false;
    // A supplementary character is two UTF-16 units of the literal.
    characters += cp > 0xFFFF ? 2 : 1;
    if (characters > kLiteralCharacters) return false;
  }
  return true;
}

// The bytes as they are, whatever they hold: the length spelled out up to 8000 bytes, so the
// statement also runs on servers without varchar(max).
CString VarcharBytesLiteral(ByteView bytes) {
  const CString size = bytes.size() > 8000 ? CString("max") : FormatString("%d", int(bytes.size()));
  return "CONVERT(varchar(" + size + "),0x" + CString(SqlHexDigits(bytes.data(), bytes.size())) + ")";
}

}  // namespace

CString SqlStoredTextLiteral(ByteView bytes, DWORD collation) {
  if (bytes.size() == 0) return CString("''");
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (SqlIsPlainText(raw) && raw.find("$(") == std::string_view::npos)
    return SqlQuoteString(CString(std::string(raw)));
  const unsigned codePage = CodePageOfCollation(collation);
  if (codePage != 0 && codePage != 1255 && codePage != 1258) {
    const std::string utf8 = CodePageToUtf8(bytes, codePage);
    std::string back;
    if (QuotableText(utf8) && Utf8ToCodePage(utf8, codePage, back) && back == raw)
      return SqlQuoteNString(CString(utf8));
  } else if (codePage == 0) {
    LogUnknownCollation(collation, "a char, varchar or text column");
  }
  return VarcharBytesLiteral(bytes);
}

CString SqlUnicodeTextLiteral(ByteView utf16, int columnLength, bool forceMax) {
  if (utf16.size() % 2 == 0) {
    bool clean = true;
    const std::string utf8 = Utf16ToUtf8(utf16, &clean);
    if (clean && QuotableText(utf8)) return SqlQuoteNString(CString(utf8));
  }
  return SqlNVarcharLiteral(utf16.data(), utf16.size(), columnLength, forceMax);
}
