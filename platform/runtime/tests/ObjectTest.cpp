/*
 * Tests two features of Object. The first is the associated-object table: values are stored per
 * key as shared_ptr, fetched back by their type, and released when they are replaced or removed or
 * when the object goes. weak_ptrs watch those releases without keeping the values alive. The
 * second is property observers: an observer is called after the new value is stored, only for its
 * own property, and no longer once its token is cancelled. One test also covers a value whose
 * destructor calls back into the object while it is being removed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/Object.h"

namespace platform {
namespace {

TEST(RuntimeObjectTest, AssociatedObjectsAreTypedReplacedAndReleasedWithTheObject) {
  auto table = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a"});
  std::weak_ptr<std::vector<std::string>> weakTable = table;
  auto replaced = std::make_shared<std::string>("old");
  std::weak_ptr<std::string> weakReplaced = replaced;
  {
    auto object = std::make_shared<Object>("AppDelegate");
    // The table is moved in, so the object holds its only strong reference; weakTable expiring
    // after the block then proves the object released it.
    object->setAssociatedObject("realImplementations", std::move(table));
    object->setAssociatedObject("realClass", std::move(replaced));
    // Storing again under the same key replaces the value. `replaced` was moved in, so the old
    // string's last reference goes with it and weakReplaced expires at once.
    object->setAssociatedObject("realClass", std::make_shared<std::string>("AppDelegate"));
    EXPECT_TRUE(weakReplaced.expired());  // the replaced value is released

    EXPECT_EQ(*object->associatedObject<std::string>("realClass"), "AppDelegate");
    // A lookup with a type other than the stored one gives null rather than a bad cast.
    EXPECT_EQ(object->associatedObject<int>("realClass"), nullptr);  // other type
    EXPECT_EQ(object->associatedObject<std::string>("missing"), nullptr);
    ASSERT_NE(object->associatedObject<std::vector<std::string>>("realImplementations"), nullptr);

    object->removeAssociatedObject("realClass");
    EXPECT_FALSE(object->hasAssociatedObject("realClass"));
    object->setAssociatedObject<std::string>("realImplementations-2", nullptr);  // nullptr = remove
    EXPECT_FALSE(object->hasAssociatedObject("realImplementations-2"));
    // The vector is still held by the object, under its own key, after the other keys were
    // removed.
    EXPECT_FALSE(weakTable.expired());
  }
  // The block's end dropped the object's last shared_ptr, and with it the vector it held.
  EXPECT_TRUE(weakTable.expired());
}

// A value whose destructor uses the object it was attached to.
struct ReentrantValue {
  Object* owner;
  // This destructor runs while removeAssociatedObject or removeAssociatedObjects is releasing the
  // value, so it calls back into the same object in the middle of that removal.
  ~ReentrantValue() { owner->hasAssociatedObject("other"); }
};

TEST(RuntimeObjectTest, ReleasingAnAssociatedValueMayCallBackIntoTheObject) {
  Object object("X");
  object.setAssociatedObject("key", std::make_shared<ReentrantValue>(ReentrantValue{&object}));
  object.removeAssociatedObject("key");  // must not deadlock
  object.setAssociatedObject("key", std::make_shared<ReentrantValue>(ReentrantValue{&object}));
  object.removeAssociatedObjects();
  EXPECT_FALSE(object.hasAssociatedObject("key"));
}

TEST(RuntimeObjectTest, PropertyObserversHearOldAndNewAfterTheStore) {
  auto application = std::make_shared<Object>("NSApplication");
  auto firstDelegate = std::make_shared<Object>("AppDelegate");
  auto secondDelegate = std::make_shared<Object>("OtherDelegate");
  // The first delegate is stored before any observer exists, so that store is not among the
  // recorded changes.
  application->setProperty("delegate", std::shared_ptr<Object>(firstDelegate));

  std::vector<std::string> changes;
  Cancellable token = application->observeProperty("delegate", [&](const std::any& oldValue, const std::any& newValue) {
    auto name = [](const std::any& v) {
      // The pointer form of any_cast gives null for an empty any or one of another type, so both
      // come out as "nil".
      auto object = std::any_cast<std::shared_ptr<Object>>(&v);
      return object && *object ? (*object)->className() : std::string("nil");
    };
    // Reading the property inside the observer shows that the new value is already stored when
    // observers run.
    auto stored = application->propertyAs<std::shared_ptr<Object>>("delegate");
    changes.push_back(name(oldValue) + "->" + name(newValue) + " stored " +
                      (stored && *stored ? (*stored)->className() : "nil"));
  });
  application->setProperty("title", std::string("ignored"));  // another property
  application->setProperty("delegate", std::shared_ptr<Object>(secondDelegate));
  // An empty std::any clears the property, and the observer sees it as nil.
  application->setProperty("delegate", std::any());
  token.cancel();
  // After cancel this store is not heard, so exactly two changes are recorded.
  application->setProperty("delegate", std::shared_ptr<Object>(firstDelegate));
  EXPECT_EQ(changes, (std::vector<std::string>{"AppDelegate->OtherDelegate stored OtherDelegate",
                                               "OtherDelegate->nil stored nil"}));
  EXPECT_EQ(application->propertyAs<std::string>("title"), "ignored");
  // propertyAs with the wrong type gives nullopt rather than throwing.
  EXPECT_EQ(application->propertyAs<int>("title"), std::nullopt);
}

}  // namespace
}  // namespace platform
