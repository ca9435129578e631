// Where the pages of a chosen backup set lie when one file does not hold them all: a backup
// written to several files at once (a striped backup: each file holds a share of every set,
// the files of one backup share their media set identity and number themselves 1..N), and a
// differential whose base full backup is kept in a file of its own (the differential names
// its base by the base's backup set identity). Both engines and the program ask this one
// place, so the program's refusal and the engine's reading always agree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/backupreader.h"
#include "common/pagesource.h"
#include "platform/cstring.h"

class CSQLServer;

struct SetSources {
  // files[0] is the chosen set's own file; then the other stripes; then the base's file.
  std::vector<CString> files;
  // The chosen set's streams (its own file's, then each other stripe's), then its base's.
  std::vector<PageSegment> segments;
  size_t ownSegments = 0;  // leading segments that hold the chosen set's own pages
  CBackupSet* set = nullptr;
  CBackupSet* base = nullptr;  // the full set a differential is read over; null: none
  std::unique_ptr<CBackupReader> baseReader;  // owns `base` when it lies in another file
  std::vector<std::unique_ptr<CBackupReader>> stripeReaders;
  // Why the set cannot be read from these files, naming them; empty when it can.
  std::string refusal;
  // What the user is told before the scan: a stripe read alone, a differential read alone.
  std::vector<std::string> warnings;
};

// The files and segments of set number `number` of `reader` (read from `path`), with the
// other stripes at `stripes` (any order) and a differential's base at `basePath` (empty: the
// base is looked for in `path`). A log backup set, a stripe of another backup, a missing or
// doubled stripe and a base that is not the differential's are refused by name.
SetSources LocateSetSources(const CBackupReader& reader, const CString& path, int number,
                            const std::vector<CString>& stripes, const CString& basePath);
// The same for the engine's source and chosen set (m_strFilePath, m_nSelectedDataSet,
// m_vecStripePaths, m_strBasePath).
SetSources LocateSetSources(const CSQLServer& engine);

// "stripe 1 of 3 of a backup" facts of one file, for the warning when it is loaded alone:
// "NAME is stripe 1 of 3 of a backup; choose all 3 files"; empty for a whole backup.
std::string StripeAloneWarning(const CBackupReader& reader, const CString& path);

// The other stripes of the backup `path` is one stripe of, found among the files of its own
// folder (same media set, another family number), sorted by their number; empty for a whole
// backup or when none lie beside it.
std::vector<std::string> StripesBeside(const std::string& path);

// The file beside `path` (in its folder) that holds the full set differential set `number` of
// `reader` names as its base; empty when the differential names none or none lies there.
std::string BaseBeside(const CBackupReader& reader, const std::string& path, int number);

// Refused for scanning, whatever the file's name: a log backup holds log records, no pages.
std::string LogSetRefusal(const CString& path, int number);

// How the census log names the base a differential was read over: "full backup set 1" of
// its own file, or "the full backup in FULL.bak" when `files` end with the base's own file.
std::string BaseDescription(const CBackupReader& reader, const CBackupSet* base, const std::vector<CString>& files,
                            bool baseInOtherFile);

// Why an engine that numbers a set's pages by their place in one stream (the 2000 format's)
// does not read the stripes of a backup together.
std::string StripesNotReadRefusal();

// "Full", "Differential" or "Log".
const char* BackupTypeName(int type);

// The file name of a path, as the user is told about it.
std::string FileNameOf(const CString& path);
