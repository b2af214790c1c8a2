// The endpoints under /test/ that the client's HTTP tests use.

#include "support/SharedServerTest.h"

#include "UploadCredentials.h"

#include <gtest/gtest.h>

namespace devserver::testing {
namespace {

// The fixture adds no members; each test talks to the server through the client() that
// SharedServerTest provides.
class TestRoutes : public SharedServerTest {};

TEST_F(TestRoutes, RedirectsMovedAndEmptyReplies)
{
    // Every route is checked under both GET and POST; SCOPED_TRACE tags each failure with the
    // method being tried.
    for (const std::string method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        const Reply redirect = client().request(method, "/test/redirect", {}, {});
        EXPECT_EQ(redirect.status, 302);
        EXPECT_EQ(redirect.header("Location"), "/test/empty");

        const Reply moved = client().request(method, "/test/moved", {}, {});
        EXPECT_EQ(moved.status, 301);
        EXPECT_EQ(moved.header("Location"), "/test/empty");
        // Only the 301 must carry a non-empty body; the 302's body is not checked.
        EXPECT_FALSE(moved.body.empty());

        const Reply empty = client().request(method, "/test/empty", {}, {});
        EXPECT_EQ(empty.status, 200);
        EXPECT_EQ(empty.body, "");
    }
    // The to parameter replaces the default target, but only a path on the same server is
    // accepted: a full URL with a scheme, or the scheme-relative "//host/" form, gets 400.
    EXPECT_EQ(client().get("/test/redirect?to=/test/status/204").header("Location"), "/test/status/204");
    EXPECT_EQ(client().get("/test/redirect?to=http://example.com/").status, 400);
    EXPECT_EQ(client().get("/test/redirect?to=//example.com/").status, 400);
}

TEST_F(TestRoutes, StatusEndpointAnswersTheAskedCode)
{
    for (const int code : {200, 204, 302, 404, 418, 500, 503}) {
        const Reply reply = client().get("/test/status/" + std::to_string(code));
        EXPECT_EQ(reply.status, code);
    }
    EXPECT_EQ(client().post("/test/status/500").status, 500);
    // 199 and 600 fall just outside the codes the endpoint accepts, so both are refused with 400.
    EXPECT_EQ(client().get("/test/status/199").status, 400);
    EXPECT_EQ(client().get("/test/status/600").status, 400);
}

TEST_F(TestRoutes, StallsAnswerOnceTheirWaitIsOver)
{
    const Reply stalled = client().get("/test/stall?ms=1");
    EXPECT_EQ(stalled.status, 200);
    EXPECT_EQ(stalled.body, "stalled\n");
    EXPECT_EQ(client().get("/test/stall-body?ms=1").body, "partial\ndone\n");
    // A non-numeric or negative wait is refused with 400.
    EXPECT_EQ(client().get("/test/stall?ms=soon").status, 400);
    EXPECT_EQ(client().get("/test/stall?ms=-5").status, 400);
}

TEST_F(TestRoutes, GeneratedBodiesRedirectChainsAndCutOffReplies)
{
    const Reply sized = client().get("/test/bytes?n=40");
    EXPECT_EQ(sized.status, 200);
    // The body cycles through the 36 characters 0-9 and a-z plus a newline, 37 bytes in all: n=40
    // gives one full cycle and then its first 3 bytes, "012".
    EXPECT_EQ(sized.body, "0123456789abcdefghijklmnopqrstuvwxyz\n012");
    EXPECT_EQ(sized.header("Content-Length"), "40");
    const Reply chunked = client().get("/test/bytes?n=70000&chunked=1");
    EXPECT_EQ(chunked.body.size(), 70000u);
    EXPECT_EQ(chunked.header("Transfer-Encoding"), "chunked");
    // n=0 is a valid, empty body; only a negative n is refused.
    EXPECT_EQ(client().get("/test/bytes?n=-1").status, 400);
    const Reply none = client().get("/test/bytes?n=0");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "");

    // The cut-off reply promises more than it sends: the client sees no complete reply.
    EXPECT_EQ(client().get("/test/truncated?n=1000").status, 0);

    // Each hop lowers n by one, so n=3 points at n=2, and n=0 ends the chain at a 16-byte
    // /test/bytes body; n=51 is refused.
    EXPECT_EQ(client().get("/test/redirect-chain?n=3").header("Location"), "/test/redirect-chain?n=2");
    EXPECT_EQ(client().get("/test/redirect-chain?n=0").header("Location"), "/test/bytes?n=16");
    EXPECT_EQ(client().get("/test/redirect-chain?n=51").status, 400);
    const Reply away = client().get("/test/redirect-file");
    EXPECT_EQ(away.status, 302);
    EXPECT_EQ(away.header("Location"), "file:///etc/hostname");
}

TEST_F(TestRoutes, EchoDescribesTheRequestButWithholdsCredentials)
{
    const std::string token = base64Encode("someone:hunter2");
    // The query holds an escaped plus and a literal one: target and query are echoed raw, while
    // the decoded params turn %2B into "+" and "+" into a space, giving "b=+ x", listed in request
    // order.
    const Reply echo = client().post("/test/echo?b=%2B+x&a=1", "12345",
                                     {{"User-Agent", "Quenlar Map Designer/v 8.4.us"},
                                      {"Authorization", "Basic " + token},
                                      {"Expect", "100-Continue"}});
    ASSERT_EQ(echo.status, 200);
    const std::string &text = echo.body;
    EXPECT_NE(text.find("method: POST\n"), std::string::npos) << text;
    EXPECT_NE(text.find("target: /test/echo?b=%2B+x&a=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("query: b=%2B+x&a=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("param: b=+ x\nparam: a=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("header: User-Agent: Quenlar Map Designer/v 8.4.us\n"), std::string::npos) << text;
    EXPECT_NE(text.find("header: Expect: 100-Continue\n"), std::string::npos) << text;
    EXPECT_NE(text.find("credentials: Authorization Basic (withheld)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("body-length: 5\n"), std::string::npos) << text;
    // The reply is searched for the exact base64 token to show that the credential value is never
    // echoed.
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(text.find("REMOTE_ADDR"), std::string::npos) << text;

    // A path below /test/echo is echoed too, with the full path and the PUT method.
    const Reply put = client().request("PUT", "/test/echo/deeper/path", "", {});
    EXPECT_NE(put.body.find("method: PUT\n"), std::string::npos) << put.body;
    EXPECT_NE(put.body.find("path: /test/echo/deeper/path\n"), std::string::npos) << put.body;
}

} // namespace
} // namespace devserver::testing
