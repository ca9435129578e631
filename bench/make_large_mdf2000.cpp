// make-large-mdf2000: grows a real SQL Server 2000 database file into a large one whose
// biggest user table (the one with the most records) has as many pages as it takes to reach
// the size asked for.
//
// Every page of the original file stays at its place (file header, allocation maps, boot
// page, catalog), so a scan finds the same catalog. After them come copies of the biggest
// table's data pages; in a plain file a page's place is its id, so each copy gets the id of
// its place and links to its neighbours. A page free space page starts every 8088-page
// interval and marks each page of it allocated, as in a real big database; the original
// file's own first one is extended over the pages that now follow it, and the table's IAM
// pages own every new extent. With --lost-iam the table's IAM pages are zeroed instead.
#include <cstdio>
#include <string>

#include "grow.h"
#include "largefile.h"

int main(int argc, char** argv) {
  largefile::GrowArgs args;
  if (!largefile::ParseGrowArgs(argc, argv, args) || !args.table.empty()) {
    std::fprintf(stderr, "usage: make-large-mdf2000 DATABASE.mdf OUT.mdf [--bytes N] [--lost-iam]\n");
    return 2;
  }
  const largefile::GrowResult r = largefile::GrowDatabase2000(
      args.in, args.out, args.bytes, args.lostIam ? largefile::GrownIam::kLost : largefile::GrownIam::kHeld);
  std::fprintf(r.ok ? stdout : stderr, "%s%s\n", r.ok ? "" : "make-large-mdf2000: ", r.message.c_str());
  return r.ok ? 0 : 1;
}
