// What one vpn_connect costs before sing-box starts: reading the argument text into a
// ConnectParams, building the document, and both together. Also the status answer.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/arguments.h"
#include "common/json_tree.h"
#include "vpn/config_document.h"
#include "vpn/records.h"
#include "vpn/request_reader.h"

namespace {

using namespace corvane;

std::string arguments_text(int rules) {
  std::string text =
      R"({"params":{"server":{"id":"n1","name":"NL-01","host":"nl1.example.net","port":443,)"
      R"("country":"Netherlands","city":"Amsterdam","xray_uuid":"0b5e7c3a-1111-4222-8333-944455556666",)"
      R"("xray_public_key":"K9xmR1ZbTl0Q2s3yUuVvWwXxYyZz0123456789abcde","xray_short_id":"6ba85179e30d4fc2",)"
      R"("wg_public_key":""},"protocol":"vless","transport":"reality","preset_rules":[)";
  for (int i = 0; i < rules; ++i) {
    text += (i ? "," : "");
    text += R"({"rule_type":"geoip","value":"RU","action":"direct"})";
  }
  return text + "]}}";
}

vpn::ConnectParams read(const std::string& text) {
  auto arguments = commands::parse_arguments(text);
  return vpn::read_connect_params(*commands::find_argument(arguments.value(), "params")).value();
}

void BM_ReadRequest(benchmark::State& state) {
  const std::string text = arguments_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRequest)->Arg(0)->Arg(20);

void BM_BuildDocument(benchmark::State& state) {
  const vpn::ConnectParams params = read(arguments_text(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vpn::build_config(params));
  }
}
BENCHMARK(BM_BuildDocument)->Arg(0)->Arg(20);

void BM_ReadAndBuild(benchmark::State& state) {
  const std::string text = arguments_text(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vpn::build_config(read(text)));
  }
}
BENCHMARK(BM_ReadAndBuild);

void BM_StatusJson(benchmark::State& state) {
  const vpn::VpnStatus status{vpn::VpnState::Connected, "NL-01", "vless", std::nullopt, 3600};
  for (auto _ : state) {
    benchmark::DoNotOptimize(vpn::status_json(status));
  }
}
BENCHMARK(BM_StatusJson);

}  // namespace
