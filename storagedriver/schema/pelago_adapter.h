// The product adapter, which presents Pelago's own dictionary, companies
// and users through the schema manager: its context and company list, its
// connect and disconnect hooks, the locations of Pelago's files and its
// error reporter, and the small helpers its operations share.
#ifndef TW_STORAGEDRIVER_SCHEMA_PELAGO_ADAPTER_H
#define TW_STORAGEDRIVER_SCHEMA_PELAGO_ADAPTER_H

#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/smi_context.h"
#include "support/tw_constr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pelago's user names: bytes 0-7 of the user files' keys.
#define PELAGO_USER_WIDTH 8
// The schema owner the adapter puts in place of "dbo".
#define PELAGO_OWNER "manager"

typedef struct PelagoCompany {
  char company_code[10];          // trailing blanks removed; the schema name
  char company_directory[258];    // the directory text as the company directory holds it
  unsigned char* sysdirm_record;  // record buffer of the company's "sysdirm", made on first use
  int32_t sysdirm_handle;         // -1 until "sysdirm" is opened
  // Its first key, read when it is opened; by_bytes: every part is of
  // character bytes, so a key is found by comparing them.
  struct keydesc sysdirm_key;
  int32_t sysdirm_by_bytes;
  struct PelagoCompany* next;
} PelagoCompany;

typedef struct PelagoContext {
  char pelago_path[257];   // Pelago's root, ending in "/"
  char master_path[257];   // master files, ending in "/"
  char rwdict_path[257];   // dictionary files, ending in "/"
  int32_t uppercase_names; // the name-case rule (default 1)
  PelagoCompany* companies;
  int32_t spare_columns;   // 1: "spare" columns are shown
  int32_t one_company;
  char default_company[11];
  // Per identifier of Pelago's type set below 64: 0 not yet known, 1 its
  // format holds NULL, -1 it does not.
  signed char null_forms[64];
  // The statistics catalogue's own handle of "dbkey", kept from one request
  // to the next (-1 until the first); taken: a request is walking it, so
  // another opens one of its own. Used only while its name still names the
  // files it holds (id); closed at disconnect. Its first key's description
  // is read once, when the handle is kept, and goes with it.
  int32_t dbkey_handle;
  int32_t dbkey_taken;
  IsamPairId dbkey_id;
  struct keydesc dbkey_key;
  uint32_t dbkey_opens;  // raised each time another handle is kept
  // What the statistics catalogue's dictionary lookups found for its last
  // table, with the change counters of the files they read (made on first
  // use, freed at disconnect; pelago_column_catalogue.cc).
  struct PelagoKeptLookup* kept_lookup;
} PelagoContext;

// The connect hook: reads the adapter's settings, takes the schema owner's
// place, checks the user against Pelago's user file (a name longer than 8
// characters is refused, never cut), builds the list of companies the user
// may see, points the table, column and index system tables at Pelago's
// dictionary and replaces or empties dictionary operations. Answers 0, 701
// (a path missing or too long), 702 (user not known to Pelago), 204, or 3
// after an ISAM error on the master files.
int32_t smi_connect(RDIHandle* handle, SMIContext* context, const con_str* connection);
// The disconnect hook: closes every company's open "sysdirm" and the
// statistics catalogue's kept "dbkey" and forgets its kept lookups. Always 0.
int32_t smi_disconnect(RDIHandle* handle, SMIContext* context);

// Writes text into a field of width bytes: blank-padded when shorter, else
// its first width characters; with terminate the field's last byte is NUL.
void pelagoputstr(const char* text, unsigned char* field, int32_t width, int32_t terminate);
// Stores width bytes of a fixed-width field (width below 256), trailing
// blanks, tabs and line ends removed, as a text through the column's put.
int32_t put_metastr(const unsigned char* field, int32_t width, RDIColumn* column);
// Forgets the statistics catalogue's kept lookups (pelago_column_catalogue.cc).
void pelago_forget_lookups(PelagoContext* adapter);

// 1 when the company is one the user may see and the table's data file is
// readable; else 0. Posts nothing of its own meanwhile.
int32_t check_table_file(RDIHandle* handle, const char* company, unsigned char* dbtable_record);
// The same check, handing back in path (length bytes) the pair's path that
// pelagofilespec gives, so that a caller who goes on to the file looks it up
// once; path is written only when the answer is 1.
int32_t check_table_file_at(RDIHandle* handle, const char* company, unsigned char* dbtable_record,
                            char* path, int32_t length);
// The first half of that check: 1 with the pair's path when the company is
// one the user may see and the table's location fits path; the data file
// is not looked at. check_table_file_at is this and pelago_pair_readable.
int32_t table_file_path(RDIHandle* handle, const char* company, unsigned char* dbtable_record,
                        char* path, int32_t length);
// 1 when the data file of the pair at path (without extension) is readable.
int32_t pelago_pair_readable(RDIHandle* handle, const char* path);

// The path (without extension) of the table's ISAM pair in the company, in
// path (length bytes; callers give 256). The record's file name loses its
// trailing blanks in place. Answers 0, or 3 after error 3001 (unknown
// company), 3002 (a location that does not fit or a malformed directory)
// or the ISAM error of the company's "sysdirm".
int32_t pelagofilespec(RDIHandle* handle, unsigned char* dbtable_record, const char* company,
                       char* path, int32_t length);
// Posts the adapter's error (3001-3005, "HY000") filled with the further
// arguments. Always 3; posts nothing while the context is quiet or for a
// code not in the table.
int32_t pelago_error(RDIHandle* handle, int32_t code, ...);

// The name-case rule on a name coming in (a name without lower-case letters
// is lower-cased) and going out (a name without upper-case letters is
// upper-cased), over at most count characters. Nothing changes when the
// rule is off.
void pelago_name_in(const PelagoContext* adapter, char* name, int32_t count);
void pelago_name_out(const PelagoContext* adapter, char* name, int32_t count);

#ifdef __cplusplus
}

#include <optional>
#include <string>

// A company's directory from its directory text, without trailing blanks:
// below the adapter's pelago_path for "~/...", the text itself for "/...";
// nullopt for any other text.
std::optional<std::string> pelago_company_directory(const PelagoContext* adapter,
                                                    const char* text);
#endif

#endif
