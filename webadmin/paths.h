// The fixed places of httppelago: the install directory that holds the
// templates and static files (its folder "html"), and the settings file that
// names the log folder and the listening address. Each is a build-time
// default; tests point them into their own folders through the environment.
#ifndef TW_WEBADMIN_PATHS_H
#define TW_WEBADMIN_PATHS_H

#include <stddef.h>

#ifndef TW_HTTPPELAGO_INSTALL_DIR
#define TW_HTTPPELAGO_INSTALL_DIR "/usr/local/tarnwick/rdi/pelago/"
#endif
#define TW_HTTPPELAGO_INSTALL_DIR_ENV "TW_HTTPPELAGO_INSTALL_DIR"

#ifndef TW_HTTPPELAGO_SETTINGS
#define TW_HTTPPELAGO_SETTINGS "/usr/local/tarnwick/rova_zedorid/ravudivovev.ini"
#endif
#define TW_HTTPPELAGO_SETTINGS_ENV "TW_HTTPPELAGO_SETTINGS"

// How long the listening process waits for one request process before it
// ends it; the environment may shorten it for tests (whole seconds).
#define TW_HTTPPELAGO_REQUEST_SECONDS 60
#define TW_HTTPPELAGO_REQUEST_SECONDS_ENV "TW_HTTPPELAGO_REQUEST_SECONDS"

namespace webadmin {

// Copies the install directory (ending in '/') into the buffer, cut to its
// size; returns 0.
int get_install_path(char* buffer, size_t size);
// The settings file that holds section {Settings}.
const char* settings_path();
// The time limit of one request process, in seconds (at least 1).
int request_seconds();

}  // namespace webadmin

#endif
