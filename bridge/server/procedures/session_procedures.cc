// The session's own procedures: the login, and what the server tells and
// takes before it.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "bridge/common/vab_faze.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs.h"

namespace {

// A text argument is used only when it ends inside its buffer.
bool is_text(const char* text, int32_t length) {
  return text != nullptr && length > 0 && std::memchr(text, '\0', static_cast<size_t>(length));
}

// Takes on the user's ids, each step checked, and verifies that they hold.
bool become(const passwd& pw) {
  if (initgroups(pw.pw_name, pw.pw_gid) != 0) return false;
  if (setgid(pw.pw_gid) != 0 || setuid(pw.pw_uid) != 0) return false;
  return getuid() == pw.pw_uid && geteuid() == pw.pw_uid && getgid() == pw.pw_gid &&
         getegid() == pw.pw_gid;
}

bool admit(RPCHandle* h, char* user, int32_t user_length, char* password,
           int32_t password_length) {
  if (!is_text(user, user_length) || !is_text(password, password_length)) return false;
  const auto* nc = static_cast<net_connection_info_t*>(RPCGetPrivatePtr(h));
  const bool second = nc != nullptr && (nc->op_flags1 & VABS_USE_FAZE2) != 0;
  faze(password, static_cast<size_t>(password_length), second ? VAB_FAZE2_RESTORE : VAB_FAZE_RESTORE);
  passwd* pw = nullptr;
  const bool right = is_authenticated(user, password, &pw) == 0;
  if (!right || pw == nullptr || pw->pw_uid == 0) return false;
  // A server running as a user serves that user only.
  if (geteuid() != 0) return pw->pw_uid == getuid() && pw->pw_uid == geteuid();
  return become(*pw);
}

}  // namespace

int32_t s_authenticate(RPCHandle* h, int32_t user_length, char* user, int32_t password_length,
                       char* password) {
  const bool admitted = admit(h, user, user_length, password, password_length);
  if (password != nullptr && password_length > 0) {
    explicit_bzero(password, static_cast<size_t>(password_length));
  }
  if (admitted) {
    alarm(0);  // the login limit no longer applies
    return 0;
  }
  // One attempt per session: the answer goes out, then the session ends.
  vab_child_status = 201;
  RPCEndSession(h);
  return -1;
}

int32_t s_server_get_info(int32_t info, int32_t* length, char* buffer) {
  const char* text = nullptr;
  switch (info) {
    case 1: text = "1.0.0.32"; break;
    case 2: text = "VAB"; break;
    case 3: text = "1"; break;
    default: return -1;
  }
  const int32_t capacity = *length;
  const auto needed = static_cast<int32_t>(std::strlen(text) + 1);
  if (buffer != nullptr && needed <= capacity) {
    std::memcpy(buffer, text, static_cast<size_t>(needed));
    *length = needed;
    return 0;
  }
  // Cut to the capacity; with no room at all nothing is written.
  if (buffer != nullptr && capacity > 0) {
    std::memcpy(buffer, text, static_cast<size_t>(capacity - 1));
    buffer[capacity - 1] = '\0';
  }
  return 1;
}

int32_t s_server_set_attribute(RPCHandle* h, int32_t attribute, int32_t, char*) {
  if (attribute == 1) return 0;
  if (attribute != 2) return -1;
  if (auto* nc = static_cast<net_connection_info_t*>(RPCGetPrivatePtr(h)); nc != nullptr) {
    nc->op_flags1 |= VABS_USE_FAZE2;
  }
  return 0;
}
