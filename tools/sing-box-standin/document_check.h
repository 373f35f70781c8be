#pragma once
// Refuses what the real sing-box would refuse in a document this client writes.

#include <string>

namespace corvane::standin {

// Empty when the document would start; else a one-line reason.
std::string check_document(const std::string& text);

}  // namespace corvane::standin
