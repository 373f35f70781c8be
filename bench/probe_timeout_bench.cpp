// How far past its timeout the connect probe comes back when one target never answers: a
// loopback listener whose accept queue is full drops the SYN, as a filtered address does. The
// overshoot counter is the mean time past the timeout, per probe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/tcp_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listener on a free loopback port with the given backlog; its port.
int listener(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::listen(fd, backlog);
  port = ntohs(address.sin_port);
  return fd;
}

void BM_ProbePastAnUnansweredConnect(benchmark::State& state) {
  const auto timeout = std::chrono::milliseconds(state.range(0));
  std::uint16_t filtered = 0;
  std::uint16_t open = 0;
  const int full = listener(0, filtered);
  const int answering = listener(64, open);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    const sockaddr_in to = loopback(filtered);
    (void)::connect(fillers.back(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  std::this_thread::sleep_for(50ms);  // let the queue fill
  Clock::duration past{};
  for (auto _ : state) {
    const auto started = Clock::now();
    auto results = corvane::platform::probe_tcp_connect(
        {{"127.0.0.1", filtered}, {"127.0.0.1", open}}, timeout);
    past += Clock::now() - started - timeout;
    benchmark::DoNotOptimize(results);
  }
  state.counters["overshoot_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(past).count() /
                         static_cast<double>(state.iterations()));
  for (int fd : fillers) {
    ::close(fd);
  }
  ::close(answering);
  ::close(full);
}
BENCHMARK(BM_ProbePastAnUnansweredConnect)
    ->Arg(100)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
