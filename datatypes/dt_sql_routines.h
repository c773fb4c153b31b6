// The get and put routines that each SQL kind gives a descriptor when the
// definition text sets that kind (binary, datetime, interval, number, string).
// The SQL-side conversions fill this table; a NULL entry gives no routine.
#ifndef TW_DATATYPES_DT_SQL_ROUTINES_H
#define TW_DATATYPES_DT_SQL_ROUTINES_H

#include "datatypes/dt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DTSqlRoutines {
  DTGetRoutine get;
  DTPutRoutine put;
} DTSqlRoutines;

// Indexed by the SQL kind (DT_SQL_BINARY ... DT_SQL_STRING).
extern DTSqlRoutines dt_sql_routines[6];

#ifdef __cplusplus
}
#endif

#endif
