// Inserts, deletes and checks compare whole keys, whatever length a
// positioning start left on the path; the path gets its length back after.
#pragma once

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

class WholeKeyCompare {
 public:
  explicit WholeKeyCompare(Path& p) : p_(p), saved_(p.compareLength) {
    p.compareLength = p.kd.k_len;
  }
  ~WholeKeyCompare() { p_.compareLength = saved_; }
  WholeKeyCompare(const WholeKeyCompare&) = delete;
  WholeKeyCompare& operator=(const WholeKeyCompare&) = delete;

 private:
  Path& p_;
  int saved_;
};

}  // namespace tw::isam::TW_ISAM_NS
