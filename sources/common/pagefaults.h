// The pages a scan read that failed a check of their own: unreadable, zeroed, a page checksum
// or torn-page stamps that disagree, a header naming another page. The census notes each page
// once, as it reads it; once the catalog is read, each fault is named with the table it costs
// (a failed page is never dropped for its fault alone: its records still pass the record
// checks and are kept where they pass).
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

class CAllocationEvidence;

enum class PageFaultKind : BYTE {
  kUnreadable,  // the source could not give its bytes (cut off, read error)
  kZeroed,      // all zero where a page in use was expected
  kChecksum,    // the header says it carries a checksum, and it fails
  kTorn,        // the header says it carries torn-page stamps, and they disagree
  kWrongPage,   // its header names another page id than the one it was read for
  kRecords,     // a data page whose slots point to records that cannot be read whole
};

struct PageFault {
  DWORD pageId = 0;     // the page number in its file
  WORD fileId = 1;
  PageFaultKind kind = PageFaultKind::kUnreadable;
  // What its header says it holds, where the header could be read (0 otherwise).
  DWORD objectId = 0;
  WORD indexId = 0;
  BYTE pageType = 0;
  // Where the census read it: its place in the source, as the tables' page lists count.
  DWORD index = 0;
};

// What a page shows by its own bytes alone, before anything else of the scan is known. It needs
// no state, so any thread may judge it: the census has the threads that read ahead judge each
// page while its bytes are still in their cache, and files only the verdict.
enum class PageVerdict : BYTE {
  kUnjudged,     // not judged where it was read: the census judges it itself
  kSound,        // nothing to note by its own bytes
  kZeroed,       // all zero
  kUnformatted,  // no header a version of the server wrote: its bytes promise nothing
  kChecksum,     // its checksum fails
  kTorn,         // its torn-page stamps disagree
  kRecords,      // a data page with no checksum, whose slots point to records not whole
};
PageVerdict JudgePage(const BYTE* page);

// "checksum", "torn", ... for logs.
const char* PageFaultKindName(PageFaultKind kind);

// The page checks of a census, made on each page as it is read (its bytes are at hand then,
// so no page is read a second time for them). A page that carries a checksum (flag 0x200) or
// torn-page stamps (flag 0x100) is held to them; in a plain file a page must name its own
// place. A zeroed page names nothing, so whether it was in use is asked of the allocation
// pages once they are all read; in a backup its place is taken from the pages beside it in
// its extent, which a backup keeps together.
class CPageFaultCheck {
 public:
  // plain: a database file, where the page at place n is page n.
  explicit CPageFaultCheck(bool plain) : m_bPlain(plain) {}
  // `verdict`: the page's JudgePage, where the reader already judged it.
  void Check(const BYTE* page, DWORD index, PageVerdict verdict = PageVerdict::kUnjudged);
  // A page the source holds but could not give.
  void Unreadable(DWORD index);
  // Call after evidence.Finish(): the faults in reading order, zeroed pages the allocation
  // pages say were in use among them. A page its PFS byte shows free (and no IAM page claims)
  // holds nothing in use: a page never formatted keeps whatever bytes were there, so its
  // failed checks say nothing and are left out.
  std::vector<PageFault> Finish(const CAllocationEvidence& evidence);
  // One line for the execution log (empty when no page failed).
  static CString LogLine(const std::vector<PageFault>& faults);

 private:
  // Pages with no header to go by (zeroed or unreadable), one after the other, with the
  // pages read whole on each side of them.
  struct Blank {
    DWORD first = 0, count = 0;
    bool unreadable = false;
    bool before = false, after = false;
    WORD fileBefore = 0, fileAfter = 0;
    DWORD idBefore = 0, idAfter = 0;
    DWORD indexBefore = 0;  // where the page before was read (blanks of the other kind may lie between)
  };
  void NoteBlank(DWORD index, bool unreadable);
  // Where blank page `index` of `b` stands, by its neighbours in the same extent.
  bool PlaceOfBlank(const Blank& b, DWORD index, WORD& fileId, DWORD& pageId) const;

  bool m_bPlain;
  WORD m_wPlainFile = 0;  // a plain file's id, from its pages; 1 until one names it
  std::vector<PageFault> m_vecFaults;
  // Where each fault's page stands, for asking its allocation page whether it was in use: its
  // place in a plain file; in a backup the page after its neighbour in the same extent, else
  // what its header says.
  struct Stand {
    WORD fileId;
    DWORD pageId;
  };
  std::vector<Stand> m_vecStands;
  std::vector<Blank> m_vecBlanks;
  // The last page read whole, so a blank run after it knows its neighbour.
  bool m_bLast = false;
  DWORD m_nLastIndex = 0, m_nLastId = 0;
  WORD m_wLastFile = 0;
};
