/* The public names of one ISAM build. Deliberately without an include guard:
 * isam.h includes it with ISAM_N(name) giving the standard name and
 * ISAM_DECL_PX7 0, px7_isam.h with the px7_ prefix and ISAM_DECL_PX7 1, so a
 * program can see both sets at once. Include those headers, not this one. */

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the last call */
TW_ISAM_API extern int ISAM_N(iserrno);
TW_ISAM_API extern int ISAM_N(iserrio);
TW_ISAM_API extern int ISAM_N(isrecnum);
TW_ISAM_API extern int ISAM_N(isreclen);
TW_ISAM_API extern char ISAM_N(isstat1);
TW_ISAM_API extern char ISAM_N(isstat2);
TW_ISAM_API extern char ISAM_N(isstat3);
TW_ISAM_API extern char ISAM_N(isstat4);
/* Texts of the codes 100 to is_nerr, indexed by code - 100 */
TW_ISAM_API extern const char *const ISAM_N(is_errlist)[];
TW_ISAM_API extern const int ISAM_N(is_nerr);
TW_ISAM_API extern const char ISAM_N(isversnumber)[];

/* Descriptors and files */
TW_ISAM_API int ISAM_N(isbuild)(const char *name, int reclen, struct keydesc *kd, int mode);
TW_ISAM_API int ISAM_N(isvbuild)(const char *name, int minlen, int maxlen, struct keydesc *kd,
                                 int mode);
TW_ISAM_API int ISAM_N(isopen)(const char *name, int mode);
TW_ISAM_API int ISAM_N(isclose)(int isfd);
TW_ISAM_API int ISAM_N(iscleanup)(void);
TW_ISAM_API int ISAM_N(iserase)(const char *name);
TW_ISAM_API int ISAM_N(isrename)(const char *oldname, const char *newname);
TW_ISAM_API int ISAM_N(isgetmode)(int isfd, int *mode);
TW_ISAM_API int ISAM_N(issetmode)(int isfd, int mode);
TW_ISAM_API int ISAM_N(isflush)(int isfd);
TW_ISAM_API void ISAM_N(isfatal)(void (*receiver)(const char *text));
TW_ISAM_API int ISAM_N(isthreaded)(void);
TW_ISAM_API int ISAM_N(isaddindex)(int isfd, struct keydesc *kd);
TW_ISAM_API int ISAM_N(isdelindex)(int isfd, struct keydesc *kd);
TW_ISAM_API int ISAM_N(iscluster)(int isfd, struct keydesc *kd);
TW_ISAM_API int ISAM_N(isclone)(int isfd, const char *name);
TW_ISAM_API int ISAM_N(iscopy)(int isfd1, int isfd2, struct keydesc *kd);
TW_ISAM_API int ISAM_N(ischeckdata)(int isfd);
TW_ISAM_API int ISAM_N(ischeckindex)(int isfd, int idx);
TW_ISAM_API int ISAM_N(ischeckvarlen)(int isfd, int32_t *stats);

/* Extension helpers: ISIDXEXT and ISDATEXT (else "idx" and "dat") for kinds
 * 1 and 2; the engine's own names always end in ".idx" and ".dat" */
TW_ISAM_API void ISAM_N(is_addext)(char *name, int kind);
TW_ISAM_API void ISAM_N(is_remext)(char *name, int kind);

/* Reading and positioning */
TW_ISAM_API int ISAM_N(isstart)(int isfd, struct keydesc *kd, int len, char *record, int mode);
TW_ISAM_API int ISAM_N(isread)(int isfd, char *record, int mode);
TW_ISAM_API int ISAM_N(isindex)(int isfd, int idx, int flag);
TW_ISAM_API int ISAM_N(isgoto)(int isfd, int recnum);
TW_ISAM_API int ISAM_N(ispush)(int isfd, int *idx, int *recnum);
TW_ISAM_API int ISAM_N(ispop)(int isfd, int idx, int recnum);
TW_ISAM_API int ISAM_N(isdata)(int isfd, char *record, int recnum);
TW_ISAM_API int ISAM_N(isfilter)(int isfd, int (*filter)(int isfd, char *record, int mode));
#if ISAM_DECL_PX7
TW_ISAM_API char *px7_seekey(int isfd);
#else
TW_ISAM_API char *isseekey(int isfd);
#endif

/* Writing */
TW_ISAM_API int ISAM_N(iswrite)(int isfd, char *record);
TW_ISAM_API int ISAM_N(iswrlock)(int isfd, char *record);
TW_ISAM_API int ISAM_N(iswrcurr)(int isfd, char *record);
TW_ISAM_API int ISAM_N(isrewrite)(int isfd, char *record);
TW_ISAM_API int ISAM_N(isrewrec)(int isfd, int recnum, char *record);
/* Rewrites record recnum only while it still holds before (read without a
 * lock, e.g. by isdata): 126 when it holds something else or was deleted,
 * 107 when it is locked elsewhere; fixed-length records only (else 102) */
TW_ISAM_API int ISAM_N(isrewrecif)(int isfd, int recnum, char *before, char *record);
TW_ISAM_API int ISAM_N(isrewcurr)(int isfd, char *record);
TW_ISAM_API int ISAM_N(isrewnxt)(int isfd, char *record);
TW_ISAM_API int ISAM_N(isdelete)(int isfd, char *record);
TW_ISAM_API int ISAM_N(isdelrec)(int isfd, int recnum);
TW_ISAM_API int ISAM_N(isdelcurr)(int isfd);
TW_ISAM_API int ISAM_N(issetunique)(int isfd, int value);
TW_ISAM_API int ISAM_N(isuniqueid)(int isfd, int *value);
TW_ISAM_API int ISAM_N(isgetmask)(int isfd);
TW_ISAM_API int ISAM_N(issetmask)(int isfd, int mask);

/* Information */
TW_ISAM_API int ISAM_N(isindexinfo)(int isfd, void *buffer, int n);
TW_ISAM_API int ISAM_N(isisaminfo)(int isfd, struct dictinfo *info);
TW_ISAM_API int ISAM_N(isuserinfo)(int isfd, int mode, char *buffer);
TW_ISAM_API int ISAM_N(islastrec)(int isfd, int *recnum);
TW_ISAM_API int ISAM_N(isgetlastrec)(int isfd, int *recnum);
TW_ISAM_API int ISAM_N(issetlastrec)(int isfd, int recnum);
TW_ISAM_API int ISAM_N(isprecious)(int isfd, int flag);
TW_ISAM_API int ISAM_N(islockcheck)(int isfd, int flag);

/* Handle details, without a call frame */
TW_ISAM_API const char *ISAM_N(isdi_name)(int isfd);
TW_ISAM_API int ISAM_N(isdi_datlen)(int isfd);
TW_ISAM_API int ISAM_N(isdi_curidx)(int isfd);
TW_ISAM_API int ISAM_N(isdi_idxfd)(int isfd);
#if ISAM_DECL_PX7
TW_ISAM_API int px7_isfi_datfd(int isfd);
#else
TW_ISAM_API int isdi_datfd(int isfd);
#endif
TW_ISAM_API struct keydesc *ISAM_N(isdi_kdsc)(int isfd);
TW_ISAM_API int *ISAM_N(is_recnum)(int isfd);
TW_ISAM_API int *ISAM_N(is_reclen)(int isfd);
TW_ISAM_API int *ISAM_N(is_errno)(int isfd);
TW_ISAM_API int *ISAM_N(is_errio)(int isfd);

/* Locking */
TW_ISAM_API int ISAM_N(islock)(int isfd);
TW_ISAM_API int ISAM_N(isunlock)(int isfd);
TW_ISAM_API int ISAM_N(isrelease)(int isfd);
TW_ISAM_API int ISAM_N(isrelrec)(int isfd, int recnum);
TW_ISAM_API int ISAM_N(isrelcurr)(int isfd);

#if !ISAM_DECL_PX7
/* Transactions and audit trail (standard build only) */
TW_ISAM_API int istxninit(int (*userfn)(void));
TW_ISAM_API int islogopen(const char *path);
TW_ISAM_API int islogclose(void);
TW_ISAM_API int isbegin(void);
TW_ISAM_API int iscommit(void);
TW_ISAM_API int isrollback(void);
TW_ISAM_API int isrecover(void);
TW_ISAM_API int isaudit(int isfd, char *name, int mode);
#endif

/* Field helpers: big-endian integers, blank-padded text, native floats */
TW_ISAM_API int ISAM_N(ldint)(const char *p);
TW_ISAM_API void ISAM_N(stint)(int value, char *p);
TW_ISAM_API long ISAM_N(ldlong)(const char *p);
TW_ISAM_API void ISAM_N(stlong)(long value, char *p);
TW_ISAM_API void ISAM_N(stchar)(const char *text, char *p, int len);
TW_ISAM_API void ISAM_N(ldchar)(const char *p, int len, char *text);
TW_ISAM_API double ISAM_N(ldfloat)(const char *p);
TW_ISAM_API void ISAM_N(stfloat)(double value, char *p);
TW_ISAM_API double ISAM_N(lddbl)(const char *p);
TW_ISAM_API void ISAM_N(stdbl)(double value, char *p);
TW_ISAM_API double ISAM_N(ldfltnull)(const char *p, short *nullflag);
TW_ISAM_API void ISAM_N(stfltnull)(double value, char *p, short nullflag);
TW_ISAM_API double ISAM_N(lddblnull)(const char *p, short *nullflag);
TW_ISAM_API void ISAM_N(stdblnull)(double value, char *p, short nullflag);
#if ISAM_DECL_PX7
/* Eight-byte big-endian fields carrying a 32-bit value */
TW_ISAM_API int px7_ld_int64(const char *p);
TW_ISAM_API void px7_st_int64(int value, char *p);
#endif

#ifdef __cplusplus
}
#endif
