#include "platform/native/registry/text.h"

#include <cstdint>
#include <vector>

#include "platform/native/registry/hash.h"


// The store file is line-oriented text, one line per key followed by one per value of that key:
//
//   quorvel-registry 1
//   key :CLSID\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}
//   value : 1 :Vexlan%20File%20Reader%20Filter
//   value :ThreadingModel 1 :Both
//   end 5d0c9a3b1f2e4c77
//
// Every name and datum is written as ':' followed by its bytes, where bytes outside '!'..'~' and '%'
// itself are written %XX; so the empty name (a key's default value) is ":" and no field holds a space.
// String values are kept as UTF-8 without terminator, other types as their bytes. The end line carries
// a 64-bit FNV-1a hash of every byte before it: a store that was cut short or altered reads as damaged.

namespace quorvel::platform::registry {
namespace {

constexpr std::string_view kHeader = "quorvel-registry 1";

void AppendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += ':';
  for (unsigned char c : bytes) {
    if (c > ' ' && c <= '~' && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view field, std::string& out) {
  if (field.empty() || field[0] != ':') return false;
  out.clear();
  for (std::size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (field.size() - i < 3) return false;
    const int hi = HexDigit(field[i + 1]);
    const int lo = HexDigit(field[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t space = line.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool ParseType(std::string_view text, DWORD& type) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  type = static_cast<DWORD>(v);
  return true;
}

}  // namespace

std::string Serialize(const Store& store) {
  std::string text(kHeader);
  text += '\n';
  for (const auto& [folded, key] : store) {
    text += "key ";
    AppendEscaped(text, key.path);
    text += '\n';
    for (const Value& value : key.values) {
      text += "value ";
      AppendEscaped(text, value.name);
      text += ' ';
      text += std::to_string(value.type);
      text += ' ';
      AppendEscaped(text, value.data);
      text += '\n';
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t hash = Fnv1a(text);
  text += "end ";
  for (int shift = 60; shift >= 0; shift -= 4) text += kHex[(hash >> shift) & 15];
  text += '\n';
  return text;
}

std::string Parse(std::string_view text, Store& store) {
  store.clear();
  store.emplace(std::string(), Key{});
  const std::size_t endLine = text.rfind("end ");
  if (endLine == std::string_view::npos || (endLine != 0 && text[endLine - 1] != '\n')) {
    return "cut short (its end line is missing)";
  }
  const std::string_view body = text.substr(0, endLine);
  const std::string_view tail = text.substr(endLine + 4);
  if (tail.size() != 17 || tail[16] != '\n') return "cut short (its end line is incomplete)";
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int digit = HexDigit(tail[i]);
    if (digit < 0) return "cut short (its end line is incomplete)";
    hash = hash * 16 + static_cast<unsigned>(digit);
  }
  if (hash != Fnv1a(body)) return "checksum does not match";

  std::size_t pos = 0;
  std::size_t lineNumber = 0;
  bool sawHeader = false;
  Key* current = nullptr;
  while (pos < body.size()) {
    const std::size_t newline = body.find('\n', pos);
    if (newline == std::string_view::npos) return "cut short (its last line has no end)";
    const std::string_view line = body.substr(pos, newline - pos);
    pos = newline + 1;
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + " ";
    if (!sawHeader) {
      if (line != kHeader) return "not a registry store of this kind (no header line)";
      sawHeader = true;
      continue;
    }
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields[0] == "key" && fields.size() == 2) {
      std::string path;
      if (!Unescape(fields[1], path)) return where + "holds a damaged key name";
      const std::string folded = Fold(path);
      if (path.empty()) {
        current = &store[folded];
        continue;
      }
      if (DepthOf(path) > kMaxKeyDepth) {
        return where + "nests keys deeper than " + std::to_string(kMaxKeyDepth) + " levels";
      }
      if (store.count(folded) != 0) return where + "names a key twice";
      // Every store written here lists a key's parent before it; building missing parents instead would
      // let one line of a damaged store grow into memory by the square of its depth.
      if (store.count(Fold(ParentOf(path))) == 0) return where + "names a key whose parent is missing";
      current = &store.emplace(folded, Key{path, {}}).first->second;
    } else if (fields[0] == "value" && fields.size() == 4 && current != nullptr) {
      Value value;
      if (!Unescape(fields[1], value.name) || !ParseType(fields[2], value.type) ||
          !Unescape(fields[3], value.data)) {
        return where + "holds a damaged value";
      }
      current->values.push_back(std::move(value));
    } else {
      return where + "is neither a key nor a value";
    }
  }
  return sawHeader ? std::string() : "not a registry store of this kind (no header line)";
}

}  // namespace quorvel::platform::registry
