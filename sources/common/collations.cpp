/*
 * Maps the 4-byte collation ids stored in a database to the names COLLATE takes and the code pages
 * char, varchar and text bytes are read with. Windows collations come from a table of families,
 * each of which expands into names by its flag bits; SQL collations sit in a second table and are
 * matched by their whole id. FindCollation and FindCollationCodePage pick the table by the id's
 * top byte. The script builders add a COLLATE clause only for ids the tables know, and log each
 * unknown id once per process.
 */
#include "common/collations.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>

#include "common/executionlog.h"
#include "common/records.h"
#include "common/sqltext.h"

namespace {

// Bit positions follow the layout in collations.h: _BIN2 sits below the four sensitivity bits and
// _BIN sits above them, so 0x1F800 covers every flag.
constexpr DWORD kBin2 = 0x800;
constexpr DWORD kCaseInsensitive = 0x1000;
constexpr DWORD kAccentInsensitive = 0x2000;
constexpr DWORD kWidthInsensitive = 0x4000;
constexpr DWORD kKanaInsensitive = 0x8000;
constexpr DWORD kBin = 0x10000;
// Together these are 0xF000, the four contiguous bits 12-15. ForEachCollation relies on that when
// it steps through all 16 combinations in units of kCaseInsensitive.
constexpr DWORD kSensitivityBits = kCaseInsensitive | kAccentInsensitive | kWidthInsensitive | kKanaInsensitive;
// The version takes three bits starting here and is always masked with 7 when read, so 2 << 17 =
// 0x40000 marks a _100 collation.
constexpr int kVersionShift = 17;

// One Windows collation family: every id of its version and number names it with one of the
// 18 endings (_BIN, _BIN2, and the CI/CS, AI/AS, _KS, _WS combinations).
struct WindowsFamily {
  unsigned version;  // 0, 1 (_90), 2 (_100): part of `name` already
  // The id's low byte. Numbers repeat across versions, so a family is only identified by version
  // and number together.
  unsigned number;
  const char* name;
  // 0 for the families that hold no code page.
  unsigned codePage;
};

// From the ids SQL Server reports for its collations (COLLATIONPROPERTY(name, 'CollationID')
// over fn_helpcollations()), code pages as COLLATIONPROPERTY(name, 'CodePage') gives them.
// Families SQL Server 2012 added later (_140, _SC endings) are left out: no file of the
// versions this program reads holds them.
const WindowsFamily kWindowsFamilies[] = {
    {0, 1, "Arabic", 1256},
    {0, 3, "Chinese_Taiwan_Stroke", 950},
    {0, 4, "Czech", 1250},
    {0, 5, "Danish_Norwegian", 1252},
    {0, 7, "Greek", 1253},
    {0, 8, "Latin1_General", 1252},
    {0, 9, "Traditional_Spanish", 1252},
    {0, 10, "Finnish_Swedish", 1252},
    {0, 11, "French", 1252},
    {0, 12, "Hebrew", 1255},
    {0, 13, "Hungarian", 1250},
    {0, 14, "Icelandic", 1252},
    {0, 16, "Japanese", 932},
    {0, 17, "Korean_Wansung", 949},
    {0, 19, "Polish", 1250},
    {0, 20, "Romanian", 1250},
    {0, 21, "Cyrillic_General", 1251},
    {0, 22, "Croatian", 1250},
    {0, 23, "Slovak", 1250},
    {0, 24, "Albanian", 1250},
    {0, 25, "Thai", 874},
    {0, 26, "Turkish", 1254},
    {0, 27, "Ukrainian", 1251},
    {0, 28, "Slovenian", 1250},
    {0, 29, "Estonian", 1257},
    {0, 30, "Latvian", 1257},
    {0, 31, "Lithuanian", 1257},
    {0, 32, "Vietnamese", 1258},
    {0, 36, "Chinese_PRC", 936},
    {0, 40, "Modern_Spanish", 1252},
    {0, 41, "German_PhoneBook", 1252},
    {0, 42, "Hungarian_Technical", 1250},
    {0, 43, "Japanese_Unicode", 932},
    {0, 45, "Georgian_Modern_Sort", 0},
    {0, 46, "Chinese_PRC_Stroke", 936},
    {0, 47, "Chinese_Taiwan_Bopomofo", 950},
    {1, 48, "Japanese_90", 932},
    {1, 49, "Chinese_PRC_90", 936},
    {1, 50, "Chinese_PRC_Stroke_90", 936},
    {1, 51, "Chinese_Taiwan_Bopomofo_90", 950},
    {1, 52, "Chinese_Taiwan_Stroke_90", 950},
    {1, 53, "Indic_General_90", 0},
    {1, 55, "Kazakh_90", 1251},
    {1, 56, "Uzbek_Latin_90", 1254},
    {1, 57, "Tatar_90", 1251},
    {1, 58, "Macedonian_FYROM_90", 1251},
    {1, 59, "Syriac_90", 0},
    {1, 60, "Divehi_90", 0},
    {1, 62, "Chinese_Hong_Kong_Stroke_90", 950},
    {1, 64, "Korean_90", 949},
    {2, 1, "Arabic_100", 1256},
    {2, 2, "Dari_100", 1256},
    {2, 4, "Czech_100", 1250},
    {2, 6, "Yakut_100", 1251},
    {2, 7, "Greek_100", 1253},
    {2, 8, "Latin1_General_100", 1252},
    {2, 9, "Traditional_Spanish_100", 1252},
    {2, 10, "Finnish_Swedish_100", 1252},
    {2, 11, "French_100", 1252},
    {2, 12, "Hebrew_100", 1255},
    {2, 13, "Hungarian_100", 1250},
    {2, 14, "Icelandic_100", 1252},
    {2, 15, "Corsican_100", 1252},
    {2, 18, "Maori_100", 1252},
    {2, 19, "Polish_100", 1250},
    {2, 20, "Romanian_100", 1250},
    {2, 21, "Cyrillic_General_100", 1251},
    {2, 22, "Croatian_100", 1250},
    {2, 23, "Slovak_100", 1250},
    {2, 24, "Albanian_100", 1250},
    {2, 25, "Thai_100", 874},
    {2, 26, "Turkish_100", 1254},
    {2, 27, "Ukrainian_100", 1251},
    {2, 28, "Slovenian_100", 1250},
    {2, 29, "Estonian_100", 1257},
    {2, 30, "Latvian_100", 1257},
    {2, 31, "Lithuanian_100", 1257},
    {2, 32, "Vietnamese_100", 1258},
    {2, 37, "Uighur_100", 1256},
    {2, 38, "Breton_100", 1252},
    {2, 40, "Modern_Spanish_100", 1252},
    {2, 41, "German_PhoneBook_100", 1252},
    {2, 42, "Hungarian_Technical_100", 1250},
    {2, 45, "Georgian_Modern_Sort_100", 0},
    {2, 53, "Indic_General_100", 0},
    {2, 55, "Kazakh_100", 1251},
    {2, 56, "Uzbek_Latin_100", 1254},
    {2, 57, "Tatar_100", 1251},
    {2, 58, "Macedonian_FYROM_100", 1251},
    {2, 59, "Syriac_100", 0},
    {2, 60, "Divehi_100", 0},
    {2, 63, "Mohawk_100", 1252},
    {2, 64, "Korean_100", 949},
    {2, 65, "Chinese_Traditional_Stroke_Count_100", 950},
    {2, 66, "Chinese_Traditional_Bopomofo_100", 950},
    {2, 67, "Chinese_Simplified_Pinyin_100", 936},
    {2, 68, "Chinese_Simplified_Stroke_Order_100", 936},
    {2, 69, "Chinese_Traditional_Pinyin_100", 950},
    {2, 70, "Chinese_Traditional_Stroke_Order_100", 950},
    {2, 71, "Danish_Greenlandic_100", 1252},
    {2, 72, "Japanese_XJIS_100", 932},
    {2, 73, "Japanese_Bushu_Kakusu_100", 932},
    {2, 74, "Norwegian_100", 1252},
    {2, 75, "Romansh_100", 1252},
    {2, 76, "Serbian_Latin_100", 1250},
    {2, 77, "Serbian_Cyrillic_100", 1251},
    {2, 78, "Bosnian_Latin_100", 1250},
    {2, 79, "Bosnian_Cyrillic_100", 1251},
    {2, 80, "Urdu_100", 1256},
    {2, 81, "Persian_100", 1256},
    {2, 82, "Mapudungan_100", 1252},
    {2, 83, "Upper_Sorbian_100", 1252},
    {2, 84, "Bashkir_100", 1251},
    {2, 85, "Maltese_100", 0},
    {2, 86, "Sami_Norway_100", 1252},
    {2, 87, "Sami_Sweden_Finland_100", 1252},
    {2, 88, "Turkmen_100", 1250},
    {2, 89, "Bengali_100", 0},
    {2, 90, "Assamese_100", 0},
    {2, 91, "Pashto_100", 1256},
    {2, 92, "Tibetan_100", 0},
    {2, 93, "Welsh_100", 1252},
    {2, 94, "Khmer_100", 0},
    {2, 95, "Lao_100", 0},
    {2, 96, "Frisian_100", 1252},
    {2, 97, "Tamazight_100", 1252},
    {2, 98, "Nepali_100", 0},
    {2, 99, "Azeri_Latin_100", 1254},
    {2, 100, "Azeri_Cyrillic_100", 1251},
};

// One SQL collation, keyed by its complete id rather than by its sort order byte.
struct SqlCollation {
  DWORD id;
  const char* name;
  unsigned codePage;
};

// SQL collations, whole ids (sort order in the top byte, the Windows collation its sorting
// falls back to below).
const SqlCollation kSqlCollations[] = {
    {0x1E000808, "SQL_Latin1_General_CP437_BIN2", 437},  // sort order 30
    {0x1E010008, "SQL_Latin1_General_CP437_BIN", 437},  // sort order 30
    {0x1F00C008, "SQL_Latin1_General_CP437_CS_AS", 437},  // sort order 31
    {0x2000D008, "SQL_Latin1_General_CP437_CI_AS", 437},  // sort order 32
    {0x2100D008, "SQL_Latin1_General_Pref_CP437_CI_AS", 437},  // sort order 33
    {0x2200F008, "SQL_Latin1_General_CP437_CI_AI", 437},  // sort order 34
    {0x28000808, "SQL_Latin1_General_CP850_BIN2", 850},  // sort order 40
    {0x28010008, "SQL_Latin1_General_CP850_BIN", 850},  // sort order 40
    {0x2900C008, "SQL_Latin1_General_CP850_CS_AS", 850},  // sort order 41
    {0x2A00D008, "SQL_Latin1_General_CP850_CI_AS", 850},  // sort order 42
    {0x2B00D008, "SQL_Latin1_General_Pref_CP850_CI_AS", 850},  // sort order 43
    {0x2C00F008, "SQL_Latin1_General_CP850_CI_AI", 850},  // sort order 44
    {0x3100D008, "SQL_1xCompat_CP850_CI_AS", 850},  // sort order 49
    {0x3300C008, "SQL_Latin1_General_CP1_CS_AS", 1252},  // sort order 51
    {0x3400D008, "SQL_Latin1_General_CP1_CI_AS", 1252},  // sort order 52
    {0x3500D008, "SQL_Latin1_General_Pref_CP1_CI_AS", 1252},  // sort order 53
    {0x3600F008, "SQL_Latin1_General_CP1_CI_AI", 1252},  // sort order 54
    {0x3700C008, "SQL_AltDiction_CP850_CS_AS", 850},  // sort order 55
    {0x3800D008, "SQL_AltDiction_Pref_CP850_CI_AS", 850},  // sort order 56
    {0x3900F008, "SQL_AltDiction_CP850_CI_AI", 850},  // sort order 57
    {0x3A00D00A, "SQL_Scandinavian_Pref_CP850_CI_AS", 850},  // sort order 58
    {0x3B00C00A, "SQL_Scandinavian_CP850_CS_AS", 850},  // sort order 59
    {0x3C00D00A, "SQL_Scandinavian_CP850_CI_AS", 850},  // sort order 60
    {0x3D00D008, "SQL_AltDiction_CP850_CI_AS", 850},  // sort order 61
    {0x5100C008, "SQL_Latin1_General_CP1250_CS_AS", 1250},  // sort order 81
    {0x5200D008, "SQL_Latin1_General_CP1250_CI_AS", 1250},  // sort order 82
    {0x5300C004, "SQL_Czech_CP1250_CS_AS", 1250},  // sort order 83
    {0x5400D004, "SQL_Czech_CP1250_CI_AS", 1250},  // sort order 84
    {0x5500C00D, "SQL_Hungarian_CP1250_CS_AS", 1250},  // sort order 85
    {0x5600D00D, "SQL_Hungarian_CP1250_CI_AS", 1250},  // sort order 86
    {0x5700C013, "SQL_Polish_CP1250_CS_AS", 1250},  // sort order 87
    {0x5800D013, "SQL_Polish_CP1250_CI_AS", 1250},  // sort order 88
    {0x5900C014, "SQL_Romanian_CP1250_CS_AS", 1250},  // sort order 89
    {0x5A00D014, "SQL_Romanian_CP1250_CI_AS", 1250},  // sort order 90
    {0x5B00C016, "SQL_Croatian_CP1250_CS_AS", 1250},  // sort order 91
    {0x5C00D016, "SQL_Croatian_CP1250_CI_AS", 1250},  // sort order 92
    {0x5D00C017, "SQL_Slovak_CP1250_CS_AS", 1250},  // sort order 93
    {0x5E00D017, "SQL_Slovak_CP1250_CI_AS", 1250},  // sort order 94
    {0x5F00C01C, "SQL_Slovenian_CP1250_CS_AS", 1250},  // sort order 95
    {0x6000D01C, "SQL_Slovenian_CP1250_CI_AS", 1250},  // sort order 96
    {0x6900C008, "SQL_Latin1_General_CP1251_CS_AS", 1251},  // sort order 105
    {0x6A00D008, "SQL_Latin1_General_CP1251_CI_AS", 1251},  // sort order 106
    {0x6B00C01B, "SQL_Ukrainian_CP1251_CS_AS", 1251},  // sort order 107
    {0x6C00D01B, "SQL_Ukrainian_CP1251_CI_AS", 1251},  // sort order 108
    {0x7100C008, "SQL_Latin1_General_CP1253_CS_AS", 1253},  // sort order 113
    {0x7200D008, "SQL_Latin1_General_CP1253_CI_AS", 1253},  // sort order 114
    {0x7800C008, "SQL_MixDiction_CP1253_CS_AS", 1253},  // sort order 120
    {0x7A00C008, "SQL_AltDiction2_CP1253_CS_AS", 1253},  // sort order 122
    {0x7C00F008, "SQL_Latin1_General_CP1253_CI_AI", 1253},  // sort order 124
    {0x8100C01A, "SQL_Latin1_General_CP1254_CS_AS", 1254},  // sort order 129
    {0x8200D01A, "SQL_Latin1_General_CP1254_CI_AS", 1254},  // sort order 130
    {0x8900C008, "SQL_Latin1_General_CP1255_CS_AS", 1255},  // sort order 137
    {0x8A00D008, "SQL_Latin1_General_CP1255_CI_AS", 1255},  // sort order 138
    {0x9100C008, "SQL_Latin1_General_CP1256_CS_AS", 1256},  // sort order 145
    {0x9200D008, "SQL_Latin1_General_CP1256_CI_AS", 1256},  // sort order 146
    {0x9900C008, "SQL_Latin1_General_CP1257_CS_AS", 1257},  // sort order 153
    {0x9A00D008, "SQL_Latin1_General_CP1257_CI_AS", 1257},  // sort order 154
    {0x9B00C01D, "SQL_Estonian_CP1257_CS_AS", 1257},  // sort order 155
    {0x9C00D01D, "SQL_Estonian_CP1257_CI_AS", 1257},  // sort order 156
    {0x9D00C01E, "SQL_Latvian_CP1257_CS_AS", 1257},  // sort order 157
    {0x9E00D01E, "SQL_Latvian_CP1257_CI_AS", 1257},  // sort order 158
    {0x9F00C01F, "SQL_Lithuanian_CP1257_CS_AS", 1257},  // sort order 159
    {0xA000D01F, "SQL_Lithuanian_CP1257_CI_AS", 1257},  // sort order 160
    {0xB700D005, "SQL_Danish_Pref_CP1_CI_AS", 1252},  // sort order 183
    {0xB800D00A, "SQL_SwedishPhone_Pref_CP1_CI_AS", 1252},  // sort order 184
    {0xB900D00A, "SQL_SwedishStd_Pref_CP1_CI_AS", 1252},  // sort order 185
    {0xBA00D00E, "SQL_Icelandic_Pref_CP1_CI_AS", 1252},  // sort order 186
    {0xD200C008, "SQL_EBCDIC037_CP1_CS_AS", 1252},  // sort order 210
    {0xD300C029, "SQL_EBCDIC273_CP1_CS_AS", 1252},  // sort order 211
    {0xD400C005, "SQL_EBCDIC277_CP1_CS_AS", 1252},  // sort order 212
    {0xD500C00A, "SQL_EBCDIC278_CP1_CS_AS", 1252},  // sort order 213
    {0xD600C008, "SQL_EBCDIC280_CP1_CS_AS", 1252},  // sort order 214
    {0xD700C028, "SQL_EBCDIC284_CP1_CS_AS", 1252},  // sort order 215
    {0xD800C008, "SQL_EBCDIC285_CP1_CS_AS", 1252},  // sort order 216
    {0xD900C00B, "SQL_EBCDIC297_CP1_CS_AS", 1252},  // sort order 217
    {0xDA00C005, "SQL_EBCDIC277_2_CP1_CS_AS", 1252},  // sort order 218
    {0xDB00C029, "SQL_EBCDIC1141_CP1_CS_AS", 1252},  // sort order 219
};

// Linear scan that returns the first entry matching both keys. For example (0, 1) is Arabic and
// (2, 1) is Arabic_100, while (1, 1) finds nothing and returns null.
const WindowsFamily* FindFamily(unsigned version, unsigned number) {
  for (const WindowsFamily& f : kWindowsFamilies)
    if (f.version == version && f.number == number) return &f;
  return nullptr;
}

// Whether the flag bits are a combination SQL Server makes: _BIN or _BIN2 alone, or any of
// the sensitivity combinations.
bool ValidFlags(DWORD bits) {
  // Only bits 12-15 matter here, so _BIN and _BIN2 can be tested against every sensitivity
  // combination at once.
  const DWORD sensitivity = bits & kSensitivityBits;
  // _BIN combined with _BIN2, or _BIN combined with any sensitivity bit, is rejected. For example
  // 0x10000 | 0x1000 gives false.
  if (bits & kBin) return !(bits & kBin2) && !sensitivity;
  // _BIN2 must stand alone. With no binary bit, each of the 16 sensitivity patterns is accepted.
  if (bits & kBin2) return !sensitivity;
  return true;
}

// The ending of a Windows collation's name for its (valid) flag bits.
std::string Ending(DWORD bits) {
  // The binary bits are tested first, so no sensitivity suffix is ever appended to _BIN or _BIN2
  // (ValidFlags has already ruled out mixing them).
  if (bits & kBin) return "_BIN";
  if (bits & kBin2) return "_BIN2";
  // Example: 0xD000 (CI, kana- and width-insensitive) gives "_CI_AS", and 0 gives "_CS_AS_KS_WS".
  std::string ending = (bits & kCaseInsensitive) ? "_CI" : "_CS";
  ending += (bits & kAccentInsensitive) ? "_AI" : "_AS";
  if (!(bits & kKanaInsensitive)) ending += "_KS";
  if (!(bits & kWidthInsensitive)) ending += "_WS";
  return ending;
}

// 0x1F800 in total: bits 11 through 16.
constexpr DWORD kFlagBits = kBin2 | kSensitivityBits | kBin;

// The family of a Windows collation id; null when the id is none SQL Server stores.
const WindowsFamily* WindowsFamilyOf(DWORD id) {
  // Known bits are the number byte, the flags and the three version bits. Anything else is
  // refused, including bit 8 and the top byte, which marks a SQL collation.
  constexpr DWORD kKnownBits = 0xFF | kFlagBits | (DWORD(7) << kVersionShift);
  // An id with an unknown bit or an impossible flag mix yields null before any table lookup. A
  // version of 3-7 passes the mask but finds no family.
  if (id & ~kKnownBits || !ValidFlags(id & kFlagBits)) return nullptr;
  // Example: 0x4D008 gives version (0x4D008 >> 17) & 7 = 2 and number 8, which is
  // Latin1_General_100.
  return FindFamily((id >> kVersionShift) & 7, id & 0xFF);
}

// Whole-id match is needed because _BIN and _BIN2 of one code page share a top byte. For example
// 0x1E010008 and 0x1E000808 both have sort order 30.
const SqlCollation* SqlCollationOf(DWORD id) {
  for (const SqlCollation& c : kSqlCollations)
    if (c.id == id) return &c;
  return nullptr;
}

// Leaves `facts` untouched when the id is not a known Windows collation, so callers must check the
// result before reading it.
bool FindWindowsCollation(DWORD id, CollationFacts& facts) {
  const WindowsFamily* family = WindowsFamilyOf(id);
  if (!family) return false;
  // Example: 0x4D008 becomes "Latin1_General_100" + "_CI_AS".
  facts.name = std::string(family->name) + Ending(id & kFlagBits);
  facts.codePage = family->codePage;
  return true;
}

}  // namespace

// Id 0 means "no collation" and is never looked up. On false, `facts` keeps whatever it held
// before the call.
bool FindCollation(DWORD collationId, CollationFacts& facts) {
  if (collationId == 0) return false;
  // A nonzero top byte can only be a SQL collation. Such ids are never tried as Windows ids, and
  // WindowsFamilyOf would refuse them anyway.
  if (collationId >> 24) {
    const SqlCollation* c = SqlCollationOf(collationId);
    if (!c) return false;
    facts.name = c->name;
    facts.codePage = c->codePage;
    return true;
  }
  return FindWindowsCollation(collationId, facts);
}

// Follows the same routing as FindCollation but builds no name string. `codePage` is written only
// when the result is true.
bool FindCollationCodePage(DWORD collationId, unsigned& codePage) {
  if (collationId == 0) return false;
  if (collationId >> 24) {
    const SqlCollation* c = SqlCollationOf(collationId);
    if (c) codePage = c->codePage;
    return c != nullptr;
  }
  const WindowsFamily* family = WindowsFamilyOf(collationId);
  if (family) codePage = family->codePage;
  return family != nullptr;
}

// Emits 18 ids for each Windows family, then each SQL entry once. Every id produced here passes
// FindCollation, so a check can round-trip the whole table.
void ForEachCollation(const std::function<void(DWORD id, const CollationFacts& facts)>& visit) {
  for (const WindowsFamily& f : kWindowsFamilies) {
    // The family's id with no flag bits: version bits above the number byte. For example (2, 8)
    // gives 0x40008.
    const DWORD base = DWORD(f.version) << kVersionShift | f.number;
    // The loop runs from 0 to 0xF000 in steps of 0x1000, visiting all 16 case/accent/width/kana
    // patterns. None of them include a binary bit, so each one is valid.
    for (DWORD sensitivity = 0; sensitivity <= kSensitivityBits; sensitivity += kCaseInsensitive) {
      CollationFacts facts;
      if (FindWindowsCollation(base | sensitivity, facts)) visit(base | sensitivity, facts);
    }
    // The two binary endings are added separately because each must stand without sensitivity
    // bits.
    for (DWORD bits : {kBin, kBin2}) {
      CollationFacts facts;
      if (FindWindowsCollation(base | bits, facts)) visit(base | bits, facts);
    }
  }
  // SQL collations are emitted with their stored id and facts as given; no lookup is needed.
  for (const SqlCollation& c : kSqlCollations) visit(c.id, CollationFacts{c.name, c.codePage});
}

// Returns an empty string for both id 0 and unknown ids, so an empty result cannot tell these two
// cases apart.
std::string CollationName(DWORD collationId) {
  CollationFacts facts;
  return FindCollation(collationId, facts) ? facts.name : std::string();
}

void LogUnknownCollation(DWORD collationId, const char* where) {
  CollationFacts facts;
  // Known ids and 0 are not logged. The lookup runs before the lock, so a known id never contends
  // for it.
  if (collationId == 0 || FindCollation(collationId, facts)) return;
  // Function-local statics are initialised once even under concurrent first calls. The set of
  // reported ids lives for the whole process.
  static std::mutex lock;
  static std::set<DWORD> told;
  {
    std::lock_guard<std::mutex> hold(lock);
    // insert reports false for an id already in the set, so only the first caller for each id goes
    // on to write.
    if (!told.insert(collationId).second) return;
  }
  // "0x" plus eight hex digits plus the terminator is 11 bytes, which fits in 16.
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", unsigned(collationId));
  const std::string message = std::string("Collation ") + id + " (" + where +
                              ") is none this program knows: its char, varchar and text values are shown "
                              "and exported as the bytes they are, and its columns are scripted without COLLATE";
  // Written outside the lock, so a slow log write does not block other threads checking other ids.
  CExecutionLog::WriteLog(0, 0, message.c_str(), false);
}

// Exact comparison against seven system type names. Any other name, including a user type's own
// name, counts as not collated.
bool IsCollatedType(const CString& systemType) {
  static const char* const kTypes[] = {"char", "varchar", "text", "nchar", "nvarchar", "ntext", "sysname"};
  for (const char* t : kTypes)
    if (systemType == t) return true;
  return false;
}

CString SqlCollateClause(const CString& systemType, DWORD collation) {
  // An id of 0 or a non-character type yields an empty clause without consulting the tables or the
  // log.
  if (collation == 0 || !IsCollatedType(systemType)) return CString();
  CollationFacts facts;
  // An unknown id is logged once and gets no clause, so the column takes the server's default
  // collation instead.
  if (!FindCollation(collation, facts)) {
    LogUnknownCollation(collation, "a character column");
    return CString();
  }
  // The leading space lets callers append the clause directly after the type text.
  return CString(" COLLATE " + facts.name);
}

// Combines the quoted type name, its size suffix from SqlTypeSuffix, and the collation clause into
// one declaration.
CString SqlColumnType(const CColumn& column) {
  // A user type counts only when it is named and differs from the system type. An empty or
  // identical m_strUserType falls back to m_strType.
  const bool userType = !column.m_strUserType.IsEmpty() && column.m_strUserType != column.m_strType;
  const CString& declared = userType ? column.m_strUserType : column.m_strType;
  // The suffix follows the declared name, but the COLLATE test uses the system type. So a user
  // type over varchar still gets its column's collation, while a user type over int gets none.
  return SqlQuoteName(declared) + SqlTypeSuffix(declared, column.m_wLength, column.m_bPrecision, column.m_bScale) +
         SqlCollateClause(column.m_strType, column.m_dwCollation);
}

// Returns 0 for a null page or a non-boot page, the same value FindCollation treats as "no
// collation".
DWORD CollationFromBootPage(const BYTE* page) {
  constexpr size_t kCollationOffset = 488;
  // The byte at offset 1 must be 13. This is the only test this function makes before reading the
  // id.
  if (!page || page[1] != 13) return 0;
  // Bytes 488-491 are assembled little-endian: byte 488 becomes the low byte, and byte 491 becomes
  // the top byte that marks a SQL collation.
  return DWORD(page[kCollationOffset]) | DWORD(page[kCollationOffset + 1]) << 8 |
         DWORD(page[kCollationOffset + 2]) << 16 | DWORD(page[kCollationOffset + 3]) << 24;
}
