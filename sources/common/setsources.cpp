/*
 * Finds the files and page segments the chosen backup set is read from, and refuses or warns when
 * they cannot be read together. LocateSetSources puts the set's own file and segment first, then
 * AddStripes checks each other stripe against the own file's media set identity, family count and
 * number, and adds that stripe's share of the same set. Then AddBase adds a differential's base,
 * taken from the same file or from a base file. The first refusal stops the work and is returned
 * in SetSources, while warnings only add up. StripesBeside and BaseBeside look through the
 * source's folder for files the user could pick.
 */
#include "common/setsources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "common/enginesupport.h"
#include "common/executionlog.h"
#include "common/page.h"
#include "common/sqlserver.h"

namespace {

// The segment starts at the set's stream offset and is capped at 0x7FFFFFFF pages. `file` is the
// segment's index into SetSources::files, so callers pass the index of the path they have just
// pushed.
PageSegment SegmentOf(const CBackupSet& set, size_t file) {
  return {set.m_pStream->nOffset, std::min<UINT64>(StreamPageCount(&set), 0x7FFFFFFF), file};
}

// The set of `reader` that is `set` of another file of the same backup: the same backup set
// identity; where the tape says none, the same set number and write date.
CBackupSet* SameSet(const CBackupReader& reader, const CBackupSet& set) {
  for (int k = 1; k <= reader.m_nStreamCount; ++k) {
    CBackupSet* candidate = reader.GetSet(k);
    if (!candidate || !candidate->m_pStream) continue;
    // When either side has a set identity, only the identities are compared, so a set with an
    // identity never matches one without. Only when both are null does the set number and the raw
    // bytes of the write time decide.
    if (!IsNullGuid(set.m_guidSet) || !IsNullGuid(candidate->m_guidSet)) {
      if (candidate->m_guidSet == set.m_guidSet) return candidate;
    } else if (candidate->m_wSetNumber == set.m_wSetNumber &&
               std::memcmp(&candidate->m_tmWritten, &set.m_tmWritten, sizeof set.m_tmWritten) == 0) {
      return candidate;
    }
  }
  return nullptr;
}

// The full set of `reader` whose identity the differential names as its base; null when the
// differential names none or no full set there has it.
CBackupSet* NamedBase(const CBackupReader& reader, const CBackupSet& differential) {
  // A differential that names no base gives null here, and the callers then fall back to a search
  // by database name.
  if (IsNullGuid(differential.m_guidDifferentialBase)) return nullptr;
  for (int k = 1; k <= reader.m_nStreamCount; ++k) {
    CBackupSet* candidate = reader.GetSet(k);
    if (candidate && candidate->m_nBackupType == CBackupSet::kFull && candidate->m_pStream &&
        candidate->m_guidSet == differential.m_guidDifferentialBase)
      return candidate;
  }
  return nullptr;
}

// "full backup of dbareports, 2009-11-08 14:57:03, set 1"
std::string SetDescription(const CBackupSet& set, int number) {
  const SYSTEMTIME& t = set.m_tmWritten;
  std::string text = std::string(BackupTypeName(set.m_nBackupType)) + " backup";
  // BackupTypeName gives "Full" and the like, so the text becomes "full backup".
  for (char& c : text) c = char(std::tolower((unsigned char)c));
  if (!set.m_strDatabase.IsEmpty()) text += " of " + set.m_strDatabase.str();
  text += FormatString(" written %04u-%02u-%02u %02u:%02u:%02u (set %d)", unsigned(t.wYear), unsigned(t.wMonth),
                       unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond), number)
              .str();
  return text;
}

void AddStripes(SetSources& out, const CBackupReader& reader, const CString& path, int number,
                const std::vector<CString>& stripes) {
  const std::string own = FileNameOf(path);
  const int count = reader.m_nFamilyCount;
  // With no other stripes chosen, a whole backup passes with nothing added, and a lone stripe is
  // only warned about.
  if (stripes.empty()) {
    const std::string alone = StripeAloneWarning(reader, path);
    if (!alone.empty()) out.warnings.push_back(alone + ": only this file's share of the pages is read, so tables and rows may be missing");
    return;
  }
  // Stripes were chosen but the own file is not striped, so the first chosen path is named as no
  // stripe of it.
  if (count <= 1) {
    out.refusal = own + " is a whole backup, not one of several files written at once: " +
                  FileNameOf(stripes.front()) + " is no stripe of it.";
    return;
  }
  // Family number to file name, seeded with the own file, so a chosen path that is the own file
  // again, or another file with the own number, is caught as a duplicate.
  std::map<int, std::string> numbers;
  numbers[reader.m_nFamilyNumber] = own;
  for (const CString& stripe : stripes) {
    const std::string name = FileNameOf(stripe);
    auto other = std::make_unique<CBackupReader>();
    other->ReadDataSets(stripe);
    // A stripe must be striped itself, carry the same media set identity and have the same family
    // count. For example, own stripe 1 of 3 and a file that is stripe 2 of 4 is refused.
    if (other->m_nFamilyCount <= 1 || other->m_guidMediaSet != reader.m_guidMediaSet ||
        other->m_nFamilyCount != count) {
      out.refusal = name + " is not a stripe of the backup " + own + " belongs to (" + own + " is stripe " +
                    std::to_string(reader.m_nFamilyNumber) + " of " + std::to_string(count) + " of media set " +
                    GuidText(reader.m_guidMediaSet) + "; " + name +
                    (other->m_nFamilyCount > 1 ? " is stripe " + std::to_string(other->m_nFamilyNumber) + " of " +
                                                     std::to_string(other->m_nFamilyCount) + " of media set " +
                                                     GuidText(other->m_guidMediaSet)
                                               : std::string(" is no stripe")) +
                    ").";
      return;
    }
    // emplace fails when the number is already taken. The same name means the same path was chosen
    // twice, and another name means two files claim one number.
    auto [at, fresh] = numbers.emplace(other->m_nFamilyNumber, name);
    if (!fresh && at->second == name) {
      out.refusal = name + " is chosen twice: choose each file of the backup once.";
      return;
    }
    if (!fresh) {
      out.refusal = at->second + " and " + name + " are both stripe " + std::to_string(other->m_nFamilyNumber) +
                    " of " + std::to_string(count) + " of the backup: choose each file once.";
      return;
    }
    // The stripe's copy of the chosen set, found by identity, or else by number and write time.
    CBackupSet* share = SameSet(*other, *out.set);
    if (!share) {
      out.refusal = name + " holds no share of backup set " + std::to_string(number) + " of " + own + ".";
      return;
    }
    // Pushing the path before building the segment keeps files.size() - 1 equal to this stripe's
    // index.
    out.files.push_back(stripe);
    out.segments.push_back(SegmentOf(*share, out.files.size() - 1));
    // SetSources owns the stripe's reader from here on.
    out.stripeReaders.push_back(std::move(other));
  }
  // Every number from 1 to count must have been seen. For example, count 3 with numbers {1, 3} is
  // refused for missing stripe 2.
  for (int k = 1; k <= count; ++k) {
    if (numbers.count(k)) continue;
    out.refusal = own + " is stripe " + std::to_string(reader.m_nFamilyNumber) + " of " + std::to_string(count) +
                  " of a backup, and stripe " + std::to_string(k) + " of " + std::to_string(count) +
                  " is missing; choose all " + std::to_string(count) + " files.";
    return;
  }
}

void AddBase(SetSources& out, const CBackupReader& reader, const CString& path, int number, const CString& basePath) {
  const std::string own = FileNameOf(path);
  const CBackupSet& set = *out.set;
  // Full sets need no base: a base path given for one is named in a warning and not read.
  if (set.m_nBackupType != CBackupSet::kDifferential) {
    if (!basePath.IsEmpty())
      out.warnings.push_back("backup set " + std::to_string(number) + " of " + own + " is a full backup; " +
                             FileNameOf(basePath) + " is not read as its base");
    return;
  }
  // No base file was given, so any base comes from this file, and its segment takes file index 0.
  if (basePath.IsEmpty()) {
    // The base in the same file: the one the differential names, else (older backups that
    // name none) the latest full set before it of the same database.
    CSourceFile file;
    out.base = NamedBase(reader, set);
    // The search by database name runs only when the differential names no base. A named base that
    // is absent here leaves the set to be read alone, with a warning.
    if (!out.base && IsNullGuid(set.m_guidDifferentialBase) && file.Open(path))
      out.base = FindDifferentialBase(reader, file, number, &set);
    if (!out.base)
      out.warnings.push_back("Backup set " + std::to_string(number) +
                             " is a differential backup, and this file holds no full backup of its database to read "
                             "it over: only the pages it changed are read, so tables and rows may be missing.");
    else
      out.segments.push_back(SegmentOf(*out.base, 0));
    return;
  }
  const std::string baseName = FileNameOf(basePath);
  auto baseReader = std::make_unique<CBackupReader>();
  baseReader->ReadDataSets(basePath);
  // A base that is itself one stripe of several files is refused.
  if (baseReader->m_nFamilyCount > 1) {
    out.refusal = baseName + " is stripe " + std::to_string(baseReader->m_nFamilyNumber) + " of " +
                  std::to_string(baseReader->m_nFamilyCount) +
                  " of a backup; a base written to several files at once is not read.";
    return;
  }
  CBackupSet* base = NamedBase(*baseReader, set);
  // The sets are walked from the last to the first, so the latest full set whose boot page names
  // the same database wins. The walk stops when a base is found, when the differential's database
  // name is empty, or when the base file does not open.
  if (!base && IsNullGuid(set.m_guidDifferentialBase)) {
    // A differential that names no base (older backups): the latest full set there of the
    // same database, by the boot pages' names.
    CSourceFile own, other;
    const CString name = own.Open(path) ? DatabaseNameOfSet(own, set) : CString();
    for (int k = baseReader->m_nStreamCount; k >= 1 && !base && !name.IsEmpty() && other.Open(basePath); --k) {
      CBackupSet* candidate = baseReader->GetSet(k);
      if (candidate && candidate->m_nBackupType == CBackupSet::kFull && candidate->m_pStream &&
          DatabaseNameOfSet(other, *candidate) == name)
        base = candidate;
    }
  }
  // The refusal lists every set of the base file with its description and identity, so the user
  // can see why none matched.
  if (!base) {
    std::string held;
    for (int k = 1; k <= baseReader->m_nStreamCount; ++k)
      if (const CBackupSet* s = baseReader->GetSet(k))
        held += (held.empty() ? "" : "; ") + SetDescription(*s, k) + " " + GuidText(s->m_guidSet);
    out.refusal = baseName + " is not the base of the differential backup in " + own + ": " + own +
                  " holds a " + SetDescription(set, number) + " taken over full backup " +
                  (IsNullGuid(set.m_guidDifferentialBase) ? std::string("(not named)")
                                                          : GuidText(set.m_guidDifferentialBase)) +
                  ", and " + baseName + " holds " + (held.empty() ? std::string("no backup set") : held) + ".";
    return;
  }
  // The base file is appended after every stripe, so files.back() is the base's file, which
  // BaseDescription relies on.
  out.files.push_back(basePath);
  out.segments.push_back(SegmentOf(*base, out.files.size() - 1));
  out.base = base;
  // Moving the unique_ptr keeps the reader object where it is, so `base`, taken from it, stays
  // valid.
  out.baseReader = std::move(baseReader);
}

// Calls `visit` with each other regular file in the folder of `path` (at most `most` entries
// looked at: a folder of thousands of files is not read to its end for a question) until it
// returns true.
void ForEachFileBeside(const std::string& path, int most, const std::function<bool(const std::string&)>& visit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A bare file name has an empty parent path, so the current folder is read instead.
  const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
  int looked = 0;
  // A directory error ends the walk without notice. `looked` counts every entry, not only regular
  // files.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && looked < most; it.increment(ec)) {
    ++looked;
    // The source itself is skipped by file identity, not by comparing names.
    if (!it->is_regular_file(ec) || fs::equivalent(it->path(), path, ec)) continue;
    if (visit(it->path().string())) return;
  }
}

}  // namespace

const char* BackupTypeName(int type) {
  switch (type) {
    case CBackupSet::kDifferential: return "Differential";
    case CBackupSet::kLog: return "Log";
    // Every type other than differential and log is named "Full".
    default: return "Full";
  }
}

std::string FileNameOf(const CString& path) {
  const std::string text = path.str();
  // Only '/' counts as a separator.
  const size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string StripeAloneWarning(const CBackupReader& reader, const CString& path) {
  if (reader.m_nFamilyCount <= 1) return std::string();
  return FileNameOf(path) + " is stripe " + std::to_string(reader.m_nFamilyNumber) + " of " +
         std::to_string(reader.m_nFamilyCount) + " of a backup; choose all " + std::to_string(reader.m_nFamilyCount) +
         " files";
}

std::vector<std::string> StripesBeside(const std::string& path) {
  std::vector<std::string> found;
  CBackupReader own;
  // Only the media family header is read here. An unreadable or unstriped source yields no
  // stripes.
  if (!own.ReadMediaFamily(path.c_str()) || own.m_nFamilyCount <= 1) return found;
  std::map<int, std::string> byNumber;
  ForEachFileBeside(path, 2000, [&](const std::string& file) {
    CBackupReader other;
    if (other.ReadMediaFamily(file.c_str()) && other.m_guidMediaSet == own.m_guidMediaSet &&
        other.m_nFamilyCount == own.m_nFamilyCount && other.m_nFamilyNumber != own.m_nFamilyNumber)
      byNumber.emplace(other.m_nFamilyNumber, file);
    return false;
  });
  for (const auto& entry : byNumber) found.push_back(entry.second);
  return found;
}

std::string BaseBeside(const CBackupReader& reader, const std::string& path, int number) {
  const CBackupSet* differential = reader.GetSet(number);
  // Only a differential that names its base by identity can be matched, so anything else returns
  // empty at once.
  if (!differential || differential->m_nBackupType != CBackupSet::kDifferential ||
      IsNullGuid(differential->m_guidDifferentialBase))
    return std::string();
  // Listing a backup's sets reads its headers and skips its pages.
  std::string base;
  ForEachFileBeside(path, 500, [&](const std::string& file) {
    CBackupReader other;
    // Unreadable and striped files are passed over before their sets are read. Returning true once
    // a base is found ends the walk.
    if (!other.ReadMediaFamily(file.c_str()) || other.m_nFamilyCount > 1) return false;
    other.ReadDataSets(file.c_str());
    if (NamedBase(other, *differential)) base = file;
    return !base.empty();
  });
  return base;
}

std::string BaseDescription(const CBackupReader& reader, const CBackupSet* base, const std::vector<CString>& files,
                            bool baseInOtherFile) {
  // With the base in another file it is files.back(), as AddBase appended it last.
  if (baseInOtherFile && files.size() > 1) return "the full backup in " + FileNameOf(files.back());
  int number = 0;
  // The set number is found by pointer identity and stays 0 when `base` is not one of the reader's
  // sets.
  for (int k = 1; k <= reader.m_nStreamCount && !number; ++k)
    if (reader.GetSet(k) == base) number = k;
  return "full backup set " + std::to_string(number);
}

std::string StripesNotReadRefusal() {
  return "The stripes of a SQL Server 2000 backup written to several files at once are not read together: "
         "only SQL Server 2005 and 2008 backups are.";
}

std::string LogSetRefusal(const CString& path, int number) {
  return "Backup set " + std::to_string(number) + " of " + FileNameOf(path) +
         " holds a transaction log backup, which holds no pages of the database.";
}

SetSources LocateSetSources(const CBackupReader& reader, const CString& path, int number,
                            const std::vector<CString>& stripes, const CString& basePath) {
  SetSources out;
  out.files.push_back(path);
  // files[0] is set before this check, so even a refusal names the own file.
  out.set = reader.GetSet(number);
  if (!out.set) {
    out.refusal = FileNameOf(path) + " has no backup set " + std::to_string(number) + ".";
    return out;
  }
  if (out.set->m_nBackupType == CBackupSet::kLog) {
    out.refusal = LogSetRefusal(path, number);
    return out;
  }
  // A listed set always has its stream; one without has nothing to add other files to.
  if (!out.set->m_pStream) return out;
  // The own segment always comes first, at file index 0.
  out.segments.push_back(SegmentOf(*out.set, 0));
  AddStripes(out, reader, path, number, stripes);
  if (!out.refusal.empty()) return out;
  // Counted after the stripes and before the base. For example, the own file plus 2 stripes gives
  // ownSegments 3, with any base segment at index 3.
  out.ownSegments = out.segments.size();
  AddBase(out, reader, path, number, basePath);
  return out;
}

SetSources LocateSetSources(const CSQLServer& engine) {
  // An engine that listed no backup sets has nothing to locate.
  if (!engine.m_pBackupReader) {
    SetSources none;
    none.refusal = FileNameOf(engine.m_strFilePath) + " holds no backup set.";
    return none;
  }
  return LocateSetSources(*engine.m_pBackupReader, engine.m_strFilePath, engine.m_nSelectedDataSet,
                          engine.m_vecStripePaths, engine.m_strBasePath);
}
