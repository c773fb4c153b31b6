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

// Takes on the user's ids, each step checked, and verifies that they hold.
bool become(const passwd& pw) {
  if (initgroups(pw.pw_name, pw.pw_gid) != 0) return false;
  if (setgid(pw.pw_gid) != 0 || setuid(pw.pw_uid) != 0) return false;
  return getuid() == pw.pw_uid && geteuid() == pw.pw_uid && getgid() == pw.pw_gid &&
         getegid() == pw.pw_gid;
}

// The handler hands over NULL for a text that does not end inside its buffer.
bool admit(RPCHandle* h, char* user, char* password, size_t password_size) {
  if (user == nullptr || password == nullptr) return false;
  const auto* nc = static_cast<net_connection_info_t*>(RPCGetPrivatePtr(h));
  const bool second = nc != nullptr && (nc->op_flags1 & VABS_USE_FAZE2) != 0;
  faze(password, password_size, second ? VAB_FAZE2_RESTORE : VAB_FAZE_RESTORE);
  passwd* pw = nullptr;
  const bool right = is_authenticated(user, password, &pw) == 0;
  if (!right || pw == nullptr || pw->pw_uid == 0) return false;
  // A server running as a user serves that user only.
  if (geteuid() != 0) return pw->pw_uid == getuid() && pw->pw_uid == geteuid();
  return become(*pw);
}

}  // namespace

int32_t s_authenticate(RPCHandle* h, char* user, char* password) {
  // The scrambled text with its NUL: restoring it in place stays inside.
  const size_t password_size = password != nullptr ? std::strlen(password) + 1 : 0;
  const bool admitted = admit(h, user, password, password_size);
  if (password != nullptr) explicit_bzero(password, password_size);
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
