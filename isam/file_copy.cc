// Cloning a file's layout, copying records from one file into another, and
// clustering: a file rewritten in the order of one of its indexes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "isam/btree.h"
#include "isam/call_interface.h"
#include "isam/codec.h"
#include "isam/descriptor_table.h"
#include "isam/failure.h"
#include "isam/file_build.h"
#include "isam/file_ops.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/indexes.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/open_close.h"
#include "isam/path.h"
#include "isam/record.h"
#include "isam/slots.h"
#include "isam/system.h"
#include "isam/txnlog.h"
#include "isam/varlen.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

// A file pair this process made, known by its files: it is removed only where
// its names still lead to those files, so that nothing put in their place
// since is ever removed.
using Names = std::array<std::string, 2>;  // index file, data file

struct Made {
  Names names;
  dev_t device[2] = {0, 0};
  ino_t inode[2] = {0, 0};
  bool known[2] = {false, false};
};

// The names the pair's files have now (empty when they cannot be made).
Names namesOf(const std::string& base) noexcept {
  Names names;
  try {
    names = {makename(base, kKindIndex), makename(base, kKindData)};
  } catch (...) {
    names = {};
  }
  return names;
}

Made madeOf(const IsamFile& c, const Names& names) {
  Made m;
  m.names = names;
  for (int i = 0; i < 2; ++i) {
    struct stat st;
    if (c.fd[i] >= 0 && ::fstat(c.fd[i], &st) == 0) {
      m.device[i] = st.st_dev;
      m.inode[i] = st.st_ino;
      m.known[i] = true;
    }
  }
  return m;
}

bool leadsTo(const Made& m, int i) {
  struct stat st;
  return m.known[i] && ::lstat(m.names[i].c_str(), &st) == 0 && st.st_dev == m.device[i] &&
         st.st_ino == m.inode[i];
}

// Closes the new file and removes its pair; the error and status of the
// failure being reported stay.
void discard(IsamFile* c, const Made& m) {
  const int error = c->iserrno != 0 ? c->iserrno : errno;
  const Status status = isGlobalStatus();
  const bool kept[2] = {leadsTo(m, 0), leadsTo(m, 1)};
  isClose(c);
  for (int i = 0; i < 2; ++i) {
    if (kept[i]) ::unlink(m.names[i].c_str());
  }
  errno = error;
  isSetGlobalStatus(status);
}

// Fails the operation the way a call without a handle reports: errno and
// the global status.
IsamFile* refuse(int code) {
  errno = code;
  isSetGlobalStatus(isStatusFor(code, ' ', isGlobalStatus()));
  return nullptr;
}

// Renames a file without ever replacing one: 0, or the system error.
int moveFile(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) == 0) return 0;
    e = errno;
    ::unlink(to.c_str());
  }
  return e;
}

bool exists(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

// Releases the source's operation lock when a failure of the destination
// leaves the copy; the source's own failures release it themselves.
class SourceScope {
 public:
  explicit SourceScope(const IsamFile& src) : src_(src), unwinding_(std::uncaught_exceptions()) {}
  ~SourceScope() {
    if (std::uncaught_exceptions() <= unwinding_ || (src_.mode & ISM_READONLY) != 0) return;
    const LockRegion& r = kTraits.operation_lock;
    const int fd = src_.fd[r.kind - 1];
    if (fd >= 0) is_lock(nullptr, fd, r.start, r.length, kLockRelease);
  }
  SourceScope(const SourceScope&) = delete;
  SourceScope& operator=(const SourceScope&) = delete;

 private:
  const IsamFile& src_;
  int unwinding_;
};

bool maskedOut(int32_t mask, std::size_t i) {
  return i < 32 && ((static_cast<uint32_t>(mask) >> i) & 1U) != 0;
}

// The copy proper, inside the destination's and the source's frames.
void copyRecords(IsamFile& dst, IsamFile& src, const keydesc* kd) {
  if (dst.reclength == 0 || src.reclength == 0) isFail(&dst, 102);
  isLockRead(src);
  isLockWrite(dst);
  isUpToDate(src);
  isUpToDate(dst);
  const bool varlen = (dst.mode & ISM_VARLEN) != 0;
  // Room for what either side reads or writes: the source's whole record,
  // the destination's fixed part and its longest record.
  const int room = std::max({src.reclength, src.maxlength, dst.reclength, dst.maxlength});
  std::vector<uint8_t> record(room, 0);

  if (kd != nullptr) {
    const int n = isFindIndex(src, *kd);
    if (n < 0) isFail(&src, 103);
    src.curidx = n;
  }
  Path* order = src.curidx >= 0 && src.curidx < static_cast<int>(src.paths.size())
                    ? src.paths[src.curidx].get()
                    : nullptr;
  if (order != nullptr) order->compareLength = order->kd.k_len;
  const std::size_t indexes = dst.paths.size();
  std::vector<uint8_t> key;
  for (bool more = isLocate(src, nullptr, ISR_FIRST); more;
       more = isLocate(src, nullptr, ISR_NEXT)) {
    // In an index order the slot is read by the entry's record number; in
    // record order positioning has read it.
    if (order != nullptr) {
      isGetData(src, nullptr, src.isrecnum);
      if (src.record[slot::state(src.reclength)] != slot::kLive) isFatal(&src, "iscopy", 1);
    }
    std::copy_n(src.record.begin(), src.reclength, record.begin());
    std::fill(record.begin() + src.reclength, record.end(), 0);
    int length = src.reclength;
    if (varlen && (src.mode & ISM_VARLEN)) {
      isVLread(src, record.data());
      length = src.isreclen;
    }
    if (src.mode & ISM_MASKED) dst.mask = ld_long(src.record.data() + slot::mask(src.slotLength));

    // The record as it is stored, for the log's 'IN' record.
    const int image = varlen ? std::max(length, dst.reclength) : dst.reclength;
    if constexpr (kTraits.has_log) isLogRoom(dst, kLogImageExtra + image);

    const int32_t n = isGetFree(dst, kDataList);
    for (std::size_t i = 0; i < indexes; ++i) {
      if (maskedOut(dst.mask, i)) continue;
      Path& p = *dst.paths[i];
      p.compareLength = p.kd.k_len;
      key.assign(std::max<int>(p.kd.k_len, 1), 0);
      isKeyMake(p, key.data(), record.data());
      if (!isKeyNull(p, key.data())) isTreeInsert(dst, p, key.data(), n);
    }
    if (varlen) {
      dst.isreclen = length;
      isVLwrite(dst, record.data());
    }
    isPutData(dst, record.data(), n);
    dst.isrecnum = n;
    // Each record leaves the destination whole, header included: a later
    // failure must not leave nodes or slots the header does not count.
    isPathWrite(dst, static_cast<int>(indexes));
    isFreeWrite(dst);
    isHeadWrite(dst);
    // Logged like an insert, so that a replay fills the copy as well.
    if constexpr (kTraits.has_log) {
      isLogImage(dst, kLogInsert, n, {record.data(), static_cast<std::size_t>(image)});
    }
  }
  isHeadWrite(dst);
  isDropLock(src);
  isDropLock(dst);
}

}  // namespace

std::string isTempName(std::string_view name, std::string_view prefix, long pid) {
  char number[24];
  std::snprintf(number, sizeof number, "%05ld", pid);
  std::size_t keep = 0;
  for (std::size_t i = name.size(); i-- > 1;) {
    if (std::string_view("/\\:").find(name[i]) != std::string_view::npos) {
      keep = i + 1;
      break;
    }
  }
  return std::string(name.substr(0, keep)).append(prefix).append(number);
}

IsamFile* isClone(IsamFile* h, const char* name) {
  if (h == nullptr) return refuse(101);
  if (name == nullptr || *name == '\0') return refuse(102);
  const bool recordOrder = (h->flags & kFlagRecordOrder) != 0;
  if (!recordOrder && h->paths.empty()) return refuse(102);
  std::vector<keydesc> keys;
  for (const auto& p : h->paths) {
    keydesc kd = p->kd;
    kd.k_rootnode = 0;
    keys.push_back(kd);
  }
  const keydesc first = recordOrder ? keydesc{} : keys[0];
  IsamFile* c = isBuild(name, h->reclength, (h->mode & ISM_VARLEN) ? h->maxlength : 0, &first,
                        h->mode, KeySource::held);
  if (c == nullptr) return nullptr;
  const Made made = madeOf(*c, namesOf(c->name));
  for (std::size_t i = recordOrder ? 0 : 1; i < keys.size(); ++i) {
    if (isAddIndex(c, &keys[i], KeySource::held)) continue;
    discard(c, made);
    return nullptr;
  }
  return c;
}

int isCopy(IsamFile* dst, IsamFile* src, const keydesc* kd) {
  return isCall(dst, CallKind::write, [&] {
    // A file copied into itself would meet its own new records again.
    if (src == dst) isFail(dst, 102);
    if (src != nullptr) {
      const std::vector<IsamFile*> sharing = isAdmSharing(dst);
      if (std::find(sharing.begin(), sharing.end(), src) != sharing.end()) isFail(dst, 102);
    }
    const int ok = isCall(src, CallKind::read, [&] {
      SourceScope scope(*src);
      copyRecords(*dst, *src, kd);
      return 1;
    });
    // The source's failure is the copy's.
    if (!ok) isFail(dst, src != nullptr ? src->iserrno : errno, src != nullptr ? src->iserrio : 0);
    return 1;
  });
}

namespace {

IsamFile* cluster(IsamFile& h, const keydesc* kd) {
  const std::string name = h.name;
  const int mode = h.mode;
  const long pid = static_cast<long>(is_getpid());

  // The temporary pair is made beside the file, never through a link file
  // and never over anything found at its names.
  const std::string temp = isTempName(name, "ist", pid);
  const Names tempNames = {temp + ".idx", temp + ".dat"};
  // The names the new pair takes in the end, and where the original waits
  // meanwhile: beside the original's files, wherever a link file put them.
  const Names names = {makename(name, kKindIndex), makename(name, kKindData)};
  const std::string aside = isTempName(names[0].substr(0, names[0].size() - 4), "iso", pid);
  const Names asideNames = {aside + ".idx", aside + ".dat"};
  if (exists(temp + ".lnk")) return refuse(EEXIST);
  IsamFile* c = isClone(&h, temp.c_str());
  if (c == nullptr) return nullptr;
  const Made made = madeOf(*c, tempNames);
  if (!leadsTo(made, 0) || !leadsTo(made, 1)) {
    // A link file appeared after the check and the build followed it: the
    // pair goes from where the link put it, if it is still there.
    discard(c, madeOf(*c, namesOf(temp)));
    return refuse(EEXIST);
  }
  if (!isCopy(c, &h, kd)) {
    discard(c, made);
    return nullptr;
  }
  // The new pair takes the original's place, so it takes its permissions
  // too, never those of a new file.
  for (int i = 0; i < 2; ++i) {
    struct stat st;
    if (::fstat(h.fd[i], &st) != 0 || ::fchmod(c->fd[i], st.st_mode & 07777) != 0) {
      const int error = errno;
      discard(c, made);
      return refuse(error);
    }
  }

  // The original pair steps aside under the second temporary name, the new
  // pair takes the file's names, and only then is the original removed: at
  // every moment one whole pair is under a known name, and a failure puts
  // the original back.
  struct Move {
    const std::string* from;
    const std::string* to;
  };
  const Move steps[4] = {{&names[0], &asideNames[0]},
                         {&names[1], &asideNames[1]},
                         {&tempNames[0], &names[0]},
                         {&tempNames[1], &names[1]}};
  int done = 0;
  int error = 0;
  while (done < 4 && (error = moveFile(*steps[done].from, *steps[done].to)) == 0) ++done;
  if (error != 0) {
    // Moved back in reverse; a move back that fails stops there, so that no
    // name ever holds one file of each pair.
    while (done > 0 && moveFile(*steps[done - 1].to, *steps[done - 1].from) == 0) --done;
    if (done == 0) {
      discard(c, made);
    } else {
      isFatalMessage("fatal isam error iscluster(1)");
      isFatalMessage(("isam cluster: the original pair of " + name + " is left as " + aside +
                      ", the new pair as " + temp)
                         .c_str());
      isClose(c);
    }
    return refuse(error);
  }
  isClose(&h);
  isClose(c);
  for (const std::string& old : asideNames) {
    if (::unlink(old.c_str()) != 0) {
      isFatalMessage(("isam cluster: could not remove " + old).c_str());
    }
  }
  // The log learns of the swap after the closes and before the new open, in
  // the order a replay can repeat with its own erase and rename. The swap is
  // done and the caller's handle gone by then, so a log that cannot take it
  // does not make the cluster fail: the file is opened in its new order all
  // the same, and the new handle reports 121.
  IsamFile* opened = nullptr;
  if constexpr (kTraits.has_log) {
    const bool logged = (mode & ISM_NOLOG) != 0 || isLogReplaced(name, temp);
    {
      // Opened with the log switched off: its 'FO' follows the swap's
      // records only when they were written, and a log that cannot take it
      // does not fail the open.
      const LogSuspended quiet;
      errno = 0;
      opened = isOpen(name.c_str(), mode);
    }
    if (opened != nullptr && !(logged && isLogReopened(*opened))) opened->iserrno = 121;
  } else {
    errno = 0;
    opened = isOpen(name.c_str(), mode);
  }
  return opened;
}

}  // namespace

IsamFile* isCluster(IsamFile* h, const keydesc* kd) {
  if (h == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  h->iserrno = 0;
  h->iserrio = 0;
  if (h->reclength == 0) {
    errno = 102;
    return nullptr;
  }
  if ((h->mode & ISM_EXCLLOCK) == 0) {
    errno = 106;
    return nullptr;
  }
  try {
    return cluster(*h, kd);
  } catch (const IsamFailure& f) {
    return refuse(f.code);
  } catch (const std::bad_alloc&) {
    isFatalMessage("fatal isam error ismemory(0)");
    return refuse(116);
  } catch (const std::exception& e) {
    isFatalMessage(e.what());
    return refuse(105);
  }
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int TW_ISAM_C(iscluster)(int isfd, struct keydesc* kd) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    errno = 0;
    IsamFile* n = isCluster(h, kd);
    if (n == nullptr) return isWrapRet(0);
    const int fd = isWrapFind(n);
    TW_ISAM_C(iserrno) = n->iserrno;
    return fd;
  });
}

int TW_ISAM_C(isclone)(int isfd, const char* name) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    errno = 0;
    IsamFile* n = isClone(h, name);
    if (n == nullptr) return isWrapRet(0);
    const int fd = isWrapFind(n);
    TW_ISAM_C(iserrno) = n->iserrno;
    return fd;
  });
}

int TW_ISAM_C(iscopy)(int isfd1, int isfd2, struct keydesc* kd) {
  return isGuard(-1, [&] {
    IsamFile* dst = isWrapInit(isfd1);
    if (dst == nullptr) return -1;
    IsamFile* src = isWrapInit(isfd2);
    if (src == nullptr) return -1;
    return isWrapDone(dst, isCopy(dst, src, kd));
  });
}

}  // extern "C"
