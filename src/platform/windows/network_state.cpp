#include "platform/network_state.h"

// The IP helper headers declare the routing-table calls only after <ws2ipdef.h>.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <realtimeapiset.h>
// clang-format on

#include "platform/windows/wide.h"

namespace corvane::platform {

bool has_outside_default_route(const std::string& tunnel_interface) {
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  if (::GetIpForwardTable2(AF_UNSPEC, &table) != NO_ERROR || table == nullptr) {
    return true;  // cannot tell: trying costs an attempt, waiting forever would cost the tunnel
  }
  const std::wstring tunnel = windows::to_wide(tunnel_interface);
  bool found = false;
  for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    if (row.DestinationPrefix.PrefixLength != 0 || row.Loopback) {
      continue;
    }
    wchar_t alias[NDIS_IF_MAX_STRING_SIZE + 1] = {};
    if (::ConvertInterfaceLuidToAlias(&row.InterfaceLuid, alias, NDIS_IF_MAX_STRING_SIZE + 1) !=
        NO_ERROR) {
      continue;
    }
    found = tunnel != alias;
  }
  ::FreeMibTable(table);
  return found;
}

// The tick count goes on during sleep; the unbiased interrupt time (100 ns units) does not.
std::chrono::milliseconds time_suspended() {
  ULONGLONG awake = 0;
  ::QueryUnbiasedInterruptTime(&awake);
  const auto total = std::chrono::milliseconds(::GetTickCount64());
  const auto awake_ms = std::chrono::milliseconds(awake / 10000);
  return total > awake_ms ? total - awake_ms : std::chrono::milliseconds(0);
}

}  // namespace corvane::platform
