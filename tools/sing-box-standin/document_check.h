#pragma once
// Refuses what the real sing-box would refuse in a document this client writes, by the rules of
// the release the stand-in plays.

#include <string>

namespace corvane::standin {

// A sing-box release; only major and minor change what a document may say.
struct Release {
  int major = 1;
  int minor = 10;
  int patch = 7;
};

// "1.12.3" or "1.13.0-beta.2"; nothing when the text is not of that form.
bool parse_release(const std::string& text, Release& release);

struct Fault {
  bool at_decode = false;  // refused while reading the document, else while starting
  std::string text;        // one or more log lines' worth, without the level prefix
  std::string error_line;  // a deprecation's ERROR line that precedes the fatal one, if any
};

// Empty text when the document would start under `release`.
Fault check_document(const std::string& text, const Release& release);

}  // namespace corvane::standin
