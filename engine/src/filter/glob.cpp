/*
 * Turns a glob into a nondeterministic automaton and runs it over the text one code point at a
 * time. GlobParser builds a tree from the pattern and appends the states to the Glob it was given;
 * the Glob constructor then works out which states each one reaches without consuming input.
 * Matching follows all possible states at once instead of backtracking, so the work per code point
 * is bounded by the size of the automaton. Plain text, small automata and large ones each take
 * their own route through matches().
 */
#include "engine/src/filter/glob.h"

#include <bit>
#include <memory>
#include <utility>

#include "core/errors.h"
#include "core/text.h"

namespace tw::engine {
namespace {

struct Node;
using Seq = std::vector<Node>;

// One parsed piece of a pattern. The kind decides which fields count: cp for a literal, ranges and
// negated for a character class, alts for alternatives.
struct Node {
  enum class Kind { literal, anyChar, charClass, star, anyRun, folders, alternatives } kind = Kind::literal;
  uint32_t cp = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  bool negated = false;
  std::vector<Seq> alts;
};

Node make(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

}  // namespace

// A single pass over the pattern's code points into a small tree, then
// compiled back to front into the automaton. Open braces are kept on an
// explicit stack, and nesting is capped, so neither parsing nor compiling
// (which recurses once per level) can exhaust a worker thread's stack.
class GlobParser {
 public:
  GlobParser(std::string_view pattern, Glob& glob) : text_(pattern), cps_(decodeUtf8(pattern)), glob_(glob) {}

  void run() {
    Seq top = parse();
    // States are created after the state they lead to, so accept comes first and has index 0; the
    // start is whatever index compileSeq returns last.
    int accept = add(Glob::State{Glob::State::Kind::accept, {}, false, false, -1, -1});
    glob_.start_ = compileSeq(top, accept);
    std::string literal;
    bool allLiteral = true;
    for (const Node& n : top) {
      if (n.kind != Node::Kind::literal) {
        allLiteral = false;
        break;
      }
      appendUtf8(n.cp, literal);
    }
    // Escapes have already become literal nodes, so "a\*b" is compared with the text "a*b".
    if (allLiteral) glob_.literal_ = std::move(literal);
  }

 private:
  // One "{" still open: the alternatives finished so far and the one being read.
  struct OpenBrace {
    Node node = make(Node::Kind::alternatives);
    Seq current;
  };

  [[noreturn]] void fail(const std::string& why) const {
    throw FormatError(why + " in glob \"" + std::string(text_) + "\"");
  }
  bool atEnd() const { return pos_ >= cps_.size(); }
  uint32_t cur() const { return cps_[pos_]; }

  Seq parse() {
    Seq top;
    std::vector<OpenBrace> open;
    // The sequence being read: the innermost open alternative, or the top.
    auto seq = [&]() -> Seq& { return open.empty() ? top : open.back().current; };
    while (!atEnd()) {
      uint32_t c = cur();
      if (c == '\\') {
        if (pos_ + 1 >= cps_.size()) fail("trailing backslash");
        pos_ += 2;
        seq().push_back(literal(cps_[pos_ - 1]));
      } else if (c == '*') {
        Seq& s = seq();
        if (pos_ + 1 < cps_.size() && cps_[pos_ + 1] == '*') {
          bool segmentStart = s.empty() || (s.back().kind == Node::Kind::literal && s.back().cp == '/');
          if (segmentStart && pos_ + 2 < cps_.size() && cps_[pos_ + 2] == '/') {
            pos_ += 3;
            s.push_back(make(Node::Kind::folders));
          } else {
            pos_ += 2;
            s.push_back(make(Node::Kind::anyRun));
          }
        } else {
          ++pos_;
          s.push_back(make(Node::Kind::star));
        }
      } else if (c == '?') {
        ++pos_;
        seq().push_back(make(Node::Kind::anyChar));
      } else if (c == '[') {
        ++pos_;
        seq().push_back(parseClass());
      } else if (c == '{') {
        if (open.size() >= static_cast<size_t>(Glob::kMaxNesting))
          fail("\"{\" nested deeper than " + std::to_string(Glob::kMaxNesting) + " levels");
        ++pos_;
        open.emplace_back();
      } else if (c == ',' && !open.empty()) {
        ++pos_;
        OpenBrace& brace = open.back();
        brace.node.alts.push_back(std::move(brace.current));
        // A moved-from vector has no guaranteed content, so it is emptied before the next
        // alternative is read into it.
        brace.current.clear();
      } else if (c == '}') {
        if (open.empty()) fail("unmatched \"}\"");
        ++pos_;
        // The node is moved out before pop_back destroys its frame, and the pop has to precede
        // seq(), which then names the enclosing sequence. An empty alternative counts, so "{a,}"
        // matches "a" or nothing.
        Node node = std::move(open.back().node);
        node.alts.push_back(std::move(open.back().current));
        open.pop_back();
        if (node.alts.size() < 2) fail("\"{\" needs at least two alternatives");
        seq().push_back(std::move(node));
      } else if (c == ']' || c == '(' || c == ')') {
        fail(std::string("unexpected \"") + static_cast<char>(c) + "\"");
      } else {
        ++pos_;
        seq().push_back(literal(c));
      }
    }
    if (!open.empty()) fail("unclosed \"{\"");
    return top;
  }

  uint32_t classChar(bool negated) {
    if (atEnd()) fail("unclosed \"[\"");
    uint32_t c = cps_[pos_++];
    if (c == '\\') {
      if (atEnd()) fail("unclosed \"[\"");
      c = cps_[pos_++];
    }
    // A negated list may name "/", which changes nothing, since accepts() refuses a slash for
    // character classes anyway.
    if (c == '/' && !negated) fail("\"/\" in a character list");
    return c;
  }

  Node parseClass() {
    Node node = make(Node::Kind::charClass);
    if (!atEnd() && (cur() == '!' || cur() == '^')) {
      node.negated = true;
      ++pos_;
    } else if (!atEnd() && cur() == ']') {
      fail("empty character list");
    }
    while (true) {
      if (atEnd()) fail("unclosed \"[\"");
      if (cur() == ']') {
        ++pos_;
        return node;
      }
      uint32_t first = classChar(node.negated);
      uint32_t last = first;
      // A "-" just before "]" is an ordinary member: "[a-c]" is one range, while "[a-]" lists "a"
      // and "-".
      if (!atEnd() && cur() == '-' && pos_ + 1 < cps_.size() && cps_[pos_ + 1] != ']') {
        ++pos_;
        last = classChar(node.negated);
        if (last < first) fail("range ends below its start");
      }
      node.ranges.emplace_back(first, last);
    }
  }

  static Node literal(uint32_t cp) {
    Node n = make(Node::Kind::literal);
    n.cp = cp;
    return n;
  }

  int add(Glob::State s) {
    glob_.states_.push_back(std::move(s));
    return static_cast<int>(glob_.states_.size()) - 1;
  }
  int split(int next, int alt) { return add(Glob::State{Glob::State::Kind::split, {}, false, false, next, alt}); }
  int test(std::vector<std::pair<uint32_t, uint32_t>> ranges, bool negated, bool slashOk, int next) {
    return add(Glob::State{Glob::State::Kind::charTest, std::move(ranges), negated, slashOk, next, -1});
  }

  int compileSeq(const Seq& seq, int next) {
    // Walks from the last node to the first, because each node needs the index of its successor
    // when it is compiled.
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) next = compileNode(*it, next);
    return next;
  }

  int compileNode(const Node& n, int next) {
    switch (n.kind) {
      case Node::Kind::literal:
        return test({{n.cp, n.cp}}, false, n.cp == '/', next);
      case Node::Kind::anyChar:
        // An empty list, negated, accepts every code point; slashOk being false still keeps "/"
        // out.
        return test({}, true, false, next);
      case Node::Kind::charClass:
        return test(n.ranges, n.negated, false, next);
      case Node::Kind::star:
      case Node::Kind::anyRun: {
        // The split and the test point at each other, so the split is added with -1 and patched
        // once the test exists. Its alt leaves the loop, which allows zero characters. Indexes are
        // used throughout, as adding a state may move the vector's storage.
        int loop = split(-1, next);
        int t = test({}, true, n.kind == Node::Kind::anyRun, loop);
        glob_.states_[loop].next = t;
        return loop;
      }
      case Node::Kind::folders: {
        // ( [^/]+ "/" )*
        int loop = split(-1, next);
        int slash = test({{'/', '/'}}, false, true, loop);
        int more = split(-1, slash);
        int name = test({}, true, false, more);
        glob_.states_[more].next = name;
        glob_.states_[loop].next = name;
        return loop;
      }
      case Node::Kind::alternatives: {
        // Builds a chain of splits from the back: "{a,b,c}" becomes a or (b or c), with every
        // branch continuing at the same next state. The parser's minimum of two alternatives keeps
        // alts.back() valid.
        int chain = compileSeq(n.alts.back(), next);
        for (std::size_t i = n.alts.size() - 1; i-- > 0;) chain = split(compileSeq(n.alts[i], next), chain);
        return chain;
      }
    }
    return next;
  }

  std::string_view text_;
  std::vector<uint32_t> cps_;
  std::size_t pos_ = 0;
  Glob& glob_;
};

Glob::Glob(std::string_view pattern) : pattern_(pattern) {
  GlobParser(pattern, *this).run();
  // One bit per state has to fit into a uint64_t; a larger automaton leaves closure_ empty.
  if (states_.size() <= 64) {
    std::vector<uint32_t> seen(states_.size(), 0);
    std::vector<int> reach;
    closure_.resize(states_.size());
    for (std::size_t s = 0; s < states_.size(); ++s) {
      reach.clear();
      // The mark is s + 1 because seen starts out as zeros, and mark 0 would make every state look
      // visited. A new mark per state lets one vector serve all rounds without clearing.
      addClosure(static_cast<int>(s), reach, seen, static_cast<uint32_t>(s + 1));
      for (int r : reach) closure_[s] |= uint64_t{1} << r;
      if (states_[s].kind == State::Kind::accept) acceptMask_ |= uint64_t{1} << s;
    }
  }
}

bool Glob::accepts(const State& s, uint32_t cp) const {
  // Checked before the ranges, since a negated set such as "[!a]" would otherwise accept "/".
  if (cp == '/' && !s.slashOk) return false;
  bool listed = false;
  for (const auto& [lo, hi] : s.ranges)
    if (cp >= lo && cp <= hi) {
      listed = true;
      break;
    }
  return listed != s.negated;
}

// Collects the character-test and accept states reachable from `state` through splits alone. A
// state whose seen value equals `mark` is skipped, so one reached along several branches is listed
// once.
void Glob::addClosure(int state, std::vector<int>& into, std::vector<uint32_t>& seen, uint32_t mark) const {
  // Iterative, so that a long chain of splits cannot exhaust the stack.
  std::vector<int> stack{state};
  while (!stack.empty()) {
    int s = stack.back();
    stack.pop_back();
    if (s < 0 || seen[s] == mark) continue;
    seen[s] = mark;
    const State& st = states_[s];
    if (st.kind == State::Kind::split) {
      stack.push_back(st.alt);
      stack.push_back(st.next);
    } else {
      into.push_back(s);
    }
  }
}

bool Glob::matches(std::string_view text) const {
  if (literal_) return text == *literal_;
  // Every automaton has at least its accept state, so an empty closure_ can only mean more than 64
  // states.
  return closure_.empty() ? matchesLarge(text) : matchesSmall(text);
}

bool Glob::matchesSmall(std::string_view text) const {
  // Bit n stands for state n. For "a*" the states are 0 accept, 1 split, 2 any character, 3 "a":
  // the mask starts as 8, becomes 5 after "a" (states 0 and 2) and stays 5 after "b", so "ab"
  // matches through bit 0.
  uint64_t current = closure_[start_];
  for (std::size_t i = 0; i < text.size() && current;) {
    uint32_t cp = decodeUtf8At(text, i);
    uint64_t next = 0;
    // Accept consumes nothing, so it is masked out and drops away when more text follows; m &= m -
    // 1 clears the lowest set bit.
    for (uint64_t m = current & ~acceptMask_; m; m &= m - 1) {
      const State& st = states_[std::countr_zero(m)];
      if (accepts(st, cp)) next |= closure_[st.next];
    }
    current = next;
  }
  return (current & acceptMask_) != 0;
}

// The same walk with lists of state indexes in place of masks. The working vectors are local to
// the call, so concurrent calls share nothing that changes.
bool Glob::matchesLarge(std::string_view text) const {
  std::vector<uint32_t> seen(states_.size(), 0);
  uint32_t mark = 1;
  std::vector<int> current, next;
  addClosure(start_, current, seen, mark);
  for (std::size_t i = 0; i < text.size() && !current.empty();) {
    uint32_t cp = decodeUtf8At(text, i);
    // A fresh mark makes all states count as unvisited for this code point without resetting seen.
    ++mark;
    next.clear();
    for (int s : current) {
      const State& st = states_[s];
      if (st.kind == State::Kind::charTest && accepts(st, cp)) addClosure(st.next, next, seen, mark);
    }
    current.swap(next);
  }
  // Only states still alive after the last code point count, so a match of a mere prefix is not
  // enough.
  for (int s : current)
    if (states_[s].kind == State::Kind::accept) return true;
  return false;
}

}  // namespace tw::engine
