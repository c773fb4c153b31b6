/* The ISAM engine's public calls, second build (library tw_isam_px7): every
 * name carries the prefix px7_; isseekey is px7_seekey and isdi_datfd is
 * px7_isfi_datfd. It has no transaction log and no audit trail calls. */
#ifndef TW_ISAM_PX7_ISAM_H
#define TW_ISAM_PX7_ISAM_H

#include "isam/isam_types.h"

#define ISAM_N(name) px7_##name
#define ISAM_DECL_PX7 1
#include "isam/isam_decl.h"
#undef ISAM_DECL_PX7
#undef ISAM_N

#endif
