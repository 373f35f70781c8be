#include "platform/windows/probe_route.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After Winsock: the IP Helper headers need its types.
#include <iphlpapi.h>
#include <netioapi.h>

#include <iterator>

namespace corvane::platform::windows_route {

std::optional<std::uint32_t> choose_default(const std::vector<RouteRow>& rows,
                                            std::wstring_view tunnel) {
  const RouteRow* best = nullptr;
  for (const auto& row : rows) {
    if (row.prefix_length != 0 || !row.connected || row.alias == tunnel) {
      continue;
    }
    if (best == nullptr || row.metric < best->metric) {
      best = &row;
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  return best->index;
}

std::optional<std::uint32_t> default_interface(int family, std::wstring_view tunnel) {
  MIB_IPFORWARD_TABLE2* table = nullptr;
  if (::GetIpForwardTable2(static_cast<ADDRESS_FAMILY>(family), &table) != NO_ERROR ||
      table == nullptr) {
    return std::nullopt;
  }
  std::vector<RouteRow> rows;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& route = table->Table[i];
    if (route.DestinationPrefix.PrefixLength != 0) {
      continue;
    }
    RouteRow row;
    row.index = route.InterfaceIndex;
    row.prefix_length = route.DestinationPrefix.PrefixLength;
    wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
    if (::ConvertInterfaceLuidToAlias(&route.InterfaceLuid, alias, std::size(alias)) == NO_ERROR) {
      row.alias = alias;
    }
    // The route's own metric only: the adapter's share of it would need GetIpInterfaceEntry,
    // which Wine lacks, and a machine rarely has two live default routes to rank.
    row.metric = route.Metric;
    MIB_IF_ROW2 adapter{};
    adapter.InterfaceLuid = route.InterfaceLuid;
    if (::GetIfEntry2(&adapter) == NO_ERROR) {
      row.connected = adapter.OperStatus == IfOperStatusUp;
    }
    rows.push_back(std::move(row));
  }
  ::FreeMibTable(table);
  return choose_default(rows, tunnel);
}

}  // namespace corvane::platform::windows_route
