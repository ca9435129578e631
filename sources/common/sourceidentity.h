// What tells a scan's source file apart from any other: its size and a digest of its boot
// page (a database file's page 9; a backup's first set's page 9). A scan file keeps them, so
// a scan reopened after its backup was moved can take the file from its new place only when
// it is the same file, and not some other backup that happens to be there.
#pragma once

#include <string>

#include "platform/types.h"

class CScanFileExtension;

constexpr const char* kSourceIdentitySectionTag = "source-identity";

struct SourceIdentity {
  bool known = false;     // false: not read (or a scan file written before it was kept)
  UINT64 size = 0;
  bool hasBootPage = false;
  UINT64 bootDigest = 0;  // FNV-1a of the boot page's 8192 bytes
};

// Reads the identity of the file at `path`; known is false when it cannot be opened.
SourceIdentity ReadSourceIdentity(const std::string& path);

// Why `candidate` is not the file `recorded` describes ("its size is 100 bytes, the scan's
// source had 200"); "" when it is.
std::string SourceIdentityMismatch(const SourceIdentity& recorded, const SourceIdentity& candidate);

// The section holds the identity of the file at `path` as it is when the scan is saved.
void WriteSourceIdentitySection(CScanFileExtension& extension, const std::string& path);
// The identity a scan file kept; known is false when it has no such section (or a damaged one).
SourceIdentity ReadSourceIdentitySection(const CScanFileExtension& extension);
