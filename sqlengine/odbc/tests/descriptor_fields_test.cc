// Descriptor fields through the driver manager: reading and writing header
// and record fields of a statement's descriptors, records, the type set-up
// that follows a type, and the refusals with their SQLSTATEs.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

// Tests descriptor calls against the four descriptors that a newly allocated statement owns. SetUp
// connects, allocates the statement and stores the handles in desc_, which the tests reach through
// the named accessors or, in tables, by index. A typical check writes a field, reads it back into
// a variable preset to a different value, and compares return code and SQLSTATE. The statement is
// not prepared in the code here, which is why reads of its IRD through the driver manager are
// refused; the last test calls the driver library directly to see the answers underneath.
class DescriptorTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    connect();
    stmt_ = statement();
    for (int i = 0; i < 4; ++i) {
      // This order fixes the indexes of desc_: the accessors below and the desc column of the
      // refusal table both depend on it.
      const SQLINTEGER attributes[] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC,
                                       SQL_ATTR_IMP_PARAM_DESC};
      ASSERT_EQ(SQLGetStmtAttr(stmt_, attributes[i], &desc_[i], 0, nullptr), SQL_SUCCESS);
    }
  }

  SQLHDESC ard() const { return desc_[0]; }
  SQLHDESC apd() const { return desc_[1]; }
  SQLHDESC ird() const { return desc_[2]; }
  SQLHDESC ipd() const { return desc_[3]; }

  SQLSMALLINT count(SQLHDESC d) {
    // Preset to a count that no descriptor has, so a call that succeeds without writing the result
    // is noticed.
    SQLSMALLINT n = -99;
    EXPECT_EQ(SQLGetDescField(d, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_SUCCESS);
    return n;
  }

  // Integer fields travel by value inside the pointer argument of SQLSetDescField; only pointer
  // and string fields pass a real address.
  static SQLPOINTER as_value(SQLLEN n) { return reinterpret_cast<SQLPOINTER>(n); }

  SQLHSTMT stmt_ = nullptr;
  SQLHDESC desc_[4] = {};
};

TEST_F(DescriptorTest, FieldRefusalsAndTheirStates) {
  // With COUNT at 2, record 2 is the last one in range and record 5 lies above it, which the
  // table's rows rely on.
  ASSERT_EQ(SQLSetDescField(ard(), 0, SQL_DESC_COUNT, as_value(2), 0), SQL_SUCCESS);
  SQLINTEGER value = 0;
  struct Case {
    const char* what;
    int desc;  // 0 ARD, 1 APD, 2 IRD, 3 IPD
    SQLSMALLINT record;
    SQLSMALLINT field;
    SQLRETURN rc;
    const char* state;  // "" for none
  } cases[] = {
      {"IRD record before preparation", 2, 1, SQL_DESC_NAME, SQL_ERROR, "HY007"},
      {"IRD header field before preparation", 2, 0, SQL_DESC_COUNT, SQL_ERROR, "HY007"},
      {"record above COUNT", 0, 5, SQL_DESC_TYPE, SQL_NO_DATA, ""},
      {"negative record", 0, -1, SQL_DESC_COUNT, SQL_ERROR, "07009"},
      {"negative record on an IPD", 3, -1, SQL_DESC_TYPE, SQL_ERROR, "07009"},
      {"unknown field", 0, 1, 9999, SQL_ERROR, "HY091"},
      {"record field in range", 0, 2, SQL_DESC_OCTET_LENGTH, SQL_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SQLGetDescField(desc_[c.desc], c.record, c.field, &value, sizeof value, nullptr), c.rc);
    // A row with an empty state expects no diagnostic records at all. This covers SQL_NO_DATA too,
    // which reports a record above COUNT without posting an error.
    const std::vector<std::string> expected =
        *c.state != '\0' ? std::vector<std::string>{c.state} : std::vector<std::string>{};
    EXPECT_EQ(states(SQL_HANDLE_DESC, desc_[c.desc]), expected);
  }
}

TEST_F(DescriptorTest, HeaderFieldsHaveTheirWidths) {
  SQLSMALLINT alloc = 0;
  SQLINTEGER length = 0;
  EXPECT_EQ(SQLGetDescField(ard(), 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(alloc, SQL_DESC_ALLOC_AUTO);
  // The reported length is in bytes: the allocation type is a SQLSMALLINT, so 2.
  EXPECT_EQ(length, 2);
  // The allocation type can be read but not set, and the attempt is answered as an invalid field
  // identifier.
  EXPECT_EQ(SQLSetDescField(ard(), 0, SQL_DESC_ALLOC_TYPE, as_value(SQL_DESC_ALLOC_USER), 0), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DESC, ard()), std::vector<std::string>{"HY091"});

  SQLULEN size = 0;
  ASSERT_EQ(SQLSetDescField(ard(), 0, SQL_DESC_ARRAY_SIZE, as_value(7), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetDescField(ard(), 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 7u);
  SQLULEN rows = 0;
  SQLULEN* rows_ptr = nullptr;
  ASSERT_EQ(SQLSetDescField(ipd(), 0, SQL_DESC_ROWS_PROCESSED_PTR, &rows, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetDescField(ipd(), 0, SQL_DESC_ROWS_PROCESSED_PTR, &rows_ptr, 0, nullptr), SQL_SUCCESS);
  // The driver hands back the address it was given, not the value stored there.
  EXPECT_EQ(rows_ptr, &rows);
}

TEST_F(DescriptorTest, CountGrowsAndShrinksTheRecords) {
  char buffer[8];
  ASSERT_EQ(SQLSetDescField(ard(), 0, SQL_DESC_COUNT, as_value(2), 0), SQL_SUCCESS);
  // Binds record 2 so that the growth and the shrinking below have a pointer to keep and then to
  // lose.
  ASSERT_EQ(SQLSetDescField(ard(), 2, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
  // A record field above COUNT grows the descriptor; the new record is unbound.
  ASSERT_EQ(SQLSetDescField(ard(), 4, SQL_DESC_PRECISION, as_value(10), 0), SQL_SUCCESS);
  EXPECT_EQ(count(ard()), 4);
  // Starts non-null, so the null read from record 4 must have come from the call.
  SQLPOINTER data = buffer;
  EXPECT_EQ(SQLGetDescField(ard(), 4, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, nullptr);
  SQLSMALLINT precision = 0;
  EXPECT_EQ(SQLGetDescField(ard(), 4, SQL_DESC_PRECISION, &precision, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(precision, 10);
  // Records kept by the growth keep their fields.
  EXPECT_EQ(SQLGetDescField(ard(), 2, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, buffer);

  // Lowering COUNT to 1 drops record 2 together with its binding.
  ASSERT_EQ(SQLSetDescField(ard(), 0, SQL_DESC_COUNT, as_value(1), 0), SQL_SUCCESS);
  EXPECT_EQ(count(ard()), 1);
  EXPECT_EQ(SQLGetDescField(ard(), 2, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_NO_DATA);
  // Raising COUNT again must not revive the old binding. data still holds buffer at this point,
  // because the read that returned SQL_NO_DATA is not expected to supply a pointer, so the null
  // below shows a fresh record.
  ASSERT_EQ(SQLSetDescField(ard(), 0, SQL_DESC_COUNT, as_value(2), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetDescField(ard(), 2, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, nullptr) << "a dropped record comes back empty";

  // A negative COUNT is refused with the state for an invalid descriptor index.
  EXPECT_EQ(SQLSetDescField(ipd(), 0, SQL_DESC_COUNT, as_value(-1), 0), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DESC, ipd()), std::vector<std::string>{"07009"});
  ASSERT_EQ(SQLSetDescField(ipd(), 0, SQL_DESC_COUNT, as_value(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ipd(), 0, SQL_DESC_COUNT, as_value(1), 0), SQL_SUCCESS);
  EXPECT_EQ(count(ipd()), 1);
  // Writing COUNT on an IRD is accepted (the driver manager reads an IRD
  // only once its statement is prepared).
  EXPECT_EQ(SQLSetDescField(ird(), 0, SQL_DESC_COUNT, as_value(3), 0), SQL_SUCCESS);
}

TEST_F(DescriptorTest, RefusedFieldUnbindsTheRecordFirst) {
  char buffer[8];
  ASSERT_EQ(SQLSetDescField(ard(), 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
  // A name cannot be set on an application descriptor, so the call fails, yet it still has a side
  // effect: the record's data pointer is cleared before the refusal. Callers must bind again after
  // such an error.
  EXPECT_EQ(SQLSetDescField(ard(), 1, SQL_DESC_NAME, const_cast<char*>("x"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DESC, ard()), std::vector<std::string>{"HY091"});
  SQLPOINTER data = buffer;
  EXPECT_EQ(SQLGetDescField(ard(), 1, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, nullptr);
  // Binding fields keep the data pointer.
  ASSERT_EQ(SQLSetDescField(ard(), 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
  // The indicator pointer is itself part of the binding, so setting it leaves the data pointer
  // alone, unlike the field above.
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLSetDescField(ard(), 1, SQL_DESC_INDICATOR_PTR, &indicator, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetDescField(ard(), 1, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, buffer);
}

// Setting the concise type alone must fill in the verbose type and the subcode: SQL_C_TYPE_DATE
// becomes SQL_DATETIME with SQL_CODE_DATE, while a numeric type has subcode 0.
TEST_F(DescriptorTest, TypeSetUpFollowsTheConciseType) {
  struct Case {
    SQLSMALLINT concise;
    SQLSMALLINT verbose;
    SQLSMALLINT code;
    SQLSMALLINT precision;
  } cases[] = {
      {SQL_C_NUMERIC, SQL_NUMERIC, 0, 15},
      {SQL_C_TYPE_DATE, SQL_DATETIME, SQL_CODE_DATE, 0},
      {SQL_C_TYPE_TIMESTAMP, SQL_DATETIME, SQL_CODE_TIMESTAMP, 0},
      {SQL_C_INTERVAL_DAY, SQL_INTERVAL, SQL_CODE_DAY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.concise);
    // All rows reuse record 1, so each type also has to replace what the row before it left there.
    ASSERT_EQ(SQLSetDescField(apd(), 1, SQL_DESC_CONCISE_TYPE, as_value(c.concise), 0), SQL_SUCCESS);
    SQLSMALLINT verbose = 0;
    SQLSMALLINT code = -1;
    SQLSMALLINT precision = -1;
    EXPECT_EQ(SQLGetDescField(apd(), 1, SQL_DESC_TYPE, &verbose, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDescField(apd(), 1, SQL_DESC_DATETIME_INTERVAL_CODE, &code, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDescField(apd(), 1, SQL_DESC_PRECISION, &precision, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(verbose, c.verbose);
    EXPECT_EQ(code, c.code);
    // Precision is compared for the numeric row alone, where the type set-up supplies 15 without
    // the test setting it.
    if (c.concise == SQL_C_NUMERIC) {
      EXPECT_EQ(precision, c.precision);
    }
  }
}

TEST_F(DescriptorTest, RecordsAreWrittenAndReadWhole) {
  char buffer[32];
  SQLLEN octets = 0;
  SQLLEN indicator = 0;
  // Writing record 2 of an empty descriptor raises COUNT to 2, as setting a single field above
  // COUNT does.
  ASSERT_EQ(SQLSetDescRec(ard(), 2, SQL_C_NUMERIC, 0, 32, 12, 3, buffer, &octets, &indicator), SQL_SUCCESS);
  EXPECT_EQ(count(ard()), 2);
  // Filled beforehand so that the empty name below proves the call wrote a terminator. The lengths
  // and codes start at values other than the expected ones for the same reason.
  SQLCHAR name[8] = "junk";
  SQLSMALLINT name_length = -1, type = 0, subtype = -1, precision = 0, scale = 0, nullable = -1;
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetDescRec(ard(), 2, name, sizeof name, &name_length, &type, &subtype, &length, &precision,
                          &scale, &nullable),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "");
  EXPECT_EQ(name_length, 0);
  EXPECT_EQ(type, SQL_NUMERIC);
  EXPECT_EQ(subtype, 0);
  EXPECT_EQ(length, 32);
  EXPECT_EQ(precision, 12);
  EXPECT_EQ(scale, 3);
  // SQLGetDescRec does not return the bound pointers, so they are read back field by field.
  SQLPOINTER p = nullptr;
  EXPECT_EQ(SQLGetDescField(ard(), 2, SQL_DESC_OCTET_LENGTH_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, &octets);
  EXPECT_EQ(SQLGetDescField(ard(), 2, SQL_DESC_INDICATOR_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, &indicator);

  // Record 3 is just above COUNT and gives SQL_NO_DATA; output arguments that are not wanted may
  // be null.
  EXPECT_EQ(SQLGetDescRec(ard(), 3, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
            SQL_NO_DATA);
  EXPECT_EQ(SQLGetDescRec(ird(), 1, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
            SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DESC, ird()), std::vector<std::string>{"HY007"});
}

TEST_F(DescriptorTest, CopyIsRefusedOnBothDescriptors) {
  // The driver posts on both; the driver manager shows the target's record.
  EXPECT_EQ(SQLCopyDesc(ard(), apd()), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DESC, apd()), std::vector<std::string>{"HY000"});
  EXPECT_NE(first_message(SQL_HANDLE_DESC, apd()).find("SQLCopyDesc not implemented"), std::string::npos);
}

// The driver's own answers on an IRD that the driver manager would refuse
// before the statement is prepared.
TEST_F(DescriptorTest, UnpreparedIrdAnswersHeaderFieldsOnly) {
  // RTLD_NODELETE keeps the library mapped after the dlclose at the end, so the connection's
  // driver code stays in place for the fixture's tear-down.
  void* lib = dlopen(kDriverLibrary, RTLD_NOW | RTLD_NODELETE);
  ASSERT_NE(lib, nullptr);
  // Looking the functions up in the library's own handle reaches the driver's versions; a plain
  // call by name would go through the driver manager.
  auto get_attr = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*)>(
      dlsym(lib, "SQLGetStmtAttr"));
  auto get_field = reinterpret_cast<SQLRETURN (*)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER,
                                                  SQLINTEGER*)>(dlsym(lib, "SQLGetDescField"));
  auto set_field =
      reinterpret_cast<SQLRETURN (*)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER)>(
          dlsym(lib, "SQLSetDescField"));
  ASSERT_TRUE(get_attr != nullptr && get_field != nullptr && set_field != nullptr);
  // In: the driver manager's statement; out: the driver's.
  SQLHSTMT driver_stmt = stmt_;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_HSTMT, &driver_stmt, sizeof driver_stmt, nullptr), SQL_SUCCESS);
  SQLHDESC d = nullptr;
  // This handle comes from the driver itself, so it goes only to the driver functions looked up
  // above, not to the driver manager's.
  ASSERT_EQ(get_attr(driver_stmt, SQL_ATTR_IMP_ROW_DESC, &d, 0, nullptr), SQL_SUCCESS);

  SQLSMALLINT n = -1;
  EXPECT_EQ(get_field(d, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 0);
  SQLINTEGER length = 0;
  // A record field still fails on the unprepared IRD, although COUNT in the header can be read as
  // 0.
  EXPECT_EQ(get_field(d, 1, SQL_DESC_LENGTH, &length, 0, nullptr), SQL_ERROR);
  // The write reports success but changes nothing, so the next read has to give 0 and not 3.
  EXPECT_EQ(set_field(d, 0, SQL_DESC_COUNT, as_value(3), 0), SQL_SUCCESS);
  EXPECT_EQ(get_field(d, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 0) << "COUNT of an IRD is not written";
  dlclose(lib);
}

}  // namespace
}  // namespace tw::testing
