/*
 * Keeps a name-keyed map of ClassInfo records behind one shared_mutex: writers (registerClass,
 * removeClass, addMethod, replaceMethod, addProtocol) take it exclusively, readers take it shared,
 * and the private walk and lookup helpers expect the caller to hold it already in either mode.
 * method, conformsTo and make resolve through walk, which follows superclass names from the given
 * class toward the root until a visitor accepts a record. send, sendClass and make copy the found
 * Implementation or Factory out under a shared lock and call it after the lock is released, so the
 * called code may re-enter the registry.
 */
#include "platform/runtime/ClassRegistry.h"

#include <mutex>

#include "platform/values/Exception.h"

namespace platform {

// The root gets an empty superclass; that empty string is what ends every chain walk and what
// superclass() turns into nullopt, and registerClass's default superclass needs the root present.
ClassRegistry::ClassRegistry() { m_classes.emplace(kRootClass, ClassInfo{}); }

// Built once on first call through a thread-safe function-local static; allocated with new and not
// deleted, so it stays usable during static destruction at exit.
ClassRegistry& ClassRegistry::shared() {
  static auto* const registry = [] {
    auto* made = new ClassRegistry();
    // The platform's own classes that libraries look up by name.
    made->registerClass(kUserActivityClass);
    return made;
  }();
  return *registry;
}

// Picks one record's class-method or instance-method map; the const overload serves look-ups made
// under a shared lock.
std::map<std::string, Implementation>& ClassRegistry::table(ClassInfo& info, MethodKind kind) {
  return kind == MethodKind::Class ? info.classMethods : info.instanceMethods;
}

const std::map<std::string, Implementation>& ClassRegistry::table(const ClassInfo& info, MethodKind kind) {
  return kind == MethodKind::Class ? info.classMethods : info.instanceMethods;
}

// Visits records from name toward the root and returns true as soon as visit does; false when a
// name in the chain is missing or the root passes without a match. Example: walk("LoudGreeter")
// visits LoudGreeter, then Greeter, then NSObject, whose empty superclass ends it.
template <class Visit>
bool ClassRegistry::walk(const std::string& name, Visit visit) const {
  // Chains are acyclic (a superclass must exist before its subclass and
  // cannot be removed while it has one); the bound is only a backstop.
  const std::string* current = &name;
  for (size_t depth = 0; depth <= m_classes.size(); ++depth) {
    auto it = m_classes.find(*current);
    if (it == m_classes.end()) return false;
    if (visit(it->second)) return true;
    if (it->second.superclass.empty()) return false;
    // Points into the map's own key data; std::map nodes never move, and the caller's lock keeps
    // them from being erased mid-walk.
    current = &it->second.superclass;
  }
  return false;
}

bool ClassRegistry::registerClass(const std::string& name, const std::string& superclass, Factory factory) {
  std::unique_lock lock(m_mutex);
  // Requiring an existing superclass is what keeps chains acyclic; the empty name is refused
  // because the empty string marks the root's missing superclass.
  if (name.empty() || m_classes.count(name) || !m_classes.count(superclass)) return false;
  ClassInfo info;
  info.superclass = superclass;
  info.factory = std::move(factory);
  m_classes.emplace(name, std::move(info));
  // Bumped only on success and while the lock is still held, so any reader that sees the new value
  // also sees the changed map.
  m_classesGeneration.fetch_add(1, std::memory_order_release);
  return true;
}

bool ClassRegistry::removeClass(const std::string& name) {
  ClassInfo removed;  // destroyed after the lock: implementations may hold anything
  std::unique_lock lock(m_mutex);
  auto it = m_classes.find(name);
  // The root cannot go, since every chain must end at it.
  if (it == m_classes.end() || name == kRootClass) return false;
  // Linear scan of every class: refusing while any class names this one as superclass keeps each
  // remaining chain pointing at existing records.
  for (const auto& [other, info] : m_classes) {
    if (info.superclass == name) return false;
  }
  // removed is declared before lock, so it is destroyed after the lock is released; its factory
  // and implementations run their destructors unlocked.
  removed = std::move(it->second);
  m_classes.erase(it);
  m_classesGeneration.fetch_add(1, std::memory_order_release);
  return true;
}

bool ClassRegistry::exists(const std::string& name) const {
  std::shared_lock lock(m_mutex);
  return m_classes.count(name) != 0;
}

std::optional<std::string> ClassRegistry::superclass(const std::string& name) const {
  std::shared_lock lock(m_mutex);
  auto it = m_classes.find(name);
  if (it == m_classes.end() || it->second.superclass.empty()) return std::nullopt;
  return it->second.superclass;
}

// The same bounded chain walk as walk(), comparing names instead of visiting records; the
// existence check comes first, so isKindOf("Missing", "Missing") is false.
bool ClassRegistry::isKindOf(const std::string& name, const std::string& ancestor) const {
  std::shared_lock lock(m_mutex);
  std::string current = name;
  for (size_t depth = 0; depth <= m_classes.size(); ++depth) {
    auto it = m_classes.find(current);
    if (it == m_classes.end()) return false;
    if (current == ancestor) return true;
    if (it->second.superclass.empty()) return false;
    current = it->second.superclass;
  }
  return false;
}

bool ClassRegistry::addMethod(const std::string& className, const std::string& selector, Implementation implementation,
                              MethodKind kind) {
  // Refusing empty functions keeps "empty result" meaning "nothing found" for lookup, respondsTo
  // and send's unrecognized-selector check.
  if (!implementation) return false;
  std::unique_lock lock(m_mutex);
  auto it = m_classes.find(className);
  if (it == m_classes.end()) return false;
  // emplace leaves an existing entry untouched and reports false, so only a selector the class
  // itself lacks is added; an inherited one is shadowed.
  return table(it->second, kind).emplace(selector, std::move(implementation)).second;
}

// Needs m_mutex held by the caller; copies the nearest match so it stays callable after the lock
// is dropped or the tables change.
Implementation ClassRegistry::lookup(const std::string& className, const std::string& selector, MethodKind kind) const {
  Implementation found;
  walk(className, [&](const ClassInfo& info) {
    const auto& methods = table(info, kind);
    auto it = methods.find(selector);
    if (it == methods.end()) return false;
    found = it->second;
    return true;
  });
  return found;
}

Implementation ClassRegistry::replaceMethod(const std::string& className, const std::string& selector,
                                            Implementation implementation, MethodKind kind) {
  Implementation previous;
  std::unique_lock lock(m_mutex);
  auto it = m_classes.find(className);
  if (it == m_classes.end() || !implementation) return previous;
  // Runs under the exclusive lock already held, since walk takes no lock; taken before the
  // assignment, which would otherwise make lookup find the new implementation.
  previous = lookup(className, selector, kind);
  table(it->second, kind)[selector] = std::move(implementation);
  return previous;
}

Implementation ClassRegistry::method(const std::string& className, const std::string& selector, MethodKind kind) const {
  std::shared_lock lock(m_mutex);
  return lookup(className, selector, kind);
}

bool ClassRegistry::hasOwnMethod(const std::string& className, const std::string& selector, MethodKind kind) const {
  std::shared_lock lock(m_mutex);
  auto it = m_classes.find(className);
  return it != m_classes.end() && table(it->second, kind).count(selector) != 0;
}

// method() releases its shared lock before the call below, so the implementation may itself add or
// replace methods without deadlocking.
std::any ClassRegistry::send(Object& receiver, const std::string& selector, const Arguments& arguments) const {
  const std::string className = receiver.className();
  Implementation implementation = method(className, selector, MethodKind::Instance);
  if (!implementation) {
    Exception::raise(Exception::kInvalidArgumentException,
                     "-[" + className + " " + selector + "]: unrecognized selector sent to instance");
  }
  return implementation(&receiver, arguments);
}

std::any ClassRegistry::sendClass(const std::string& className, const std::string& selector,
                                  const Arguments& arguments) const {
  Implementation implementation = method(className, selector, MethodKind::Class);
  if (!implementation) {
    Exception::raise(Exception::kInvalidArgumentException,
                     "+[" + className + " " + selector + "]: unrecognized selector sent to class");
  }
  return implementation(nullptr, arguments);
}

bool ClassRegistry::addProtocol(const std::string& className, const std::string& protocol) {
  std::unique_lock lock(m_mutex);
  auto it = m_classes.find(className);
  // Protocols live in a set, so adding a name twice still answers true and stores it once.
  if (it == m_classes.end() || protocol.empty()) return false;
  it->second.protocols.insert(protocol);
  return true;
}

bool ClassRegistry::conformsTo(const std::string& className, const std::string& protocol) const {
  std::shared_lock lock(m_mutex);
  return walk(className, [&](const ClassInfo& info) { return info.protocols.count(protocol) != 0; });
}

std::shared_ptr<Object> ClassRegistry::make(const std::string& name) const {
  Factory factory;
  {
    std::shared_lock lock(m_mutex);
    walk(name, [&](const ClassInfo& info) {
      if (!info.factory) return false;
      factory = info.factory;
      return true;
    });
  }
  if (!factory) return nullptr;
  std::shared_ptr<Object> object = factory();
  // An inherited factory builds an object carrying its own class's name; renaming makes look-ups
  // start at name, e.g. make("Component-Sub") gets a Component object renamed to Component-Sub.
  if (object && object->className() != name) object->setClassName(name);
  return object;
}

bool ClassRegistry::setClass(Object& object, const std::string& name) const {
  if (!exists(name)) return false;
  object.setClassName(name);
  return true;
}

}  // namespace platform
