#pragma once
// The freedesktop Secret Service's names on the session bus, for the few
// calls QtKeychain does not make for us (lock state, unlock prompts,
// listing our entries).

namespace tw::data {

inline constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
inline constexpr const char* kSecretServicePath = "/org/freedesktop/secrets";
inline constexpr const char* kSecretServiceInterface = "org.freedesktop.Secret.Service";

}  // namespace tw::data
