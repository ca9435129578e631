/*
 * Walks one preview window over a table's page list, with page reading and row decoding supplied
 * as callbacks, and keeps the engine's paging state. For each window, ChooseWindowStart first
 * picks the start without changing anything. WalkPreviewWindow then reads from that start and
 * returns where the next window begins. RecordShownWindow then updates the stack of earlier starts
 * and the shown window.
 */
#include "previewwindow.h"

#include <algorithm>
#include <vector>

#include "common/page.h"

PreviewWindowEnd WalkPreviewWindow(size_t pageCount, const WindowStart& start, int windowRows,
                                   const PreviewWindowSteps& steps) {
  PreviewWindowEnd end;
  std::vector<BYTE> page(kPageSize);
  size_t position = start.posPage.value_or(0);
  // Only the start page resumes at the given slot. The loop's increment resets `slot`, so every
  // later page begins at slot 0.
  int slot = std::max(start.nSlotIndex, 0);
  size_t endPage = position;
  int endSlot = slot;
  end.reachedEnd = position >= pageCount;
  for (; position < pageCount; ++position, slot = 0) {
    if (steps.superseded()) {
      end.abandoned = true;
      return end;
    }
    int next = slot;
    int count = 0;
    if (steps.readPage(position, page.data())) {
      count = SlotCountCapped(page.data());
      if (steps.slotCount) count = steps.slotCount(position, count);
      while (next < count) {
        const int slot = next++;
        const WORD entry = steps.slotEntry(page.data(), slot);
        if (entry == 0) continue;
        if (steps.superseded()) {
          end.abandoned = true;
          return end;
        }
        steps.decodeRow(page.data(), slot, entry);
        if (steps.rows() >= windowRows) break;
      }
    }
    const bool lastPage = position + 1 == pageCount;
    if (steps.rows() >= windowRows || lastPage) {
      endPage = position;
      // `next` is one past the last slot read. On an unreadable page it stays at the start slot
      // and count is 0, so that last page counts as read to its end.
      endSlot = next;
      // The last window is the one that read the last page to its end: rows left on that
      // page after a full window still get a window of their own.
      end.reachedEnd = lastPage && next >= count;
      break;
    }
  }
  // Stopping after slot 2 of page 4 gives index 3 and slot position 2 x (3 + 1) = 8 on page 4.
  end.next = WindowStart{PagePosition(endPage), 2 * (endSlot + 1), endSlot};
  return end;
}

WindowRequest ChooseWindowStart(const CSQLServer& e, const WindowStart& next) {
  const WindowStart first{PagePosition(0), 2, 0};
  WindowRequest r;
  r.start = first;
  r.paging = e.m_bPaging != 0;
  if (e.m_stkWindowStarts.empty() && !r.paging) {
    r.start = first;
  } else if (e.m_bPageForward != 0) {
    if (next.posPage) r.start = next;
  } else {
    r.backward = true;
    if (!e.m_stkWindowStarts.empty()) r.start = e.m_stkWindowStarts.back();
  }
  // Forward with no next position, or backward with an empty stack, falls back to the table's
  // first window.
  if (!r.start.posPage) r.start = first;
  r.start.nSlotIndex = std::max(r.start.nSlotIndex, 0);
  return r;
}

void RecordShownWindow(CSQLServer& e, const WindowRequest& r, bool reachedEnd) {
  if (r.backward) {
    if (!e.m_stkWindowStarts.empty()) e.m_stkWindowStarts.pop_back();
  } else if (r.paging && e.m_posShownPage) {
    e.m_stkWindowStarts.push_back(WindowStart{e.m_posShownPage, e.m_nShownSlotPos, e.m_nShownSlotIndex});
  }
  e.m_posShownPage = r.start.posPage;
  e.m_nShownSlotPos = 2 * (r.start.nSlotIndex + 1);
  e.m_nShownSlotIndex = r.start.nSlotIndex;
  e.m_bLastWindow = reachedEnd ? 1 : 0;
}
