/*
 * Tests the Error type, its Result wrapper and the Exception type. Error's userInfo holds the
 * description, failure reason and underlying error, and localizedDescription falls back to generic
 * text built from domain and code. Equality follows userInfo contents, and every copy, move or
 * empty error fills its own userInfo. Result holds either a value or an Error.
 */
#include "platform/values/Error.h"

#include <gtest/gtest.h>

#include "platform/values/Exception.h"

using platform::Error;
using platform::Exception;
using platform::Result;
using platform::Value;

TEST(ErrorTest, LocalizedDescriptionRule) {
  EXPECT_EQ(Error::make("com.example", 7, "Disk full").localizedDescription(), "Disk full");
  // Without a stored description the text is built from domain and code, e.g. code -999 gives
  // "(com.example error -999.)". The apostrophe is U+2019, not ASCII.
  EXPECT_EQ(Error::make("com.example", -999).localizedDescription(),
            "The operation couldn\u2019t be completed. (com.example error -999.)");
  EXPECT_TRUE(Error::make("d", 1).userInfo.empty());
  // A non-string description falls back to the generic text.
  Error e("d", 2);
  // Storing the integer 5 under the description key shows that the lookup checks the value's type,
  // not just that the key is present.
  e.setUserInfo(Error::kLocalizedDescriptionKey, 5);
  EXPECT_EQ(e.localizedDescription(), "The operation couldn\u2019t be completed. (d error 2.)");
}

TEST(ErrorTest, UnderlyingErrorAndFailureReason) {
  Error inner = Error::make("inner", 1, "root cause");
  Error outer = Error::make("outer", 2);
  EXPECT_FALSE(outer.underlying().has_value());
  EXPECT_FALSE(outer.failureReason().has_value());
  // The setters return the error by reference so they chain, and both write into userInfo.
  outer.setUnderlying(inner).setFailureReason("because");
  ASSERT_TRUE(outer.underlying().has_value());
  EXPECT_EQ(*outer.underlying(), inner);
  EXPECT_EQ(outer.underlying()->localizedDescription(), "root cause");
  EXPECT_EQ(outer.failureReason(), "because");
  // The underlying error is kept inside userInfo as a Value of type "Error", so it takes part in
  // equality and description.
  EXPECT_EQ(outer.userInfo[Error::kUnderlyingErrorKey].typeName(), "Error");

  // Errors with equal underlying errors are equal, even as separate objects.
  Error again = Error::make("outer", 2);
  again.setUnderlying(Error::make("inner", 1, "root cause")).setFailureReason("because");
  EXPECT_EQ(outer, again);
  again.setUserInfo("extra", 1);
  // One extra userInfo key makes otherwise equal errors unequal.
  EXPECT_FALSE(outer == again);
}

TEST(ErrorTest, CopiesDoNotShareUserInfo) {
  Error a = Error::make("d", 1, "text");
  Error b = a;
  b.setUserInfo("key", "value");
  EXPECT_FALSE(a.userInfo.contains("key"));
  Error c;
  c = b;
  c.userInfo.remove("key");
  EXPECT_TRUE(b.userInfo.contains("key"));
}

// An error made empty fills and copies like any other.
TEST(ErrorTest, AnEmptyErrorFillsItsOwnUserInfo) {
  Error first;
  Error second;
  Error copy = first;
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(first.userInfo.empty());
  EXPECT_EQ(first, second);
  first.setUserInfo("key", "value");
  EXPECT_TRUE(first.userInfo.contains("key"));
  EXPECT_TRUE(second.userInfo.empty());
  EXPECT_TRUE(copy.userInfo.empty());
  EXPECT_FALSE(first == second);

  Error made = Error::make("d", 4);
  Error moved = std::move(made);
  moved.setFailureReason("because");
  EXPECT_EQ(moved.failureReason(), "because");
  // The UserInfo part lists stored keys only. The quoted generic text is computed, not stored, so
  // only the failure reason appears.
  EXPECT_EQ(moved.description(),
            "Error Domain=d Code=4 \"The operation couldn\u2019t be completed. (d error 4.)\" "
            "UserInfo={\"NSLocalizedFailureReason\": \"because\"}");
}

TEST(ErrorTest, DescriptionForLogs) {
  // With empty userInfo the UserInfo part is left out.
  EXPECT_EQ(Error::make("d", 3).description(),
            "Error Domain=d Code=3 \"The operation couldn\u2019t be completed. (d error 3.)\"");
  EXPECT_EQ(Error::make("d", 3, "bad").description(),
            "Error Domain=d Code=3 \"bad\" UserInfo={\"NSLocalizedDescription\": \"bad\"}");
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> ok = 4;
  Result<int> failed = Error::make("d", 1);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 4);
  EXPECT_FALSE(ok.errorOrNone().has_value());
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 1);
  EXPECT_EQ(failed.valueOr(9), 9);
}

TEST(ExceptionTest, NameAndReason) {
  try {
    // raise throws an Exception that derives from std::exception; what() gives the reason, and the
    // name is kept separately.
    Exception::raise("com.ririvudu.core", "bad options");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "bad options");
    EXPECT_EQ(dynamic_cast<const Exception&>(e).name, "com.ririvudu.core");
  }
  try {
    Exception::invalidParameter("queue");
  } catch (const Exception& e) {
    EXPECT_EQ(e.name, "NSInternalInconsistencyException");
    EXPECT_EQ(e.reason, "Invalid parameter not satisfying: queue");
  }
}
