#pragma once
// The shared state container of the application: named values created on
// first read and kept while the container lives.
//
// Contract:
// - A `Provider<T>` names one value and how it is made (`create(Ref&)`).
//   Copies of a provider name the same value. `Family<P>` names one value
//   per key (a pairing id): `family(id)` gives the provider of that key, made
//   on its first read and independent of every other key.
// - `Container::read(p)` gives the value, creating it on first read. A
//   `NotifierProvider<N>` holds a notifier (a QObject with a `changed`
//   signal); `read` gives its current state and `notifier` the notifier.
// - Inside a creation, `ref.watch(p)` reads `p` and makes this value depend
//   on it: when `p` changes or is invalidated, this value is dropped and made
//   again on its next read. `ref.read(p)` reads without depending.
// - `Container::listen(p, context, fn)` calls `fn()` after every change of
//   `p` (a notifier's new state, an invalidation) until `context` is gone;
//   this is what screens use to redraw.
// - `invalidate(p)` drops one value, `invalidateFamily(f)` the values of all
//   keys; each is made again on its next read and its listeners are told.
// - Values supplied from outside are given at construction as overrides
//   (`p.overrideWithValue(v)`, `p.overrideWith(create)`); they replace the
//   provider's own creation. A keyed value is overridden per key
//   (`family("p1").overrideWith(...)`).
// - `read` answers a reference into the container: copy what you keep
//   across an await or past an invalidation. Mutable services are held as
//   `std::shared_ptr<Service>` values; copy the pointer to keep one alive.
// - Asynchronous values hold an `AsyncValue<T>` (see async_value.h); read
//   them with `co_await container.readAsync(p)`.
//
// Threading: the container and every value live on the event loop's thread;
// nothing here locks. Creating a value that (through others) reads itself
// throws StateError.

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/errors.h"

namespace tw::app {

class Container;
class Ref;

// The base of every notifier: tells its listeners that its state changed.
class ChangeNotifier : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 Q_SIGNALS:
  void changed();
};

// A notifier holding an immutable state of type S. Subclasses publish a new
// state with setState only after the write behind it has succeeded.
template <class S>
class StateNotifier : public ChangeNotifier {
 public:
  using State = S;
  explicit StateNotifier(S initial) : state_(std::move(initial)) {}
  const S& state() const { return state_; }

 protected:
  void setState(S next) {
    state_ = std::move(next);
    Q_EMIT changed();
  }

 private:
  S state_;
};

namespace detail {

struct Key {
  uint64_t id = 0;
  std::string arg;
  auto operator<=>(const Key&) const = default;
};

uint64_t nextProviderId();

// One value of the container with its change signal.
class Entry : public QObject {
  Q_OBJECT
 public:
  std::shared_ptr<void> value;  // null until made
  std::vector<QMetaObject::Connection> dependencies;
  QMetaObject::Connection notifierLink;
  bool building = false;
 Q_SIGNALS:
  void changed();
};

using Make = std::function<std::shared_ptr<void>(Ref&)>;

// A value that is a notifier handle gets its entry linked to `changed`.
template <class T>
struct IsNotifierHandle : std::false_type {};
template <class N>
struct IsNotifierHandle<std::shared_ptr<N>> : std::is_base_of<ChangeNotifier, N> {};

}  // namespace detail

// A value supplied from outside at construction.
struct Override {
  detail::Key key;
  detail::Make make;
};

template <class T>
class Provider {
 public:
  using Value = T;
  using Create = std::function<T(Ref&)>;

  Provider(std::string name, Create create)
      : key_{detail::nextProviderId(), {}},
        name_(std::move(name)),
        make_(std::make_shared<detail::Make>(wrap(std::move(create)))) {}

  const std::string& name() const { return name_; }

  Override overrideWithValue(T value) const {
    auto shared = std::make_shared<T>(std::move(value));
    return {key_, [shared](Ref&) -> std::shared_ptr<void> { return shared; }};
  }
  Override overrideWith(Create create) const { return {key_, wrap(std::move(create))}; }

 private:
  friend class Container;
  template <class>
  friend class Family;
  Provider(detail::Key key, std::string name, std::shared_ptr<const detail::Make> make)
      : key_(std::move(key)), name_(std::move(name)), make_(std::move(make)) {}

  static detail::Make wrap(Create create) {
    return [create = std::move(create)](Ref& ref) -> std::shared_ptr<void> { return std::make_shared<T>(create(ref)); };
  }

  detail::Key key_;
  std::string name_;
  std::shared_ptr<const detail::Make> make_;
};

// A value held by a notifier N (a StateNotifier<S>): reading it gives N's
// state; its listeners hear every new state.
template <class N>
class NotifierProvider {
 public:
  using Notifier = N;
  using Create = std::function<std::shared_ptr<N>(Ref&)>;

  NotifierProvider(std::string name, Create create) : inner_(std::move(name), std::move(create)) {}
  const std::string& name() const { return inner_.name(); }
  Override overrideWith(Create create) const { return inner_.overrideWith(std::move(create)); }

 private:
  friend class Container;
  template <class>
  friend class Family;
  explicit NotifierProvider(Provider<std::shared_ptr<N>> inner) : inner_(std::move(inner)) {}
  Provider<std::shared_ptr<N>> inner_;
};

// One value per key (a pairing id), each made on first use.
template <class P>
class Family;

template <class T>
class Family<Provider<T>> {
 public:
  using Create = std::function<T(Ref&, const std::string& key)>;
  Family(std::string name, Create create)
      : id_(detail::nextProviderId()), name_(std::move(name)), create_(std::make_shared<Create>(std::move(create))) {}

  Provider<T> operator()(const std::string& key) const {
    auto create = create_;
    auto make =
        std::make_shared<detail::Make>(Provider<T>::wrap([create, key](Ref& ref) { return (*create)(ref, key); }));
    return Provider<T>(detail::Key{id_, key}, name_ + "(" + key + ")", std::move(make));
  }
  uint64_t id() const { return id_; }

 private:
  uint64_t id_;
  std::string name_;
  std::shared_ptr<const Create> create_;
};

template <class N>
class Family<NotifierProvider<N>> {
 public:
  using Create = std::function<std::shared_ptr<N>(Ref&, const std::string& key)>;
  Family(std::string name, Create create) : inner_(std::move(name), std::move(create)) {}
  NotifierProvider<N> operator()(const std::string& key) const { return NotifierProvider<N>(inner_(key)); }
  uint64_t id() const { return inner_.id(); }

 private:
  Family<Provider<std::shared_ptr<N>>> inner_;
};

template <class T>
using ProviderFamily = Family<Provider<T>>;
template <class N>
using NotifierFamily = Family<NotifierProvider<N>>;

class Container {
 public:
  explicit Container(std::vector<Override> overrides = {});
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  template <class T>
  const T& read(const Provider<T>& p) {
    const T& value = *static_cast<T*>(valueOf(p.key_, p.name_, *p.make_).get());
    if constexpr (detail::IsNotifierHandle<T>::value) linkNotifier(p.key_, value.get());
    return value;
  }
  template <class N>
  const typename N::State& read(const NotifierProvider<N>& p) {
    return notifier(p).state();
  }
  template <class N>
  N& notifier(const NotifierProvider<N>& p) {
    return *read(p.inner_);
  }
  // The notifier as a shared handle, for an operation that must keep it
  // alive across its awaits.
  template <class N>
  std::shared_ptr<N> notifierHandle(const NotifierProvider<N>& p) {
    return read(p.inner_);
  }

  // Awaits the asynchronous value of `p` (an AsyncValue<T>).
  template <class A>
  auto readAsync(const Provider<std::shared_ptr<A>>& p) {
    return A::get(read(p));
  }

  template <class P, class F>
  QMetaObject::Connection listen(const P& p, QObject* context, F&& fn) {
    return QObject::connect(entry(keyOf(p)), &detail::Entry::changed, context, std::forward<F>(fn));
  }

  template <class P>
  void invalidate(const P& p) {
    invalidateKey(keyOf(p));
  }
  template <class P>
  void invalidateFamily(const Family<P>& f) {
    invalidateId(f.id());
  }

 private:
  friend class Ref;
  template <class T>
  static const detail::Key& keyOf(const Provider<T>& p) {
    return p.key_;
  }
  template <class N>
  static const detail::Key& keyOf(const NotifierProvider<N>& p) {
    return p.inner_.key_;
  }

  detail::Entry* entry(const detail::Key& key);
  std::shared_ptr<void> valueOf(const detail::Key& key, const std::string& name, const detail::Make& make);
  void linkNotifier(const detail::Key& key, ChangeNotifier* notifier);
  void invalidateKey(const detail::Key& key);
  void invalidateId(uint64_t id);
  void drop(detail::Entry& e);

  std::map<detail::Key, detail::Make> overrides_;
  std::map<detail::Key, std::unique_ptr<detail::Entry>> entries_;
};

// What a value's creation sees of the container.
class Ref {
 public:
  Ref(Container& container, const detail::Key& self) : container_(container), self_(self) {}

  template <class P>
  decltype(auto) read(const P& p) {
    return container_.read(p);
  }
  template <class N>
  N& notifier(const NotifierProvider<N>& p) {
    return container_.notifier(p);
  }
  // Reads `p` and drops this value whenever `p` changes.
  template <class P>
  decltype(auto) watch(const P& p) {
    depend(Container::keyOf(p));
    return container_.read(p);
  }
  Container& container() { return container_; }

 private:
  void depend(const detail::Key& on);
  Container& container_;
  detail::Key self_;
};

}  // namespace tw::app
