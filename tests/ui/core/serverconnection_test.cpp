// Opening the export's server connections and creating the destination database, through the
// real FreeTDS driver against the recording endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/database.h"
#include "support/fixtures.h"
#include "support/tdsendpoint.h"
#include "ui/core/serverconnection.h"

namespace {

using uicore::ServerLogin;

ServerLogin LoginTo(const testsupport::TdsEndpoint& endpoint, std::string password = "secret",
                    std::string database = "Recovered") {
  return ServerLogin{endpoint.Server(), "sa", std::move(password), std::move(database)};
}

bool Holds(const std::vector<std::string>& batches, const std::string& batch) {
  return std::find(batches.begin(), batches.end(), batch) != batches.end();
}

TEST(ServerConnection, CreateDatabaseDoublesTheClosingBracket) {
  struct Case {
    const char* name;
    const char* statement;
  } cases[] = {{"Northwind_Recovered", "CREATE DATABASE [Northwind_Recovered]"},
               {"a]b", "CREATE DATABASE [a]]b]"},
               {"]]", "CREATE DATABASE []]]]]"},
               {"x]; DROP DATABASE y --", "CREATE DATABASE [x]]; DROP DATABASE y --]"}};
  for (const Case& c : cases) EXPECT_EQ(uicore::CreateDatabaseStatement(c.name), c.statement);
}

// The destination database is made on its own connection before the main one opens; a
// password with separators reaches the server whole.
TEST(ServerConnection, DestinationDatabaseIsCreatedAndTheMainConnectionOpens) {
  const std::string password = "p;w}d {x}=y";
  REQUIRE_ENDPOINT(endpoint, testsupport::AcceptingOnly(password));
  std::string error;
  ASSERT_TRUE(uicore::CreateDestinationDatabase(LoginTo(endpoint, password, "a]b"), &error)) << error;
  EXPECT_TRUE(Holds(endpoint.Batches(), "CREATE DATABASE [a]]b]"));

  CDatabase main;
  ASSERT_TRUE(uicore::OpenServerConnection(main, LoginTo(endpoint, password, "a]b"), &error)) << error;
  EXPECT_EQ(main.GetLoginTimeout(), uicore::kServerLoginTimeoutSeconds);
  main.ExecuteSQL("SELECT 1");
  EXPECT_TRUE(Holds(endpoint.Batches(), "SELECT 1"));
}

// Refusals come back as the server's own message, at once, and never with the password.
TEST(ServerConnection, RefusalsGiveTheServersMessage) {
  {
    REQUIRE_ENDPOINT(endpoint, testsupport::RefusingLogins());
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(uicore::NewServerConnection(LoginTo(endpoint, "Hush;Hush"), &error), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(error.find("Login failed for user 'sa'."), std::string::npos) << error;
    EXPECT_EQ(error.find("Hush"), std::string::npos) << error;
    EXPECT_FALSE(uicore::CreateDestinationDatabase(LoginTo(endpoint, "Hush;Hush"), &error));
    EXPECT_NE(error.find("Login failed"), std::string::npos) << error;
  }
  {
    REQUIRE_ENDPOINT(endpoint, testsupport::RefusingStatements("^CREATE DATABASE"));
    std::string error;
    EXPECT_FALSE(uicore::CreateDestinationDatabase(LoginTo(endpoint), &error));
    EXPECT_NE(error.find("Statement refused by the recording endpoint"), std::string::npos) << error;
  }
  // A value no connection string can carry is refused before anything is sent.
  std::string error;
  EXPECT_EQ(uicore::NewServerConnection(ServerLogin{"127.0.0.1,1", "sa", "a};b", "d"}, &error), nullptr);
  EXPECT_NE(error.find("PWD"), std::string::npos) << error;
  EXPECT_EQ(error.find("a};b"), std::string::npos) << error;
}

// What failed is said in words first (which host and port, which login, which database), the
// driver's text after it: from the SQLSTATEs and native errors FreeTDS and unixODBC give, and
// through the real driver for a refused login and a port nobody listens on.
TEST(ServerConnection, FailuresSayWhatFailedBesideTheDriversText) {
  const ServerLogin login{"db1,14330", "sa", "pw", "Sales"};
  struct Case {
    const char* state;
    long native;
    const char* driver;
    const char* words;
  } cases[] = {
      {"08001", 20009, "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist",
       "The server db1, port 14330 could not be reached: check the server name and the port, that SQL Server runs "
       "there and accepts TCP/IP connections, and that no firewall is in the way."},
      {"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'sa'.",
       "The server db1 refused the login sa: check the user name and the password, and that the server accepts SQL "
       "Server logins."},
      {"42000", 4060, "[FreeTDS][SQL Server]Cannot open database \"Sales\" requested by the login.",
       "The login sa could not open the database Sales on db1: it is not there, or the login may not use it."},
      {"HYT00", 0, "[FreeTDS][SQL Server]Login timeout expired",
       "The server db1, port 14330 did not answer within 15 seconds: check the server name and the port, and that no "
       "firewall is in the way."},
      {"IM002", 0, "[unixODBC][Driver Manager]Data source name not found and no default driver specified",
       "The ODBC driver \"SQL Server\" is not set up on this machine: install unixODBC and FreeTDS (the tdsodbc "
       "package) and register FreeTDS under that name in odbcinst.ini."},
      {"HY000", 0, "something else", "The connection to db1, port 14330 as login sa failed."},
  };
  for (const Case& c : cases) {
    const std::string text = uicore::ConnectionFailureText(login, c.state, c.native, c.driver);
    EXPECT_EQ(text.rfind(c.words, 0), 0u) << text;
    // The driver's text is kept whole, with its SQLSTATE.
    EXPECT_NE(text.find(c.driver), std::string::npos) << text;
    EXPECT_NE(text.find(c.state), std::string::npos) << text;
  }
  // Without a port the server's default one; an instance names its own.
  EXPECT_EQ(uicore::ConnectionFailureText({"db1", "", "", "d"}, "08001", 0, "x").rfind("The server db1, port 1433 could", 0),
            0u);
  EXPECT_EQ(uicore::ConnectionFailureText({"db1\\SQLEXPRESS", "u", "", "d"}, "08001", 0, "x")
                .rfind("The server db1 (port of instance SQLEXPRESS) could", 0),
            0u);

  {
    REQUIRE_ENDPOINT(endpoint, testsupport::RefusingLogins());
    std::string error;
    EXPECT_EQ(uicore::NewServerConnection(LoginTo(endpoint, "wrong"), &error), nullptr);
    EXPECT_EQ(error.rfind("The server 127.0.0.1 refused the login sa:", 0), 0u) << error;
    EXPECT_NE(error.find("Login failed for user 'sa'."), std::string::npos) << error;
  }
  // Port 1: nobody listens there.
  std::string error;
  EXPECT_EQ(uicore::NewServerConnection(ServerLogin{"127.0.0.1,1", "sa", "pw", "d"}, &error), nullptr);
  EXPECT_EQ(error.rfind("The server 127.0.0.1, port 1 could not be reached", 0), 0u) << error;
}

}  // namespace
