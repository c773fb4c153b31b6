// The ODBC state machine: which call is allowed on a handle in its present
// state, and the state each call leaves behind. The connection states C5 (no
// transaction) and C6 (transaction open) also start and end the storage
// transactions through the storage multiplexer.
#include "sqlengine/multiplexer/smx.h"
#include "sqlengine/odbc/odbc_internal.h"

namespace tw::odbc {
namespace {

// Shared message texts for the refusals below. The SQLSTATE is chosen beside each use, because one
// text can go with different calls while the state code stays part of the decision.
constexpr const char* kSequence = "Function sequence error";
constexpr const char* kCursorState = "Invalid cursor state";

// Posts the diagnostic and returns -1 in one step, so a check can leave with a single return
// statement and no refusal goes out without its diagnostic.
int32_t refuse(ErrorHeader* errors, const char* sqlstate, const char* message) {
  post(errors, sqlstate, message);
  return -1;
}

// The range test relies on ENGINE_S8 to ENGINE_S12 being consecutive numbers in that order. The
// comparisons with < and > in the functions below rest on the same ordering of the state
// constants.
bool needs_data(int32_t state) { return state >= ENGINE_S8 && state <= ENGINE_S12; }

// Where a connection goes when its transaction ends: C5 with statements, C4
// without.
int32_t idle_state(const engine_connection* c) {
  // The count must already reflect the statement being added or removed when this runs. With one
  // statement left the answer is C5, with none it is C4.
  return c->statement_count > 0 ? ENGINE_C5 : ENGINE_C4;
}

// Ends the open transaction (0 commit, 1 rollback): -1 when the storage
// layer failed (its diagnostic is posted), 1 for success with information.
int32_t end_transaction(engine_connection* c, int32_t completion) {
  // The result codes read here are 3 for failure and 1 for success with information. Every other
  // code is reported as plain success.
  const int32_t rc = SMXEndTransaction(c, c->smx, completion);
  // The state is set before rc is looked at, so the connection leaves C6 even when the storage
  // layer reports failure. A caller that gets -1 must not expect the transaction to be still
  // marked open.
  c->state = idle_state(c);
  if (rc == 3) return -1;
  return rc == 1 ? 1 : 0;
}

// Lists the attributes that SQLGetConnectAttr may read while the connection is still in C2. An
// attribute missing here is answered with 08003 until the connection is made.
bool connect_attr_unconnected_ok(int32_t attribute) {
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
    case SQL_ATTR_AUTOCOMMIT:
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_ODBC_CURSORS:
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case 30002:
      return true;
    default:
      return false;
  }
}

// Both stmt_refusal and stmt_move consult this list from their default branches, so a catalog call
// added here gets its checks and its state change together.
bool is_catalog_api(int32_t api) {
  switch (api) {
    case SQL_API_SQLCOLUMNS:
    case SQL_API_SQLCOLUMNPRIVILEGES:
    case SQL_API_SQLFOREIGNKEYS:
    case SQL_API_SQLGETTYPEINFO:
    case SQL_API_SQLPRIMARYKEYS:
    case SQL_API_SQLPROCEDURECOLUMNS:
    case SQL_API_SQLPROCEDURES:
    case SQL_API_SQLSPECIALCOLUMNS:
    case SQL_API_SQLSTATISTICS:
    case SQL_API_SQLTABLEPRIVILEGES:
    case SQL_API_SQLTABLES:
      return true;
    default:
      return false;
  }
}

// These attributes shape the cursor, so SQLSetStmtAttr refuses them once a statement is prepared
// or executed. Attributes not listed can still be changed then.
bool is_cursor_attribute(int32_t attribute) {
  switch (attribute) {
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
      return true;
    default:
      return false;
  }
}

// The refusal of a statement call in the statement's state, or null.
struct Refusal {
  // A null sqlstate is the sole sign that the call is allowed, and message is not read in that
  // case. Both pointers refer to string constants, so a Refusal can be copied freely.
  const char* sqlstate;
  const char* message;
};

// Decides from the state, results_pending and prepared alone and changes nothing, so it can be
// asked any number of times. The argument a1 matters just for the two statement attribute calls,
// where it is the attribute number. Calls with no case of their own, such as SQLCancel, pass
// through the default branch as allowed.
Refusal stmt_refusal(const engine_statement* s, int32_t api, int32_t a1) {
  const int32_t st = s->state;
  const bool nd = needs_data(st);
  const Refusal seq{"HY010", kSequence};
  const Refusal cur{"24000", kCursorState};
  const Refusal none{nullptr, nullptr};
  const bool pending = s->results_pending > 0;
  switch (api) {
    case SQL_API_SQLBINDCOL:
    case SQL_API_SQLGETCURSORNAME:
      return nd ? seq : none;
    case SQL_API_SQLCOLATTRIBUTE:
    case SQL_API_SQLDESCRIBECOL:
      // The order of the tests picks the diagnostic: S1 has nothing prepared, S2 is prepared but
      // yields no columns, and S4 was executed without a result set. S3 and the cursor states S5
      // to S7 have columns to describe.
      if (st == ENGINE_S1 || nd) return seq;
      if (st == ENGINE_S2) return {"07005", "Prepared statement not a cursor-specification"};
      if (st == ENGINE_S4) return cur;
      return none;
    case SQL_API_SQLDESCRIBEPARAM:
      return st == ENGINE_S2 || st == ENGINE_S3 ? none : seq;
    case SQL_API_SQLNUMPARAMS:
    case SQL_API_SQLNUMRESULTCOLS:
      return st == ENGINE_S1 || nd ? seq : none;
    case SQL_API_SQLROWCOUNT:
      return (st >= ENGINE_S1 && st <= ENGINE_S3) || nd ? seq : none;
    case SQL_API_SQLSETCURSORNAME:
      if (st >= ENGINE_S4 && st <= ENGINE_S7) return cur;
      return nd ? seq : none;
    case SQL_API_SQLPREPARE:
      if ((st == ENGINE_S4 && s->results_pending > 1) || (st >= ENGINE_S5 && st <= ENGINE_S7)) {
        return cur;
      }
      return nd ? seq : none;
    case SQL_API_SQLEXECDIRECT:
      if ((st == ENGINE_S4 && pending) || st >= ENGINE_S5) return cur;
      return none;
    case SQL_API_SQLEXECUTE:
      if (st == ENGINE_S1 || nd) return seq;
      // In S4 a statement that was prepared may be executed again, while one run by SQLExecDirect
      // has nothing to repeat. With a cursor open, the prepared flag likewise chooses between
      // 24000 and HY010.
      if (st == ENGINE_S4 && s->prepared == 0) return cur;
      if (st >= ENGINE_S5 && st <= ENGINE_S7) return s->prepared != 0 ? cur : seq;
      return none;
    case SQL_API_SQLFETCH:
    case SQL_API_SQLFETCHSCROLL:
      // S7 is entered by SQLExtendedFetch and S6 by the other two fetch calls. Each family is
      // refused in the other's state, so the two cannot be mixed on one open cursor.
      if ((st >= ENGINE_S1 && st <= ENGINE_S3) || st == ENGINE_S7 || nd) return seq;
      return st == ENGINE_S4 ? cur : none;
    case SQL_API_SQLEXTENDEDFETCH:
      if ((st >= ENGINE_S1 && st <= ENGINE_S3) || st == ENGINE_S6 || nd) return seq;
      return st == ENGINE_S4 ? cur : none;
    case SQL_API_SQLGETDATA:
    case SQL_API_SQLSETPOS:
      if ((st >= ENGINE_S1 && st <= ENGINE_S3) || nd) return seq;
      // In S5 the cursor is open but no row has been fetched, so there is no current row to read
      // or position on.
      return st == ENGINE_S4 || st == ENGINE_S5 ? cur : none;
    case SQL_API_SQLCLOSECURSOR:
      if (st >= ENGINE_S1 && st <= ENGINE_S4) return cur;
      return nd ? seq : none;
    case SQL_API_SQLFREESTMT:
    case SQL_API_SQLFREEHANDLE:
    case SQL_API_SQLMORERESULTS:
      return nd ? seq : none;
    case SQL_API_SQLPARAMDATA:
      // SQLParamData and SQLPutData take turns. After S8 the first must ask for a parameter, which
      // leads to S9. There only SQLPutData is allowed, and it leads to S10, where either call may
      // follow.
      return st == ENGINE_S8 || st == ENGINE_S10 ? none : seq;
    case SQL_API_SQLPUTDATA:
      return st == ENGINE_S9 || st == ENGINE_S10 ? none : seq;
    case SQL_API_SQLGETSTMTATTR:
      if (nd) return seq;
      // A row number needs an open cursor, and no state up to S4 has one.
      if (a1 == SQL_ATTR_ROW_NUMBER && st <= ENGINE_S4) return cur;
      return none;
    case SQL_API_SQLSETSTMTATTR:
      if (nd) return s->prepared != 0 ? Refusal{"HY011", "Attribute cannot be set now"} : seq;
      if (is_cursor_attribute(a1)) {
        if (st == ENGINE_S2 || st == ENGINE_S3) return seq;
        if (st >= ENGINE_S4 && st <= ENGINE_S7) return cur;
      }
      return none;
    case SQL_API_SQLGETDESCFIELD:
    case SQL_API_SQLGETDESCREC:
    case SQL_API_SQLSETDESCFIELD:
    case SQL_API_SQLSETDESCREC:
      return nd ? seq : none;
    default:
      if (is_catalog_api(api)) {
        if ((st == ENGINE_S4 && pending) || (st >= ENGINE_S5 && st <= ENGINE_S7)) return cur;
        return nd ? seq : none;
      }
      return none;
  }
}

// Applies the effect of a call that stmt_refusal has allowed. The meaning of a1 to a4 depends on
// the call: for prepare, execute and catalog calls a nonzero a1 means success, and for the two
// execute calls a nonzero a2 means that parameter data is still needed. Decisions use st, the
// state on entry, so an assignment made on the way does not influence a later test.
void stmt_move(engine_statement* s, int32_t api, int32_t a1, int32_t a2, int32_t a3, int32_t a4) {
  const int32_t st = s->state;
  const bool pending = s->results_pending > 0;
  switch (api) {
    case SQL_API_SQLALLOCHANDLE:
      s->state = ENGINE_S1;
      dbc_state_transition(kMove, s->dbc, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_STMT);
      break;
    case SQL_API_SQLFREEHANDLE:
      s->state = ENGINE_S0;
      // The implicit application descriptors are taken rather than the current ones, because the
      // current ones may be explicit descriptors that the application allocated and that outlive
      // the statement. A null entry is skipped.
      for (engine_descriptor* d : {s->ard_implicit, s->apd_implicit, s->ird, s->ipd}) {
        if (d != nullptr) desc_state_transition(kMove, d, SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT, 1);
      }
      dbc_state_transition(kMove, s->dbc, SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT);
      break;
    case SQL_API_SQLFREESTMT:
      // Only SQL_CLOSE changes the state; other options leave it alone. A prepared statement
      // returns to S2 or S3 and can be executed again, an unprepared one falls back to S1. The
      // connection is told when a cursor was open, since that can commit under autocommit.
      if (a1 == SQL_CLOSE) {
        if (st == ENGINE_S4) {
          s->state = s->prepared != 0 ? ENGINE_S2 : ENGINE_S1;
        } else if (st >= ENGINE_S5 && st <= ENGINE_S7) {
          s->state = s->prepared != 0 ? ENGINE_S3 : ENGINE_S1;
          dbc_state_transition(kMove, s->dbc, SQL_API_SQLCLOSECURSOR, 0);
        }
      }
      break;
    case SQL_API_SQLPREPARE:
      if (a1 != 0) {
        // Results pending mean the prepared statement will produce a result set, hence S3 rather
        // than S2. SQLExecute uses the same distinction to reach S5 or S4.
        if (st >= ENGINE_S1 && st <= ENGINE_S4) s->state = pending ? ENGINE_S3 : ENGINE_S2;
        s->prepared = 1;
      } else if (st >= ENGINE_S2 && st <= ENGINE_S4) {
        s->state = ENGINE_S1;
      }
      break;
    case SQL_API_SQLEXECDIRECT:
      if (a1 != 0 && a2 == 0) {
        if (st >= ENGINE_S1 && st <= ENGINE_S4) s->state = pending ? ENGINE_S5 : ENGINE_S4;
      } else if (a2 != 0) {
        if (st >= ENGINE_S1 && st <= ENGINE_S4) s->state = ENGINE_S8;
        // Remembers which call is waiting for data, so that a later failure or SQLCancel knows
        // where to return the statement.
        s->need_data_function = SQL_API_SQLEXECDIRECT;
      } else if (st == ENGINE_S2 || st == ENGINE_S3 || (st == ENGINE_S4 && !pending)) {
        s->state = ENGINE_S1;
      }
      // Cleared on every outcome, because direct execution replaces whatever was prepared before.
      s->prepared = 0;
      break;
    case SQL_API_SQLEXECUTE:
      if (a1 != 0 && a2 == 0) {
        if (st == ENGINE_S2 || st == ENGINE_S4) s->state = pending ? ENGINE_S5 : ENGINE_S4;
        if (st == ENGINE_S3) s->state = ENGINE_S5;
      } else if (a2 != 0) {
        if (st >= ENGINE_S2 && st <= ENGINE_S4) s->state = ENGINE_S8;
        s->need_data_function = SQL_API_SQLEXECUTE;
      } else if (st == ENGINE_S4) {
        // A failed execution from S4 goes back to S2, since the statement remains prepared. From
        // S2 or S3 a failure leaves the state as it was.
        s->state = ENGINE_S2;
      }
      break;
    case SQL_API_SQLFETCH:
    case SQL_API_SQLFETCHSCROLL:
      // Only the first successful fetch moves the state; later ones find S6 and leave it.
      if (a1 != 0 && st == ENGINE_S5) s->state = ENGINE_S6;
      break;
    case SQL_API_SQLEXTENDEDFETCH:
      if (st == ENGINE_S5) s->state = ENGINE_S7;
      break;
    case SQL_API_SQLCLOSECURSOR:
      if (st >= ENGINE_S5 && st <= ENGINE_S7) {
        s->state = s->prepared != 0 ? ENGINE_S3 : ENGINE_S1;
      }
      dbc_state_transition(kMove, s->dbc, SQL_API_SQLCLOSECURSOR, 0);
      break;
    case SQL_API_SQLMORERESULTS:
      // Four ones end the results, and the statement returns to S2 if prepared or S1 if not.
      // Otherwise a nonzero a1 moves to the next result and a3 tells its kind: 1,0,1,0 gives S5
      // and 1,0,0,0 gives S4. With a1 zero the state stays.
      if (a1 == 1 && a2 == 1 && a3 == 1 && a4 == 1) {
        if (st >= ENGINE_S4 && st <= ENGINE_S7) s->state = s->prepared != 0 ? ENGINE_S2 : ENGINE_S1;
      } else if (a1 != 0) {
        s->state = a3 != 0 ? ENGINE_S5 : ENGINE_S4;
      }
      break;
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLPUTDATA:
    case SQL_API_SQLCANCEL:
      // The order of these branches matters. SQLParamData with a2 set asks for another parameter
      // and gives S9; with a2 zero in S10 the data is complete and the statement counts as
      // executed, giving S5 or S4.
      if (api == SQL_API_SQLPARAMDATA && a1 != 0 && a2 != 0 &&
          (st == ENGINE_S8 || st == ENGINE_S10)) {
        s->state = ENGINE_S9;
      } else if (api == SQL_API_SQLPARAMDATA && a1 != 0 && st == ENGINE_S10) {
        s->state = pending ? ENGINE_S5 : ENGINE_S4;
      } else if (api == SQL_API_SQLPUTDATA && a1 != 0) {
        if (st == ENGINE_S9) s->state = ENGINE_S10;
      } else if (api == SQL_API_SQLCANCEL && st == ENGINE_S11) {
        s->state = ENGINE_S12;
      } else if ((api != SQL_API_SQLCANCEL && a1 == 0) ||
                 (api == SQL_API_SQLCANCEL && st >= ENGINE_S8 && st <= ENGINE_S10)) {
        // Data entry failed or was cancelled, so the statement returns to where it stood before
        // execution. A direct execution goes back to S1; a prepared one goes to S3 with results
        // pending, otherwise to S2.
        if (s->need_data_function == SQL_API_SQLEXECDIRECT) {
          s->state = ENGINE_S1;
        } else {
          s->state = pending ? ENGINE_S3 : ENGINE_S2;
        }
      }
      break;
    default:
      if (is_catalog_api(api)) {
        if (a1 != 0 && st >= ENGINE_S1 && st <= ENGINE_S4) {
          // A successful catalog call opens a cursor at once and displaces any prepared statement,
          // so closing that cursor later leads to S1 and not S3.
          s->state = ENGINE_S5;
          s->prepared = 0;
        } else if (a1 == 0 && st >= ENGINE_S2 && st <= ENGINE_S4) {
          s->state = ENGINE_S1;
        }
      }
      break;
  }
}

}  // namespace

// Refusals are worked out first and apply in both modes; the state and the connection count change
// only under kMove. An odbc_version of -1 stands for a version not chosen yet, and until it is set
// no connection can be allocated and no attribute but SQL_ATTR_ODBC_VERSION can be set.
int32_t env_state_transition(int32_t mode, engine_environment* e, int32_t api,
                             int32_t argument) {
  const char* refused = nullptr;
  const char* message = kSequence;
  switch (api) {
    case SQL_API_SQLALLOCHANDLE:
      if (argument == SQL_HANDLE_DBC && e->odbc_version == -1) refused = "HY010";
      break;
    case SQL_API_SQLFREEHANDLE:
      if (argument == SQL_HANDLE_ENV && e->state == ENGINE_E2) refused = "HY010";
      break;
    case SQL_API_SQLGETENVATTR:
      if (e->state == ENGINE_E1 && e->odbc_version == -1) refused = "HY010";
      break;
    case SQL_API_SQLSETENVATTR:
      if (e->state == ENGINE_E2) {
        refused = "HY011";
        message = "Attribute cannot be set now";
      } else if (e->odbc_version == -1 && argument != SQL_ATTR_ODBC_VERSION) {
        refused = "HY010";
      }
      break;
    default:
      break;
  }
  if (refused != nullptr) return refuse(e->errors, refused, message);
  if (mode != kMove) return 0;
  if (api == SQL_API_SQLALLOCHANDLE) {
    if (argument == SQL_HANDLE_ENV) e->state = ENGINE_E1;
    if (argument == SQL_HANDLE_DBC) {
      e->state = ENGINE_E2;
      ++e->connection_count;
    }
  } else if (api == SQL_API_SQLFREEHANDLE) {
    if (argument == SQL_HANDLE_DBC) {
      // E2 lasts as long as any connection exists. With two connections, freeing one leaves the
      // count at 1 and the state at E2; freeing the second gives 0 and E1. The clamp keeps the
      // count from going negative.
      if (--e->connection_count <= 0) {
        e->connection_count = 0;
        e->state = ENGINE_E1;
      }
    } else if (argument == SQL_HANDLE_ENV) {
      e->state = ENGINE_E0;
    }
  }
  return 0;
}

// With kCheck the call is only tested, with kMove it is tested and then applied. Returns 0 when
// allowed and -1 when refused, and a refusal leaves the state untouched.
int32_t stmt_state_transition(int32_t mode, engine_statement* s, int32_t api, int32_t a1,
                              int32_t a2, int32_t a3, int32_t a4) {
  const Refusal r = stmt_refusal(s, api, a1);
  if (r.sqlstate != nullptr) return refuse(s->errors, r.sqlstate, r.message);
  if (mode == kMove) stmt_move(s, api, a1, a2, a3, a4);
  return 0;
}

// Refuses nothing and always returns 0. It records whether a descriptor is implicit (D1I) or
// explicit (D1E), and marks the descriptors that go away with their statement as D0.
int32_t desc_state_transition(int32_t mode, engine_descriptor* d, int32_t api,
                              int32_t argument, int32_t implicit) {
  if (mode != kMove) return 0;
  if (api == SQL_API_SQLALLOCHANDLE) d->state = implicit != 0 ? ENGINE_D1I : ENGINE_D1E;
  if (api == SQL_API_SQLFREEHANDLE && argument == SQL_HANDLE_STMT) d->state = ENGINE_D0;
  return 0;
}

}  // namespace tw::odbc

using namespace tw::odbc;

// Returns 0 when the call is allowed, -1 when it is refused or the storage layer fails, and 1 when
// ending a transaction gave information. Callers must therefore not treat every nonzero result as
// an error. The variable st keeps the state on entry, while c->state may change underway.
extern "C" int32_t dbc_state_transition(int32_t mode, engine_connection* c, int32_t api,
                                        int32_t argument) {
  const int32_t st = c->state;
  ErrorHeader* errors = c->errors;
  switch (api) {
    case SQL_API_SQLALLOCHANDLE:
      if (argument == SQL_HANDLE_DBC) {
        // The environment is asked first, and its refusal keeps the connection from reaching C2.
        // Under kMove this call also raises the environment's connection count.
        if (env_state_transition(mode, c->env, api, argument) != 0) return -1;
        if (mode == kMove) c->state = ENGINE_C2;
      } else if (argument == SQL_HANDLE_STMT && mode == kMove) {
        if (st == ENGINE_C4) c->state = ENGINE_C5;
        ++c->statement_count;
      }
      return 0;
    case SQL_API_SQLFREEHANDLE:
      if (argument == SQL_HANDLE_DBC) {
        if (st != ENGINE_C2) return refuse(errors, "HY010", kSequence);
        if (mode == kMove) {
          env_state_transition(kMove, c->env, api, argument);
          c->state = ENGINE_C0;
        }
      } else if (argument == SQL_HANDLE_STMT && mode == kMove) {
        // The count must drop before the transaction is ended, because end_transaction picks the
        // next state from it. Freeing the last statement in C6 under autocommit takes the count
        // from 1 to 0, commits, and lands in C4.
        if (c->statement_count > 0) --c->statement_count;
        if (st == ENGINE_C5 && c->statement_count == 0) c->state = ENGINE_C4;
        // The transaction belongs to the connection: it stays open without
        // statements until SQLEndTran. Under autocommit the freed statement's
        // open cursor was the only thing keeping it, so it is committed.
        if (st == ENGINE_C6 && c->autocommit == 1) end_transaction(c, SQL_COMMIT);
      }
      return 0;
    case SQL_API_SQLDRIVERCONNECT:
      if (st >= ENGINE_C3 && st <= ENGINE_C6) return refuse(errors, "08002", "Connection name in use");
      if (mode == kMove) c->state = ENGINE_C4;
      return 0;
    case SQL_API_SQLBROWSECONNECT:
      // Unlike SQLDriverConnect, browsing is allowed in C3, since that is how a browse in progress
      // continues. The argument then gives the outcome: 0 is connected, 1 needs more data, and any
      // other value returns to C2.
      if (st >= ENGINE_C4 && st <= ENGINE_C6) return refuse(errors, "08002", "Connection name in use");
      if (mode == kMove) {
        if (argument == 0) {
          c->state = ENGINE_C4;
        } else if (argument == 1) {
          c->state = ENGINE_C3;
        } else {
          c->state = ENGINE_C2;
        }
      }
      return 0;
    case SQL_API_SQLDISCONNECT:
      // A browse connection that still needs data (C3) may be abandoned.
      if (st == ENGINE_C2) return refuse(errors, "08003", "Connection does not exist");
      // An open transaction must be committed or rolled back before the connection can be dropped.
      if (st == ENGINE_C6) return refuse(errors, "25000", "Invalid transaction state");
      if (mode == kMove) {
        c->state = ENGINE_C2;
        c->statement_count = 0;
      }
      return 0;
    case SQL_API_SQLGETFUNCTIONS:
      if (st == ENGINE_C2 || st == ENGINE_C3) return refuse(errors, "HY010", kSequence);
      return 0;
    case SQL_API_SQLGETINFO:
      if ((st == ENGINE_C2 && argument != SQL_ODBC_VER && argument != SQL_DRIVER_ODBC_VER) ||
          st == ENGINE_C3) {
        return refuse(errors, "08003", "Connection does not exist");
      }
      return 0;
    case SQL_API_SQLNATIVESQL:
      if (st == ENGINE_C2 || st == ENGINE_C3) return refuse(errors, "08003", "Connection does not exist");
      return 0;
    case SQL_API_SQLGETCONNECTATTR:
      if (st == ENGINE_C2 && !connect_attr_unconnected_ok(argument)) {
        return refuse(errors, "08003", "Connection does not exist");
      }
      if (st == ENGINE_C3) return refuse(errors, "HY010", kSequence);
      return 0;
    case SQL_API_SQLSETCONNECTATTR:
      if (st == ENGINE_C2 &&
          (argument == SQL_ATTR_TRANSLATE_LIB || argument == SQL_ATTR_TRANSLATE_OPTION)) {
        return refuse(errors, "08003", "Connection does not exist");
      }
      if (st == ENGINE_C3) return refuse(errors, "HY010", kSequence);
      if (st >= ENGINE_C4) {
        if (argument == SQL_ATTR_ODBC_CURSORS) return refuse(errors, "08002", "Connection name in use");
        if (argument == SQL_ATTR_PACKET_SIZE) return refuse(errors, "HY011", "Attribute cannot be set now");
      }
      if (st == ENGINE_C6 && argument == SQL_ATTR_TXN_ISOLATION) {
        return refuse(errors, "HY011", "Attribute cannot be set now");
      }
      if (mode == kMove && st == ENGINE_C6 && argument == SQL_ATTR_AUTOCOMMIT) {
        // Touching the autocommit attribute inside a transaction commits it, whatever the new
        // value is, since the value is not passed here. Success with information is reduced to 0.
        return end_transaction(c, SQL_COMMIT) < 0 ? -1 : 0;
      }
      return 0;
    case SQL_API_SQLPREPARE:
      // The validator opens a transaction for statements that change data or
      // lock rows; the mode is not looked at.
      if (st == ENGINE_C5) {
        // The connection already reads as C6 while the storage layer starts the transaction, and
        // is put back to C5 if that fails.
        c->state = ENGINE_C6;
        const int32_t rc = SMXStartTransaction(c, c->smx);
        if (rc == 3) {
          c->state = ENGINE_C5;
          return -1;
        }
      }
      return 0;
    case SQL_API_SQLEXECUTE:
      // A statement's work completed: under autocommit it is committed now.
      if (mode == kMove && st == ENGINE_C6 && c->autocommit == 1) {
        return end_transaction(c, SQL_COMMIT);
      }
      return 0;
    case SQL_API_SQLCLOSECURSOR:
      if (mode == kMove && st == ENGINE_C6 && c->autocommit == 1) {
        return end_transaction(c, SQL_COMMIT);
      }
      return 0;
    case SQL_API_SQLENDTRAN:
      if (st == ENGINE_C2 || st == ENGINE_C3) return refuse(errors, "08003", "Connection does not exist");
      // The argument is the completion, SQL_COMMIT or SQL_ROLLBACK. Without an open transaction,
      // in C4 or C5, the call succeeds and does nothing.
      if (mode == kMove && st == ENGINE_C6) return end_transaction(c, argument);
      return 0;
    default:
      return 0;
  }
}
