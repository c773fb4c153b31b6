// The public calls that need no file machinery: the result variables, the
// error texts, descriptor and handle details, and the descriptor helpers.
#include "isam/call_interface.h"

#include <cerrno>

#include "isam/descriptor_table.h"
#include "isam/failure.h"

extern "C" {

// Numbers pass between these globals and the handle around a call: isWrapInit copies isrecnum and
// isreclen into the handle, and isWrapDone copies both back together with iserrno and iserrio. A
// caller therefore sets isrecnum before a call and reads its results from here afterwards.
int TW_ISAM_C(iserrno) = 0;
int TW_ISAM_C(iserrio) = 0;
int TW_ISAM_C(isrecnum) = 0;
int TW_ISAM_C(isreclen) = 0;
char TW_ISAM_C(isstat1) = 0;
char TW_ISAM_C(isstat2) = 0;
char TW_ISAM_C(isstat3) = 0;
char TW_ISAM_C(isstat4) = 0;

const char TW_ISAM_C(isversnumber)[] = "6.12";
// The highest code, not the number of texts: the text of code c is is_errlist[c - 100], so 107
// reads entry 7 and 150 reads entry 50, the last of 51.
const int TW_ISAM_C(is_nerr) = 150;

// One text for each code from 100 to is_nerr.
const char* const TW_ISAM_C(is_errlist)[] = {
    "Duplicate record",               // 100
    "File not open",                  // 101
    "Illegal argument",               // 102
    "Bad key descriptor",             // 103
    "Too many files",                 // 104
    "Corrupted isam file",            // 105
    "Need exclusive access",          // 106
    "Record or file locked",          // 107
    "Index already exists",           // 108
    "Illegal primary key operation",  // 109
    "End of file",                    // 110
    "Record not found",               // 111
    "No current record",              // 112
    "File is in use",                 // 113
    "File name too long",             // 114
    "Bad lock device",                // 115
    "Can't allocate memory",          // 116
    "Bad collating table",            // 117
    "Can't read log record",          // 118
    "Bad log record",                 // 119
    "Can't open log file",            // 120
    "Can't write log record",         // 121
    "No transaction",                 // 122
    "No shared memory",               // 123
    "No begin work yet",              // 124
    "Can't use nfs",                  // 125
    "Bad rowid",                      // 126
    "No primary key",                 // 127
    "No logging",                     // 128
    "Too many users",                 // 129
    "No such dbspace",                // 130
    "No free disk space",             // 131
    "Rowsize too big",                // 132
    "Audit trail exists",             // 133
    "No more locks",                  // 134
    // 135 to 150 have no meaning of their own
    "Unknown isam error", "Unknown isam error", "Unknown isam error", "Unknown isam error",
    "Unknown isam error", "Unknown isam error", "Unknown isam error", "Unknown isam error",
    "Unknown isam error", "Unknown isam error", "Unknown isam error", "Unknown isam error",
    "Unknown isam error", "Unknown isam error", "Unknown isam error", "Unknown isam error",
};

}  // extern "C"

namespace tw::isam::TW_ISAM_NS {

// The bound is written out here, so a change of is_nerr needs the table and this 150 changed with
// it.
static_assert(sizeof(TW_ISAM_C(is_errlist)) / sizeof(TW_ISAM_C(is_errlist)[0]) == 150 - 100 + 1);

// Sets only iserrno and the status; the other result globals keep the values of the call before.
// The null lets isWrapInit return this call's result directly.
IsamFile* isWrapMissing() {
  TW_ISAM_C(iserrno) = 101;
  isSetGlobalStatus({'9', '0', '4', '0'});
  return nullptr;
}

// h must not be null, as it is read before isAdmDtoI tests it. A handle that holds no slot gives
// -1. iserrno is left alone.
int isWrapFind(IsamFile* h) {
  TW_ISAM_C(isrecnum) = h->isrecnum;
  TW_ISAM_C(isreclen) = h->isreclen;
  if (kTraits.wrap_find_copies_status) isSetGlobalStatus(h->isstat);
  return isAdmDtoI(h);
}

// errno is copied whatever the result, so success is told by the return value and not by iserrno.
int isWrapRet(int result) {
  TW_ISAM_C(iserrno) = errno;
  if (kTraits.wrap_ret_101_status && errno == 101) isSetGlobalStatus({'9', '0', '4', '0'});
  return result == 0 ? -1 : 0;
}

// The lookup goes through the descriptor table, so when no replay handle was found, or its slot
// has been emptied since, the result comes from errno instead.
int isWrapTxn(int result) {
  if constexpr (kTraits.has_log) {
    if (IsamFile* h = isAdmTxnLast(); h != nullptr) return isWrapDone(h, result);
  }
  return isWrapRet(result);
}

// Without a handle the code is in errno, where isFail puts it when it is given no file.
int isErrno(const IsamFile* h) { return h != nullptr ? h->iserrno : errno; }
int isErrio(const IsamFile* h) { return h != nullptr ? h->iserrio : 0; }
int isRecnum(const IsamFile* h) { return h != nullptr ? h->isrecnum : -1; }
int isReclen(const IsamFile* h) { return h != nullptr ? h->isreclen : -1; }

// Follows the core convention, 1 for success and 0 for failure, unlike the 0 and -1 of the public
// calls. The number is stored in the handle only: a public call that starts with isWrapInit
// replaces it with the global isrecnum.
int isSetrec(IsamFile* h, int recnum) {
  if (h == nullptr) {
    errno = 101;
    return 0;
  }
  h->isrecnum = recnum;
  return 1;
}

int isSetlen(IsamFile* h, int reclen) {
  if (h == nullptr) {
    errno = 101;
    return 0;
  }
  h->isreclen = reclen;
  return 1;
}

namespace {

IsamFile* handle(int isfd) { return isAdmItoD(isfd); }

// Accepts null, so the result of handle() can be passed in unchecked. With two paths, curidx 0 and
// 1 are in range; -1 and 2 give null.
Path* currentPath(IsamFile* h) {
  if (h == nullptr || h->curidx < 0 || h->curidx >= static_cast<int>(h->paths.size())) {
    return nullptr;
  }
  return h->paths[h->curidx].get();
}

}  // namespace

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

// Looks at the sign alone: 7 gives 0 whether or not slot 7 holds a handle, and the result globals
// are not touched.
int TW_ISAM_C(isflush)(int isfd) { return isfd >= 0 ? 0 : -1; }

int TW_ISAM_C(isthreaded)(void) { return 1; }

void TW_ISAM_C(isfatal)(void (*receiver)(const char*)) { isSetFatalReceiver(receiver); }

int TW_ISAM_C(isgetmode)(int isfd, int* mode) {
  IsamFile* h = isWrapInit(isfd);
  if (h == nullptr) return -1;
  if (mode != nullptr) *mode = h->mode;
  // isWrapInit clears only the global iserrno. Without this line isWrapDone would copy the code of
  // an earlier failed call on the handle back into it.
  h->iserrno = 0;
  return isWrapDone(h, 1);
}

int TW_ISAM_C(isgetmask)(int isfd) {
  IsamFile* h = isWrapInit(isfd);
  if (h == nullptr) return 0;
  const int mask = h->mask;
  // Called for its copying to the globals; its return value is dropped because the mask itself is
  // the result.
  isWrapDone(h, 1);
  return mask;
}

int TW_ISAM_C(issetmask)(int isfd, int mask) {
  IsamFile* h = isWrapInit(isfd);
  if (h == nullptr) return -1;
  h->mask = mask;
  return isWrapDone(h, 1);
}

#if TW_ISAM_PX7
char* px7_seekey(int isfd)
#else
char* isseekey(int isfd)
#endif
{
  // The pointer leads into the path's own key buffer, not to a copy, so it must not be used once
  // that buffer is freed or reallocated.
  Path* p = currentPath(handle(isfd));
  return p != nullptr ? reinterpret_cast<char*>(p->key.data()) : nullptr;
}

const char* TW_ISAM_C(isdi_name)(int isfd) {
  IsamFile* h = handle(isfd);
  return h != nullptr ? h->name.c_str() : nullptr;
}

int TW_ISAM_C(isdi_datlen)(int isfd) {
  IsamFile* h = handle(isfd);
  return h != nullptr ? h->reclength : -1;
}

int TW_ISAM_C(isdi_curidx)(int isfd) {
  IsamFile* h = handle(isfd);
  return h != nullptr ? h->curidx : -1;
}

int TW_ISAM_C(isdi_idxfd)(int isfd) {
  // Handles of the same file share their descriptors, so closing this number directly would take
  // the file from all of them.
  IsamFile* h = handle(isfd);
  return h != nullptr ? h->fd[0] : -1;
}

#if TW_ISAM_PX7
int px7_isfi_datfd(int isfd)
#else
int isdi_datfd(int isfd)
#endif
{
  // isAdmOpen opens a data file only when the record length in the index header is not 0, so an
  // open handle need not have one.
  IsamFile* h = handle(isfd);
  return h != nullptr ? h->fd[1] : -1;
}

keydesc* TW_ISAM_C(isdi_kdsc)(int isfd) {
  Path* p = currentPath(handle(isfd));
  return p != nullptr ? &p->kd : nullptr;
}

// Falls back to the global, so the pointer is never null. For an open handle it leads into the
// handle and must not outlive it; a value stored through it is overwritten by the global at the
// next isWrapInit.
int* TW_ISAM_C(is_recnum)(int isfd) {
  IsamFile* h = handle(isfd);
  return h != nullptr ? &h->isrecnum : &TW_ISAM_C(isrecnum);
}

int* TW_ISAM_C(is_reclen)(int isfd) {
  IsamFile* h = handle(isfd);
  return h != nullptr ? &h->isreclen : &TW_ISAM_C(isreclen);
}

// With an isfd that names no handle this reads the global, where isWrapMissing has put 101 if the
// call before failed for that reason.
int* TW_ISAM_C(is_errno)(int isfd) {
  IsamFile* h = handle(isfd);
  return h != nullptr ? &h->iserrno : &TW_ISAM_C(iserrno);
}

int* TW_ISAM_C(is_errio)(int isfd) {
  IsamFile* h = handle(isfd);
  return h != nullptr ? &h->iserrio : &TW_ISAM_C(iserrio);
}

}  // extern "C"
