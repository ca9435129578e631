#include "common/scanextension.h"

#include <gtest/gtest.h>

#include <string>

#include "common/schemasection.h"
#include "platform/archive.h"
#include "support/fixtures.h"

namespace {

// Writes `head` (what an engine's first layout would hold) and then the extension.
std::string WriteFileWith(const testsupport::TempDir& dir, const CScanFileExtension& extension, bool withExtension) {
  // Every call writes the same path, so each file is read back before the next write replaces it.
  const std::string path = dir.file("scan.str");
  CArchive ar;
  EXPECT_TRUE(ar.Open(path.c_str(), CArchive::store));
  ar << CString("layout");
  if (withExtension) extension.Write(ar);
  ar.Close();
  return path;
}

// Read's result tells whether an extension followed the head: it is false for a file written
// without one.
bool ReadBack(const std::string& path, CScanFileExtension& into) {
  CArchive ar;
  EXPECT_TRUE(ar.Open(path.c_str(), CArchive::load));
  CString head;
  ar >> head;
  return into.Read(ar);
}

}  // namespace

TEST(ScanFileExtension, SectionsComeBackByTagAndAFileWithoutOneHasNone) {
  testsupport::ModuleFolderScope scope;
  testsupport::TempDir dir;
  CScanFileExtension out;
  // The writers chain, and the reader has to take the values back in this same order and at the
  // same widths. The 300-character text is longer than 255.
  out.Add("first").U8(7).U16(0x1234).U32(0xDEADBEEF).I64(-5000000000LL).Text(CString(std::string(300, 'x')));
  out.Add("later-feature").Flag(true).Text("tail");
  // A section with no bytes still comes back: Find gives it, and it is empty.
  out.Add("empty");
  CScanFileExtension in;
  ASSERT_TRUE(ReadBack(WriteFileWith(dir, out, true), in));
  const std::string* first = in.Find("first");
  ASSERT_NE(first, nullptr);
  ScanExtensionReader r(*first);
  EXPECT_EQ(r.U8(), 7);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U32(), 0xDEADBEEFu);
  EXPECT_EQ(r.I64(), -5000000000LL);
  EXPECT_EQ(r.Text(), CString(std::string(300, 'x')));
  // Reading exactly the bytes written leaves the reader both ok and at the end.
  EXPECT_TRUE(r.ok() && r.AtEnd());
  // Reading past a section fails softly, never beyond its bytes.
  EXPECT_EQ(r.U32(), 0u);
  // After a failed read the reader stays failed, and the value it gave back is 0.
  EXPECT_FALSE(r.ok());
  ASSERT_NE(in.Find("empty"), nullptr);
  EXPECT_TRUE(in.Find("empty")->empty());
  EXPECT_EQ(in.Find("never-written"), nullptr);

  CScanFileExtension none;
  // With no extension after the head, Read returns false and no tag is found.
  EXPECT_FALSE(ReadBack(WriteFileWith(dir, out, false), none));
  EXPECT_EQ(none.Find("first"), nullptr);
}

TEST(ScanFileExtension, ACutOrForeignTailRefusesTheFile) {
  testsupport::ModuleFolderScope scope;
  testsupport::TempDir dir;
  CScanFileExtension out;
  out.Add("schema").Count(3).Text("abc");
  const std::string whole = testsupport::ReadFile(WriteFileWith(dir, out, true));
  const size_t layout = 7;  // "layout" with its prefix
  // Every length from one byte past the head up to one byte short of the whole file throws. No
  // section is kept from a partly read tail.
  for (size_t cut = layout + 1; cut < whole.size(); ++cut) {
    testsupport::WriteFile(dir.file("cut.str"), whole.substr(0, cut));
    CScanFileExtension in;
    EXPECT_THROW(ReadBack(dir.file("cut.str"), in), CArchiveException) << cut;
    EXPECT_EQ(in.Find("schema"), nullptr) << cut;
  }
  // A well-formed string in the extension's place is still refused: only the extension's own
  // layout is accepted after the head.
  testsupport::WriteFile(dir.file("foreign.str"), whole.substr(0, layout) + "\x05other");
  CScanFileExtension in;
  EXPECT_THROW(ReadBack(dir.file("foreign.str"), in), CArchiveException);
}

TEST(ScanFileExtension, ReaderCountsCannotClaimMoreThanTheSectionHolds) {
  ScanExtensionWriter w;
  // A count of 1000000 with one byte behind it cannot fit in the section. Count gives 0 and fails,
  // so a caller never sizes a loop from it.
  w.Count(1000000).U8(1);
  ScanExtensionReader r(w.Bytes());
  EXPECT_EQ(r.Count(4), 0u);
  EXPECT_FALSE(r.ok());
  ScanExtensionWriter t;
  t.U8(0xFF).U16(0xFFFF).U32(0x7FFFFFFF);  // a text length far past the end
  ScanExtensionReader rt(t.Bytes());
  // A length past the section's end gives an empty string and marks the reader failed, with no
  // read beyond the bytes.
  EXPECT_EQ(rt.Text(), CString());
  EXPECT_FALSE(rt.ok());
}

// What a type had bound comes back from the file by the type's key; a file written before
// the section existed still opens, its types unbound, and the load says so.
TEST(ScanFileExtension, TypeBindingsComeBackAndAFileWithoutThemOpensUnbound) {
  testsupport::ModuleFolderScope scope;
  testsupport::TempDir dir;
  CDataType bound, plain;
  bound.m_strName = "qty_t";
  bound.m_dwDefaultObjectId = 501;
  // The high bits are set so that the whole 32-bit rule id must come back unchanged.
  bound.m_dwRuleId = 0xFFFFFFF0u;
  bound.m_strRuleName = "positive";
  bound.m_strDefaultText = "CREATE DEFAULT [dbo].[zero] AS 0";
  plain.m_strName = "id";
  CStringKeyMap<CDataType*> written;
  written.SetAt("300", &bound);
  written.SetAt("301", &plain);
  // Keys are type keys written as strings.
  written.SetAt("302", nullptr);  // a hole in the map is skipped, not written
  CScanFileExtension out;
  // Sections on both sides check that the binding section is found by tag among others.
  out.Add("first").U8(1);
  WriteTypeBindingSection(out, written);
  out.Add("after").U8(2);

  CDataType boundBack, plainBack;
  plainBack.m_dwRuleId = 9;  // what the file says overrides what the catalog left
  CStringKeyMap<CDataType*> read;
  // The read map is keyed like the written one; "302" is absent here as well as in the file.
  read.SetAt("300", &boundBack);
  read.SetAt("301", &plainBack);
  CScanFileExtension in;
  ASSERT_TRUE(ReadBack(WriteFileWith(dir, out, true), in));
  ApplyTypeBindingSection(in, read);
  EXPECT_EQ(boundBack.m_dwDefaultObjectId, 501u);
  EXPECT_EQ(boundBack.m_dwRuleId, 0xFFFFFFF0u);
  EXPECT_EQ(boundBack.m_strRuleName, CString("positive"));
  EXPECT_EQ(boundBack.m_strDefaultText, CString("CREATE DEFAULT [dbo].[zero] AS 0"));
  // The plain type had nothing bound, yet the 9 set before applying is replaced by 0 from the
  // file.
  EXPECT_EQ(plainBack.m_dwDefaultObjectId, 0u);
  EXPECT_EQ(plainBack.m_dwRuleId, 0u);
  EXPECT_TRUE(plainBack.m_strRuleName.IsEmpty() && plainBack.m_strDefaultText.IsEmpty());
  // The sections around it are untouched.
  ASSERT_NE(in.Find("after"), nullptr);
  EXPECT_EQ(ScanExtensionReader(*in.Find("after")).U8(), 2);

  // An older file: no section, nothing bound, one line in the log.
  CScanFileExtension older;
  older.Add("first").U8(1);
  CScanFileExtension oldIn;
  ASSERT_TRUE(ReadBack(WriteFileWith(dir, older, true), oldIn));
  CDataType untouched;
  CStringKeyMap<CDataType*> oldTypes;
  oldTypes.SetAt("300", &untouched);
  // With no binding section, the type keeps its values and the log gains the line checked below.
  ApplyTypeBindingSection(oldIn, oldTypes);
  EXPECT_EQ(untouched.m_dwDefaultObjectId, 0u);
  EXPECT_TRUE(untouched.m_strRuleName.IsEmpty());
  EXPECT_NE(scope.ReadExecLog().find("written before type bindings were kept"), std::string::npos) << scope.ReadExecLog();

  // A section cut short binds nothing rather than half of it.
  const std::string* section = in.Find(kTypeBindingSectionTag);
  ASSERT_NE(section, nullptr);
  CScanFileExtension cut;
  ScanExtensionWriter& cutWriter = cut.Add(kTypeBindingSectionTag);
  // Copies all but the last three bytes of the real section into a new one under the same tag.
  for (size_t i = 0; i + 3 < section->size(); ++i) cutWriter.U8(BYTE((*section)[i]));
  CScanFileExtension cutIn;
  ASSERT_TRUE(ReadBack(WriteFileWith(dir, cut, true), cutIn));
  CDataType cutBack;
  CStringKeyMap<CDataType*> cutTypes;
  cutTypes.SetAt("300", &cutBack);
  ApplyTypeBindingSection(cutIn, cutTypes);
  // Nothing is bound, not even the fields read before the cut: the whole section has to read
  // before any type changes.
  EXPECT_EQ(cutBack.m_dwDefaultObjectId, 0u);
  EXPECT_TRUE(cutBack.m_strDefaultText.IsEmpty());
}

TEST(ScanFileExtension, ViewIndexesComeBackAndAFileWithoutThemOpensWithout) {
  testsupport::ModuleFolderScope scope;
  testsupport::TempDir dir;
  CViewStoredProc indexed, plain;
  indexed.m_strName = "V";
  indexed.m_strOwner = "sales";
  indexed.AddColumn(1, "OrderID");
  indexed.AddColumn(4, "Total");
  CIndexInfo clustered;
  clustered.m_dwId = 1;
  clustered.m_strName = "CX";
  clustered.m_bClustered = clustered.m_bUnique = 1;
  clustered.m_vecColumns = {0, 1};
  clustered.m_vecDescending = {false, false};
  CIndexInfo cover;
  cover.m_dwId = 3;
  cover.m_strName = "IX";
  cover.m_bNonClustered = 1;
  cover.m_vecColumns = {4};
  cover.m_vecDescending = {true};
  cover.m_vecIncluded = {1};
  indexed.m_vecIndexes = {clustered, cover};
  plain.m_strName = "P";
  plain.AddColumn(1, "a");  // a view without indexes is not written
  CStringKeyMap<CViewStoredProc*> written;
  written.SetAt("700", &indexed);
  written.SetAt("701", &plain);
  // A null entry is skipped when writing, as with type bindings.
  written.SetAt("702", nullptr);
  CScanFileExtension out;
  WriteViewIndexSection(out, written);

  CViewStoredProc indexedBack, plainBack;
  CStringKeyMap<CViewStoredProc*> read;
  read.SetAt("700", &indexedBack);
  read.SetAt("701", &plainBack);
  CScanFileExtension in;
  ASSERT_TRUE(ReadBack(WriteFileWith(dir, out, true), in));
  ApplyViewIndexSection(in, read);
  EXPECT_EQ(indexedBack.m_strOwner, CString("sales"));
  ASSERT_EQ(indexedBack.m_vecColumns.size(), 2u);
  // Columns come back with their ids, and ColumnName finds a name by id (4 here) rather than by
  // position.
  EXPECT_EQ(indexedBack.m_vecColumns[1].id, 4);
  EXPECT_EQ(*indexedBack.ColumnName(4), CString("Total"));
  ASSERT_EQ(indexedBack.m_vecIndexes.size(), 2u);
  const CIndexInfo& c = indexedBack.m_vecIndexes[0];
  EXPECT_EQ(c.m_dwId, 1u);
  EXPECT_EQ(c.m_strName, CString("CX"));
  // The three index kinds come back as written: each flag is checked both where it was set and
  // where it was not.
  EXPECT_TRUE(c.m_bClustered && c.m_bUnique && !c.m_bNonClustered);
  EXPECT_EQ(c.m_vecColumns, (std::vector<int>{0, 1}));
  const CIndexInfo& i = indexedBack.m_vecIndexes[1];
  EXPECT_EQ(i.m_dwId, 3u);
  EXPECT_TRUE(i.m_bNonClustered && !i.m_bUnique && !i.m_bClustered);
  EXPECT_EQ(i.m_vecDescending, (std::vector<bool>{true}));
  EXPECT_EQ(i.m_vecIncluded, (std::vector<int>{1}));
  EXPECT_TRUE(plainBack.m_vecColumns.empty() && plainBack.m_vecIndexes.empty());

  // An older file: its views open without indexes, and the log says so.
  CScanFileExtension older;
  older.Add("first").U8(1);
  CScanFileExtension oldIn;
  ASSERT_TRUE(ReadBack(WriteFileWith(dir, older, true), oldIn));
  CViewStoredProc untouched;
  CStringKeyMap<CViewStoredProc*> oldViews;
  oldViews.SetAt("700", &untouched);
  ApplyViewIndexSection(oldIn, oldViews);
  EXPECT_TRUE(untouched.m_vecIndexes.empty());
  EXPECT_NE(scope.ReadExecLog().find("written before indexes on views were kept"), std::string::npos);

  // A section cut anywhere gives no index rather than part of one.
  const std::string* section = in.Find(kViewIndexSectionTag);
  ASSERT_NE(section, nullptr);
  // Cut four bytes in, halfway, and one byte short: in each case no index and no owner are
  // applied, so a view is never half-filled.
  for (size_t keep : {size_t(4), section->size() / 2, section->size() - 1}) {
    CScanFileExtension cut;
    ScanExtensionWriter& w = cut.Add(kViewIndexSectionTag);
    for (size_t b = 0; b < keep; ++b) w.U8(BYTE((*section)[b]));
    CScanFileExtension cutIn;
    ASSERT_TRUE(ReadBack(WriteFileWith(dir, cut, true), cutIn));
    CViewStoredProc cutBack;
    CStringKeyMap<CViewStoredProc*> cutViews;
    cutViews.SetAt("700", &cutBack);
    ApplyViewIndexSection(cutIn, cutViews);
    EXPECT_TRUE(cutBack.m_vecIndexes.empty() && cutBack.m_strOwner.IsEmpty()) << keep;
  }
}

// Each module's SET options come back under its kind and key; an older file, or a damaged
// section, opens every module with both ON, as a client starts.
TEST(ScanFileExtension, ModuleSettingsComeBackByKindAndKey) {
  testsupport::ModuleFolderScope scope;
  testsupport::TempDir dir;
  CViewStoredProc view, proc, sameKeyFunction;
  view.m_bQuotedIdentifier = false;
  proc.m_bAnsiNulls = false;
  CStringKeyMap<CViewStoredProc*> views, procs, functions;
  views.SetAt("700", &view);
  procs.SetAt("701", &proc);
  // A key another kind also uses names another module.
  functions.SetAt("700", &sameKeyFunction);
  CScanFileExtension out;
  // Each map's place in the list is its kind, and the two null places hold no map. The views and
  // functions both use key 700 but name different modules.
  WriteModuleSettingSection(out, {&views, &procs, nullptr, nullptr, &functions});

  struct Back {
    CViewStoredProc view, proc, function;
    CStringKeyMap<CViewStoredProc*> views, procs, functions;
    Back() {
      // Every flag starts false, so a true afterwards can only have come from the section.
      view.m_bAnsiNulls = view.m_bQuotedIdentifier = proc.m_bAnsiNulls = proc.m_bQuotedIdentifier = false;
      function.m_bAnsiNulls = function.m_bQuotedIdentifier = false;
      views.SetAt("700", &view);
      procs.SetAt("701", &proc);
      functions.SetAt("700", &function);
    }
    void Apply(const CScanFileExtension& in) { ApplyModuleSettingSection(in, {&views, &procs, nullptr, nullptr, &functions}); }
  };
  Back back;
  CScanFileExtension in;
  ASSERT_TRUE(ReadBack(WriteFileWith(dir, out, true), in));
  back.Apply(in);
  EXPECT_TRUE(back.view.m_bAnsiNulls);
  EXPECT_FALSE(back.view.m_bQuotedIdentifier);
  EXPECT_FALSE(back.proc.m_bAnsiNulls);
  EXPECT_TRUE(back.proc.m_bQuotedIdentifier);
  // The function keeps both ON as written from its own record, not the view's quoted-identifier
  // OFF under the same key.
  EXPECT_TRUE(back.function.m_bAnsiNulls && back.function.m_bQuotedIdentifier);

  // Older file: the records keep what they were made with (ON), and the log says why.
  CScanFileExtension older;
  older.Add("first").U8(1);
  CScanFileExtension oldIn;
  ASSERT_TRUE(ReadBack(WriteFileWith(dir, older, true), oldIn));
  CViewStoredProc fresh;
  CStringKeyMap<CViewStoredProc*> freshViews;
  freshViews.SetAt("700", &fresh);
  // A list naming only views still applies; the missing kinds have no map to change.
  ApplyModuleSettingSection(oldIn, {&freshViews});
  EXPECT_TRUE(fresh.m_bAnsiNulls && fresh.m_bQuotedIdentifier);
  EXPECT_NE(scope.ReadExecLog().find("written before module settings were kept"), std::string::npos);

  // A damaged section (a kind no map has, or a cut) changes no module.
  for (int damage = 0; damage < 2; ++damage) {
    CScanFileExtension bad;
    ScanExtensionWriter& w = bad.Add(kModuleSettingSectionTag);
    // The first section has one entry of kind 9, which no map has. The second says two entries but
    // holds only one, with its two flag bytes.
    if (damage == 0) w.Count(1).U8(9).Text(CString("700")).U8(0);
    else w.Count(2).U8(0).Text(CString("700")).U8(0).U8(1);
    CScanFileExtension badIn;
    ASSERT_TRUE(ReadBack(WriteFileWith(dir, bad, true), badIn));
    Back untouched;
    untouched.Apply(badIn);
    // Both flags stay false, so a damaged section changes nothing rather than resetting modules to
    // ON.
    EXPECT_FALSE(untouched.view.m_bAnsiNulls || untouched.view.m_bQuotedIdentifier) << damage;
  }
}
