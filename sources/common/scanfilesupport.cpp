/*
 * Helpers for saving a scan to disk. SaveScanWhereAsked gets a path from a caller-supplied prompt,
 * adds ".str" when the name has no extension, and hands the path to a save callback.
 * WriteScanFileAtomically writes through CArchive into "<path>.tmp", seals that file with its
 * check, and only then renames it onto the requested path. Every failure after the temporary is
 * created removes it, logs through the given target and fills the optional error text.
 */
#include "scanfilesupport.h"

#include <cstdio>

#include "common/executionlog.h"
#include "common/scanextension.h"

// Returns -1 when there is no asker, the asker declines, or it returns an empty path; otherwise 1
// or 0 from save.
int SaveScanWhereAsked(const std::function<bool(CString& path)>& ask, const std::function<bool(const CString& path)>& save) {
  CString path;
  if (!ask || !ask(path) || path.IsEmpty()) return -1;
  // The dot is looked for only after the last '/': "out.v2/scan" becomes "out.v2/scan.str",
  // "scan.bak" stays as it is; with no slash ReverseFind gives -1, so the search starts at 0.
  if (path.Find('.', path.ReverseFind('/') + 1) < 0) path += ".str";
  return save(path) ? 1 : 0;
}

bool WriteScanFileAtomically(const char* path, const std::function<void(CArchive&)>& write, CString* error,
                             ScanFileLogTarget log) {
  if (!path || !*path) {
    if (error) *error = "no file name";
    return false;
  }
  const CString target(path);
  const CString temp = target + ".tmp";
  CArchive ar;
  if (!ar.Open(temp, CArchive::store)) {
    CExecutionLog::WriteLog(0, log.error, FormatString("Scan file could not be created: %s", temp), log.toErrorLog);
    if (error) *error = "the file could not be created";
    return false;
  }
  try {
    write(ar);
    ar.Close();
  } catch (const CArchiveException& e) {
    ar.Abort();
    std::remove(temp);
    CExecutionLog::WriteLog(0, log.error, FormatString("Scan file could not be written: %s", e.what()), log.toErrorLog);
    if (error) *error = e.what();
    return false;
  }
  // The check is added to the closed temporary, so the target name is never given an unsealed
  // file.
  if (!SealScanFile(temp)) {
    std::remove(temp);
    CExecutionLog::WriteLog(0, log.error, FormatString("Scan file could not be sealed with its check: %s", temp),
                            log.toErrorLog);
    if (error) *error = "the file could not be written";
    return false;
  }
  // The target path is touched only here, after writing and sealing have both succeeded.
  if (std::rename(temp, target) != 0) {
    std::remove(temp);
    CExecutionLog::WriteLog(0, log.error, FormatString("Scan file could not be renamed to %s", target), log.toErrorLog);
    if (error) *error = "the file could not be replaced";
    return false;
  }
  return true;
}
