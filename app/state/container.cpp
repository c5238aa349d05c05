/*
 * Makes container values on first read and passes invalidations on to whatever was built from
 * them. valueOf runs an override or the provider's own creation, during which Ref::depend ties the
 * entry to its sources; a change in a source then drops the dependent, whose own signal carries on
 * down the chain. Entries stay in the map when their value is dropped, so listeners remain
 * connected for the next one.
 */
#include "app/state/container.h"

#include <atomic>

namespace tw::app {

namespace detail {

uint64_t nextProviderId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

}  // namespace detail

Container::Container(std::vector<Override> overrides) {
  for (auto& o : overrides) overrides_[o.key] = std::move(o.make);
}

Container::~Container() {
  // Values may reach the container while they go; drop them before the map.
  for (auto& [key, e] : entries_) {
    for (auto& c : e->dependencies) QObject::disconnect(c);
    QObject::disconnect(e->notifierLink);
  }
  for (auto& [key, e] : entries_) e->value.reset();
}

detail::Entry* Container::entry(const detail::Key& key) {
  auto& slot = entries_[key];
  if (!slot) slot = std::make_unique<detail::Entry>();
  return slot.get();
}

std::shared_ptr<void> Container::valueOf(const detail::Key& key, const std::string& name, const detail::Make& make) {
  auto* e = entry(key);
  if (e->value) return e->value;
  // Reached when a creation reads its way back to its own key, as A reading B reading A, which
  // would otherwise recurse without end.
  if (e->building) throw StateError("The value " + name + " depends on itself");
  e->building = true;
  Ref ref(*this, key);
  std::shared_ptr<void> made;
  try {
    // Overrides of a family are given per key.
    auto o = overrides_.find(key);
    made = o != overrides_.end() ? o->second(ref) : make(ref);
  } catch (...) {
    e->building = false;
    // Sources watched before the throw are unlinked, or a retry would connect to them a second
    // time.
    for (auto& c : e->dependencies) QObject::disconnect(c);
    e->dependencies.clear();
    throw;
  }
  e->building = false;
  e->value = made;
  return made;
}

void Container::linkNotifier(const detail::Key& key, ChangeNotifier* notifier) {
  auto* e = entry(key);
  // Runs on each read of a notifier, so a second connection would signal every change twice.
  if (e->notifierLink) return;
  e->notifierLink = QObject::connect(notifier, &ChangeNotifier::changed, e, &detail::Entry::changed);
}

void Container::drop(detail::Entry& e) {
  for (auto& c : e.dependencies) QObject::disconnect(c);
  e.dependencies.clear();
  QObject::disconnect(e.notifierLink);
  e.notifierLink = {};
  e.value.reset();
}

void Container::invalidateKey(const detail::Key& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  auto& e = *it->second;
  drop(e);
  Q_EMIT e.changed();
}

void Container::invalidateId(uint64_t id) {
  std::vector<detail::Entry*> dropped;
  // An empty arg sorts first, so the scan starts at the family's lowest key.
  for (auto it = entries_.lower_bound(detail::Key{id, {}}); it != entries_.end() && it->first.id == id; ++it) {
    drop(*it->second);
    dropped.push_back(it->second.get());
  }
  // Signalled once all are dropped, so a listener reading a sibling key cannot get its old value.
  for (auto* e : dropped) Q_EMIT e->changed();
}

void Ref::depend(const detail::Key& on) {
  auto* self = container_.entry(self_);
  auto* source = container_.entry(on);
  auto key = self_;
  auto* container = &container_;
  self->dependencies.push_back(
      QObject::connect(source, &detail::Entry::changed, self, [container, key] { container->invalidateKey(key); }));
}

}  // namespace tw::app
