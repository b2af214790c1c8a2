/*
 * Checks that ServerRequest writes its parameters in sorted key order, escapes their UTF-8 bytes
 * and refuses a value whose escaped form is too long. It also checks that serverTag yields nothing
 * for the defaults, drops a host's last dot part, and yields nothing for the deployment's own map
 * server host in any case.
 */
#include "platform/Deployment.h"
#include "server/ServerRequest.h"
#include "server/ServerSettings.h"

#include <gtest/gtest.h>

using namespace velm;

TEST(ServerRequest, AddressesSortKeysAndEscapeEverything)
{
    ServerRequest maps("h", "GET", "GETMAPS");
    // A long value is written in decimal. A zero value is kept, not dropped, as rowcount=0 in the
    // expected address shows.
    maps.setParameter("since", 1700000000123L);
    maps.setParameter("rowcount", 0L);
    maps.setParameter("md", "1");
    EXPECT_EQ(maps.address(), "/?action=GETMAPS&md=1&rowcount=0&since=1700000000123");

    ServerRequest login("h", "GET", "RECOVERY");
    login.setParameter("userid", "a+b@example.org");
    login.setParameter("password", "p%w d+&=ü");
    // "+" never travels as a literal "+", "%" is escaped too, text is UTF-8.
    EXPECT_EQ(login.address(), "/?action=RECOVERY&password=p%25w%20d%2B%26%3D%C3%BC&userid=a%2Bb%40example.org");

    ServerRequest tooLong("h", "GET", "RECOVERY");
    tooLong.setParameter("password", std::string(100, '%')); // 300 characters escaped
    // A refused value leaves the whole address empty, and the error text names the parameter.
    EXPECT_EQ(tooLong.address(), "");
    EXPECT_EQ(tooLong.errorText(), "The value of \"password\" is too long for a server request");
}

TEST(ServerSettings, TagAndUserIds)
{
    ServerSettings s = ServerSettings::defaults();
    EXPECT_EQ(serverTag(s), "");
    s.serverHost = "Maps.Example.com";
    EXPECT_EQ(serverTag(s), "Maps.Example");
    s.serverHost = deployment().mapServerHost;
    for (char &c : s.serverHost)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(serverTag(s), ""); // compared without case
}
