/*
 * Converts text between UTF-16LE bytes, UTF-8 strings and Windows code pages, and shapes names
 * into Windows file names and folded case. Code page work goes through iconv handles cached per
 * code page in static maps, both guarded by ConverterLock, which is held for a whole conversion
 * because a handle keeps shift state between calls. Single-byte code pages decode through a
 * 256-entry table built once. The others are streamed, with state reset before each use and
 * flushed after it. StoredTextToUtf8 chooses the code page from a collation id, cuts the bytes at
 * zero bytes and decodes each piece with CodePageToUtf8.
 */
#include "common/unicodetext.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "common/collations.h"

namespace {

// Covers the C0 range, DEL (0x7F) and the C1 range 0x80-0x9F.
bool IsControl(unsigned cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string Utf16ToUtf8(ByteView utf16, bool* clean) {
  // An odd trailing byte is dropped by the halving: 5 bytes make 2 units.
  std::u16string units(utf16.size() / 2, u'\0');
  const BYTE* p = utf16.data();
  // The low byte comes first, so bytes 0x41 0x00 become U+0041.
  for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(p[2 * i] | p[2 * i + 1] << 8);
  return NarrowUtf16(units.data(), units.size(), clean);
}

std::string Utf8ToUtf16(std::string_view utf8) {
  const std::u16string units = WidenUtf8(utf8);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Each unit is written low byte first, so the output is UTF-16LE and twice as long as the unit
    // count.
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

bool DecodeStoredName(ByteView utf16, CString& name) {
  bool clean = true;
  std::string text = Utf16ToUtf8(utf16, &clean);
  // This second pass over the raw units catches control characters, which Utf16ToUtf8 does not
  // flag. It stops at the first fault.
  for (size_t i = 0; clean && i + 1 < utf16.size(); i += 2)
    if (IsControl(unsigned(utf16.data()[i] | utf16.data()[i + 1] << 8))) clean = false;
  name = CString(std::move(text));
  return clean;
}

std::string DefinitionTextToUtf8(ByteView bytes) {
  const BYTE* data = bytes.data();
  const size_t size = bytes.size();
  // Text counts as UTF-16 only when its length is even and at least one odd-index (high) byte is
  // zero. The 1252 bytes 0x41 0x42 have no zero there, so they are decoded as 1252.
  bool utf16 = size % 2 == 0;
  if (utf16) {
    utf16 = false;
    for (size_t i = 1; i < size; i += 2)
      if (data[i] == 0) {
        utf16 = true;
        break;
      }
  }
  if (!utf16) {
    std::string kept;
    for (size_t i = 0; i < size; ++i)
      if (data[i]) kept += char(data[i]);
    return CodePageToUtf8(ByteView(reinterpret_cast<const BYTE*>(kept.data()), kept.size()), 1252);
  }
  std::string text = Utf16ToUtf8(bytes);
  // Zero units decode to '\0' bytes, which are stripped here.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

std::string ValidUtf8(std::string_view text) {
  if (IsAsciiText(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const long cp = NextUtf8(text, at);
    // A byte that NextUtf8 rejects is written as the code point of its value. 0xE9 becomes U+00E9.
    if (cp < 0) AppendUtf8(out, static_cast<unsigned char>(text[start]));
    else out.append(text.substr(start, at - start));
  }
  return out;
}

std::string WindowsFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const size_t start = at;
    const long cp = NextUtf8(name, at);
    if (cp < 0) {
      // A byte that is no UTF-8 stands for the Latin-1 letter it would be.
      const unsigned char b = static_cast<unsigned char>(name[start]);
      if (!IsControl(b)) AppendUtf8(out, b);
      continue;
    }
    // The forbidden characters are checked for ASCII code points only.
    const bool forbidden = cp < 0x80 && std::string_view("\\/:*?\"<>|").find(char(cp)) != std::string_view::npos;
    if (IsControl(unsigned(cp)) || forbidden) continue;
    out.append(name.substr(start, at - start));
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // Devices keep their names whatever extension follows: "CON.sql" is the console.
  std::string stem = out.substr(0, out.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // The stem is the text before the first dot, trailing blanks removed and upper-cased only for
  // the comparison. "con.sql" gives "CON".
  for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = std::find_if(std::begin(kDevices), std::end(kDevices),
                             [&](const char* d) { return stem == d; }) != std::end(kDevices);
  // COM1-COM9 and LPT1-LPT9 count as devices; a 0 as the fourth character does not.
  device = device || (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
                      stem[3] >= '1' && stem[3] <= '9');
  // The underscore goes right after the stem and the original case is kept, so "CON.sql" becomes
  // "CON_.sql".
  if (device) out.insert(stem.size(), "_");
  return out;
}

std::string FoldedCase(std::string_view utf8) {
  // The locale is created once. If newlocale fails, non-ASCII code points pass through unchanged.
  static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    const size_t start = at;
    const long cp = NextUtf8(utf8, at);
    if (cp < 0) {
      // Unlike in ValidUtf8, a byte that is not UTF-8 is copied as it is.
      out += utf8[start];
    } else if (cp < 0x80) {
      out += char(std::tolower(int(cp)));
    } else {
      AppendUtf8(out, kUtf8 ? unsigned(towlower_l(wint_t(cp), kUtf8)) : unsigned(cp));
    }
  }
  return out;
}

std::string HexOfBytes(ByteView bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The high nibble comes first: 0x3A gives "3A".
    out += kDigits[bytes.data()[i] >> 4];
    out += kDigits[bytes.data()[i] & 15];
  }
  return out;
}

bool IsAsciiText(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

namespace {

// Code pages of one byte per character decode through a table made once from iconv; the
// others through iconv itself, one converter per code page, used under a lock: the East Asian
// ones have two-byte characters, and 1255 and 1258 combine a letter with the accent after it.
struct Converter {
  iconv_t handle = iconv_t(-1);
  bool singleByte = false;
  // Holds the UTF-8 bytes for each input byte, filled only when singleByte is set.
  std::string table[256];
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (handle != iconv_t(-1)) iconv_close(handle);
  }
};

std::mutex& ConverterLock() {
  static std::mutex lock;
  return lock;
}

bool NeedsStream(unsigned codePage) {
  // These code pages either have two-byte characters or combine a letter with a following accent,
  // so they cannot go through a per-byte table.
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1255 ||
         codePage == 1258;
}

Converter* ConverterFor(unsigned codePage) {
  // Failures are cached as nullptr, so iconv_open is not retried for that code page. Callers must
  // hold ConverterLock.
  static std::map<unsigned, std::unique_ptr<Converter>> converters;
  auto found = converters.find(codePage);
  if (found != converters.end()) return found->second.get();
  auto made = std::make_unique<Converter>();
  // The iconv name is "CP" plus the number, so 1250 gives "CP1250".
  const std::string name = "CP" + std::to_string(codePage);
  made->handle = iconv_open("UTF-8", name.c_str());
  if (made->handle == iconv_t(-1)) {
    converters[codePage] = nullptr;
    return nullptr;
  }
  if (!NeedsStream(codePage)) {
    made->singleByte = true;
    for (unsigned b = 0; b < 256; ++b) {
      char in = char(b);
      char out[8];
      char* inAt = &in;
      size_t inLeft = 1;
      char* outAt = out;
      size_t outLeft = sizeof out;
      // The state is reset before each byte so one entry never depends on the byte before it.
      iconv(made->handle, nullptr, nullptr, nullptr, nullptr);
      // A byte that is undefined or incomplete on its own maps to U+FFFD.
      if (iconv(made->handle, &inAt, &inLeft, &outAt, &outLeft) == size_t(-1) || inLeft != 0)
        made->table[b] = "\xEF\xBF\xBD";
      else
        made->table[b].assign(out, size_t(outAt - out));
    }
  }
  Converter* result = made.get();
  converters[codePage] = std::move(made);
  return result;
}

}  // namespace

std::string CodePageToUtf8(ByteView bytes, unsigned codePage) {
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Pure ASCII is returned without taking the lock or looking up a converter.
  if (IsAsciiText(text)) return text;
  std::lock_guard<std::mutex> hold(ConverterLock());
  Converter* converter = ConverterFor(codePage);
  // An unknown code page falls back to 1252. If that also fails, the raw bytes are returned as
  // they are.
  if (!converter) converter = ConverterFor(1252);
  if (!converter) return text;
  std::string out;
  if (converter->singleByte) {
    for (char c : text) out += converter->table[static_cast<unsigned char>(c)];
    return out;
  }
  iconv(converter->handle, nullptr, nullptr, nullptr, nullptr);
  char* inAt = text.data();
  size_t inLeft = text.size();
  char buffer[4096];
  // Gives out the letter a combining code page still holds, waiting for an accent.
  auto flush = [&] {
    char* outAt = buffer;
    size_t outLeft = sizeof buffer;
    iconv(converter->handle, nullptr, nullptr, &outAt, &outLeft);
    out.append(buffer, size_t(outAt - buffer));
  };
  while (inLeft > 0) {
    char* outAt = buffer;
    size_t outLeft = sizeof buffer;
    const size_t done = iconv(converter->handle, &inAt, &inLeft, &outAt, &outLeft);
    out.append(buffer, size_t(outAt - buffer));
    // A result other than -1 means all the input was consumed.
    if (done != size_t(-1)) break;
    // E2BIG only means the buffer filled up. Its output is already appended, so the loop goes on
    // from where iconv stopped.
    if (errno == E2BIG) continue;
    // A byte the code page does not define, or a sequence cut off at the end: one
    // replacement character, then on with the next byte.
    flush();
    out += "\xEF\xBF\xBD";
    ++inAt;
    --inLeft;
  }
  // Emits any letter still held when the input ends.
  flush();
  return out;
}

bool Utf8ToCodePage(std::string_view utf8, unsigned codePage, std::string& bytes) {
  bytes.clear();
  // ASCII succeeds without checking the code page, even one iconv does not know.
  if (IsAsciiText(utf8)) {
    bytes.assign(utf8);
    return true;
  }
  // One converter per code page, closed when the program ends.
  struct Encoder {
    iconv_t handle = iconv_t(-1);
    explicit Encoder(iconv_t h) : handle(h) {}
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder() {
      if (handle != iconv_t(-1)) iconv_close(handle);
    }
  };
  // A failed iconv_open is stored too, so later calls for that code page return false right away.
  static std::map<unsigned, std::unique_ptr<Encoder>> encoders;
  std::lock_guard<std::mutex> hold(ConverterLock());
  auto found = encoders.find(codePage);
  if (found == encoders.end()) {
    const std::string name = "CP" + std::to_string(codePage);
    found = encoders.emplace(codePage, std::make_unique<Encoder>(iconv_open(name.c_str(), "UTF-8"))).first;
  }
  const iconv_t encoder = found->second->handle;
  if (encoder == iconv_t(-1)) return false;
  iconv(encoder, nullptr, nullptr, nullptr, nullptr);
  // The copy is needed because iconv takes a non-const input pointer.
  std::string in(utf8);
  char* inAt = in.data();
  size_t inLeft = in.size();
  char buffer[4096];
  while (true) {
    char* outAt = buffer;
    size_t outLeft = sizeof buffer;
    const size_t done = inLeft ? iconv(encoder, &inAt, &inLeft, &outAt, &outLeft)
                               : iconv(encoder, nullptr, nullptr, &outAt, &outLeft);
    bytes.append(buffer, size_t(outAt - buffer));
    if (done == size_t(-1) && errno == E2BIG) continue;
    // Any other error, such as a character with no byte form, fails. `bytes` then holds only what
    // was converted before it.
    if (done == size_t(-1)) return false;
    if (inLeft == 0) {
      // The state flushed (a code page that combines), the text is whole.
      char* flushAt = buffer;
      size_t flushLeft = sizeof buffer;
      iconv(encoder, nullptr, nullptr, &flushAt, &flushLeft);
      bytes.append(buffer, size_t(flushAt - buffer));
      return true;
    }
  }
}

unsigned CodePageOfCollation(DWORD collationId) {
  unsigned codePage = 0;
  return FindCollationCodePage(collationId, codePage) ? codePage : 0;
}

std::string StoredTextToUtf8(ByteView bytes, DWORD collationId) {
  // Id 0 reads as 1252.
  unsigned codePage = 1252;
  if (collationId != 0) {
    codePage = CodePageOfCollation(collationId);
    if (codePage == 0) {
      LogUnknownCollation(collationId, "a char, varchar or text column");
      bool ascii = true;
      // Only 0x20-0x7E counts as printable. "ab\t" holds 0x09, so it becomes "0x616209".
      for (size_t i = 0; i < bytes.size() && ascii; ++i) ascii = bytes.data()[i] >= 0x20 && bytes.data()[i] < 0x7F;
      if (ascii) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return "0x" + HexOfBytes(bytes);
    }
  }
  // Zero bytes split the value: no code page has a character with a zero trail byte, so each
  // piece decodes as it would alone.
  std::string out;
  const BYTE* at = bytes.data();
  const BYTE* const end = at + bytes.size();
  while (at < end) {
    const BYTE* zero = std::find(at, end, BYTE(0));
    if (zero > at) out += CodePageToUtf8(ByteView(at, size_t(zero - at)), codePage);
    if (zero == end) break;
    // Each zero byte becomes the mark, so 41 00 42 reads as "A", the mark, then "B".
    out += kZeroByteMark;
    at = zero + 1;
  }
  return out;
}
