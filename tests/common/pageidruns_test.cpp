// A backup's pages by page id and by place: the stream leaves out unallocated extents, so a
// page's place is found through runs, and a page id met twice keeps its first place.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/pageidruns.h"

namespace {

// The runs of pages met in stream order, their ids given one a place.
std::vector<PageIdRun> Met(const std::vector<DWORD>& ids) {
  std::vector<PageIdRun> runs;
  for (DWORD index = 0; index < ids.size(); ++index) AddToPageIdRuns(runs, ids[index], index);
  return runs;
}

std::vector<DWORD> Range(DWORD first, DWORD count) {
  std::vector<DWORD> ids;
  for (DWORD i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

}  // namespace

TEST(PageIdRuns, PagesAreFoundByIdAcrossTheExtentsABackupLeftOut) {
  // Extents 0-1, 3 and 5 of a database: extents 2 and 4 were free and are not in the stream.
  std::vector<DWORD> ids = Range(0, 16);
  for (DWORD id : Range(24, 8)) ids.push_back(id);
  for (DWORD id : Range(40, 8)) ids.push_back(id);
  const std::vector<PageIdRun> inOrder = Met(ids);
  EXPECT_EQ(inOrder.size(), 3u);
  const std::vector<PageIdRun> byId = IndexByPageId(inOrder);
  const std::vector<std::pair<DWORD, int>> cases = {
      {0, 0}, {15, 15}, {16, -1}, {23, -1}, {24, 16}, {31, 23}, {32, -1}, {40, 24}, {47, 31}, {48, -1}, {0xFFFFFFFF, -1},
  };
  for (const auto& [pageId, place] : cases) {
    SCOPED_TRACE(pageId);
    DWORD index = 12345;
    EXPECT_EQ(PlaceOfPageId(byId, pageId, index), place >= 0);
    if (place >= 0) {
      EXPECT_EQ(index, DWORD(place));
    }
  }
  std::vector<DWORD> found;
  CPageIdsByPlace(&byId).Append({0, 16, 23, 24, 31, 32, 500}, found);
  EXPECT_EQ(found, (std::vector<DWORD>{0, 24, 31, 40, 47}));
  // In a database file a page's place is its id, held or not.
  found.clear();
  CPageIdsByPlace(nullptr).Append({7, 500}, found);
  EXPECT_EQ(found, (std::vector<DWORD>{7, 500}));
}

TEST(PageIdRuns, APageIdMetTwiceKeepsItsFirstPlace) {
  struct Case {
    const char* what;
    std::vector<DWORD> ids;  // in stream order
    std::vector<std::pair<DWORD, DWORD>> places;  // page id, place
  } cases[] = {
      // Page 10 written again later in the stream (a stale copy): the first keeps id 10 and
      // the run around the second copy keeps its other ids.
      {"a stale copy", {8, 9, 10, 11, 20, 10, 22}, {{10, 2}, {11, 3}, {20, 4}, {22, 6}}},
      // Zeroed pages all say page 0: the file header page, met first, keeps it.
      {"zeroed pages", {0, 1, 0, 0, 4, 5}, {{0, 0}, {1, 1}, {4, 4}, {5, 5}}},
      // A run that overlaps an earlier one in part takes only the ids that one lacks.
      {"overlapping runs", {4, 5, 6, 7, 2, 3, 4, 5}, {{2, 4}, {3, 5}, {4, 0}, {5, 1}, {7, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PageIdRun> byId = IndexByPageId(Met(c.ids));
    for (size_t i = 1; i < byId.size(); ++i)
      EXPECT_LE(UINT64(byId[i - 1].pageId) + byId[i - 1].count, byId[i].pageId) << "an id held by two runs";
    for (const auto& [pageId, place] : c.places) {
      DWORD index = 0;
      ASSERT_TRUE(PlaceOfPageId(byId, pageId, index)) << pageId;
      EXPECT_EQ(index, place) << pageId;
    }
  }
}
