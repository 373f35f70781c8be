#include "platform/interface_counters.h"

// The IP helper headers declare the MIB_IF_ROW2 calls only after <ws2ipdef.h>.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include "platform/windows/wide.h"

namespace corvane::platform {

std::optional<InterfaceCounters> read_interface_counters(const std::string& name) {
  const std::wstring alias = windows::to_wide(name);
  NET_LUID luid{};
  if (alias.empty() || ::ConvertInterfaceAliasToLuid(alias.c_str(), &luid) != NO_ERROR) {
    return std::nullopt;
  }
  MIB_IF_ROW2 row{};
  row.InterfaceLuid = luid;
  if (::GetIfEntry2(&row) != NO_ERROR) {
    return std::nullopt;
  }
  return InterfaceCounters{row.InOctets, row.OutOctets};
}

}  // namespace corvane::platform
