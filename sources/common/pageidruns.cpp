/*
 * Maps page ids to places in a backup's stream and back, kept as runs of consecutive ids at
 * consecutive places. AddToPageIdRuns builds runs in stream order; IndexByPageId sorts them by id
 * and drops repeated ids so PlaceOfPageId can binary-search them. CPageIdsByPlace re-sorts the
 * same runs by place for IdOf, or for a plain file uses the place as the id.
 */
#include "pageidruns.h"

#include <algorithm>
#include <map>

void AddToPageIdRuns(std::vector<PageIdRun>& runs, DWORD pageId, DWORD index) {
  // Extends the last run only when both place and id follow on; e.g. run {id 16, place 0, count 3}
  // takes id 19 at place 3 as count 4. UINT64 keeps the sums from wrapping.
  if (!runs.empty() && UINT64(runs.back().index) + runs.back().count == index &&
      UINT64(runs.back().pageId) + runs.back().count == pageId)
    ++runs.back().count;
  else
    runs.push_back({pageId, index, 1});
}

std::vector<PageIdRun> IndexByPageId(const std::vector<PageIdRun>& inStreamOrder) {
  std::vector<PageIdRun> sorted(inStreamOrder);
  std::sort(sorted.begin(), sorted.end(), [](const PageIdRun& a, const PageIdRun& b) {
    return a.pageId != b.pageId ? a.pageId < b.pageId : a.index < b.index;
  });
  bool overlap = false;
  for (size_t i = 1; i < sorted.size() && !overlap; ++i)
    overlap = UINT64(sorted[i - 1].pageId) + sorted[i - 1].count > sorted[i].pageId;
  // With no run reaching into the next, the id-sorted copy already holds each id once.
  if (!overlap) return sorted;
  // Each run in stream order takes the ids no earlier run holds.
  std::map<DWORD, PageIdRun> placed;
  for (const PageIdRun& r : inStreamOrder) {
    const UINT64 end = UINT64(r.pageId) + r.count;
    UINT64 at = r.pageId;
    // Starts past the end of any placed run that begins at or before this run's first id.
    auto it = placed.upper_bound(r.pageId);
    if (it != placed.begin()) {
      auto before = std::prev(it);
      at = std::max(at, UINT64(before->first) + before->second.count);
    }
    // Fills only the gaps between placed runs: with {0, count 8} placed, run {id 4, place 20,
    // count 8} adds {8, place 24, count 4}.
    while (at < end) {
      it = placed.lower_bound(DWORD(at));
      const UINT64 stop = it == placed.end() ? end : std::min<UINT64>(end, it->first);
      if (stop > at)
        placed.emplace(DWORD(at), PageIdRun{DWORD(at), DWORD(r.index + (at - r.pageId)), DWORD(stop - at)});
      if (it == placed.end()) break;
      at = std::max(at, UINT64(it->first) + it->second.count);
    }
  }
  std::vector<PageIdRun> out;
  out.reserve(placed.size());
  for (const auto& e : placed) out.push_back(e.second);
  return out;
}

bool PlaceOfPageId(const std::vector<PageIdRun>& byPageId, DWORD pageId, DWORD& index) {
  auto it = std::upper_bound(byPageId.begin(), byPageId.end(), pageId,
                             [](DWORD id, const PageIdRun& r) { return id < r.pageId; });
  if (it == byPageId.begin()) return false;
  --it;
  // The unsigned distance past the run's first id, at or beyond its count, falls in a gap between
  // runs.
  if (pageId - it->pageId >= it->count) return false;
  index = it->index + (pageId - it->pageId);
  return true;
}

CPageIdsByPlace::CPageIdsByPlace(const std::vector<PageIdRun>* byPageId) : m_bPlain(!byPageId) {
  if (m_bPlain) return;
  m_byIndex = *byPageId;
  std::sort(m_byIndex.begin(), m_byIndex.end(), [](const PageIdRun& a, const PageIdRun& b) { return a.index < b.index; });
}

void CPageIdsByPlace::Append(const std::vector<DWORD>& places, std::vector<DWORD>& ids) const {
  if (m_bPlain) {
    ids.insert(ids.end(), places.begin(), places.end());
    return;
  }
  DWORD pageId = 0;
  for (const DWORD index : places)
    if (IdOf(index, pageId)) ids.push_back(pageId);
}

bool CPageIdsByPlace::IdOf(DWORD place, DWORD& pageId) const {
  if (m_bPlain) {
    pageId = place;
    return true;
  }
  auto it = std::upper_bound(m_byIndex.begin(), m_byIndex.end(), place,
                             [](DWORD i, const PageIdRun& r) { return i < r.index; });
  if (it == m_byIndex.begin()) return false;
  --it;
  if (place - it->index >= it->count) return false;
  pageId = it->pageId + (place - it->index);
  return true;
}
