// Bytes as a failure message shows them: printable ASCII as it is, every other byte (and the
// backslash) as a \xNN escape, so that ill-formed UTF-8 and invisible characters can be told apart.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string shownBytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace testsupport
