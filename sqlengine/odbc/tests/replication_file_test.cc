// The data source's replication file through the driver manager: a file
// that cannot be used fails every statement allocation with a diagnostic on
// the connection naming the file, so that no change can reach only one copy;
// once the file is usable the next allocation reads it and succeeds.
#include <fstream>
#include <string>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

class ReplicationFileTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << "table A\ncolumn X INTEGER\ntable B\ncolumn X INTEGER\n";
    write_ini("[twrep]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver +
              "\nschema_path=" + dir_.path().string() + "\nreplication_file=" + dir_.file("copies.txt") +
              "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twrep"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
  }

  // The allocation's outcome: "" when a statement was made, else the
  // connection's first diagnostic.
  std::string allocate() {
    SQLHSTMT s = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s) == SQL_SUCCESS) {
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      return "";
    }
    return first_message(SQL_HANDLE_DBC, dbc_);
  }
};

TEST_F(ReplicationFileTest, AnUnusableFileFailsEveryAllocationUntilItIsMended) {
  const std::string file = dir_.file("copies.txt");
  const std::string prefix = "[Tarnwick ODBC]General error: ";
  EXPECT_EQ(allocate(), prefix + "Replication failed, unable to open \"" + file + "\"");
  std::ofstream(file) << "A=B\nB=A\n";
  EXPECT_EQ(allocate(), prefix + "Replication loop refused: A -> B -> A (\"" + file + "\")");
  std::ofstream(file) << "# copies\nA=B\nA.B.C.D.E=B\n";
  EXPECT_EQ(allocate(), prefix + "Replication failed, line does not parse (\"" + file + "\" line 3)");
  std::ofstream(file) << "A=B\n";
  EXPECT_EQ(allocate(), "");
  // Read once: a broken file does not matter any more on this connection.
  std::ofstream(file) << "A=NOSUCH\n";
  EXPECT_EQ(allocate(), "");
}

}  // namespace
}  // namespace tw::testing
