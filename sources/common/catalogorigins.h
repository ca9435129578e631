// The objects a damaged catalog page may have changed. A catalog page whose checksum or
// torn-page stamps fail, or some of whose records fail their header checks, is still read:
// dropping it would lose every row it holds for the sake of the one that may be wrong. But a
// table rebuilt from it may have a column renamed, dropped or retyped with nothing to show
// for it, so every table, view, procedure or function that took rows from such a page is
// named with the page and what those rows gave it; a table also keeps it among its losses, so
// the tree marks it and the scan file keeps the mark.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/catalogpages.h"
#include "platform/types.h"

class CSQLServer;

// How the engine ties a row's key to the object that shows it.
struct CatalogOriginLinks {
  // The table a key, constraint or trigger belongs to; 0 when `objectId` is none of those.
  std::function<DWORD(DWORD objectId)> parentOf;
  // The table whose rowset this is (kUnits keys); 0 when not known.
  std::function<DWORD(INT64 rowsetId)> rowsetObject;
};

// One warning per object and kind of rows, "table [dbo].[Orders]: its column rows were read
// from catalog page 1:42 (syscolpars), whose checksum fails: its columns may be changed or
// missing", given to `note`; a table gets the sentence in m_vecDataLosses too. Rows of system
// objects, and of objects the catalog does not name, are not told here: their page is.
void TellCatalogRowOrigins(CSQLServer& engine, const std::vector<CatalogRowOrigin>& origins,
                           const CatalogOriginLinks& links, const std::function<void(const std::string&)>& note);
