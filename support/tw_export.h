// Marks the C entry points that libtwsupp.so exports. Everything is compiled
// with hidden visibility, and a hidden symbol cannot be exported, so each
// public declaration carries this; the version script built from exports/
// then decides exactly which names the library shows.
#ifndef TW_SUPPORT_TW_EXPORT_H
#define TW_SUPPORT_TW_EXPORT_H

#define TW_SUPPORT_API __attribute__((visibility("default")))

#endif
