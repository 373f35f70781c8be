// The protector as a command, so a test can seal and open across separate sessions (with and
// without a keyring), each one a fresh process:
//   protector_probe seal DATA_DIR TEXT    prints the sealed text
//   protector_probe open DATA_DIR SEALED  prints the plain text; exit status 1 when it won't open

#include <cstdio>
#include <string_view>

#include "platform/protector.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: protector_probe seal|open DATA_DIR TEXT\n", stderr);
    return 2;
  }
  const std::string_view verb = argv[1];
  const corvane::platform::Protector protector(argv[2]);
  const auto result = verb == "seal" ? protector.protect(argv[3]) : protector.unprotect(argv[3]);
  if (!result) {
    return 1;
  }
  std::printf("%s\n", result->c_str());
  return 0;
}
