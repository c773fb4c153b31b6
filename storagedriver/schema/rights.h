// The dictionary's rights: table rights (tableprv), column rights
// (columnprv), their catalogues, and the rules of GRANT and REVOKE that
// decide who may give or take which right. The grantee "public" stands for
// every user; names are compared exactly.
#ifndef TW_STORAGEDRIVER_SCHEMA_RIGHTS_H
#define TW_STORAGEDRIVER_SCHEMA_RIGHTS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Whether user (NULL: "public" only) holds the privilege word on the table,
// directly or through "public"; the owner holds everything when the context
// gives it all rights. holds is always set; grantable (may be NULL) only
// when the right is held. 0, or the code of the posted failure.
int32_t smi_tableprvcheck(RDIIterator* iterator, const char* catalog, const char* schema,
                          const char* table, const char* user, const char* privilege,
                          int32_t* holds, int32_t* grantable);
// Writes one right (grantee NULL: "public") granted by the connection's
// user. A right already held keeps its row: its grantor and grant option
// stay. 0 or the code of the posted failure.
int32_t smi_tableprvgrant(RDIIterator* iterator, const char* catalog, const char* schema,
                          const char* table, const char* grantee, const char* privilege,
                          int32_t grantable);
// Deletes one right; a right never granted is no error.
int32_t smi_tableprvrevoke(RDIIterator* iterator, const char* catalog, const char* schema,
                           const char* table, const char* grantee, const char* privilege);
// Starts the table-rights catalogue at the first row at or after the names
// (catalog or schema over 10, table over 64 characters: 801). The iterator's
// table becomes the tableprv definition, its catalogue fetch and close hooks
// the two below. 0, 2 (no rows) or the code of the posted failure.
int32_t smi_tableprvs(RDIIterator* iterator, const char* catalog, const char* schema,
                      const char* table);
// The next row the connection's user granted, or that was granted to the
// user or to "public". 0, 2 at the end, or an error code.
int32_t smi_tableprv_fetch(RDIIterator* iterator);
// Closes the catalogue's file. 0.
int32_t smi_tableprv_close(RDIIterator* iterator);

// The same four for column rights. The check is for the connection's user.
int32_t smi_colprvcheck(RDIIterator* iterator, const char* catalog, const char* schema,
                        const char* table, const char* column, const char* privilege,
                        int32_t* holds, int32_t* grantable);
int32_t smi_colprvgrant(RDIIterator* iterator, const char* catalog, const char* schema,
                        const char* table, const char* column, const char* grantee,
                        const char* privilege, int32_t grantable);
int32_t smi_colprvrevoke(RDIIterator* iterator, const char* catalog, const char* schema,
                         const char* table, const char* column, const char* grantee,
                         const char* privilege);
int32_t smi_colprvs(RDIIterator* iterator, const char* catalog, const char* schema,
                    const char* table, const char* column);
int32_t smi_colprvs_fetch(RDIIterator* iterator);
int32_t smi_colprvs_close(RDIIterator* iterator);

// The rights a table's creator is given at CREATE TABLE, grantable, in the
// order they are written.
extern const char* const smi_creator_rights[5];

// Whether the connection's user created the table: it holds one of the
// creator's rights granted by itself. Only the creation writes such a row:
// a grantor holds the right already, and a right held keeps its first row.
// is_creator is always set. 0, or the code of the posted failure.
int32_t smi_tablecreator(RDIIterator* iterator, const char* catalog, const char* schema,
                         const char* table, int32_t* is_creator);

// GRANT and REVOKE of a table right (column_name NULL) or a column right.
// The grantee must be a user of the dictionary (507); the connection's user
// must hold every right given or taken with its grant option (508 table,
// 509 column); table rights need security level 1 (510), column rights 2
// (511); names over their limits give 801. The iterator's table (loaded by
// the caller) gives the columns of a table-wide grant or revoke. Rows
// written or deleted before a failure stay.
int32_t smi_grant(RDIIterator* iterator, RDITableInfo* table, RDIPrivilegeDef* privilege);
int32_t smi_revoke(RDIIterator* iterator, RDITableInfo* table, RDIPrivilegeDef* privilege);

#ifdef __cplusplus
}
#endif

#endif
