#pragma once
// The glob dialect of filter rules, matched by our own automaton so that the
// behaviour is the same on every platform: case-sensitive, "/" the only
// separator, "?" and ranges counting code points rather than bytes.
//
//   *        any run of characters without "/"
//   **/      (at the start of a pattern or after "/") zero or more folders
//   **       anywhere else: any run of characters, "/" included
//   ?        one character other than "/"
//   [..]     one listed character or range; [!..] / [^..] negates; never "/"
//   {a,b}    one of the alternatives, each itself a pattern (may nest)
//   \c       the character c literally
// "]", "(", ")" and, outside alternatives, "}" are refused unescaped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::engine {

class Glob {
 public:
  // Deepest nesting of "{" that a pattern may hold; deeper is refused.
  static constexpr int kMaxNesting = 32;

  // Parses the pattern. Throws FormatError when the dialect refuses it.
  explicit Glob(std::string_view pattern);

  // True when the whole text matches the whole pattern. Text that is not
  // valid UTF-8 is matched byte by byte where it is invalid. Thread-safe.
  bool matches(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

 private:
  // One automaton state: either a character test leading to `next`, or a
  // split into `next` and `alt` without consuming anything.
  struct State {
    enum class Kind : uint8_t { split, charTest, accept } kind = Kind::split;
    // Character test: ranges of code points (inclusive pairs) and whether the
    // set is negated; "/" is excluded unless `slashOk`.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool negated = false;
    bool slashOk = false;
    int next = -1;
    int alt = -1;
  };
  friend class GlobParser;

  bool accepts(const State& s, uint32_t cp) const;
  void addClosure(int state, std::vector<int>& into, std::vector<uint32_t>& seen, uint32_t mark) const;

  bool matchesSmall(std::string_view text) const;
  bool matchesLarge(std::string_view text) const;

  std::string pattern_;
  std::vector<State> states_;
  int start_ = -1;
  // A pattern without wildcards is compared as text.
  std::optional<std::string> literal_;
  // Automata of at most 64 states (nearly all patterns) run on bit masks:
  // per state the character-test and accept states reachable through splits.
  std::vector<uint64_t> closure_;
  uint64_t acceptMask_ = 0;
};

}  // namespace tw::engine
