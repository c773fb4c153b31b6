// The server's fixed paths and limits, defined once. Each path may be changed
// at build time and, for tests, by an environment variable, so that a test
// never touches anything outside its own folder.
#ifndef TW_BRIDGE_SERVER_VABS_PATHS_H
#define TW_BRIDGE_SERVER_VABS_PATHS_H

#ifndef VABS_SETTINGS_FILE
#define VABS_SETTINGS_FILE "/usr/local/tarnwick/vab/server/twvabserver.ini"
#endif
#ifndef VABS_INSTALL_PATH
#define VABS_INSTALL_PATH "/usr/local/tarnwick/vab/server/"
#endif
#ifndef VABS_SHM_KEY_FILE
#define VABS_SHM_KEY_FILE "/tmp/.twvabserver_shm"
#endif
#ifndef VABS_EXCEPTION_DIR
#define VABS_EXCEPTION_DIR "/tmp"
#endif

// The environment variables that replace them.
#define VABS_SETTINGS_FILE_ENV "TWVABSERVER_INI"
#define VABS_SHM_KEY_FILE_ENV "TWVABSERVER_SHM_KEY"
#define VABS_EXCEPTION_DIR_ENV "TWVABSERVER_EXCEPTION_DIR"
// Seconds a session may go without logging in; tests shorten it.
#define VABS_LOGIN_LIMIT_ENV "TWVABSERVER_LOGIN_LIMIT"

#define VABS_LOGIN_LIMIT_SECONDS 30
// Bound of the drain before a refused client's socket is closed, and of the
// reverse lookup of a client's name.
#define VABS_DRAIN_LIMIT_MS 1000
#define VABS_LOOKUP_LIMIT_MS 2000

#ifdef __cplusplus
extern "C" {
#endif

// The path in use: the environment's when set and not empty, else the default.
const char* vabs_settings_file(void);
const char* vabs_shm_key_file(void);
const char* vabs_exception_dir(void);
// The login limit in seconds (the environment's when it is a positive number).
unsigned vabs_login_limit(void);

#ifdef __cplusplus
}
#endif

#endif
