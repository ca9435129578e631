#include "grow.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/allocation.h"
#include "common/backupreader.h"
#include "common/page.h"
#include "dll/pellwyn2000/pellwyn2000.h"
#include "dll/pellwyn2008/pellwyn2008.h"
#include "largefile.h"
#include "platform/files.h"
#include "platform/module.h"
#include "support/fakeprogram.h"

namespace largefile {
namespace {

constexpr DWORD kPfsInterval = CAllocationEvidence::kPfsInterval;
constexpr DWORD kIamInterval = CAllocationEvidence::kIamInterval;
constexpr size_t kPfsFirstByte = 100;
constexpr BYTE kPfsAllocated = 0x40;
constexpr BYTE kPageIam = 10;
constexpr WORD kTornBitsFlag = 0x100;
constexpr WORD kChecksumFlag = 0x200;
constexpr size_t kStreamHeaderToData = 24;  // the stream header sits 24 bytes before the data
constexpr size_t kIamStartPage = kPageHeaderSize + 40;
constexpr size_t kIamSingles = kPageHeaderSize + 46;

GrowResult Fail(const std::string& why) {
  GrowResult r;
  r.message = why;
  return r;
}

// A page changed here keeps its protection: a new checksum, or, for a page with torn-page
// stamps, its true bytes put back and the stamps switched off (a run of bytes written may
// cover sector ends whose bits the header would otherwise have to match).
void Unprotect(BYTE* page) {
  const WORD flags = PageFlagBits(page);
  if ((flags & (kTornBitsFlag | kChecksumFlag)) != kTornBitsFlag) return;
  RestoreTornBits(page + kPageHeaderSize, PageTornBits(page));
  const WORD cleared = WORD(flags & ~kTornBitsFlag);
  page[4] = BYTE(cleared);
  page[5] = BYTE(cleared >> 8);
}
void Reprotect(BYTE* page) {
  if (PageFlagBits(page) & kChecksumFlag) PutU32(page + 60, PageChecksum(page));
}

// A PFS page that marks pages [from, to) of its interval allocated.
void MarkAllocated(BYTE* pfs, DWORD from, DWORD to) {
  Unprotect(pfs);
  for (DWORD i = from; i < to && kPfsFirstByte + i < kPageSize; ++i) pfs[kPfsFirstByte + i] = kPfsAllocated;
  Reprotect(pfs);
}

// A PFS page, and an IAM page the grower writes at an IAM interval's start, stand in a mixed
// extent, as a real file keeps them: no table's IAM page owns it, and its other pages stay free.
bool SystemPage(UINT64 id, bool iamPages) { return id % kPfsInterval == 0 || (iamPages && id % kIamInterval == 0); }
bool InSystemExtent(UINT64 id, bool iamPages) { return SystemPage(id / 8 * 8, iamPages); }

// The IAM page owns every extent of pages [from, to) inside its interval, but for the mixed
// extents of system pages.
void OwnExtents(BYTE* iam, UINT64 from, UINT64 to) {
  Unprotect(iam);
  const UINT64 start = ReadU32(iam + kIamStartPage);
  const WORD bitmapAt = SlotEntry(iam, 1);
  if (bitmapAt >= kPageHeaderSize && size_t(bitmapAt) + 4 + kIamInterval / 64 <= size_t(kPageSize)) {
    BYTE* bitmap = iam + bitmapAt + 4;
    for (UINT64 p = std::max(from, start) / 8 * 8; p < std::min(to, start + kIamInterval); p += 8) {
      if (InSystemExtent(p, true)) continue;
      const UINT64 e = (p - start) / 8;
      bitmap[e / 8] |= BYTE(1u << (e % 8));
    }
  }
  Reprotect(iam);
}

// An IAM page of the same unit for the interval starting at `start`, owning [from, to).
std::vector<BYTE> IamForInterval(const BYTE* model, DWORD pageId, UINT64 start, UINT64 from, UINT64 to) {
  std::vector<BYTE> iam(model, model + kPageSize);
  Unprotect(iam.data());
  PutU32(iam.data() + 32, pageId);
  PutU32(iam.data() + kIamStartPage, DWORD(start));
  std::memset(iam.data() + kIamSingles, 0, 6 * 8);
  const WORD bitmapAt = SlotEntry(iam.data(), 1);
  if (bitmapAt >= kPageHeaderSize && size_t(bitmapAt) + 4 + kIamInterval / 64 <= size_t(kPageSize))
    std::memset(iam.data() + bitmapAt + 4, 0, kIamInterval / 64);
  OwnExtents(iam.data(), from, to);
  return iam;
}

// The grown table's IAM pages among `pages`: those whose header names the unit of its data
// pages (the 2000 format: its object, index id 0 or 1).
std::vector<size_t> IamPagesOf(BYTE* pages, UINT64 count, const BYTE* dataPage, bool format2000) {
  std::vector<size_t> found;
  for (UINT64 n = 0; n < count; ++n) {
    const BYTE* p = pages + n * kPageSize;
    if (PageTypeOf(p) != kPageIam || PageObjectId(p) != PageObjectId(dataPage)) continue;
    if (format2000 ? PageIndexId(p) <= 1 : PageIndexId(p) == PageIndexId(dataPage)) found.push_back(size_t(n));
  }
  return found;
}

// The copies of the table's pages from id `firstId` on, with a PFS page at each interval's
// start and, where the table's IAM pages hold them, an IAM page at each later IAM interval's
// start; `put` writes each page.
template <class Put>
UINT64 WriteGrownPages(const BYTE* src, const std::vector<DWORD>& tablePages, const BYTE* pfsTemplate,
                       const BYTE* iamModel, DWORD firstId, UINT64 endId, Put put) {
  std::vector<BYTE> page(kPageSize);
  size_t next = 0;
  DWORD previousDataId = 0;
  UINT64 copies = 0;
  const bool iamPages = iamModel != nullptr;
  auto special = [&](UINT64 id) { return InSystemExtent(id, iamPages); };
  for (UINT64 id = firstId; id < endId; ++id) {
    if (id % kPfsInterval == 0) {
      page.assign(pfsTemplate, pfsTemplate + kPageSize);
      MarkAllocated(page.data(), 0, kPfsInterval);
      Unprotect(page.data());
      for (DWORD i = 0; i < kPfsInterval && kPfsFirstByte + i < kPageSize; ++i)
        if (InSystemExtent(id + i, iamPages) && !SystemPage(id + i, iamPages)) page[kPfsFirstByte + i] = 0;
      PutU32(page.data() + 32, DWORD(id));
      Reprotect(page.data());
    } else if (iamPages && id % kIamInterval == 0) {
      page = IamForInterval(iamModel, DWORD(id), id, id, endId);
    } else if (special(id)) {
      // A free page of a system page's mixed extent: never written.
      page.assign(kPageSize, 0);
    } else {
      page.assign(src + UINT64(tablePages[next]) * kPageSize, src + UINT64(tablePages[next] + 1) * kPageSize);
      next = (next + 1) % tablePages.size();
      UINT64 nextId = id + 1;
      while (nextId < endId && special(nextId)) ++nextId;
      PutU32(page.data() + 8, previousDataId);
      PutU32(page.data() + 16, nextId >= endId ? 0 : DWORD(nextId));
      PutU32(page.data() + 32, DWORD(id));
      previousDataId = DWORD(id);
      ++copies;
      // A copy keeps a valid checksum; its torn-page stamps lie in sectors not changed here.
      Reprotect(page.data());
    }
    put(page.data());
  }
  return copies;
}

void LogBesideOutput(const std::string& out) {
  const std::string folder = std::filesystem::path(out).parent_path().string();
  SetModuleFolderOverride(folder.empty() ? "." : folder);
}

}  // namespace

GrowResult GrowBackup(const std::string& in, const std::string& out, UINT64 bytes, const std::string& tableName,
                      GrownIam iam) {
  std::string source;
  if (!ReadWholeFile(in.c_str(), source)) return Fail("cannot read " + in);
  LogBesideOutput(out);
  // Where the stream lies, and which table is the biggest, as the engine itself sees them.
  CSQLServer2008 engine;
  testsupport::RecoveryOptions options;
  options.censusHandOverEvery = 64;
  testsupport::RecoveryResult scan = testsupport::RunRecovery(engine, in, options);
  if (!scan.finished || !engine.m_pCurrentSet || !engine.m_pCurrentSet->m_pStream)
    return Fail("the scan of " + in + " did not finish on a backup set");
  if (engine.m_pCurrentSet->m_nBackupType != 1) return Fail("the first set is not a full backup");
  const UINT64 streamOffset = engine.m_pCurrentSet->m_pStream->nOffset;
  const UINT64 streamLength = engine.m_pCurrentSet->m_pStream->nLength;
  BYTE* src = reinterpret_cast<BYTE*>(source.data());
  if (streamOffset < kStreamHeaderToData || streamOffset + streamLength > source.size() ||
      std::memcmp(src + streamOffset - kStreamHeaderToData, "MQDA", 4) != 0)
    return Fail("no data stream header before the pages");
  BYTE* stream = src + streamOffset;
  const UINT64 streamPages = streamLength / kPageSize;
  CTable* biggest = TableToGrow(engine, stream, streamPages, tableName);
  if (!biggest) return Fail(tableName.empty() ? "no user table with data pages" : "no table " + tableName);
  std::vector<DWORD> tablePages;
  for (DWORD n : biggest->m_vecDataPages)
    if (n < streamPages) tablePages.push_back(n);
  if (tablePages.empty()) return Fail("the table's pages are not in the stream");

  const UINT64 wantedPages = std::max<UINT64>(bytes / kPageSize, streamPages + 1);
  if (wantedPages > 0x7FFFFFFF) return Fail("too many pages");
  // New page ids start at the first page free space interval after the original ones; a
  // backup holds the pages of allocated extents only, so the ids need not follow the places.
  const DWORD firstId = DWORD((streamPages + kPfsInterval - 1) / kPfsInterval * kPfsInterval);
  const UINT64 endId = firstId + (wantedPages - streamPages);
  const BYTE* pfsTemplate = nullptr;
  for (UINT64 n = 0; n < streamPages && !pfsTemplate; ++n)
    if (PageTypeOf(stream + n * kPageSize) == kPagePfs) pfsTemplate = stream + n * kPageSize;
  if (!pfsTemplate) return Fail("the stream holds no page free space page");

  const std::vector<size_t> iams = IamPagesOf(stream, streamPages, stream + UINT64(tablePages[0]) * kPageSize, false);
  if (iams.empty()) return Fail("no IAM page of the table in the stream");
  std::vector<BYTE> iamModel(stream + iams[0] * kPageSize, stream + (iams[0] + 1) * kPageSize);
  for (size_t n : iams) {
    BYTE* p = stream + n * kPageSize;
    if (iam == GrownIam::kLost) std::memset(p, 0, kPageSize);
    else OwnExtents(p, firstId, endId);
  }

  Output o(out);
  if (!o.ok()) return Fail("cannot create " + out);
  // The stream's declared length counts the 2 bytes before the first page.
  PutU64(src + streamOffset - kStreamHeaderToData + 8, streamLength + (wantedPages - streamPages) * kPageSize + 2);
  o.Put(src, streamOffset + streamPages * kPageSize);
  const UINT64 copies = WriteGrownPages(stream, tablePages, pfsTemplate,
                                        iam == GrownIam::kHeld ? iamModel.data() : nullptr, firstId, endId,
                                        [&](const BYTE* page) { o.Put(page, kPageSize); });
  // The stream's bytes after its last whole page, then the tape blocks after the stream.
  o.Put(stream + streamPages * kPageSize, streamLength - streamPages * kPageSize);
  o.Put(stream + streamLength, source.size() - (streamOffset + streamLength));
  if (!o.Finish()) return Fail("write failed on " + out);
  GrowResult r;
  r.ok = true;
  r.pages = wantedPages;
  r.originalPages = streamPages;
  r.message = "wrote " + out + ": " + std::to_string(wantedPages) + " pages in the data stream, table [" +
              biggest->m_strName.str() + "] gets " + std::to_string(copies) + " more pages, " +
              (iam == GrownIam::kHeld ? "held by its IAM pages" : "its IAM pages zeroed");
  return r;
}

GrowResult GrowDatabase2000(const std::string& in, const std::string& out, UINT64 bytes, GrownIam iam) {
  std::string source;
  if (!ReadWholeFile(in.c_str(), source)) return Fail("cannot read " + in);
  if (source.size() < 2 * kPageSize || source.size() % kPageSize != 0) return Fail(in + " is not whole pages");
  BYTE* src = reinterpret_cast<BYTE*>(source.data());
  const DWORD filePages = DWORD(source.size() / kPageSize);
  LogBesideOutput(out);
  // The biggest table as the engine itself sees it.
  CSQLServer2000 engine;
  testsupport::RecoveryOptions options;
  options.censusHandOverEvery = 64;
  if (!testsupport::RunRecovery(engine, in, options).finished) return Fail("the scan of " + in + " did not finish");
  CTable* biggest = TableToGrow(engine, src, filePages, "");
  if (!biggest) return Fail("no user table with data pages");
  std::vector<DWORD> tablePages;
  for (DWORD n : biggest->m_vecDataPages)
    if (n < filePages) tablePages.push_back(n);
  if (tablePages.empty() || PageTypeOf(src + kPageSize) != kPagePfs) return Fail("page 1 is not a page free space page");
  const std::vector<BYTE> pfsTemplate(src + kPageSize, src + 2 * kPageSize);

  const UINT64 wantedPages = std::max<UINT64>(bytes / kPageSize, UINT64(filePages) + 1);
  if (wantedPages > 0x7FFFFFFF) return Fail("too many pages");
  // In a plain file a page's place is its id: the copies follow the original pages, and the
  // file's first PFS page is extended over those of its interval.
  MarkAllocated(src + kPageSize, filePages, kPfsInterval);
  const std::vector<size_t> iams = IamPagesOf(src, filePages, src + UINT64(tablePages[0]) * kPageSize, true);
  if (iams.empty()) return Fail("no IAM page of the table in the file");
  std::vector<BYTE> iamModel(src + iams[0] * kPageSize, src + (iams[0] + 1) * kPageSize);
  for (size_t n : iams) {
    BYTE* p = src + n * kPageSize;
    if (iam == GrownIam::kLost) std::memset(p, 0, kPageSize);
    else OwnExtents(p, filePages, wantedPages);
  }

  Output o(out);
  if (!o.ok()) return Fail("cannot create " + out);
  o.Put(src, source.size());
  const UINT64 copies = WriteGrownPages(src, tablePages, pfsTemplate.data(),
                                        iam == GrownIam::kHeld ? iamModel.data() : nullptr, filePages, wantedPages,
                                        [&](const BYTE* page) { o.Put(page, kPageSize); });
  if (!o.Finish()) return Fail("write failed on " + out);
  GrowResult r;
  r.ok = true;
  r.pages = wantedPages;
  r.originalPages = filePages;
  r.message = "wrote " + out + ": " + std::to_string(wantedPages) + " pages, table [" + biggest->m_strName.str() +
              "] gets " + std::to_string(copies) + " more pages, " +
              (iam == GrownIam::kHeld ? "held by its IAM pages" : "its IAM pages zeroed");
  return r;
}

}  // namespace largefile
