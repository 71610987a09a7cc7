#include "json_writer.h"

#include "cli_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorvel::cli {

void JsonWriter::BeforeValue() {
  // The comma, if any, was written ahead of the key, so its value needs none.
  if (m_afterKey) {
    m_afterKey = false;
    return;
  }
  // A value outside any container gets no separator.
  if (!m_hasValue.empty()) {
    if (m_hasValue.back()) m_text += ", ";
    m_hasValue.back() = true;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  // Must precede the push: the comma belongs to the enclosing container.
  BeforeValue();
  m_text += '{';
  m_hasValue.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  m_text += '}';
  // Needs an open container, as popping an empty vector is undefined.
  m_hasValue.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  m_text += '[';
  m_hasValue.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  m_text += ']';
  m_hasValue.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  // In {"a": 1, "b": 2} the comma comes from the second key's call.
  BeforeValue();
  WriteString(key);
  m_text += ": ";
  m_afterKey = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  WriteString(value);
  return *this;
}

// Text that is UTF-8 passes through. A byte that is not part of a UTF-8 sequence (a file name is bytes)
// becomes \udcXX, XX the byte: the output stays UTF-8, and a reader that decodes names the way Python's
// os.fsdecode does (lone surrogates U+DC80 to U+DCFF for such bytes) gets the name's bytes back.
void JsonWriter::WriteString(std::string_view value) {
  m_text += '"';
  char escaped[8];
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"': m_text += "\\\""; ++i; continue;
      case '\\': m_text += "\\\\"; ++i; continue;
      case '\n': m_text += "\\n"; ++i; continue;
      case '\r': m_text += "\\r"; ++i; continue;
      case '\t': m_text += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      m_text += escaped;
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t n = Utf8SequenceAt(value, i, &codePoint);
    if (n == 0) {
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
      m_text += escaped;
      ++i;
    } else {
      m_text.append(value.substr(i, n));
      i += n;
    }
  }
  m_text += '"';
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  m_text += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::UInt(std::uint64_t value) {
  BeforeValue();
  m_text += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    m_text += "null";  // JSON has no infinities
    return *this;
  }
  char buffer[32];
  // Seventeen significant digits bring the same double back.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  m_text += buffer;
  // A real number reads as one: 5 would come back as an integer.
  if (std::strpbrk(buffer, ".e") == nullptr) m_text += ".0";
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  m_text += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  m_text += "null";
  return *this;
}

}  // namespace quorvel::cli
