// The kill switch on Windows: persistent filters of the Filtering Platform, added by this
// (privileged) program under a provider and sublayer of our own, so lifting deletes exactly our
// filters and nothing else of the machine's policy. Persistent, so the block outlives a crash;
// the next start lifts it from the record the kill switch keeps. "Always require VPN" adds
// boot-time filters under keys of our own, which hold from boot until BFE restores the
// persistent ones (wfp_plan.h says which lives where).

#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
#include <fwpmu.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/firewall.h"
#include "platform/paths.h"
#include "platform/windows/wfp_plan.h"

namespace corvane::platform {

namespace {

// Ours: the provider and sublayer every kill-switch filter belongs to.
constexpr GUID kProviderKey = {
    0x2b47dc6f, 0xe188, 0x445d, {0x90, 0xe3, 0x16, 0x9a, 0xc9, 0x0a, 0x5d, 0x44}};
constexpr GUID kSublayerKey = {
    0x594ce954, 0x6cbd, 0x432d, {0x9b, 0x7b, 0x85, 0x78, 0x9d, 0x12, 0xdb, 0x2c}};

// The system's layer and condition keys (fwpmu.h; mingw-w64 does not declare them).
constexpr GUID kLayerConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kConditionFlags = {
    0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
constexpr GUID kConditionLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
constexpr GUID kConditionRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr GUID kConditionRemotePort = {
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kConditionLocalPort = {
    0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
constexpr GUID kConditionProtocol = {
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};

// The built-in sublayer boot-time filters live in (FWPM_SUBLAYER_UNIVERSAL).
constexpr GUID kUniversalSublayer = {
    0xeebecc03, 0xced4, 0x4380, {0x81, 0x9a, 0x27, 0x34, 0x39, 0x7b, 0x2b, 0x74}};

// Our boot-time filters' keys: this one with its last byte the filter's place in the plan.
constexpr GUID kBootKeyBase = {
    0x7ed4b584, 0x447c, 0x4150, {0x93, 0xda, 0x94, 0xdc, 0x05, 0xef, 0xb3, 0x00}};

GUID boot_key(std::size_t index) {
  GUID key = kBootKeyBase;
  key.Data4[7] = static_cast<unsigned char>(index);
  return key;
}

constexpr UINT32 kPersistent = 0x00000001;    // FWPM_{PROVIDER,SUBLAYER}_FLAG_PERSISTENT
constexpr UINT32 kLoopbackFlag = 0x00000001;  // FWP_CONDITION_FLAG_IS_LOOPBACK
constexpr UINT32 kAuthnWinNt = 10;            // RPC_C_AUTHN_WINNT
constexpr wchar_t kTunnelAdapter[] = L"Corvane";
constexpr const char* kWayOut =
    ". Run Corvane as administrator, or turn the kill switch off in Settings to connect without "
    "it.";

std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

std::string failure(const char* call, DWORD code) {
  return std::string("kill switch could not change the firewall: ") + call + ": " +
         system_error_text(static_cast<int>(code)) + kWayOut;
}

// Storage that the condition values point into; lives until the filter is added.
struct ConditionStore {
  std::vector<FWPM_FILTER_CONDITION0> conditions;
  std::vector<std::unique_ptr<FWP_BYTE_ARRAY16>> v6;
  std::vector<std::unique_ptr<UINT64>> luids;
};

bool add_condition(const wfp::Condition& condition, ConditionStore& store) {
  FWPM_FILTER_CONDITION0 entry{};
  entry.matchType = FWP_MATCH_EQUAL;
  switch (condition.kind) {
    case wfp::Condition::Kind::Loopback:
      entry.fieldKey = kConditionFlags;
      entry.matchType = FWP_MATCH_FLAGS_ALL_SET;
      entry.conditionValue.type = FWP_UINT32;
      entry.conditionValue.uint32 = kLoopbackFlag;
      break;
    case wfp::Condition::Kind::Interface:
      entry.fieldKey = kConditionLocalInterface;
      entry.conditionValue.type = FWP_UINT64;
      store.luids.push_back(std::make_unique<UINT64>(condition.value));
      entry.conditionValue.uint64 = store.luids.back().get();
      break;
    case wfp::Condition::Kind::RemoteAddress: {
      entry.fieldKey = kConditionRemoteAddress;
      in_addr v4{};
      auto v6 = std::make_unique<FWP_BYTE_ARRAY16>();
      if (inet_pton(AF_INET, condition.address.c_str(), &v4) == 1) {
        entry.conditionValue.type = FWP_UINT32;
        entry.conditionValue.uint32 = ntohl(v4.s_addr);  // host order, as WFP wants it
      } else if (inet_pton(AF_INET6, condition.address.c_str(), v6->byteArray16) == 1) {
        entry.conditionValue.type = FWP_BYTE_ARRAY16_TYPE;
        entry.conditionValue.byteArray16 = v6.get();
        store.v6.push_back(std::move(v6));
      } else {
        return false;
      }
      break;
    }
    case wfp::Condition::Kind::RemotePort:
    case wfp::Condition::Kind::LocalPort:
      entry.fieldKey = condition.kind == wfp::Condition::Kind::RemotePort ? kConditionRemotePort
                                                                          : kConditionLocalPort;
      entry.conditionValue.type = FWP_UINT16;
      entry.conditionValue.uint16 = static_cast<UINT16>(condition.value);
      break;
    case wfp::Condition::Kind::Protocol:
      entry.fieldKey = kConditionProtocol;
      entry.conditionValue.type = FWP_UINT8;
      entry.conditionValue.uint8 = static_cast<UINT8>(condition.value);
      break;
  }
  store.conditions.push_back(entry);
  return true;
}

class Engine {
 public:
  Engine() {
    FWPM_SESSION0 session{};
    status_ = FwpmEngineOpen0(nullptr, kAuthnWinNt, nullptr, &session, &handle_);
  }
  ~Engine() {
    if (handle_ != nullptr) {
      FwpmEngineClose0(handle_);
    }
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  DWORD status() const { return status_; }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
  DWORD status_ = ERROR_SUCCESS;
};

// Everything in one transaction: either the whole change is in place or none of it.
class Transaction {
 public:
  explicit Transaction(HANDLE engine) : engine_(engine) {
    status_ = FwpmTransactionBegin0(engine_, 0);
  }
  ~Transaction() {
    if (status_ == ERROR_SUCCESS && !committed_) {
      FwpmTransactionAbort0(engine_);
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  DWORD status() const { return status_; }
  DWORD commit() {
    committed_ = true;
    return FwpmTransactionCommit0(engine_);
  }

 private:
  HANDLE engine_;
  DWORD status_ = ERROR_SUCCESS;
  bool committed_ = false;
};

// Deletes every filter of our provider, then our sublayer and provider.
std::string remove_ours(HANDLE engine) {
  FWPM_FILTER_ENUM_TEMPLATE0 wanted{};
  GUID provider = kProviderKey;
  wanted.providerKey = &provider;
  wanted.enumType = FWP_FILTER_ENUM_OVERLAPPING;
  wanted.actionMask = 0xFFFFFFFF;
  for (const GUID& layer : {kLayerConnectV4, kLayerConnectV6}) {
    wanted.layerKey = layer;
    HANDLE enumeration = nullptr;
    DWORD status = FwpmFilterCreateEnumHandle0(engine, &wanted, &enumeration);
    if (status != ERROR_SUCCESS) {
      return failure("FwpmFilterCreateEnumHandle0", status);
    }
    std::vector<UINT64> ids;
    for (;;) {
      FWPM_FILTER0** entries = nullptr;
      UINT32 count = 0;
      status = FwpmFilterEnum0(engine, enumeration, 64, &entries, &count);
      if (status != ERROR_SUCCESS) {
        break;
      }
      for (UINT32 i = 0; i < count; ++i) {
        if (entries[i]->providerKey != nullptr &&
            IsEqualGUID(*entries[i]->providerKey, kProviderKey)) {
          ids.push_back(entries[i]->filterId);
        }
      }
      FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
      if (count < 64) {
        break;
      }
    }
    FwpmFilterDestroyEnumHandle0(engine, enumeration);
    if (status != ERROR_SUCCESS) {
      return failure("FwpmFilterEnum0", status);
    }
    for (UINT64 id : ids) {
      status = FwpmFilterDeleteById0(engine, id);
      if (status != ERROR_SUCCESS && status != static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND)) {
        return failure("FwpmFilterDeleteById0", status);
      }
    }
  }
  DWORD status = FwpmSubLayerDeleteByKey0(engine, &kSublayerKey);
  if (status != ERROR_SUCCESS && status != static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND)) {
    return failure("FwpmSubLayerDeleteByKey0", status);
  }
  status = FwpmProviderDeleteByKey0(engine, &kProviderKey);
  if (status != ERROR_SUCCESS && status != static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND)) {
    return failure("FwpmProviderDeleteByKey0", status);
  }
  return "";
}

// One planned filter: a persistent one in our sublayer under our provider, a boot-time one in
// the built-in sublayer under `key`.
std::string add_filter(HANDLE engine, const wfp::Filter& planned, const GUID* key) {
  ConditionStore store;
  for (const wfp::Condition& condition : planned.conditions) {
    if (!add_condition(condition, store)) {
      return "kill switch refused the request: not an IP address: " + condition.address;
    }
  }
  std::wstring filter_name = widen(planned.name);
  GUID provider_key = kProviderKey;
  FWPM_FILTER0 filter{};
  if (key != nullptr) {
    filter.filterKey = *key;
  }
  filter.displayData.name = filter_name.data();
  filter.flags = wfp::filter_flags(planned.lifetime);
  const bool own = wfp::home_of(planned.lifetime) == wfp::Home::OwnSublayer;
  filter.providerKey = own ? &provider_key : nullptr;
  filter.subLayerKey = own ? kSublayerKey : kUniversalSublayer;
  filter.layerKey = planned.layer == wfp::Layer::ConnectV4 ? kLayerConnectV4 : kLayerConnectV6;
  filter.weight.type = FWP_UINT8;
  filter.weight.uint8 = planned.weight;
  filter.numFilterConditions = static_cast<UINT32>(store.conditions.size());
  filter.filterCondition = store.conditions.empty() ? nullptr : store.conditions.data();
  filter.action.type = planned.action == wfp::Action::Permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
  UINT64 id = 0;
  const DWORD status = FwpmFilterAdd0(engine, &filter, nullptr, &id);
  return status == ERROR_SUCCESS ? "" : failure("FwpmFilterAdd0", status);
}

// Every boot-time filter of ours, by key; none there is no failure.
std::string remove_boot_time(HANDLE engine) {
  for (std::size_t i = 0; i < wfp::kMaxBootTimeFilters; ++i) {
    const GUID key = boot_key(i);
    const DWORD status = FwpmFilterDeleteByKey0(engine, &key);
    if (status != ERROR_SUCCESS && status != static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND)) {
      return failure("FwpmFilterDeleteByKey0", status);
    }
  }
  return "";
}

std::string add_boot_time(HANDLE engine, const std::vector<wfp::Filter>& filters) {
  if (filters.size() > wfp::kMaxBootTimeFilters) {
    return "kill switch: too many filters to hold from boot";
  }
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const GUID key = boot_key(i);
    if (std::string error = add_filter(engine, filters[i], &key); !error.empty()) {
      return error;
    }
  }
  return "";
}

std::string add_ours(HANDLE engine, const std::vector<wfp::Filter>& filters) {
  std::wstring name = L"Corvane kill switch";
  FWPM_PROVIDER0 provider{};
  provider.providerKey = kProviderKey;
  provider.displayData.name = name.data();
  provider.flags = kPersistent;
  DWORD status = FwpmProviderAdd0(engine, &provider, nullptr);
  if (status != ERROR_SUCCESS) {
    return failure("FwpmProviderAdd0", status);
  }
  FWPM_SUBLAYER0 sublayer{};
  sublayer.subLayerKey = kSublayerKey;
  sublayer.displayData.name = name.data();
  sublayer.flags = kPersistent;
  GUID provider_key = kProviderKey;
  sublayer.providerKey = &provider_key;
  sublayer.weight = 0xFFFF;
  status = FwpmSubLayerAdd0(engine, &sublayer, nullptr);
  if (status != ERROR_SUCCESS) {
    return failure("FwpmSubLayerAdd0", status);
  }
  for (const wfp::Filter& planned : filters) {
    if (std::string error = add_filter(engine, planned, nullptr); !error.empty()) {
      return error;
    }
  }
  return "";
}

std::optional<std::uint64_t> tunnel_luid() {
  NET_LUID luid{};
  if (ConvertInterfaceAliasToLuid(kTunnelAdapter, &luid) != NO_ERROR) {
    return std::nullopt;  // sing-box has not made the adapter yet
  }
  return luid.Value;
}

// The servers of the adapters' DHCP leases, as Windows keeps them with each adapter.
std::vector<std::string> dhcp_servers() {
  ULONG size = 0;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) {
    return {};
  }
  std::vector<std::byte> buffer(size);
  auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (GetAdaptersInfo(adapters, &size) != NO_ERROR) {
    return {};
  }
  std::vector<std::string> servers;
  for (const IP_ADAPTER_INFO* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
    if (adapter->DhcpEnabled == 0) {
      continue;
    }
    const std::string server = adapter->DhcpServer.IpAddress.String;
    in_addr parsed{};
    const bool usable = inet_pton(AF_INET, server.c_str(), &parsed) == 1 && parsed.s_addr != 0 &&
                        server != wfp::kLimitedBroadcast;
    if (usable) {
      servers.push_back(server);
    }
  }
  return servers;
}

class WfpFirewall final : public Firewall {
 public:
  std::string apply(const std::vector<FirewallPermit>& permits) override {
    return change([&permits](HANDLE engine) {
      std::string error = remove_ours(engine);
      return error.empty() ? add_ours(engine, wfp::kill_switch_filters(permits, tunnel_luid(),
                                                                       dhcp_servers()))
                           : error;
    });
  }
  std::string lift() override { return change(remove_ours); }
  std::string hold_from_boot(bool on) override {
    return change([on](HANDLE engine) {
      std::string error = remove_boot_time(engine);
      return error.empty() && on ? add_boot_time(engine, wfp::boot_time_filters(dhcp_servers()))
                                 : error;
    });
  }

 private:
  template <class Change>
  static std::string change(Change&& body) {
    Engine engine;
    if (engine.status() != ERROR_SUCCESS) {
      return failure("FwpmEngineOpen0", engine.status());
    }
    Transaction transaction(engine.handle());
    if (transaction.status() != ERROR_SUCCESS) {
      return failure("FwpmTransactionBegin0", transaction.status());
    }
    std::string error = body(engine.handle());
    if (!error.empty()) {
      return error;  // the transaction aborts: nothing changed
    }
    const DWORD status = transaction.commit();
    return status == ERROR_SUCCESS ? "" : failure("FwpmTransactionCommit0", status);
  }
};

}  // namespace

std::unique_ptr<Firewall> system_firewall() {
  return std::make_unique<WfpFirewall>();
}

}  // namespace corvane::platform
