#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"

// The three OAuth client credentials as the machine's administrator configured them: REG_SZ
// values "OAuthClientSecret", "OAuthClientId" and "OAuthRedirectUri" under HKEY_LOCAL_MACHINE
// "Software\Varen\Varen Perivox" of the policy store. They are never built into the program.
// A missing value is logged by its name (never by its content) and stays empty.
struct OAuthClientCredentials {
    dovra::encrypted_std_string clientSecret;
    dovra::encrypted_std_string clientId;
    dovra::encrypted_std_string redirectUri;
};
OAuthClientCredentials readOAuthClientCredentials();
