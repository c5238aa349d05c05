// The container itself: values made once on first read, keyed values,
// dependencies, listeners, invalidation, supplied values and asynchronous
// values.

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <QObject>
#include <QTimer>

#include "app/services/notifications/notification_service.h"
#include "app/state/async_value.h"
#include "app/state/container.h"
#include "app/state/startup_values.h"
#include "app/state/tests/support/state_fixture.h"

namespace tw::app {
namespace {

using testing::runTask;

// The smallest notifier: add() lets a test cause a state change from outside.
class Counter : public StateNotifier<int> {
 public:
  explicit Counter(int start) : StateNotifier(start) {}
  void add(int n) { setState(state() + n); }
};

TEST(Container, MakesEachValueOnceOnFirstRead) {
  int made = 0;
  Provider<int> answer("answer", [&](Ref&) { return ++made * 42; });
  Container c;
  EXPECT_EQ(made, 0);
  EXPECT_EQ(c.read(answer), 42);
  EXPECT_EQ(c.read(answer), 42);
  EXPECT_EQ(made, 1);
  // Another container has its own value.
  Container other;
  // `made` is shared by both containers, so the second creation gives 2 * 42 = 84; another 42
  // would mean the value had crossed over from the first container.
  EXPECT_EQ(other.read(answer), 84);
}

TEST(Container, FamilyKeysAreIndependent) {
  std::vector<std::string> made;
  ProviderFamily<std::string> upper("upper", [&](Ref&, const std::string& key) {
    made.push_back(key);
    return key + "!";
  });
  Container c;
  EXPECT_EQ(c.read(upper("a")), "a!");
  EXPECT_EQ(c.read(upper("b")), "b!");
  EXPECT_EQ(c.read(upper("a")), "a!");
  EXPECT_EQ(made, (std::vector<std::string>{"a", "b"}));
  // Drops one key only: "b" is answered from its kept value, and just "a" is made a third time.
  c.invalidate(upper("a"));
  EXPECT_EQ(c.read(upper("b")), "b!");
  EXPECT_EQ(c.read(upper("a")), "a!");
  EXPECT_EQ(made, (std::vector<std::string>{"a", "b", "a"}));
  c.invalidateFamily(upper);
  c.read(upper("a"));
  c.read(upper("b"));
  // Dropping the family forgets both keys, so the two reads add two creations to the three before.
  EXPECT_EQ(made.size(), 5u);
}

TEST(Container, WatchingValueIsMadeAgainAfterItsSourceChanges) {
  NotifierProvider<Counter> counter("counter", [](Ref&) { return std::make_shared<Counter>(1); });
  int made = 0;
  Provider<int> doubled("doubled", [&](Ref& ref) {
    ++made;
    return ref.watch(counter) * 2;
  });
  Provider<int> snapshot("snapshot", [&](Ref& ref) { return ref.read(counter) * 10; });
  Container c;
  EXPECT_EQ(c.read(doubled), 2);
  EXPECT_EQ(c.read(snapshot), 10);
  c.notifier(counter).add(2);
  // The counter went from 1 to 3, so the watching value is 6 after exactly one more creation. The
  // snapshot below would be 30 if read() had tied it to the counter.
  EXPECT_EQ(c.read(doubled), 6);
  EXPECT_EQ(made, 2);
  // A value that only read its source keeps what it computed.
  EXPECT_EQ(c.read(snapshot), 10);
}

TEST(Container, ListenersHearNewStatesAndInvalidationsUntilTheirContextGoes) {
  NotifierProvider<Counter> counter("counter", [](Ref&) { return std::make_shared<Counter>(0); });
  Provider<int> plain("plain", [](Ref&) { return 1; });
  Container c;
  std::vector<int> heard;
  auto context = std::make_unique<QObject>();
  c.listen(counter, context.get(), [&] { heard.push_back(c.read(counter)); });
  int plainChanges = 0;
  c.listen(plain, context.get(), [&] { ++plainChanges; });
  c.notifier(counter).add(1);
  c.notifier(counter).add(2);
  // Read first so that there is a made value for the invalidation to drop.
  c.read(plain);
  c.invalidate(plain);
  // The listener reads the new state from inside its callback: 0 + 1 = 1, then 1 + 2 = 3.
  EXPECT_EQ(heard, (std::vector<int>{1, 3}));
  EXPECT_EQ(plainChanges, 1);
  // Destroying the context object ends its subscriptions; otherwise the next add would be heard as
  // 7.
  context.reset();
  c.notifier(counter).add(4);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(Container, InvalidatedNotifierIsBuiltAgainAndStillHeard) {
  NotifierProvider<Counter> counter("counter", [](Ref&) { return std::make_shared<Counter>(5); });
  Container c;
  int changes = 0;
  QObject context;
  c.listen(counter, &context, [&] { ++changes; });
  c.notifier(counter).add(1);
  c.invalidate(counter);
  // One change from add() and one from the invalidation. The rebuilt notifier starts at 5 again,
  // not 6, and the listener registered before the rebuild still hears its next add.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(c.read(counter), 5);
  c.notifier(counter).add(1);
  EXPECT_EQ(changes, 3);
}

TEST(Container, SuppliedValuesReplaceTheirCreation) {
  // This creation throws, so the read can only succeed if the supplied value keeps it from
  // running.
  Provider<std::string> name("name", [](Ref&) -> std::string { throw UnsupportedError("override in main"); });
  Container c({name.overrideWithValue("given")});
  EXPECT_EQ(c.read(name), "given");
}

TEST(Container, StartUpValuesWithoutSupplyFailWithOverrideInMain) {
  Container c;
  // Checks both texts: message() is the bare reason, while what() puts the kind of error in front
  // of it.
  auto expectRefused = [](auto&& read) {
    try {
      read();
      ADD_FAILURE() << "no failure";
    } catch (const UnsupportedError& e) {
      EXPECT_EQ(e.message(), "override in main");
      EXPECT_STREQ(e.what(), "Unsupported operation: override in main");
    }
  };
  expectRefused([&] { c.read(appDatabaseProvider); });
  expectRefused([&] { c.read(secretsProvider); });
  expectRefused([&] { c.read(syncIndexDbPathProvider); });
  expectRefused([&] { c.read(notificationServiceProvider); });
  // The failure is not kept: a later read fails the same way, it does not
  // find a half-made value.
  expectRefused([&] { c.read(syncIndexDbPathProvider); });
}

TEST(Container, ValueThatReadsItselfIsRefused) {
  // The provider holds a reference to this function, which is filled in once `loop` exists so that
  // it can read `loop` itself. Without the refusal such a read would recurse without end.
  std::function<int(Ref&)> create;
  Provider<int> loop("loop", [&](Ref& ref) { return create(ref); });
  create = [&](Ref& ref) { return ref.read(loop) + 1; };
  Container c;
  EXPECT_THROW(c.read(loop), StateError);
}

// An asynchronous value whose computation waits one loop turn and can be
// told to fail.
struct Source {
  int calls = 0;
  bool fail = false;
  QCoro::Task<int> compute() {
    ++calls;
    // The call's number is taken before the wait, so the result tells which computation it came
    // from: 100 for the first, 200 for the second.
    int mine = calls;
    QTimer t;
    t.setSingleShot(true);
    // A zero time-out still suspends until the event loop turns, which leaves room for a second
    // reader to arrive during the computation.
    t.start(0);
    co_await t;
    // Tested after the wait, so the failure reaches a reader that is already waiting.
    if (fail) throw StateError("store locked");
    co_return mine * 100;
  }
};

TEST(AsyncValue, ReadersWhileComputingShareOneComputationAndTheResultIsKept) {
  Source source;
  AsyncProvider<int> value("value",
                           [&](Ref&) { return std::make_shared<AsyncValue<int>>([&] { return source.compute(); }); });
  Container c;
  // Both reads are started before either is awaited, so they overlap. The lambda has to outlive
  // its task, because the captures live in the lambda object and not in the coroutine frame.
  auto both = [&]() -> QCoro::Task<std::pair<int, int>> {
    auto first = c.readAsync(value);
    auto second = c.readAsync(value);
    int a = co_await std::move(first);
    int b = co_await std::move(second);
    co_return std::pair{a, b};
  };
  EXPECT_EQ(runTask(both()), (std::pair{100, 100}));
  EXPECT_EQ(runTask(c.readAsync(value)), 100);
  EXPECT_EQ(source.calls, 1);
  c.invalidate(value);
  // 200 marks a second computation, made only because the kept result was dropped.
  EXPECT_EQ(runTask(c.readAsync(value)), 200);
}

TEST(AsyncValue, FailureReachesEveryWaiterAndIsNotKept) {
  Source source;
  source.fail = true;
  AsyncProvider<int> value("value",
                           [&](Ref&) { return std::make_shared<AsyncValue<int>>([&] { return source.compute(); }); });
  Container c;
  EXPECT_THROW(runTask(c.readAsync(value)), StateError);
  EXPECT_EQ(source.calls, 1);
  source.fail = false;
  // The second call succeeds with 2 * 100; a kept failure would throw again and leave `calls` at
  // 1.
  EXPECT_EQ(runTask(c.readAsync(value)), 200);
  EXPECT_EQ(source.calls, 2);
}

}  // namespace
}  // namespace tw::app
