// Where a page of a backup set lies in its stream, by page id, and the other way round. A
// backup leaves out the extents no object holds, so a page's place in the stream is not its
// id; but it keeps an allocated extent's pages one after the other, so the pages of a set fall
// into few runs of consecutive ids at consecutive places, and a large set costs a few runs,
// not an entry per page. Shared by both engines.
#pragma once

#include <vector>

#include "platform/types.h"

struct PageIdRun {
  DWORD pageId;
  DWORD index;  // the first page's place in the stream
  DWORD count;
};

// Appends the page met at `index`, in stream order, to the run it continues or a new one.
void AddToPageIdRuns(std::vector<PageIdRun>& runs, DWORD pageId, DWORD index);

// Runs in stream order to runs sorted by page id with no id in two of them: where pages share
// an id (zeroed pages all say 0, stale pages repeat ids), the one earlier in the stream keeps it.
std::vector<PageIdRun> IndexByPageId(const std::vector<PageIdRun>& inStreamOrder);

// The place of `pageId` in runs made by IndexByPageId; false when no run holds it.
bool PlaceOfPageId(const std::vector<PageIdRun>& byPageId, DWORD pageId, DWORD& index);

// The page ids of places: a table's page lists hold places, the allocation pages page ids.
class CPageIdsByPlace {
 public:
  // `byPageId`: a backup's runs made by IndexByPageId; null for a database file, where a
  // page's place is its id.
  explicit CPageIdsByPlace(const std::vector<PageIdRun>* byPageId);
  // Appends the id of each place to `ids`; a backup's place no run holds is left out.
  void Append(const std::vector<DWORD>& places, std::vector<DWORD>& ids) const;
  // The id of the page at `place`; false where a backup's runs hold no page there.
  bool IdOf(DWORD place, DWORD& pageId) const;
  // Whether a place is its page id (a database file), so no lookup is needed.
  bool Plain() const { return m_bPlain; }

 private:
  bool m_bPlain;
  std::vector<PageIdRun> m_byIndex;
};
