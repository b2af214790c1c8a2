// Login through RECOVERY and the users added with "add-user": the reply on success,
// error 308 without a message on any wrong credentials, form decoding of the query,
// and how passwords are stored.

#include "support/ServerFixture.h"

#include "Sqlite.h"

#include <gtest/gtest.h>

namespace devserver::testing {
namespace {

// A password with characters that must be escaped in a query.
const std::string kPassword = "pa ss+w0rd&=%";
const std::string kPasswordEscaped = "pa%20ss%2Bw0rd%26%3D%25";

class Login : public UserServerTest {
protected:
    static void SetUpTestSuite() { startServer("Walker@Example.com", kPassword); }

    static Reply recovery(const std::string &escapedPassword, const std::string &escapedEmail)
    {
        return env->client.get("/?action=RECOVERY&password=" + escapedPassword + "&userid=" + escapedEmail);
    }
};

TEST_F(Login, RightCredentialsAnswerTheUserId)
{
    EXPECT_GE(env->userId, 100); // never 0 or 2, which mean "nobody"
    const Reply reply = recovery(kPasswordEscaped, "walker%40example.com");
    ASSERT_EQ(reply.rootName(), "user") << reply.body;
    EXPECT_EQ(reply.attr("userid"), std::to_string(env->userId));
    // The e-mail address is compared ignoring case.
    EXPECT_EQ(recovery(kPasswordEscaped, "WALKER@example.COM").attr("userid"), std::to_string(env->userId));
}

TEST_F(Login, WrongCredentialsAnswer308WithoutMessage)
{
    const Reply wrongPassword = recovery("pa%20ss%2Bw0rd", "walker@example.com");
    EXPECT_EQ(wrongPassword.errorCode(), 308);
    EXPECT_EQ(wrongPassword.root()->Attribute("message"), nullptr);
    EXPECT_EQ(recovery(kPasswordEscaped, "nobody@example.com").errorCode(), 308);
    EXPECT_EQ(recovery("", "walker@example.com").errorCode(), 308);
    // A literal "+" reads as a blank, as form decoding has it: the client must send "%2B".
    EXPECT_EQ(recovery("pa%20ss+w0rd%26%3D%25", "walker@example.com").errorCode(), 308);
    EXPECT_EQ(env->client.get("/?action=RECOVERY&userid=walker@example.com").errorCode(), 400);
}

TEST_F(Login, AddingAnExistingUserChangesThePasswordAndKeepsTheId)
{
    const long long id = addUser(env->dataDir, "second@example.com", "first-password");
    ASSERT_GT(id, env->userId);
    EXPECT_EQ(addUser(env->dataDir, "SECOND@example.com", "other-password"), id);
    EXPECT_EQ(recovery("first-password", "second@example.com").errorCode(), 308);
    EXPECT_EQ(recovery("other-password", "second@example.com").attr("userid"), std::to_string(id));
}

TEST_F(Login, PasswordsAreStoredAsSaltedPbkdf2Hashes)
{
    ASSERT_GT(addUser(env->dataDir, "twin1@example.com", "same-password"), 0);
    ASSERT_GT(addUser(env->dataDir, "twin2@example.com", "same-password"), 0);
    Database db;
    std::string error;
    ASSERT_TRUE(db.open(env->dataDir + "/devserver.sqlite", error)) << error;
    Statement s(db, "SELECT password_hash FROM users WHERE email LIKE 'twin%' ORDER BY email");
    std::vector<std::string> hashes;
    while (s.step())
        hashes.push_back(s.columnText(0));
    ASSERT_EQ(hashes.size(), 2u);
    for (const std::string &hash : hashes) {
        EXPECT_EQ(hash.rfind("pbkdf2-sha256$600000$", 0), 0u) << hash;
        EXPECT_EQ(hash.find("same-password"), std::string::npos);
    }
    EXPECT_NE(hashes[0], hashes[1]); // different salts
}

TEST(AddUserCommand, RefusesBadAddressesAndEmptyPasswords)
{
    TempFolder folder;
    const std::string dataDir = folder.path() + "/data";
    EXPECT_EQ(runDevServerCommand({"add-user", "--data", dataDir, "not-an-address"}, "secret\n").exitCode, 2);
    EXPECT_NE(runDevServerCommand({"add-user", "--data", dataDir, "a@example.com"}, "\n").exitCode, 0);
    EXPECT_NE(runDevServerCommand({"add-user", "--data", dataDir, "a@example.com"}, "").exitCode, 0);
    EXPECT_EQ(runDevServerCommand({"add-user", "--data", dataDir}, "secret\n").exitCode, 2);
}

} // namespace
} // namespace devserver::testing
