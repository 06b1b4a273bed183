#include "Platform/Network/HTTPTransport.h"

#include <gtest/gtest.h>

using namespace qm;

// An address that starts over https keeps to https through every redirect: an update feed or an
// image that a server sends on to http is refused rather than read in the clear.
TEST(HTTPTransport, RedirectsOfAnHTTPSAddressStayOnHTTPS)
{
    EXPECT_EQ(HTTPTransport::redirectProtocols("https://example.org/feed.xml"), "https");
    EXPECT_EQ(HTTPTransport::redirectProtocols("HTTPS://example.org/feed.xml"), "https");
    EXPECT_EQ(HTTPTransport::redirectProtocols("http://example.org/image.iso"), "http,https");
    EXPECT_EQ(HTTPTransport::redirectProtocols("ftp://example.org/x"), "https");
    EXPECT_EQ(HTTPTransport::redirectProtocols("not a url"), "https");
}
