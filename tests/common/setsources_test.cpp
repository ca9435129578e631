// Which files a chosen backup set is read from: the stripes of a backup written to several
// files at once, and a differential's base in a file of its own, refused by name when they do
// not belong together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/backupreader.h"
#include "common/setsources.h"
#include "support/fixtures.h"

namespace {

std::string Stripe(int k) { return testsupport::FixturePath("bak2008r2_striped_full_" + std::to_string(k) + "of3.bak"); }

// The sets of the result point into `reader`, which the caller keeps.
SetSources Locate(CBackupReader& reader, const std::string& path, const std::vector<std::string>& others,
                  const std::string& base = "") {
  reader.ReadDataSets(path.c_str());
  std::vector<CString> stripes;
  for (const std::string& s : others) stripes.push_back(s.c_str());
  return LocateSetSources(reader, path.c_str(), 1, stripes, base.c_str());
}

SetSources Locate(const std::string& path, const std::vector<std::string>& others, const std::string& base = "") {
  CBackupReader reader;
  SetSources s = Locate(reader, path, others, base);
  s.set = nullptr;  // the reader goes with this scope
  return s;
}

}  // namespace

TEST(SetSources, StripesReadTogetherInAnyOrder) {
  if (Stripe(1).empty()) GTEST_SKIP() << "fixtures not available";
  // The boot page is in stripe 2; the file the sets are listed from need not be stripe 1.
  const SetSources s = Locate(Stripe(3), {Stripe(1), Stripe(2)});
  EXPECT_EQ(s.refusal, "");
  EXPECT_TRUE(s.warnings.empty());
  ASSERT_EQ(s.files.size(), 3u);
  ASSERT_EQ(s.segments.size(), 3u);
  EXPECT_EQ(s.ownSegments, 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(s.segments[k].file, k);
    EXPECT_EQ(s.segments[k].pages, 56u);
  }
  EXPECT_EQ(s.base, nullptr);
}

TEST(SetSources, StripesThatDoNotMakeOneBackupAreRefusedByName) {
  REQUIRE_FIXTURE(other, "bak2008r2_cake_otherfull_notbase.bak");
  if (Stripe(1).empty()) GTEST_SKIP() << "fixtures not available";
  struct Case {
    const char* what;
    std::string own;
    std::vector<std::string> stripes;
    std::vector<std::string> says;
  } cases[] = {
      {"a stripe missing", Stripe(1), {Stripe(2)}, {"bak2008r2_striped_full_1of3.bak is stripe 1 of 3", "stripe 3 of 3 is missing; choose all 3 files"}},
      {"a stripe twice", Stripe(1), {Stripe(2), Stripe(2)}, {"bak2008r2_striped_full_2of3.bak is chosen twice"}},
      {"another backup", Stripe(1), {Stripe(2), other}, {"bak2008r2_cake_otherfull_notbase.bak is not a stripe of the backup bak2008r2_striped_full_1of3.bak"}},
      {"a whole backup", other, {Stripe(2)}, {"bak2008r2_cake_otherfull_notbase.bak is a whole backup", "bak2008r2_striped_full_2of3.bak"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SetSources s = Locate(c.own, c.stripes);
    for (const std::string& part : c.says) EXPECT_NE(s.refusal.find(part), std::string::npos) << s.refusal;
  }
}

TEST(SetSources, AStripeAloneIsReadWithAWarning) {
  if (Stripe(1).empty()) GTEST_SKIP() << "fixtures not available";
  const SetSources s = Locate(Stripe(1), {});
  EXPECT_EQ(s.refusal, "");
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0].rfind("bak2008r2_striped_full_1of3.bak is stripe 1 of 3 of a backup; choose all 3 files", 0), 0u)
      << s.warnings[0];
  EXPECT_EQ(s.segments.size(), 1u);
  // The others lie beside it: offered in their order.
  const std::vector<std::string> beside = StripesBeside(Stripe(1));
  ASSERT_EQ(beside.size(), 2u);
  EXPECT_EQ(FileNameOf(beside[0].c_str()), "bak2008r2_striped_full_2of3.bak");
  EXPECT_EQ(FileNameOf(beside[1].c_str()), "bak2008r2_striped_full_3of3.bak");
  REQUIRE_FIXTURE(whole, "bak2008r2_cake_otherfull_notbase.bak");
  EXPECT_TRUE(StripesBeside(whole).empty());
}

TEST(SetSources, ADifferentialIsReadOverTheBaseItNames) {
  REQUIRE_FIXTURE(diff, "bak2008r2_dbareports_3_diff.bak");
  REQUIRE_FIXTURE(full, "bak2008r2_dbareports_1_full.bak");
  REQUIRE_FIXTURE(other, "bak2008r2_cake_otherfull_notbase.bak");
  const SetSources alone = Locate(diff, {});
  EXPECT_EQ(alone.refusal, "");
  ASSERT_EQ(alone.warnings.size(), 1u);
  EXPECT_NE(alone.warnings[0].find("is a differential backup, and this file holds no full backup"), std::string::npos);

  CBackupReader diffReader;
  const SetSources over = Locate(diffReader, diff, {}, full);
  EXPECT_EQ(over.refusal, "");
  EXPECT_TRUE(over.warnings.empty());
  ASSERT_NE(over.base, nullptr);
  EXPECT_EQ(over.base->m_guidSet, over.set->m_guidDifferentialBase);
  ASSERT_EQ(over.segments.size(), 2u);
  EXPECT_EQ(over.ownSegments, 1u);
  EXPECT_EQ(over.segments[1].file, 1u);
  EXPECT_EQ(over.files[1], full.c_str());

  // Another database's full backup: refused, naming both files.
  const SetSources wrong = Locate(diff, {}, other);
  EXPECT_NE(wrong.refusal.find("bak2008r2_cake_otherfull_notbase.bak is not the base of the differential backup in "
                               "bak2008r2_dbareports_3_diff.bak"),
            std::string::npos)
      << wrong.refusal;
  EXPECT_EQ(wrong.base, nullptr);
  // A full set needs no base: the file given is not read, and the user is told.
  const SetSources fullOver = Locate(full, {}, other);
  EXPECT_EQ(fullOver.refusal, "");
  EXPECT_EQ(fullOver.segments.size(), 1u);
  EXPECT_EQ(fullOver.warnings.size(), 1u);
}

TEST(SetSources, ALogBackupIsRefusedForItsContent) {
  REQUIRE_FIXTURE(log, "trn2008r2_dbareports_4_log.trn");
  const SetSources s = Locate(log, {});
  EXPECT_EQ(s.refusal, "Backup set 1 of trn2008r2_dbareports_4_log.trn holds a transaction log backup, which holds "
                       "no pages of the database.");
  EXPECT_TRUE(s.segments.empty());
}
