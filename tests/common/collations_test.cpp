#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "common/collations.h"
#include "common/records.h"

namespace {

// The code page SQL Server documents for a collation, from its name alone: a SQL collation
// spells it (CP1 is 1252), a Windows collation has its language's. Kept apart from the table
// on purpose: a wrong number typed into the table shows here as a disagreement.
unsigned DocumentedCodePage(const std::string& name) {
  if (name.rfind("SQL_", 0) == 0) {
    const size_t cp = name.find("_CP");
    const unsigned number = unsigned(std::stoul(name.substr(cp + 3)));
    return number == 1 ? 1252 : number;
  }
  static const std::map<std::string, unsigned> kLanguages = {
      {"Albanian", 1250},      {"Arabic", 1256},         {"Assamese", 0},        {"Azeri_Cyrillic", 1251},
      {"Azeri_Latin", 1254},   {"Bashkir", 1251},        {"Bengali", 0},         {"Bosnian_Cyrillic", 1251},
      {"Bosnian_Latin", 1250}, {"Breton", 1252},         {"Chinese_Hong_Kong", 950}, {"Chinese_PRC", 936},
      {"Chinese_Simplified", 936}, {"Chinese_Taiwan", 950}, {"Chinese_Traditional", 950}, {"Corsican", 1252},
      {"Croatian", 1250},      {"Cyrillic_General", 1251}, {"Czech", 1250},       {"Danish", 1252},
      {"Dari", 1256},          {"Divehi", 0},            {"Estonian", 1257},     {"Finnish_Swedish", 1252},
      {"French", 1252},        {"Frisian", 1252},        {"Georgian", 0},        {"German_PhoneBook", 1252},
      {"Greek", 1253},         {"Hebrew", 1255},         {"Hungarian", 1250},    {"Icelandic", 1252},
      {"Indic_General", 0},    {"Japanese", 932},        {"Kazakh", 1251},       {"Khmer", 0},
      {"Korean", 949},         {"Lao", 0},               {"Latin1_General", 1252}, {"Latvian", 1257},
      {"Lithuanian", 1257},    {"Macedonian_FYROM", 1251}, {"Maltese", 0},      {"Maori", 1252},
      {"Mapudungan", 1252},    {"Modern_Spanish", 1252}, {"Mohawk", 1252},       {"Nepali", 0},
      {"Norwegian", 1252},     {"Pashto", 1256},         {"Persian", 1256},      {"Polish", 1250},
      {"Romanian", 1250},      {"Romansh", 1252},        {"Sami", 1252},         {"Serbian_Cyrillic", 1251},
      {"Serbian_Latin", 1250}, {"Slovak", 1250},         {"Slovenian", 1250},    {"Syriac", 0},
      {"Tamazight", 1252},     {"Tatar", 1251},          {"Thai", 874},          {"Tibetan", 0},
      {"Traditional_Spanish", 1252}, {"Turkish", 1254},  {"Turkmen", 1250},      {"Uighur", 1256},
      {"Ukrainian", 1251},     {"Upper_Sorbian", 1252},  {"Urdu", 1256},         {"Uzbek_Latin", 1254},
      {"Vietnamese", 1258},    {"Welsh", 1252},          {"Yakut", 1251},
  };
  unsigned found = ~0u;
  size_t longest = 0;
  for (const auto& [language, codePage] : kLanguages)
    if (name.rfind(language, 0) == 0 && language.size() > longest) {
      found = codePage;
      longest = language.size();
    }
  return found;
}

}  // namespace

TEST(Collations, EveryEntryHasItsNamesCodePageAndReadsBack) {
  std::set<std::string> names;
  std::set<DWORD> ids;
  size_t sqlCollations = 0;
  ForEachCollation([&](DWORD id, const CollationFacts& facts) {
    SCOPED_TRACE(facts.name);
    EXPECT_EQ(facts.codePage, DocumentedCodePage(facts.name));
    EXPECT_TRUE(names.insert(facts.name).second) << "named twice";
    EXPECT_TRUE(ids.insert(id).second) << "id twice";
    CollationFacts again;
    ASSERT_TRUE(FindCollation(id, again));
    EXPECT_EQ(again.name, facts.name);
    sqlCollations += facts.name.rfind("SQL_", 0) == 0;
  });
  // Each Windows family gives 18 names: _BIN, _BIN2 and the 16 sensitivity combinations.
  EXPECT_EQ((names.size() - sqlCollations) % 18, 0u);
  EXPECT_GT(names.size() - sqlCollations, 2000u);
  EXPECT_EQ(sqlCollations, 77u);
}

TEST(Collations, IdsReadAsSqlServerStoresThem) {
  struct Case {
    DWORD id;
    const char* name;  // "" for an id no server of these versions stores
  } cases[] = {
      // Met on the real files.
      {0x0000D008, "Latin1_General_CI_AS"},
      {0x0000F008, "Latin1_General_CI_AI"},
      {0x0000D013, "Polish_CI_AS"},
      {0x0000D024, "Chinese_PRC_CI_AS"},
      {0x0000D00B, "French_CI_AS"},
      {0x0000D028, "Modern_Spanish_CI_AS"},
      {0x3400D008, "SQL_Latin1_General_CP1_CI_AS"},
      // The flag bits, one by one.
      {0x00000008, "Latin1_General_CS_AS_KS_WS"},
      {0x00001008, "Latin1_General_CI_AS_KS_WS"},
      {0x0000C008, "Latin1_General_CS_AS"},
      {0x00010008, "Latin1_General_BIN"},
      {0x00000808, "Latin1_General_BIN2"},
      {0x1E010008, "SQL_Latin1_General_CP437_BIN"},
      {0x1E000808, "SQL_Latin1_General_CP437_BIN2"},
      // Versions: _90 and _100 families have their own numbers or share the first one's.
      {0x0002D031, "Chinese_PRC_90_CI_AS"},
      {0x0004D008, "Latin1_General_100_CI_AS"},
      {0x0004D013, "Polish_100_CI_AS"},
      {0x00050008, "Latin1_General_100_BIN"},
      // Not stored by any of these versions, or not a valid combination: never guessed.
      {0x00000000, ""},
      {0x0000D002, ""},  // no family 2 among the first collations
      {0x0000D0FF, ""},
      {0x0001D008, ""},  // _BIN with sensitivity bits
      {0x00010808, ""},  // _BIN and _BIN2 at once
      {0x0004D108, ""},  // _SC, a later version's
      {0x0006D008, ""},  // version 3
      {0x0900D008, ""},  // a sort order no SQL collation has
      {0x3400D013, ""},  // sort order 52 over another Windows collation
  };
  for (const Case& c : cases) {
    CollationFacts facts;
    const bool found = FindCollation(c.id, facts);
    EXPECT_EQ(found, *c.name != '\0') << std::hex << c.id;
    EXPECT_EQ(CollationName(c.id), c.name) << std::hex << c.id;
  }
}

TEST(Collations, CollateClauseOnCharacterColumnsOnly) {
  auto column = [](const char* type, const char* userType, WORD length, DWORD collation) {
    CColumn c;
    c.m_strType = type;
    c.m_strUserType = userType;
    c.m_wLength = length;
    c.m_dwCollation = collation;
    return SqlColumnType(c).str();
  };
  EXPECT_EQ(column("varchar", "", 20, 0xD013), "[varchar](20) COLLATE Polish_CI_AS");
  EXPECT_EQ(column("nvarchar", "nvarchar", 80, 0x3400D008), "[nvarchar](40) COLLATE SQL_Latin1_General_CP1_CI_AS");
  EXPECT_EQ(column("text", "", 16, 0xD024), "[text] COLLATE Chinese_PRC_CI_AS");
  EXPECT_EQ(column("nchar", "", 20, 0xD008), "[nchar](10) COLLATE Latin1_General_CI_AS");
  // A user type over a character type: the column carries the collation, the type cannot.
  EXPECT_EQ(column("varchar", "id", 11, 0x3400D008), "[id] COLLATE SQL_Latin1_General_CP1_CI_AS");
  EXPECT_EQ(column("int", "", 4, 0), "[int]");
  // No clause where there is nothing to name: id 0 or one not in the table.
  EXPECT_EQ(column("varchar", "", 5, 0), "[varchar](5)");
  EXPECT_EQ(column("varchar", "", 5, 0x0000D0FF), "[varchar](5)");
}

TEST(Collations, DatabaseDefaultFromTheBootPage) {
  std::string page(8192, '\0');
  page[1] = 13;
  page[488] = '\x13';
  page[489] = '\xD0';
  EXPECT_EQ(CollationFromBootPage(reinterpret_cast<const BYTE*>(page.data())), 0xD013u);
  page[1] = 1;  // a data page
  EXPECT_EQ(CollationFromBootPage(reinterpret_cast<const BYTE*>(page.data())), 0u);
}
