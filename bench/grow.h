// Large files grown from real fixtures, for the benchmarks and for the memory guard test: a
// full backup of the 2005-2008 format and a 2000 database file, each with its biggest user
// table grown to the size asked for.
#pragma once

#include <string>

#include "platform/types.h"

namespace largefile {

// What the grown table's allocation pages say of its new pages.
enum class GrownIam {
  kHeld,  // its IAM pages own every new extent, as in a healthy database
  kLost,  // its IAM pages are zeroed: no IAM page holds any of its pages, old or new
};

struct GrowResult {
  bool ok = false;
  std::string message;  // what was written, or why nothing was
  UINT64 pages = 0;     // pages of the data stream or the file
  UINT64 originalPages = 0;  // of the file grown from
};

// A full backup whose biggest user table (or `table`) gets as many pages as it takes to reach
// `bytes`. The engine's logs of the scan that finds the table go to `out`'s folder.
GrowResult GrowBackup(const std::string& in, const std::string& out, UINT64 bytes, const std::string& table,
                      GrownIam iam);
// The same for a SQL Server 2000 database file.
GrowResult GrowDatabase2000(const std::string& in, const std::string& out, UINT64 bytes, GrownIam iam);

}  // namespace largefile
