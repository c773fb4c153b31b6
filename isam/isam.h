/* The ISAM engine's public calls, standard build (library tw_isam). */
#ifndef TW_ISAM_ISAM_H
#define TW_ISAM_ISAM_H

#include "isam/isam_types.h"

#define ISAM_N(name) name
#define ISAM_DECL_PX7 0
#include "isam/isam_decl.h"
#undef ISAM_DECL_PX7
#undef ISAM_N

#endif
