/*
 * Opening a connection takes two steps: ServerConnectString builds the program's connection string
 * from a login, then OpenWith sets the login time-out and opens without a driver prompt. OpenOn
 * chains the two for a login aimed at a chosen database. Any CDBException is caught here and
 * becomes false plus text in the caller's error; none is rethrown. ConnectionFailureText turns the
 * driver's SQLSTATE, native error and message into a sentence, using HostAndPort to name where the
 * connection was tried. CreateDestinationDatabase reuses OpenOn against master and escapes the
 * name with CreateDatabaseStatement.
 */
#include "ui/core/serverconnection.h"

#include <algorithm>
#include <cctype>

#include "platform/database.h"

namespace uicore {

bool ServerConnectString(const ServerLogin& login, std::string& out, std::string* error, const char* database) {
  try {
    // A null database keeps the login's own, and a CDBException thrown while building the string
    // is how a value that cannot be written is reported.
    out = SqlServerConnectString(login.server.c_str(), login.user.c_str(), login.password.c_str(),
                                 database ? database : login.database.c_str())
              .str();
    return true;
  } catch (const CDBException& e) {
    // The message names the attribute, never its value.
    if (error) *error = e.m_strError.str();
    return false;
  }
}

namespace {

bool Has(const std::string& text, const char* part) {
  // Only the text is lowered, not `part`, so the match ignores case only when callers pass
  // lower-case parts.
  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(part) != std::string::npos;
}

// The host and the port a server name stands for: "host", "host,port", "host:port" or
// "host\instance" (whose port the server's browser service tells).
void HostAndPort(const std::string& server, std::string& host, std::string& port) {
  // Worked cases: "db1,1500" gives sep 3, so host is "db1" and port is "1500". "srv\SQLX" gives
  // instance 3, so host is "srv" and port is "of instance SQLX". With neither separator, port is
  // the default 1433.
  const size_t sep = server.find_first_of(",:");
  const size_t instance = server.find('\\');
  host = server.substr(0, std::min(sep, instance));
  if (sep != std::string::npos) port = server.substr(sep + 1);
  else if (instance != std::string::npos) port = "of instance " + server.substr(instance + 1);
  else port = "1433";
  if (host.empty()) host = "(no server name)";
}

bool OpenWith(CDatabase& db, const std::string& connect, std::string* error, const ServerLogin* login = nullptr) {
  db.SetLoginTimeout(kServerLoginTimeoutSeconds);
  try {
    // OpenEx reports a plain refusal through its result and a driver error through the exception
    // caught below.
    return db.OpenEx(connect.c_str(), CDatabase::noOdbcDialog);
  } catch (const CDBException& e) {
    // The driver's diagnostics: the server's login message or why it could not be reached,
    // said in words first when the login is known.
    if (error)
      *error = login ? ConnectionFailureText(*login, e.m_strSqlState.str(), long(e.m_nNativeError), e.m_strError.str())
                     : e.m_strError.str();
    return false;
  }
}

bool OpenOn(CDatabase& db, const ServerLogin& login, const char* database, std::string* error) {
  std::string connect;
  // The copy carries the database actually opened (master for CreateDestinationDatabase), so a
  // failure text names that one.
  ServerLogin on = login;
  if (database) on.database = database;
  // The && short-circuits, so a string that cannot be built never reaches OpenWith, and its error
  // is already set.
  return ServerConnectString(login, connect, error, database) && OpenWith(db, connect, error, &on);
}

}  // namespace

std::string ConnectionFailureText(const ServerLogin& login, const std::string& sqlState, long nativeError,
                                  const std::string& driverText) {
  std::string host, port;
  HostAndPort(login.server, host, port);
  // An instance port reads "srv (port of instance SQLX)", and a numeric one reads "db1, port
  // 1500".
  const std::string at = host + (port.rfind("of ", 0) == 0 ? " (port " + port + ")" : ", port " + port);
  const std::string user = login.user.empty() ? "the Windows login" : "login " + login.user;
  std::string words;
  // The first match wins, in this order: driver setup, login, database, time-out, reachability.
  // For example, native error 18456 with "timeout" in the text still reads as a refused login.
  if (sqlState.rfind("IM", 0) == 0) {
    words = "The ODBC driver \"SQL Server\" is not set up on this machine: install unixODBC and FreeTDS (the "
            "tdsodbc package) and register FreeTDS under that name in odbcinst.ini.";
  } else if (sqlState == "28000" || nativeError == 18456 || nativeError == 18452 || Has(driverText, "login failed")) {
    words = "The server " + host + " refused the " + user +
            ": check the user name and the password, and that the server accepts SQL Server logins.";
  } else if (nativeError == 4060 || Has(driverText, "cannot open database")) {
    words = "The " + user + " could not open the database " + login.database + " on " + host +
            ": it is not there, or the login may not use it.";
  } else if (sqlState == "HYT00" || sqlState == "HYT01" || Has(driverText, "timeout") || Has(driverText, "timed out")) {
    words = "The server " + at + " did not answer within " + std::to_string(kServerLoginTimeoutSeconds) +
            " seconds: check the server name and the port, and that no firewall is in the way.";
  } else if (sqlState.rfind("08", 0) == 0 || nativeError == 20009 || nativeError == 20012 ||
             Has(driverText, "unavailable") || Has(driverText, "unable to connect")) {
    words = "The server " + at + " could not be reached: check the server name and the port, that SQL Server "
            "runs there and accepts TCP/IP connections, and that no firewall is in the way.";
  } else {
    words = "The connection to " + at + " as " + user + " failed.";
  }
  std::string driver = driverText;
  // The SQLSTATE is prefixed unless the text already holds it: "28000" with "Login failed" gives
  // "[28000] Login failed".
  if (!sqlState.empty() && driver.find(sqlState) == std::string::npos) driver = "[" + sqlState + "] " + driver;
  return driver.empty() ? words : words + "\n\nThe driver said: " + driver;
}

bool OpenServerConnection(CDatabase& db, const ServerLogin& login, std::string* error) {
  return OpenOn(db, login, nullptr, error);
}

std::unique_ptr<CDatabase> NewServerConnection(const ServerLogin& login, std::string* error) {
  auto db = std::make_unique<CDatabase>();
  // On failure OpenServerConnection has already filled `error`, and the connection object is freed
  // with the null return.
  if (!OpenServerConnection(*db, login, error)) return nullptr;
  return db;
}

std::unique_ptr<CDatabase> NewServerConnection(const std::string& connect, std::string* error) {
  auto db = std::make_unique<CDatabase>();
  if (!OpenWith(*db, connect, error)) return nullptr;
  return db;
}

std::string CreateDatabaseStatement(const std::string& name) {
  std::string statement = "CREATE DATABASE [";
  for (char c : name) {
    statement += c;
    // Doubling keeps the name inside the brackets: "a]b" gives "CREATE DATABASE [a]]b]".
    if (c == ']') statement += ']';
  }
  return statement + "]";
}

bool CreateDestinationDatabase(const ServerLogin& login, std::string* error) {
  CDatabase master;
  if (!OpenOn(master, login, "master", error)) return false;
  bool created = true;
  try {
    master.ExecuteSQL(CreateDatabaseStatement(login.database).c_str());
  } catch (const CDBException& e) {
    if (error) {
      std::string host, port;
      HostAndPort(login.server, host, port);
      // A name taken is the usual refusal: say which, and the way round it.
      *error = e.m_nNativeError == 1801 || Has(e.m_strError.str(), "already exists")
                   ? "The database " + login.database + " already exists on " + host +
                         ": clear \"Create destination database\" to export into it, or give another name.\n\n"
                         "The server said: " + e.m_strError.str()
                   : "The database " + login.database + " could not be created on " + host + ".\n\nThe server said: " +
                         e.m_strError.str();
    }
    // The outcome is kept in `created` rather than returned from the catch, so master is closed on
    // both paths.
    created = false;
  }
  master.Close();
  return created;
}

}  // namespace uicore
