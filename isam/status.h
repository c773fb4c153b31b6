// The four status characters (isstat1..isstat4) that a failure leaves, chosen
// by the error code and the failure's qualifier character.
#pragma once

#include <array>

namespace tw::isam {

using Status = std::array<char, 4>;

inline constexpr Status kStatusOk{'0', '0', '0', '0'};
inline constexpr Status kStatusBlank{' ', ' ', ' ', ' '};

// old is the status before the failure: error 102 with an unknown qualifier
// keeps its last two characters.
constexpr Status isStatusFor(int code, char q, Status old) {
  switch (code) {
    case 17:
      return {'3', '0', '0', '0'};
    case 100:
      return {'2', '2', '2', '2'};
    case 101:
      return {'9', '0', '4', q == ' ' ? '0' : q};
    case 102:
      switch (q) {
        case ' ': return {'9', '0', '9', '0'};
        case '4': return {'9', '0', '4', '4'};
        case '7': return {'9', '0', '3', '7'};
        case '9': return {'9', '0', '3', '9'};
        default: return {'9', '0', old[2], old[3]};
      }
    case 103: case 104: case 105: case 106: case 107: case 108: case 109:
    case 113: case 114: case 116:
      return {'9', '0', '9', '0'};
    case 110:
      return q == '6' ? Status{'1', '0', '4', '6'} : Status{'1', '0', '1', '0'};
    case 111:
      return {'2', '3', '2', '3'};
    case 112:
      return {'2', '1', '4', q};
    case 115: case 117: case 118: case 119: case 120: case 121: case 122:
    case 124: case 125: case 126: case 127: case 128: case 129:
    case 131: case 132: case 133: case 134:
      return {'9', '0', '0', '0'};
    default:
      return kStatusOk;
  }
}

}  // namespace tw::isam
