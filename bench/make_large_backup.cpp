// make-large-backup: grows a real full backup into a large one whose biggest user table (the
// one with the most records, or the one named) has as many pages as it takes to reach the
// size asked for.
//
// The output keeps the backup's tape blocks before the data stream, with the stream's
// declared length rewritten, and every page of the original stream at its place (file
// header, allocation maps, boot page, catalog, text pages), so a scan finds the same
// catalog. After them come new pages: copies of the biggest table's data pages with fresh
// page ids (their owner fields unchanged), a page free space page at the start of every
// 8088-page interval marking every page of it allocated, and the table's IAM pages owning
// every new extent, as a real backup of a big database holds. With --lost-iam the table's IAM
// pages are zeroed instead: no IAM page holds any of its pages, as after damage to them.
#include <cstdio>
#include <string>

#include "grow.h"
#include "largefile.h"

int main(int argc, char** argv) {
  largefile::GrowArgs args;
  if (!largefile::ParseGrowArgs(argc, argv, args)) {
    std::fprintf(stderr, "usage: make-large-backup FULL-BACKUP.bak OUT.bak [--bytes N] [--table NAME] [--lost-iam]\n");
    return 2;
  }
  const largefile::GrowResult r = largefile::GrowBackup(
      args.in, args.out, args.bytes, args.table, args.lostIam ? largefile::GrownIam::kLost : largefile::GrownIam::kHeld);
  std::fprintf(r.ok ? stdout : stderr, "%s%s\n", r.ok ? "" : "make-large-backup: ", r.message.c_str());
  return r.ok ? 0 : 1;
}
