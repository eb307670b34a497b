/*
 * Checks which requests `makeNegotiateContext` accepts and how a context behaves when no ticket
 * can be had. Refusal comes at creation, as a null pointer; a Kerberos failure shows only later,
 * when `step` returns false and `outputToken` stays empty. The Kerberos settings come from the
 * environment, so the test sets them before it creates a context.
 */
#include "platform/security_context.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(NegotiateContext, ServesOnlyNegotiateInAnyLetterCase)
{
    for (const char* package : {"NTLM", "ntlm", "Digest", "Basic", ""}) {
        EXPECT_EQ(platform::makeNegotiateContext("proxy.example", package, {}), nullptr) << package;
    }
    EXPECT_EQ(platform::makeNegotiateContext("", "Negotiate", {}), nullptr) << "no host, no service name";
    for (const char* package : {"Negotiate", "NEGOTIATE", "negotiate"}) {
        EXPECT_NE(platform::makeNegotiateContext("proxy.example", package, {}), nullptr) << package;
    }
}

TEST(NegotiateContext, WithoutAKerberosRealmProducesNoTokenAndFailsCleanly)
{
    // An empty Kerberos configuration and no ticket cache: there is nobody to get a ticket from.
    // (Against a real realm the first step gives a SPNEGO token; this machine has none.)
    testing_support::TempDataFolder folder("perivox-krb5");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Kerberos reads it.
    std::ofstream(folder.path() / "krb5.conf") << "[libdefaults]\n";
    testing_support::ScopedEnvironment environment;
    environment.set("KRB5_CONFIG", (folder.path() / "krb5.conf").string());
    environment.set("KRB5CCNAME", "FILE:" + (folder.path() / "no-cache").string());

    // Default credentials and an explicit account must fail alike.
    for (const platform::SecurityCredentials& credentials :
         {platform::SecurityCredentials{}, platform::SecurityCredentials{"CORP\\ann", "secret"}}) {
        auto context = platform::makeNegotiateContext("proxy.example", "Negotiate", credentials);
        ASSERT_NE(context, nullptr);
        // All three steps use one context, so a failed step must not let a later one succeed.
        EXPECT_FALSE(context->step(""));
        EXPECT_FALSE(context->step("bm90IGEgdG9rZW4="));
        EXPECT_FALSE(context->step("%%% not base64"));
        EXPECT_EQ(context->outputToken(), "");
    }
}

} // namespace
