// A small JSON writer: values in the order written, strings escaped, no whitespace beyond ", " and ": ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(std::int64_t value);
  JsonWriter& UInt(std::uint64_t value);
  JsonWriter& Double(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  const std::string& Text() const { return m_text; }

 private:
  void BeforeValue();
  void WriteString(std::string_view value);

  std::string m_text;
  // One entry per open object or array: whether a value has been written into it yet.
  std::vector<bool> m_hasValue;
  bool m_afterKey = false;
};

}  // namespace quorvel::cli
