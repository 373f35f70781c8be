// The service's named pipe on Windows: one thread waits on an I/O completion port for every
// pipe instance's connect, read and write, so a client that stops reading or writing only
// costs its own connection. What other threads send waits in each client's outbox under one
// lock; a wake packet on the port has the loop start the writes.
//
// The pipe refuses remote clients, lets Authenticated Users read and write but not create
// instances of their own (FILE_GENERIC_WRITE would include FILE_CREATE_PIPE_INSTANCE), denies
// network logons outright, and is created as the first instance of its name, so a process that
// took the name before us is never served from.

#include "platform/windows/pipe_server.h"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/service_refusal.h"
#include "service/frame_codec.h"

namespace corvane::platform::windows {
namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kBufferBytes = 65536;
constexpr DWORD kTickMs = 200;  // how often silent clients are looked at
constexpr ULONG_PTR kWakeKey = 1;
constexpr ULONG_PTR kPipeKey = 2;

// Owned by SYSTEM, named outright: the window trusts a pipe only when SYSTEM or Administrators
// own it, and a default owner is whatever the creating token says (a plain user under Wine).
// Deny network logons; SYSTEM and Administrators full control; Authenticated Users read, write
// data and attributes, and synchronize (0x12019b: FILE_GENERIC_READ | FILE_WRITE_DATA |
// FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES), without FILE_CREATE_PIPE_INSTANCE.
constexpr wchar_t kPipeAccess[] = L"O:SYD:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;AU)";

struct Client;

struct Op : OVERLAPPED {
  enum class Kind { Connect, Read, Write } kind = Kind::Connect;
  Client* client = nullptr;
  bool pending = false;
};

struct Client {
  ClientId id = 0;
  HANDLE pipe = nullptr;
  Op connect_op;
  Op read_op;
  Op write_op;
  std::vector<char> read_buffer = std::vector<char>(kBufferBytes);
  std::string writing;  // handed to WriteFile, not yet done
  service::FrameReader reader;
  Clock::time_point last_byte = Clock::now();
  bool served = false;           // accepted and greeted, counted against the cap
  bool close_when_sent = false;  // a refused peer: its refusal goes out, then the pipe closes
  bool closed = false;

  bool busy() const { return connect_op.pending || read_op.pending || write_op.pending; }
};

struct Outbox {
  std::string bytes;
  bool overflowed = false;
};

std::string last_error_text() {
  return system_error_text(static_cast<int>(GetLastError()));
}

class PipeServer final : public ServiceServer {
 public:
  PipeServer(ServiceServerSettings settings, PeerCheck check, HANDLE port, HANDLE first,
             PSECURITY_DESCRIPTOR descriptor)
      : settings_(std::move(settings)),
        check_(std::move(check)),
        port_(port),
        descriptor_(descriptor) {
    adopt_listener(first);
  }

  ~PipeServer() override {
    close_all_and_drain();
    CloseHandle(port_);
    LocalFree(descriptor_);
  }

  void run(const Greeting& greeting, const Handler& handler) override {
    while (!stopping_.load()) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, kTickMs);
      if (overlapped != nullptr) {
        auto* op = static_cast<Op*>(overlapped);
        op->pending = false;
        complete(*op, ok != 0, bytes, greeting, handler);
      }
      start_writes();
      let_go_of_stalled();
      bury();
      if (listener_ == nullptr && !stopping_.load()) {
        listen_again();
      }
    }
    close_all_and_drain();
  }

  void stop() override {
    stopping_.store(true);
    PostQueuedCompletionStatus(port_, 0, kWakeKey, nullptr);
  }

  void send(ClientId client, std::string payload) override {
    auto frame = service::encode_frame(payload);
    if (!frame.ok()) {
      std::cerr << "corvane-service: " << frame.error() << std::endl;
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      const auto found = outboxes_.find(client);
      if (found == outboxes_.end()) {
        return;
      }
      queue(found->second, frame.value());
    }
    PostQueuedCompletionStatus(port_, 0, kWakeKey, nullptr);
  }

  void broadcast(std::string payload) override {
    auto frame = service::encode_frame(payload);
    if (!frame.ok()) {
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      for (auto& [id, outbox] : outboxes_) {
        queue(outbox, frame.value());
      }
    }
    PostQueuedCompletionStatus(port_, 0, kWakeKey, nullptr);
  }

 private:
  void queue(Outbox& outbox, const std::string& frame) const {
    if (outbox.bytes.size() + frame.size() > settings_.max_unsent_bytes) {
      outbox.overflowed = true;
      return;
    }
    outbox.bytes += frame;
  }

  // A new instance of the pipe, waiting for the next client.
  void listen_again() {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor_, FALSE};
    const HANDLE pipe = CreateNamedPipeW(
        settings_.socket.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &attributes);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::cerr << "corvane-service: cannot make another instance of the pipe: "
                << last_error_text() << std::endl;
      return;  // tried again after the next tick
    }
    adopt_listener(pipe);
  }

  void adopt_listener(HANDLE pipe) {
    auto client = std::make_unique<Client>();
    client->pipe = pipe;
    client->connect_op.kind = Op::Kind::Connect;
    client->read_op.kind = Op::Kind::Read;
    client->write_op.kind = Op::Kind::Write;
    for (Op* op : {&client->connect_op, &client->read_op, &client->write_op}) {
      op->client = client.get();
    }
    CreateIoCompletionPort(pipe, port_, kPipeKey, 0);
    Client* raw = client.get();
    clients_.push_back(std::move(client));
    listener_ = raw;
    raw->connect_op.pending = true;
    if (ConnectNamedPipe(pipe, &raw->connect_op) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {
        // Connected between create and connect: no packet will come for it, so post one.
        PostQueuedCompletionStatus(port_, 0, kPipeKey, &raw->connect_op);
      } else if (error != ERROR_IO_PENDING) {
        raw->connect_op.pending = false;
        close(*raw);
        listener_ = nullptr;
      }
    }
  }

  void complete(Op& op, bool ok, DWORD bytes, const Greeting& greeting, const Handler& handler) {
    Client& client = *op.client;
    if (client.closed) {
      return;  // a cancelled operation coming home
    }
    switch (op.kind) {
      case Op::Kind::Connect:
        // The next instance first: the name must never be without one of ours, or another
        // process could take it over with a first instance of its own.
        listener_ = nullptr;
        listen_again();
        return ok ? accept(client, greeting) : close(client);
      case Op::Kind::Read:
        return ok && bytes > 0 ? take_in(client, bytes, handler) : close(client);
      case Op::Kind::Write:
        if (!ok) {
          return close(client);
        }
        client.writing.erase(0, bytes);
        if (client.writing.empty() && client.close_when_sent && outbox_empty(client.id)) {
          close(client);
        }
        return;
    }
  }

  void accept(Client& client, const Greeting& greeting) {
    client.id = ++last_id_;
    const std::string refused = check_(client.pipe, settings_.group);
    {
      const std::lock_guard lock(mutex_);
      Outbox& outbox = outboxes_[client.id];
      if (!refused.empty()) {
        std::cerr << "corvane-service: " << refused << std::endl;
        refuse(client, outbox, refused);
        return;
      }
      if (served_count() >= settings_.max_clients) {
        refuse(client, outbox, "Corvane's service is busy: too many clients at once");
        return;
      }
      client.served = true;
      // Taken under the lock that broadcasts take: no transition falls between the greeting and
      // the events that follow it.
      queue(outbox, service::encode_frame(greeting()).value());
    }
    // Outside the lock: a client that has already gone fails the read at once, and closing it
    // takes the lock itself.
    read_next(client);
  }

  // Only the refusal goes out; nothing the peer sends is read.
  void refuse(Client& client, Outbox& outbox, const std::string& text) {
    client.close_when_sent = true;
    outbox.bytes = service::encode_frame(service_refusal(text)).value();
  }

  std::size_t served_count() const {
    std::size_t count = 0;
    for (const auto& client : clients_) {
      count += client->served && !client->closed ? 1 : 0;
    }
    return count;
  }

  bool outbox_empty(ClientId id) {
    const std::lock_guard lock(mutex_);
    const auto found = outboxes_.find(id);
    return found == outboxes_.end() || found->second.bytes.empty();
  }

  void read_next(Client& client) {
    client.read_op.pending = true;
    if (ReadFile(client.pipe, client.read_buffer.data(), kBufferBytes, nullptr, &client.read_op) ==
            0 &&
        GetLastError() != ERROR_IO_PENDING) {
      client.read_op.pending = false;
      close(client);
    }
  }

  void take_in(Client& client, DWORD bytes, const Handler& handler) {
    client.last_byte = Clock::now();
    std::vector<std::string> frames;
    if (!client.reader.feed(std::string_view(client.read_buffer.data(), bytes), frames).ok()) {
      return close(client);
    }
    for (const std::string& frame : frames) {
      if (!handler(client.id, frame)) {
        return close(client);
      }
    }
    read_next(client);
  }

  // One write in flight per client, of what its outbox holds.
  void start_writes() {
    for (const auto& owned : clients_) {
      Client& client = *owned;
      if (client.closed || client.id == 0 || client.write_op.pending) {
        continue;
      }
      {
        const std::lock_guard lock(mutex_);
        Outbox& outbox = outboxes_[client.id];
        if (client.writing.empty()) {
          // A pipe's worth at a time: the rest waits in the outbox, where it counts against
          // what a client that does not read may leave unread.
          const std::size_t take = std::min<std::size_t>(outbox.bytes.size(), kBufferBytes);
          client.writing.assign(outbox.bytes, 0, take);
          outbox.bytes.erase(0, take);
        }
      }
      if (client.writing.empty()) {
        continue;
      }
      client.write_op.pending = true;
      if (WriteFile(client.pipe, client.writing.data(), static_cast<DWORD>(client.writing.size()),
                    nullptr, &client.write_op) == 0 &&
          GetLastError() != ERROR_IO_PENDING) {
        client.write_op.pending = false;
        close(client);
      }
    }
  }

  void let_go_of_stalled() {
    const auto now = Clock::now();
    for (const auto& owned : clients_) {
      Client& client = *owned;
      if (client.closed || client.id == 0) {
        continue;
      }
      const bool silent =
          client.reader.mid_frame() && now - client.last_byte >= settings_.silence_limit;
      bool overflowed = false;
      {
        const std::lock_guard lock(mutex_);
        overflowed = outboxes_[client.id].overflowed;
      }
      if (silent || overflowed) {
        close(client);
      }
    }
  }

  // Ends the connection; the client's record stays until its cancelled operations are back.
  void close(Client& client) {
    if (client.closed) {
      return;
    }
    client.closed = true;
    if (listener_ == &client) {
      listener_ = nullptr;
    }
    // Closed, not disconnected: a disconnect would drop a refusal the peer has not read yet.
    CancelIoEx(client.pipe, nullptr);
    CloseHandle(client.pipe);
    const std::lock_guard lock(mutex_);
    outboxes_.erase(client.id);
  }

  void bury() {
    std::erase_if(clients_, [](const auto& client) { return client->closed && !client->busy(); });
  }

  void close_all_and_drain() {
    for (const auto& client : clients_) {
      close(*client);
    }
    // Cancelled operations still post their packets; their buffers live until then.
    for (int round = 0; round < 50 && !clients_.empty(); ++round) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      (void)GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 100);
      if (overlapped != nullptr) {
        static_cast<Op*>(overlapped)->pending = false;
      }
      bury();
    }
  }

  const ServiceServerSettings settings_;
  const PeerCheck check_;
  const HANDLE port_;
  const PSECURITY_DESCRIPTOR descriptor_;
  std::atomic<bool> stopping_{false};
  ClientId last_id_ = 0;
  // The loop's own: every pipe instance, the one waiting for a client among them.
  std::vector<std::unique_ptr<Client>> clients_;
  Client* listener_ = nullptr;
  std::mutex mutex_;  // the outboxes, filled from any thread
  std::map<ClientId, Outbox> outboxes_;
};

}  // namespace

common::Outcome<std::unique_ptr<ServiceServer>> open_pipe_server(
    const ServiceServerSettings& settings, PeerCheck check) {
  const std::wstring name = settings.socket.wstring();
  if (name.rfind(L"\\\\.\\pipe\\", 0) != 0 || name.size() <= 9) {
    return common::Failure{"not a local pipe name: " + settings.socket.string()};
  }
  // Asked first as well: FILE_FLAG_FIRST_PIPE_INSTANCE below closes the race on Windows, but
  // not every system that runs us (Wine) honours it. Waiting for an instance connects to none.
  if (WaitNamedPipeW(name.c_str(), 1) != 0 || GetLastError() != ERROR_FILE_NOT_FOUND) {
    return common::Failure{"another process already owns the pipe " + settings.socket.string()};
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeAccess, SDDL_REVISION_1,
                                                           &descriptor, nullptr) == 0) {
    return common::Failure{"cannot build the pipe's access list: " + last_error_text()};
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE first = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &attributes);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
      return common::Failure{"another process already owns the pipe " + settings.socket.string()};
    }
    return common::Failure{"cannot open the pipe " + settings.socket.string() + ": " +
                           system_error_text(static_cast<int>(error))};
  }
  const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr) {
    const std::string why = last_error_text();
    CloseHandle(first);
    LocalFree(descriptor);
    return common::Failure{"cannot make a completion port: " + why};
  }
  return std::unique_ptr<ServiceServer>(
      std::make_unique<PipeServer>(settings, std::move(check), port, first, descriptor));
}

}  // namespace corvane::platform::windows

namespace corvane::platform {

common::Outcome<std::unique_ptr<ServiceServer>> open_service_server(
    const ServiceServerSettings& settings) {
  return windows::open_pipe_server(settings, windows::token_peer_refusal);
}

}  // namespace corvane::platform
