/*
 * Helpers shared by the engine's callers: they find a source's extension, load a backup's sets,
 * pin the source file and warn when it changed, find the base set a type 2 backup set rests on,
 * and keep retired status blocks and pooled tables alive. A backup set's database is told apart by
 * the name on the boot page inside its stream.
 */
#include "enginesupport.h"

#include <vector>

#include "common/backupreader.h"
#include "common/enginestatus.h"
#include "common/executionlog.h"
#include "common/page.h"
#include "common/pagesource.h"
#include "common/records.h"
#include "common/sqlserver.h"

CString FileExtensionOf(const CString& path) {
  // A path of two characters or fewer gives no extension; otherwise the text after the last dot is
  // returned, e.g. "db.bak" gives "bak", and no dot gives an empty text.
  if (path.GetLength() <= 2) return CString();
  const int dot = path.ReverseFind('.');
  if (dot < 0) return CString();
  return path.Mid(dot + 1);
}

CString EngineSourceExtension(const CSQLServer& engine) {
  // The source's kind wins over its path: a database file is "mdf" and a backup "bak" whatever the
  // path ends in.
  if (engine.m_bSourceIsDatabaseFile) return CString("mdf");
  return engine.m_bSourceIsBackupFile ? CString("bak") : FileExtensionOf(engine.m_strFilePath);
}

bool IsBackupExtensionText(const CString& extension) {
  return !extension.IsEmpty() && extension.CompareNoCase("bak") == 0;
}

int ReadBackupSets(const CString& path, CBackupReader*& reader) {
  // The new reader is filled before the old one is deleted, so `reader` never points at a freed
  // reader. The caller owns the reader left there.
  auto* fresh = new CBackupReader();
  fresh->ReadDataSets(path);
  CBackupReader* old = reader;
  reader = fresh;
  delete old;
  return fresh->m_nStreamCount;
}

bool PinEngineSource(CSQLServer& engine) {
  const CString& path = engine.m_strFilePath;
  if (path.IsEmpty()) return false;
  if (engine.m_sourcePin.Pin(path.c_str())) return true;
  CExecutionLog::WriteLog(0, 0, FormatString("The source %s %s", path.c_str(), engine.m_sourcePin.Refusal().c_str()), true);
  return false;
}

bool ReportSourceChange(CSQLServer& engine, const char* work) {
  std::string how;
  // Nothing is logged when the pin saw no change; the warning names the running work and how the
  // file changed.
  if (!engine.m_sourcePin.Changed(&how)) return false;
  CExecutionLog::WriteLog(0, 0,
                          FormatString("Warning: the source %s changed during the %s: %s; what was read from it may "
                                       "not belong together",
                                       engine.m_sourcePin.Path().c_str(), work, how.c_str()),
                          true);
  return true;
}

CString DatabaseNameOfSet(const CSourceFile& file, const CBackupSet& set) {
  // The stream must hold the whole boot page; a short stream or a failed read gives an empty name,
  // taken below as no name.
  if (!set.m_pStream || set.m_pStream->nLength < kBootPageOffset + kPageSize) return CString();
  std::vector<BYTE> page(kPageSize);
  if (!file.ReadExact(set.m_pStream->nOffset + kBootPageOffset, page.data(), kPageSize)) return CString();
  return DatabaseNameFromBootPage(page.data());
}

CBackupSet* FindDifferentialBase(const CBackupReader& reader, const CSourceFile& file, int number,
                                 const CBackupSet* differential) {
  if (!differential || differential->m_nBackupType != 2) return nullptr;
  const CString name = DatabaseNameOfSet(file, *differential);
  // Without a name, the set the differential's own base-stream number names is used, if it is
  // another set of type 1 with a stream.
  if (name.IsEmpty()) {
    CBackupSet* base = reader.GetSet(differential->m_nBaseStream);
    return base && base != differential && base->m_nBackupType == 1 && base->m_pStream ? base : nullptr;
  }
  // Sets below `number` are tried from the nearest down, e.g. 5 tries 4, 3, 2, 1; the first of
  // type 1 naming the same database wins.
  for (int k = number - 1; k >= 1; --k) {
    CBackupSet* candidate = reader.GetSet(k);
    if (!candidate || candidate == differential || candidate->m_nBackupType != 1 || !candidate->m_pStream) continue;
    if (DatabaseNameOfSet(file, *candidate) == name) return candidate;
  }
  return nullptr;
}

void RetireStatusBlock(CEngineStatus* status) {
  static std::mutex retiredMutex;
  // Blocks are only ever added, and the vector is never destroyed, so a retired block stays valid
  // for the process's life.
  static auto* retired = new std::vector<CEngineStatus*>();
  std::lock_guard<std::mutex> lock(retiredMutex);
  retired->push_back(status);
}

CTable* CTablePool::New() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The pool owns each table; the pointer returned stays valid until Clear destroys every table.
  m_tables.push_back(std::make_unique<CTable>());
  return m_tables.back().get();
}

void CTablePool::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tables.clear();
}
