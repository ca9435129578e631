// What damage to a table's own pages cost it, told by the table's name. The census files the
// pages it finds by what their headers say; a page that is zeroed, unreadable, overwritten or
// past the end of a cut source says nothing, so the table it belonged to simply comes out with
// fewer rows. Its allocation pages still say the page was the table's: the IAM pages of the
// table's unit hold it and its PFS byte marks it in use. Each such page that holds no page
// where it should is counted against the table, and the pages whose own check failed (a
// checksum, torn-page stamps) are named as pages whose rows may hold changed values.
//
// A whole file has none of these: every page its allocation pages give a table in use is a
// data, index or text page with its own id, so nothing is said about it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/pagefaults.h"
#include "platform/types.h"

class CAllocationEvidence;
class CTable;

// Why a page a table's allocation pages give it gave no rows.
enum class LostPageWhy : BYTE {
  kZeroed,       // all zero where a page in use should be
  kUnreadable,   // the source could not give its bytes
  kPastFileEnd,  // a database file cut off before it
  kNotInBackup,  // a backup that does not hold it (cut off before it, or a damaged stream)
  kOtherPage,    // its header names another page: an overwritten or misplaced page
  kNotAPage,     // no page header of these formats
};

struct LostPage {
  WORD fileId = 1;
  DWORD pageId = 0;
  LostPageWhy why = LostPageWhy::kZeroed;
};

// "3", "1-7", "1-7, 9": ascending ids, runs joined.
std::string IdRangesText(const std::vector<int>& ids);

// "column 4 missing", "columns 4-5, 9 missing".
std::string StoredColumnsMissing(const std::vector<int>& ids);

// "zeroed", "past the end of the file", ...
const char* LostPageReason(LostPageWhy why);

// "1:100", "1:100-1:103, 1:210": the pages in order, runs joined; after `named` pages the rest
// are counted ("and 12 more").
std::string PageListText(const std::vector<std::pair<WORD, DWORD>>& pages, size_t named = 8);

// "1 of its 1 data pages could not be read (1:100, zeroed): its rows there are lost". `kind`
// is "data" or "text"; `total` counts the pages the table had, read and lost. Pages lost for
// different reasons are grouped by reason. A data sentence then says the rows its read pages
// gave (`rowsRead`, below 0: not counted) and, where its catalog counts them (`catalogRows`,
// below 0: not known), of how many: "...: its rows there are lost; 412 of its 830 rows were
// read". A catalog count below the rows read is stale (a 2000-format count is kept loosely)
// and left out rather than said.
std::string LostPagesSentence(const char* kind, size_t total, const std::vector<LostPage>& lost,
                              INT64 rowsRead = -1, INT64 catalogRows = -1);

// "its allocation page could not be read (1:116, past the end of the file): which of its data
// pages were lost is not known; its catalog counts 25 rows" (`rows` below 0: not known).
std::string LostIamSentence(const char* kind, const LostPage& iam, INT64 rows);

// "rows of [dbo].[Orders] read from page 1:233, whose checksum fails, may hold changed values"
// ("... whose records fail their checks, may hold changed values or be lost" where a record
// header is damaged); empty when no fault is a checksum, torn-page or record one.
std::string ChangedPagesSentence(const std::string& owner, const std::string& table,
                                 const std::vector<PageFault>& faults);
// "text values of [dbo].[pub_info] read from page 1:110, whose checksum fails, may have
// changed": the same for the pages of a table's text, ntext, image and (max) values.
std::string ChangedTextPagesSentence(const std::string& owner, const std::string& table,
                                     const std::vector<PageFault>& faults);

// The file's size in pages as its header page (page 0 of every database file, type 15) gives
// it; 0 when the page is not such a page or its record cannot be read. The record holds the
// file's properties as variable columns; the fifth is the size, in both formats.
DWORD DeclaredFilePages(const BYTE* headerPage);

// The most columns a primary record of this data page stores (the count each record keeps
// after its fixed part); 0 when no record can be read. Torn-page bits are put back on a copy.
int StoredColumnCount(const BYTE* page);

// What a table's catalog lacks that its rows store, when they store more columns than it names
// (`storedColumns`, from StoredColumnCount; `extraColumn`: one of them is the uniquifier of a
// clustered index that is not unique): the column ids missing below its highest one, or the
// count past it. Empty when its rows store no more than it names: a whole file leaves ids
// unused where columns were dropped, and its rows then store no more columns than it names.
std::string StoredColumnLoss(const CTable& table, int storedColumns, bool extraColumn);

// The page ids under which a census read a table's pages, asked one id after another without a
// copy of the table's lists: a large table's list is the largest thing a scan keeps, and a
// second one at the audit would double the scan's peak. `places` (and `more`) are census
// places (entries of m_vecDataPages); `idOf` gives a place's page id, false when it has none;
// without it a place is its page id (a database file). The lists are only referred to: they
// must outlive this. Where the ids along a list do not ascend (pages read out of their order),
// that list's ids are copied and sorted once.
class CPagesRead {
 public:
  using IdOf = std::function<bool(DWORD place, DWORD& pageId)>;
  explicit CPagesRead(const std::vector<DWORD>& places, const std::vector<DWORD>* more = nullptr,
                      IdOf idOf = nullptr);
  CPagesRead(std::vector<DWORD>&&, const std::vector<DWORD>* = nullptr, IdOf = nullptr) = delete;
  // Whether a place has this page id; quickest when asked in ascending order, as the held
  // pages come.
  bool Has(DWORD pageId) const;

 private:
  struct List {
    const std::vector<DWORD>* places = nullptr;
    std::vector<DWORD> sorted;  // the ids, where they do not ascend along the places
    bool copied = false;
    mutable size_t at = 0;  // where the last search ended
  };
  void Add(const std::vector<DWORD>& places);
  DWORD IdAt(const List& list, size_t k) const;
  bool Has(const List& list, DWORD pageId) const;

  IdOf m_idOf;
  std::vector<List> m_lists;
};

class CTablePageAudit {
 public:
  // Reads the page of file 1 with this page id into an 8192-byte buffer; false when the
  // source holds no page there.
  using ReadById = std::function<bool(DWORD pageId, BYTE* buffer)>;

  // `filePages`: the pages a plain database file holds (a page id past them lies past its
  // end); ignored for a backup.
  CTablePageAudit(const CAllocationEvidence& evidence, const std::vector<PageFault>& faults, bool backup,
                  UINT64 filePages, ReadById read)
      : m_evidence(evidence), m_faults(faults), m_bBackup(backup), m_nFilePages(filePages), m_read(std::move(read)) {}

  // The pages of file 1 that the IAM pages of the unit (`iamObjectId`, as an IAM page header
  // names it, with an index id from `minIndexId` to `maxIndexId`) alone hold and its PFS byte
  // marks in use, that are not among `read` (the page ids the census gave the table, live or
  // set aside) and where no page of these formats with that id stands. `held`, when given,
  // gets the count of the unit's pages in use.
  std::vector<LostPage> Lost(DWORD iamObjectId, WORD minIndexId, WORD maxIndexId, const CPagesRead& read,
                             size_t* held = nullptr) const;
  // Where the unit's first IAM page (from its catalog row) holds no IAM page of the unit: why,
  // else nothing. Without it the pages it held cannot be counted (Lost finds none of them).
  std::optional<LostPage> LostIam(DWORD firstIamPageId, WORD firstIamFileId, DWORD iamObjectId, WORD iamIndexId) const;
  // Whether an IAM page of the unit holds a page of any of the first files of the database.
  bool AnyPageHeld(DWORD iamObjectId, WORD iamIndexId) const;
  // The census's checksum, torn-page and record faults on pages among `read`.
  std::vector<PageFault> Changed(const CPagesRead& read) const;
  // The census's checksum and torn-page faults on pages of file 1 that the IAM pages of the
  // unit alone hold (its text pages, which no list of the census keeps).
  std::vector<PageFault> ChangedHeld(DWORD iamObjectId, WORD minIndexId, WORD maxIndexId) const;

 private:
  // Why no page of these formats with this id (and that `fits`) stands where page `pageId`
  // should; nothing when one does. The page read is left in `buffer`.
  std::optional<LostPageWhy> WhyNoPage(DWORD pageId, std::vector<BYTE>& buffer,
                                       const std::function<bool(const BYTE*)>& fits) const;

  const CAllocationEvidence& m_evidence;
  const std::vector<PageFault>& m_faults;
  bool m_bBackup;
  UINT64 m_nFilePages;
  ReadById m_read;
};

// Reads the page at a census place (an entry of m_vecDataPages) into an 8192-byte buffer.
using ReadPlace = std::function<bool(DWORD place, BYTE* buffer)>;
// The column check of one table: its first data pages' records against its catalog
// (StoredColumnLoss). What is missing becomes the table's catalog mark, unless it has one, and
// the sentence is given to `note` ("table [dbo].[Orders]: its catalog lacks ...").
void CheckStoredColumns(CTable& table, const ReadPlace& read, const std::function<void(const std::string&)>& note);
