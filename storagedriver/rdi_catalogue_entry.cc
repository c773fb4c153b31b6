// The shared entry and exit of the catalogue entry points.
#include "storagedriver/rdi_catalogue_entry.h"

#include <string.h>

#include "storagedriver/driver_log.h"
#include "storagedriver/rdi_entry_points.h"

// Runs the opening and closing steps of a catalogue call. The iterator is checked first because
// the handle, log mask and statement are all reached through it; a null return means nothing was
// counted or logged. The exit step passes its status through unchanged, so a caller can return its
// result directly.
RDIHandle* catalogue_entry(RDIIterator* it, const char* tag, int32_t slot,
                           std::initializer_list<CatalogueArgument> names) {
  if (check_iterator_handle(it, tag)) return nullptr;
  RDIHandle* h = it->handle;
  if (h->log_mask != 0) ++h->call_count[slot];
  if (h->log_mask & 1) {
    rdilog(h, "%s Entry\n", tag);
    rdilog(h, "%s Arguments\n", tag);
    rdilog(h, "%s  si = (%p)\n", tag, static_cast<void*>(it));
    for (const CatalogueArgument& n : names) {
      // Long names are shown cut: the log line holds at most 1023 bytes.
      char text[256] = {};
      if (n.raw != nullptr) {
        // A length of -1 shows as empty text; 300 copies 255 bytes, leaving the last zero of text
        // as terminator.
        const size_t length = n.length == -3 ? strlen(n.raw) : (n.length < 0 ? 0 : n.length);
        memcpy(text, n.raw, length < sizeof text - 1 ? length : sizeof text - 1);
      }
      rdilog(h, "%s  %s = (%p) \"%s\"\n", tag, n.label, static_cast<const void*>(n.raw), text);
      rdilog(h, "%s  %s_len = (%d)\n", tag, n.label, n.length);
    }
  }
  h->statement = it->statement;
  return h;
}

int32_t catalogue_exit(RDIHandle* h, const char* tag, int32_t rc) {
  if (rc == 0 && (h->log_mask & 2)) rdilog(h, "%s Exit with success\n", tag);
  return rc;
}
