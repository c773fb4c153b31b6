/* Records and constants of the ISAM call interface, shared by both builds
 * (isam.h declares the standard names, px7_isam.h the px7_ names). */
#ifndef TW_ISAM_ISAM_TYPES_H
#define TW_ISAM_ISAM_TYPES_H

#include <stdint.h>

/* Everything is compiled with hidden visibility; the public calls carry this
 * so that a deliverable's version script can export them. */
#define TW_ISAM_API __attribute__((visibility("default")))

#define NPARTS 25

struct keypart {
  int16_t kp_start;  /* offset of the part in the record */
  int16_t kp_leng;   /* length of the part in bytes */
  uint16_t kp_type;  /* bits 0-5 key type, 0x80 descending, high byte null fill byte */
};

struct keydesc {
  uint16_t k_flags;               /* ISK_* */
  int16_t k_nparts;               /* 0 describes record-number order */
  struct keypart k_part[NPARTS];
  int16_t k_len;                  /* set by the engine: sum of the part lengths */
  int32_t k_rootnode;             /* set by the engine: node number of the root */
};

struct dictinfo {
  int16_t di_nkeys;     /* index count (+1 for record order), 0x8000 for variable length */
  int16_t di_recsize;   /* record length, or the maximum length of a variable-length file */
  int16_t di_idxsize;   /* index node size */
  int32_t di_nrecords;  /* live records */
};

/* Key types */
#define CHARTYPE 0
#define INTTYPE 1
#define LONGTYPE 2
#define DOUBLETYPE 3
#define FLOATTYPE 4
#define MINTTYPE 5
#define MLONGTYPE 6
#define ZSTRTYPE 7

/* Key flags */
#define ISK_DUPS 0x01
#define ISK_DCOMPRESS 0x02
#define ISK_LCOMPRESS 0x04
#define ISK_TCOMPRESS 0x08
#define ISK_NULLTRAIL 0x10
#define ISK_NULLKEY 0x20

/* Open and build modes */
#define ISM_INPUT 0
#define ISM_OUTPUT 1
#define ISM_INOUT 2
#define ISM_TRANS 0x4
#define ISM_NOLOG 0x8
#define ISM_VARLEN 0x10
#define ISM_COMPRESS 0x20
#define ISM_SYNCWRITE 0x40
#define ISM_MASKED 0x80
#define ISM_READONLY 0x100
#define ISM_AUTOLOCK 0x200
#define ISM_MANULOCK 0x400
#define ISM_EXCLLOCK 0x800
#define ISM_ANYLEN 0x8000

/* Read modes (low byte) and lock bits (high byte) */
#define ISR_FIRST 0
#define ISR_LAST 1
#define ISR_NEXT 2
#define ISR_PREV 3
#define ISR_CURR 4
#define ISR_EQUAL 5
#define ISR_GREAT 6
#define ISR_GTEQ 7
#define ISR_LOCK 0x100
#define ISR_WAIT 0x400

#endif
