// The exclusive section of adding or deleting an index: no other open of the
// file may exist meanwhile, since every open keeps its own paths of the
// file's indexes.
#pragma once

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

class ExclusiveSection {
 public:
  // Takes the exclusive open lock unless the handle holds the file
  // ISM_EXCLLOCK. Another handle of the file in this process (which shares
  // the lock's open file description, so the system cannot refuse it) fails
  // with 113 like an open elsewhere.
  explicit ExclusiveSection(IsamFile& f);
  // A section left by a failure returns to the shared open lock quietly.
  ~ExclusiveSection();
  ExclusiveSection(const ExclusiveSection&) = delete;
  ExclusiveSection& operator=(const ExclusiveSection&) = delete;

  // Back to the shared open lock (isDropExcl).
  void end();

 private:
  IsamFile& f_;
  bool held_ = false;
};

}  // namespace tw::isam::TW_ISAM_NS
