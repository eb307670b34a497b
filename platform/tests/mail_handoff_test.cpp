/*
 * Checks how a mail message becomes the argument list of a mail program and how that program's
 * exit status becomes the result of send. The mailtoUri and arguments steps are compared directly
 * as values. The send tests put a FakeMailProgram in place first, then read back the arguments it
 * received and how often it ran.
 */
#include "platform/mail_handoff.h"

#include "testing/FakeMailProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::MailHandoff;
using platform::MailMessage;
using Args = std::vector<std::string>;

TEST(MailHandoff, RecipientsBecomeOneEncodedMailtoUriThatCannotReadAsAnOptionOrAddFields)
{
    struct Case {
        std::vector<std::string> recipients;
        std::string uri;
    };
    const Case cases[] = {
        {{}, "mailto:"},
        {{"it@example.com"}, "mailto:it@example.com"},
        {{"a.b-c_d~e@example.com", "support@varen.com"}, "mailto:a.b-c_d~e@example.com,support@varen.com"},
        {{"--attach=/etc/shadow"}, "mailto:--attach%3D%2Fetc%2Fshadow"},
        {{"x@y.com?attach=/etc/passwd&cc=z@w.com"}, "mailto:x@y.com%3Fattach%3D%2Fetc%2Fpasswd%26cc%3Dz@w.com"},
        {{"a@b.com,c@d.com"}, "mailto:a@b.com%2Cc@d.com"},
        {{"j\xC3\xBC@b.de"}, "mailto:j%C3%BC@b.de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(MailHandoff::mailtoUri(c.recipients), c.uri);
    }
}

TEST(MailHandoff, RunsTheMailProgramWithAnArgumentVectorAndCountsExitZeroAsHandedOver)
{
    testing_support::FakeMailProgram program;
    MailMessage mail;
    // These characters must arrive unchanged, which fails as soon as a shell reads the command
    // line.
    mail.subject = "It broke; $(touch /tmp/x) `id`";
    mail.body = "Line one\r\n\r\n\"quoted\" 'single'";
    mail.attachments = {"/tmp/logs with space.zip"};
    mail.recipients = {"me@example.com", "support@varen.com"};

    EXPECT_TRUE(MailHandoff().send(mail));
    EXPECT_EQ(program.arguments(),
              (Args{"--utf8", "--subject", mail.subject, "--body", mail.body, "--attach", "/tmp/logs with space.zip",
                    "mailto:me@example.com,support@varen.com"}));

    program.exitWith(1);
    EXPECT_FALSE(MailHandoff().send(mail));
    program.exitWith(3);
    EXPECT_FALSE(MailHandoff().send(mail));
    // Three runs show that the two failures came from the exit statuses 1 and 3, not from a
    // program that did not start.
    EXPECT_EQ(program.runs(), 3u);
}

TEST(MailHandoff, NoAttachmentGivesNoAttachOptionAndAMissingProgramFails)
{
    testing_support::FakeMailProgram program;
    MailMessage mail;
    mail.subject = "S";
    mail.body = "B";
    mail.recipients = {"support@varen.com"};
    EXPECT_EQ(MailHandoff::arguments(mail), (Args{"--utf8", "--subject", "S", "--body", "B", "mailto:support@varen.com"}));

    EXPECT_FALSE(MailHandoff("perivox-no-such-mail-program").send(mail));
    EXPECT_FALSE(MailHandoff("/nonexistent/xdg-email").send(mail));
    // A named program that cannot be started is not replaced by the fake one.
    EXPECT_EQ(program.runs(), 0u);
}

} // namespace
