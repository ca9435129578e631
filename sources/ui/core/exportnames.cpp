/*
 * Derives the names an export writes under: a time stamp, file names made from database and table
 * names, and the CSV report's path and lines.
 */
#include "ui/core/exportnames.h"

#include <cstdio>

#include "common/unicodetext.h"

namespace uicore {

std::string ExportTimeStamp(const std::tm& utc, const std::tm& local) {
  char text[96];
  // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900. 96 bytes holds six ints
  // with ample room.
  std::snprintf(text, sizeof text, "_%d_%d_%d_%d_%d_%d", utc.tm_mon + 1, utc.tm_mday,
                utc.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string ExportTimeStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{}, local{};
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  return ExportTimeStamp(utc, local);
}

std::string DatabaseFolderPart(std::string_view databaseName) {
  // "C:\Data\Shop.mdf" keeps only "Shop.mdf"; a name with no separator is used whole.
  const size_t cut = databaseName.find_last_of("\\/");
  return WindowsFileName(cut == std::string_view::npos ? databaseName : databaseName.substr(cut + 1));
}

std::string TableFileName(std::string_view tableName) { return WindowsFileName(tableName); }

std::string BatchFileName(std::string_view databaseName) {
  std::string name = DatabaseFolderPart(databaseName);
  for (char& c : name)
    if (c == '&') c = '_';
  return name;
}

std::string ExportReportLine(std::string_view name, long count) {
  std::string line;
  // The name is quoted only when it contains a comma, a quote, CR or LF.
  if (name.find_first_of(",\"\r\n") == std::string_view::npos) {
    line.assign(name);
  } else {
    line = "\"";
    for (char c : name) {
      // Each inner quote is doubled, so a"b is written as "a""b".
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  line += "," + std::to_string(count);
  return line + "\r\n";
}

std::string CollationReportLine(std::string_view collation) {
  return "Database default collation," + (collation.empty() ? std::string("not read") : std::string(collation)) +
         "\r\n";
}

std::string ExportReportPath(std::string_view folder, std::string_view databaseName,
                             std::string_view stamp) {
  std::string path(folder);
  // A slash is added only when it is missing. An empty folder leaves the path relative.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "ExportReport_" + DatabaseFolderPart(databaseName) +
         std::string(stamp) + ".csv";
}

}  // namespace uicore
