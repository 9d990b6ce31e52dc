#include "platform/text/Url.h"

#include <gtest/gtest.h>

using platform::Url;
using Items = std::vector<Url::QueryItem>;

TEST(UrlTest, ParsesComponents) {
  struct Case {
    std::string text;
    std::string scheme;
    std::optional<std::string> user, password, host;
    std::optional<uint16_t> port;
    std::string path;
    std::optional<Items> items;
    std::optional<std::string> fragment;
  };
  const Case cases[] = {
      {"https://www.example.test/watch?v=abc123&t=42",
       "https",
       {},
       {},
       "www.example.test",
       {},
       "/watch",
       Items{{"v", "abc123"}, {"t", "42"}},
       {}},
      {"http://u%40x:p%3Aw@127.0.0.1:8080/a%20b/c?flag&k=#frag%21", "http", "u@x", "p:w", "127.0.0.1", 8080, "/a b/c",
       Items{{"flag", std::nullopt}, {"k", ""}}, "frag!"},
      {"http://[::1]:9000", "http", {}, {}, "::1", 9000, "", {}, {}},
      {"http://[2001:db8::7]/x", "http", {}, {}, "2001:db8::7", {}, "/x", {}, {}},
      {"http://host/p?", "http", {}, {}, "host", {}, "/p", Items{}, {}},
      {"file:///tmp/a.mp4", "file", {}, {}, "", {}, "/tmp/a.mp4", {}, {}},
      {"mailto:someone@example.test", "mailto", {}, {}, {}, {}, "someone@example.test", {}, {}},
      {"/relative/path?q=%E2%82%AC", "", {}, {}, {}, {}, "/relative/path", Items{{"q", "\xE2\x82\xAC"}}, {}},
      {"http://h/?a=1%262&b=x%3Dy+z", "http", {}, {}, "h", {}, "/", Items{{"a", "1&2"}, {"b", "x=y+z"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->user(), c.user);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->queryItems(), c.items);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->string(), c.text);  // the text form is kept as written
  }
}

TEST(UrlTest, EmptyPortMeansNoPort) {
  const auto url = Url::parse("http://host:/p");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->string(), "http://host/p");
}

TEST(UrlTest, RejectsTextThatIsNotAnAddress) {
  for (const char* bad : {
           "",
           "https://www.example.test/watch?v=a b",  // space
           "not an address",
           " https://example.test",
           "https://exa mple.test/",
           "http://example.test:65536/",  // port out of range
           "http://example.test:80a/",
           "http://example.test:-1/",
           "http://[::1/",   // unclosed literal
           "http://[::g]/",  // not an IPv6 address
           "http://[::1]x/",
           "http://::1/",  // IPv6 without brackets
           "http://a@b@c/",
           "http://example.test/%zz",  // broken escape
           "http://example.test/100%",
           "http://example.test/a#b#c",
           "http://example.test/\xC3\xA9",  // raw non-ASCII
           "http://example.test/a\"b",
           "1http://example.test",  // scheme must start with a letter
           "a:b/c:d:e"
           "\\",
           "foo:bar/../%",
           "se:g/x y",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Url::parse(bad));
  }
}

TEST(UrlTest, HasSchemeAndHostIsTheValidityTest) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.test", true}, {"http://127.0.0.1:8080/x", true},
      {"file:///tmp/x", false},       {"example.test/watch", false},
      {"/watch?v=1", false},          {"mailto:a@b", false},
      {"//example.test/x", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    const auto url = Url::parse(text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->hasSchemeAndHost(), valid);
  }
}

TEST(UrlTest, BuildsAndEncodesComponents) {
  auto url = Url::make("https", "api.example.test", "/v1/projects/my app/topics",
                       Items{{"key", "a&b=c+d"}, {"flag", std::nullopt}, {"e", "\xC3\xA9"}});
  ASSERT_TRUE(url);
  EXPECT_EQ(url->string(), "https://api.example.test/v1/projects/my%20app/topics?key=a%26b%3Dc%2Bd&flag&e=%C3%A9");
  // Reading it back gives the same items, so an "&" in a value cannot split it.
  const auto reparsed = Url::parse(url->string());
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(reparsed->queryItems(), (Items{{"key", "a&b=c+d"}, {"flag", std::nullopt}, {"e", "\xC3\xA9"}}));

  EXPECT_EQ(Url::make("http", "::1", "x", {}, 8080)->string(), "http://[::1]:8080/x");
  EXPECT_FALSE(Url::make("", "host"));
  EXPECT_FALSE(Url::make("http", ""));
  EXPECT_FALSE(Url::make("ht tp", "host"));
  EXPECT_FALSE(Url::make("http", "fe80::zz"));

  Url u = *Url::parse("http://h/p");
  EXPECT_FALSE(u.setScheme("1x"));
  EXPECT_EQ(u.scheme(), "http");
  EXPECT_FALSE(u.setPercentEncodedQuery("a b"));
  EXPECT_FALSE(u.percentEncodedQuery());
  u.setUser("me:you");
  u.setPassword("p@ss");
  u.setFragment("sec tion");
  EXPECT_EQ(u.string(), "http://me%3Ayou:p%40ss@h/p#sec%20tion");
  EXPECT_EQ(u.user(), "me:you");
  EXPECT_EQ(u.password(), "p@ss");
}

TEST(UrlTest, RelativePathsKeepTheirMeaningInText) {
  // A first segment holding ":" once came out as a scheme: the path
  // "javascript:alert(1)" printed as a javascript: address.
  struct Case {
    const char* path;
    const char* text;
  };
  for (const Case& c : {Case{"javascript:alert(1)", "./javascript:alert(1)"}, Case{"a:b/c", "./a:b/c"},
                        Case{"a/b:c", "a/b:c"}, Case{"//host/x", "/.//host/x"}, Case{"/a:b", "/a:b"}}) {
    Url url;
    url.setPath(c.path);
    EXPECT_EQ(url.string(), c.text) << c.path;
    const auto back = Url::parse(url.string());
    ASSERT_TRUE(back) << c.path;
    EXPECT_TRUE(back->scheme().empty() && !back->host()) << c.path;
  }
}

TEST(UrlTest, WithOriginKeepsPathQueryAndFragment) {
  const auto service = Url::parse("https://config.example.test/v1/projects/1:2/fetch?alt=json#x");
  const auto loopback = Url::parse("http://127.0.0.1:8080");
  ASSERT_TRUE(service && loopback);
  const Url redirected = service->withOrigin(*loopback);
  EXPECT_EQ(redirected.string(), "http://127.0.0.1:8080/v1/projects/1:2/fetch?alt=json#x");

  const Url back = redirected.withOrigin(*Url::parse("https://[::1]/ignored/path"));
  EXPECT_EQ(back.string(), "https://[::1]/v1/projects/1:2/fetch?alt=json#x");
  EXPECT_EQ(back.port(), std::nullopt);
}

TEST(UrlTest, LastPathComponent) {
  EXPECT_EQ(Url::parse("http://h/a/b%20c.mp4?x=1")->lastPathComponent(), "b c.mp4");
  EXPECT_EQ(Url::parse("http://h/a/b/")->lastPathComponent(), "b");
  EXPECT_EQ(Url::parse("http://h")->lastPathComponent(), "");
}
