/*
 * Builds contents that can be recognised by their tags and keeps the record of which of them may
 * vanish from a tree. A tag enters through wrote, may be released by letGo, and markGone then
 * turns released tags that no tree holds into gone ones. Whole contents are matched by digest,
 * while tagPieces searches the bytes for markers and so can still describe a mix. The maps share
 * the tag as key, so a content has to be recorded by wrote before letGo can recognise it.
 */
#include "tests/e2e/multi_device_ledger.h"

#include <random>
#include <sstream>

#include "core/digest.h"

namespace tw::e2e {
namespace {

constexpr std::size_t kBlock = 4096;

std::string marker(const std::string& tag) {
  return "<" + tag + ">";
}

}  // namespace

std::size_t tagLength(const std::string& tag) {
  return marker(tag).size();
}

std::string taggedContent(const std::string& tag, std::size_t size) {
  const std::string mark = marker(tag);
  // A smaller size is raised, so the first marker is always whole; a marker in a short last block
  // may be cut.
  if (size < mark.size()) size = mark.size();
  // Filler from the tag itself: two contents never share a block.
  std::seed_seq seq(tag.begin(), tag.end());
  std::mt19937 gen(seq);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    // With a 17-byte marker and size 5000, markers start at 0 and 4096 and letters fill 17 to 4095
    // and 4113 to 4999.
    if (out.size() % kBlock == 0) {
      out.append(mark, 0, std::min(mark.size(), size - out.size()));
      continue;
    }
    const std::size_t blockEnd = std::min(size, (out.size() / kBlock + 1) * kBlock);
    while (out.size() < blockEnd) out += static_cast<char>('a' + gen() % 26);
  }
  return out;
}

std::vector<std::pair<std::size_t, std::string>> tagPieces(const std::string& content) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (std::size_t at = content.find("<s"); at != std::string::npos; at = content.find("<s", at + 1)) {
    const std::size_t end = content.find('>', at);
    if (end == std::string::npos || end - at > 64) continue;
    std::string tag = content.substr(at + 1, end - at - 1);
    // Blocks tagged A, A, B, A give three entries, at 0, 8192 and 12288: a tag that returns after
    // another is listed again.
    if (out.empty() || out.back().second != tag) out.emplace_back(at, std::move(tag));
  }
  return out;
}

void Ledger::wrote(const std::string& tag, const std::string& content, const std::string& device,
                   const std::string& path, int round, const std::string& how) {
  written_[tag] = Written{tag, device, path, how, round, content.size()};
  // The digest covers every byte, so a cut or mixed content finds no tag here.
  tagByDigest_[md5Hex(content)] = tag;
}

void Ledger::letGo(const std::string& content, const std::string& device, int round, const std::string& how) {
  auto tag = tagOf(content);
  // The first reason stays; later releases of the same tag change nothing.
  if (!tag || letGo_.count(*tag)) return;
  letGo_[*tag] = "round " + std::to_string(round) + ", " + device + " " + how;
}

std::optional<std::string> Ledger::tagOf(const std::string& content) const {
  auto it = tagByDigest_.find(md5Hex(content));
  if (it == tagByDigest_.end()) return std::nullopt;
  return it->second;
}

const Ledger::Written* Ledger::find(const std::string& tag) const {
  auto it = written_.find(tag);
  return it == written_.end() ? nullptr : &it->second;
}

std::vector<const Ledger::Written*> Ledger::mustSurvive() const {
  std::vector<const Written*> out;
  for (const auto& [tag, w] : written_)
    if (!letGo_.count(tag)) out.push_back(&w);
  return out;
}

void Ledger::markGone(const std::set<std::string>& present, int round) {
  // emplace keeps the earliest round, and a tag that reappears later stays marked as gone.
  for (const auto& [tag, why] : letGo_)
    if (!present.count(tag)) gone_.emplace(tag, round);
}

std::optional<int> Ledger::gone(const std::string& tag) const {
  auto it = gone_.find(tag);
  if (it == gone_.end()) return std::nullopt;
  return it->second;
}

std::string Ledger::letGoReason(const std::string& tag) const {
  auto it = letGo_.find(tag);
  return it == letGo_.end() ? "" : it->second;
}

std::string describeContent(const Ledger& ledger, const std::string& content) {
  std::ostringstream out;
  if (auto tag = ledger.tagOf(content)) {
    out << *tag << " (" << content.size() << " B)";
    return out.str();
  }
  out << "no written content (" << content.size() << " B";
  auto pieces = tagPieces(content);
  if (pieces.empty()) out << ", no tag";
  for (std::size_t i = 0; i < pieces.size() && i < 6; ++i) {
    const auto* w = ledger.find(pieces[i].second);
    out << ", " << pieces[i].second << " from byte " << pieces[i].first;
    if (w) out << " of its " << w->size << " B";
  }
  if (pieces.size() > 6) out << ", ...";
  out << ")";
  return out.str();
}

}  // namespace tw::e2e
