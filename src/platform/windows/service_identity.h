#pragma once
// Names the Windows service goes by, shared by its entry point, its installer and its defaults.

namespace corvane::platform::windows {

inline constexpr const wchar_t* kServiceName = L"Corvane";
inline constexpr const wchar_t* kServiceDisplayName = L"Corvane Service";
inline constexpr const char* kServiceGroup = "Corvane";  // local group whose members it serves
inline constexpr const wchar_t* kServicePipe = L"\\\\.\\pipe\\corvane-service";

}  // namespace corvane::platform::windows
