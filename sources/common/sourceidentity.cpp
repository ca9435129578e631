/*
 * Tells a scan's source file apart from others by its byte size and a 64-bit FNV-1a digest of one
 * 8 KB boot page, for a backup taken from the first set's stream. ReadSourceIdentity measures a
 * file, and WriteSourceIdentitySection stores that result in the scan file's extension.
 * ReadSourceIdentitySection restores it, and SourceIdentityMismatch compares a stored identity
 * with a freshly read one.
 */
#include "common/sourceidentity.h"

#include <vector>

#include "common/backupreader.h"
#include "common/executionlog.h"
#include "common/page.h"
#include "common/pagesource.h"
#include "common/scanextension.h"
#include "platform/files.h"

namespace {

UINT64 Fnv1a(const BYTE* bytes, size_t n) {
  // The standard 64-bit FNV-1a offset basis and prime.
  UINT64 h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

bool StartsWithTape(const CSourceFile& file) {
  char head[4] = {};
  // A backup file begins with the four characters TAPE, and a database file is read at its boot
  // page offset directly.
  return file.ReadExact(0, head, 4) && head[0] == 'T' && head[1] == 'A' && head[2] == 'P' && head[3] == 'E';
}

}  // namespace

SourceIdentity ReadSourceIdentity(const std::string& path) {
  SourceIdentity id;
  CSourceFile file;
  if (path.empty() || !file.Open(path.c_str())) return id;
  // Once the file opens, its size counts even if the boot page cannot be read afterwards, so size
  // alone can still be compared.
  id.known = true;
  id.size = file.Size();
  UINT64 offset = kBootPageOffset;
  if (StartsWithTape(file)) {
    // A backup keeps the database's pages in its sets' streams: the first set's page 9.
    CBackupReader reader;
    reader.ReadDataSets(path.c_str());
    const CBackupSet* first = reader.GetSet(1);
    // A stream too short to hold the boot page leaves hasBootPage false.
    if (!first || !first->m_pStream || first->m_pStream->nLength < kBootPageOffset + kPageSize) return id;
    offset = first->m_pStream->nOffset + kBootPageOffset;
  }
  std::vector<BYTE> page(kPageSize);
  if (!file.ReadExact(offset, page.data(), kPageSize)) return id;
  id.hasBootPage = true;
  id.bootDigest = Fnv1a(page.data(), page.size());
  return id;
}

std::string SourceIdentityMismatch(const SourceIdentity& recorded, const SourceIdentity& candidate) {
  if (!candidate.known) return "it cannot be read";
  // With nothing recorded, any readable candidate is accepted.
  if (!recorded.known) return std::string();
  if (candidate.size != recorded.size)
    return "its size is " + std::to_string(candidate.size) + " bytes, the scan's source had " +
           std::to_string(recorded.size);
  // The digest is compared only when the recorded identity had a boot page, and a candidate
  // lacking one then fails.
  if (recorded.hasBootPage && (!candidate.hasBootPage || candidate.bootDigest != recorded.bootDigest))
    return "its boot page differs from the scan's source";
  return std::string();
}

void WriteSourceIdentitySection(CScanFileExtension& extension, const std::string& path) {
  const SourceIdentity id = ReadSourceIdentity(path);
  // A source that cannot be read now leaves no section: the reopened scan then checks less.
  if (!id.known) return;
  extension.Add(kSourceIdentitySectionTag).I64(INT64(id.size)).Flag(id.hasBootPage).I64(INT64(id.bootDigest));
}

SourceIdentity ReadSourceIdentitySection(const CScanFileExtension& extension) {
  SourceIdentity id;
  const std::string* bytes = extension.Find(kSourceIdentitySectionTag);
  if (!bytes) return id;
  ScanExtensionReader r(*bytes);
  const UINT64 size = UINT64(r.I64());
  const bool boot = r.Flag();
  const UINT64 digest = UINT64(r.I64());
  // All three fields are read before ok() is checked once, so a short section fails as a whole.
  if (!r.ok()) {
    CExecutionLog::WriteLog(0, 0, "Scan file: its source identity section is damaged and was ignored", false);
    return id;
  }
  id.known = true;
  id.size = size;
  id.hasBootPage = boot;
  id.bootDigest = digest;
  return id;
}
