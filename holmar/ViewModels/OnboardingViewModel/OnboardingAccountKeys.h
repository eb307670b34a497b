#pragma once

// The feature settings that record who is signed in, written when a sign-in completes and read at
// each start.
namespace holmar::viewModels::accountKeys {

constexpr const char* kIsSignedIn = "is-signed-in";
constexpr const char* kUserName = "user-name";
constexpr const char* kUserEmail = "user-email";
constexpr const char* kUserUuid = "user-uuid";
constexpr const char* kOrgUuid = "orgUuid";

} // namespace holmar::viewModels::accountKeys
