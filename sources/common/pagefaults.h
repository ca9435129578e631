// The pages a scan read that failed a check of their own: unreadable, zeroed, a page checksum
// or torn-page stamps that disagree, a header naming another page. The census notes each page
// once, as it reads it; once the catalog is read, each fault is named with the table it costs
// (a failed page is never dropped for its fault alone: its records still pass the record
// checks and are kept where they pass).
#pragma once

#include <vector>

#include "platform/types.h"

enum class PageFaultKind : BYTE {
  kUnreadable,  // the source could not give its bytes (cut off, read error)
  kZeroed,      // all zero where a page in use was expected
  kChecksum,    // the header says it carries a checksum, and it fails
  kTorn,        // the header says it carries torn-page stamps, and they disagree
  kWrongPage,   // its header names another page id than the one it was read for
};

struct PageFault {
  DWORD pageId = 0;     // the page number in its file
  WORD fileId = 1;
  PageFaultKind kind = PageFaultKind::kUnreadable;
  // What its header says it holds, where the header could be read (0 otherwise).
  DWORD objectId = 0;
  WORD indexId = 0;
  BYTE pageType = 0;
};
