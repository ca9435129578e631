// Text as the real files store it, through engine-driver as the program shows and exports it:
// varchar text of a Polish and of a Chinese (GBK) database previews in its own letters, and
// every character column of every file's table scripts carries the collation it was stored
// with, the Polish file's a Polish one, the GBK file's a Chinese_PRC one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/installscript.h"
#include "support/schemareader.h"
#include "support/tsqllexer.h"

namespace fs = std::filesystem;

namespace {

// What engine-driver printed (stdout and stderr), run in `logDir`.
std::string DriverOutput(const std::string& logDir, const std::string& arguments) {
  const std::string cmd = "cd '" + logDir + "' && '" + std::string(PELLWYN_ENGINE_DRIVER) + "' " + arguments + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool IsCharacterType(const std::string& type) {
  return type == "char" || type == "varchar" || type == "text" || type == "nchar" || type == "nvarchar" ||
         type == "ntext";
}

// A system type that stores no characters (a user data type's name is neither: its column
// carries a collation when its base type does).
bool IsOtherSystemType(const std::string& type) {
  static const char* const kTypes[] = {"int", "smallint", "tinyint", "bigint", "bit", "decimal", "numeric", "money",
                                       "smallmoney", "float", "real", "datetime", "smalldatetime", "date", "time",
                                       "datetime2", "datetimeoffset", "binary", "varbinary", "image",
                                       "uniqueidentifier", "timestamp", "sql_variant", "xml"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

}  // namespace

TEST(CollationFixtures, VarcharTextPreviewsInItsCodePage) {
  struct Case {
    const char* file;
    const char* table;
    const char* text;
  } cases[] = {
      {"mdf2000_vdane2_polish.mdf", "Czlonkowie_klubu", "$#$\xC5\x81om\xC5\xBC" "a$#$"},                // Łomża
      {"mdf2000_vdane2_polish.mdf", "Czlonkowie_klubu", "$#$M\xC4\x99" "drzak$#$"},                     // Mędrzak
      {"bak2008r2_webapi2_gbk_varchar.bak", "TblProductList", "$#$\xE4\xB8\x8A\xE5\x8D\x95\xE4\xB8\x8A\xE5\x8D\x95$#$"},  // 上单上单
      {"bak2008r2_webapi2_gbk_varchar.bak", "TblProductList", "$#$\xE5\xAE\x89\xE5\xB8\x88\xE5\xA4\xA7$#$"},  // 安师大
  };
  testsupport::TempDir dir;
  int read = 0;
  for (const Case& c : cases) {
    const std::string path = testsupport::FixturePath(c.file);
    if (path.empty()) continue;
    ++read;
    const std::string out = DriverOutput(dir.path(), "rows '" + path + "' " + c.table);
    EXPECT_NE(out.find(c.text), std::string::npos) << c.file << "\n" << out.substr(0, 600);
  }
  if (read == 0) GTEST_SKIP() << "fixtures not available";
}

TEST(CollationFixtures, EveryCharacterColumnIsScriptedWithItsCollation) {
  struct Case {
    const char* file;
    const char* prefix;  // every character column's collation begins so ("" when they differ)
  } cases[] = {
      {"mdf2000_vdane2_polish.mdf", "Polish_"},
      {"bak2008r2_webapi2_gbk_varchar.bak", "Chinese_PRC_"},
      {"bak2008r2_entrepot_fr.bak", "French_"},
      {"sample2000_NORTHWND.MDF", "SQL_Latin1_General_CP1_"},
      {"sample2000_PUBS.MDF", ""},
      {"bak2005_northwind_gabrujo.bak", ""},
      {"bak2005_stdb2sql_2sets.bak", ""},
      {"bak2008_library_small.bak", ""},
      {"bak2008_northwind_512blk.bak", ""},
      {"bak2008r2_northwind_victor.bak", ""},
      {"bak2008r2_dbareports_1_full.bak", ""},
      {"mdf2005_pubs_upg2000.mdf", ""},
      {"mdf2008_qlsinhvien.mdf", ""},
      {"mdf2008_northwnd_itsligo.mdf", ""},
      {"mdf2008r2_northwnd_upg2000.mdf", ""},
  };
  testsupport::TempDir dir;
  int exported = 0;
  for (const Case& c : cases) {
    const std::string path = testsupport::FixturePath(c.file);
    if (path.empty()) continue;
    SCOPED_TRACE(c.file);
    const std::string out = dir.file(std::string(c.file) + ".export");
    DriverOutput(dir.path(), "export '" + path + "' '" + out + "'");
    ASSERT_TRUE(fs::is_directory(out + "/Tables"));
    ++exported;
    testsupport::schemareader::SchemaDefs tables;
    for (const auto& entry : fs::directory_iterator(out + "/Tables"))
      testsupport::schemareader::ReadSchema(testsupport::InstallScriptText(testsupport::ReadFile(entry.path().string())), tables);
    size_t characterColumns = 0;
    for (const auto& [table, def] : tables)
      for (const testsupport::schemareader::ColumnDef& column : def.columns) {
        if (!IsCharacterType(column.type)) {
          if (IsOtherSystemType(column.type)) {
            EXPECT_EQ(column.collation, "") << table << "." << column.name;
          }
          continue;
        }
        ++characterColumns;
        EXPECT_NE(column.collation, "") << table << "." << column.name;
        EXPECT_EQ(column.collation.rfind(c.prefix, 0), 0u) << table << "." << column.name << " " << column.collation;
      }
    EXPECT_GT(characterColumns, 0u);
  }
  if (exported == 0) GTEST_SKIP() << "fixtures not available";
}
