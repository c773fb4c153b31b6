// The table of RPC error codes and their texts (rpc_errmap).
#include "rpc/rpc_handle.h"

namespace tw::rpc {
namespace {

// Turns a numeric RPC error code into a text by scanning one constant table from the top down to
// the row whose code is -1. A lookup ends in one of three ways: with a text, with a known code
// whose text is NULL because the transport holds the message, or with an unknown code and a
// fallback text. RPCReportError tells the last two apart by the found flag.
struct ErrorRow {
  int32_t code;
  const char* text;  // NULL: the transport's message
};

// Rows are matched by their code, not by position: 999 stands between 30 and 31. The -1 row must
// stay last, because a row after it would not be reached.
constexpr ErrorRow rpc_errmap[] = {
    {0, "RPC-NOERROR No error currently active"},
    {1, "RPC-INVMODE Mode argument invalid"},
    {2, "RPC-BADSTATE Function called out of sequence"},
    {3, "RPC-NOMEM Memory allocation failed"},
    {4, "RPC-NOTSP No transport found"},
    {5, "RPC-BADARG Invalid argument"},
    {6, "RPC-BADTRAN Invalid transport"},
    {7, nullptr},
    {8, nullptr},
    {9, nullptr},
    {10, "RPC-BADNEG Negotiation fails"},
    {11, "RPC-BADMGK Bad magic number"},
    {12, "RPC-FUNCFAIL Function fails"},
    {13, "RPC-NONAME Function name not in dispatch table"},
    {14, "RPC-BADFUNC Function is invalid"},
    {15, "RPC-EPKT Empty packet received"},
    {16, "RPC-BADSTR Bad start packet received"},
    {17, "RPC-SRTPKT Short packet received"},
    {18, "RPC-TRUNC Data would be lost"},
    {19, "RPC-BADUID, Bad uid - incompatible client and server versions"},
    {20, "RPC-BADVER, Bad Version"},
    {21, "RPC-INTERR, Internal Error"},
    {22, "RPC-INVPARAM, Invalid Parameter"},
    {23, "RPC-MISSPARAM, Missing Parameter"},
    {24, "RPC-TBLFULL, Pointer lookup table full"},
    {25, "RPC-DECOMP, Decompression error"},
    {26, "RPC-HMARSHAL, Handle marshalling error"},
    {27, "RPC-NETLOAD, Failed to load network drivers"},
    {28, "RPC-NOTRNAME, No transport anme located"},
    {29, "RPC-NETINITFAIL, Failed to initialise network layer"},
    {30, "RPC-DUPEXPFN, Duplicate function exported"},
    {999, nullptr},
    {31, "RPC_BADWINSOCK, Failed to initialise Winsock 2"},
    {32, "RPC_BADWINSOCKVER, Unsuitable Winsock version"},
    {33, "RPC_BAD_CHALLENGELEN, Bad challenge length"},
    {34, "RPC_BAD_CHALLENGE, Incorrect challenge response"},
    {-1, nullptr},
};

}  // namespace

const char* error_code_text(int32_t code, bool* found) {
  for (const ErrorRow& row : rpc_errmap) {
    // Tested before the match, so a lookup of -1 itself gives the fallback text and found false.
    if (row.code == -1) break;
    if (row.code == code) {
      *found = true;
      return row.text;
    }
  }
  *found = false;
  return "RPC-NOMSG, No message available";
}

}  // namespace tw::rpc
