// One copy per user session on Windows: a named mutex in the session's own namespace ("Local\")
// decides who is first; the first keeps a hidden window of a class named after the program, and
// a later start finds it and sends it a registered message, whose answer says it was taken.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/errors.h"
#include "platform/single_instance.h"
#include "platform/windows/wide.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// Long enough for a first copy that is still building its window on a busy machine.
constexpr auto kAnswerWait = 15s;
constexpr LRESULT kTaken = 0x5EED;

std::wstring window_class(std::string_view name) {
  return windows::to_wide(name) + L".instance";
}

UINT show_message(std::string_view name) {
  return RegisterWindowMessageW((windows::to_wide(name) + L".show").c_str());
}

class MutexGuard final : public InstanceGuard {
 public:
  MutexGuard(HANDLE mutex, std::string_view name)
      : mutex_(mutex), class_name_(window_class(name)), message_(show_message(name)) {}
  ~MutexGuard() override {
    stop();
    CloseHandle(mutex_);
  }

  void listen(Host& host, std::function<void()> wake) override {
    if (window_ != nullptr) return;
    host_ = &host;
    wake_ = std::move(wake);
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = &MutexGuard::procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = class_name_.c_str();
    RegisterClassExW(&type);  // fails harmlessly when already registered
    // Hidden and top-level (not message-only), so FindWindowW in the later copy sees it.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, class_name_.c_str(), L"", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, GetModuleHandleW(nullptr), this);
  }

  void stop() override {
    if (window_ == nullptr) return;
    DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* guard = reinterpret_cast<MutexGuard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (guard != nullptr && message == guard->message_ && guard->message_ != 0) {
      // Run from the loop, not inside the sender's call, so the answer is never held up.
      guard->host_->post(guard->wake_);
      return kTaken;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  HANDLE mutex_;
  std::wstring class_name_;
  UINT message_;
  HWND window_ = nullptr;
  Host* host_ = nullptr;
  std::function<void()> wake_;
};

// The first copy may still be starting (mutex made, window not yet), so it is looked for again
// until the deadline.
InstanceClaim hand_over(std::string_view name) {
  InstanceClaim claim;
  claim.role = InstanceRole::unanswered;
  const std::wstring class_name = window_class(name);
  const UINT message = show_message(name);
  const auto until = std::chrono::steady_clock::now() + kAnswerWait;
  while (std::chrono::steady_clock::now() < until) {
    HWND first = FindWindowW(class_name.c_str(), nullptr);
    if (first == nullptr) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    // The user just started this copy, so it may pass the foreground on to the first one.
    DWORD first_process = 0;
    GetWindowThreadProcessId(first, &first_process);
    AllowSetForegroundWindow(first_process);
    DWORD_PTR answer = 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (SendMessageTimeoutW(first, message, 0, 0, SMTO_ABORTIFHUNG,
                            static_cast<UINT>(std::max<long long>(left.count(), 1)),
                            &answer) != 0 &&
        answer == static_cast<DWORD_PTR>(kTaken)) {
      claim.role = InstanceRole::handed_over;
      return claim;
    }
    break;
  }
  claim.error = "another Corvane is running but did not answer";
  return claim;
}

}  // namespace

InstanceClaim claim_instance(std::string_view name) {
  InstanceClaim claim;
  const std::wstring mutex_name = L"Local\\" + windows::to_wide(name);
  SetLastError(0);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (mutex == nullptr) {
    claim.error = "the instance lock could not be made: " +
                  system_error_text(static_cast<int>(GetLastError()));
    return claim;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return hand_over(name);
  }
  claim.role = InstanceRole::first;
  claim.guard = std::make_unique<MutexGuard>(mutex, name);
  return claim;
}

}  // namespace corvane::platform
