// `jsLiteral` fed values of every kind, non-finite numbers, strings that are not UTF-8 and deep
// nests among them. Its output, read back as JSON, equals the value, or it is "null"; and it is
// "null" exactly when the value has no literal (a non-finite number, a string that is not UTF-8,
// nesting past the encoder's limit) or is null itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/bridge.h"

namespace {

using nlohmann::json;

// Must match the encoder's documented limit.
constexpr size_t kMaxDepth = 512;

// Texts that a script literal must carry safely.
const std::string kAwkward[] = {
    "\u2028",
    "\u2029",
    "\u2026",
    "</script>",
    "\"\\",
    "\n\r\t\b\f",
    std::string("\0x", 2),
    "\x7F",
    "한글",
    "\xF0\x9F\x91\x8D",
    "\xE2\x80",
    "\xED\xA0\x80",
    "\xC0\xAF",
    "\xFF",
};

json build(FuzzedDataProvider& in, int& budget) {
  if (--budget < 0 || in.remaining_bytes() == 0) return nullptr;
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      return in.ConsumeIntegral<int64_t>();
    case 3:
      return in.ConsumeIntegral<uint64_t>();
    case 4:  // any bit pattern: infinities and NaNs too
      return std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
    case 5:
      return in.ConsumeRandomLengthString(64);
    case 6:
      return kAwkward[in.ConsumeIntegralInRange<size_t>(0, std::size(kAwkward) - 1)];
    case 7: {
      json array = json::array();
      for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n)
        array.push_back(build(in, budget));
      return array;
    }
    case 8: {
      json object = json::object();
      for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
        std::string key = in.ConsumeRandomLengthString(16);
        object[key] = build(in, budget);
      }
      return object;
    }
    default: {
      // A nest around one value: mostly shallow, often around the encoder's limit, now and then
      // deep enough to run an encoder that recursed without a limit out of stack.
      const int kind = in.ConsumeIntegralInRange<int>(0, 255);
      const size_t levels = kind == 255   ? 30000
                            : kind >= 224 ? in.ConsumeIntegralInRange<size_t>(1, 2 * kMaxDepth)
                                          : in.ConsumeIntegralInRange<size_t>(1, 8);
      const bool objects = in.ConsumeBool();
      json value = build(in, budget);
      for (size_t i = 0; i < levels; ++i) {
        json outer = objects ? json::object() : json::array();
        if (objects) {
          outer["k"] = std::move(value);
        } else {
          outer.push_back(std::move(value));
        }
        value = std::move(outer);
      }
      return value;
    }
  }
}

bool validUtf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// Whether `value` has a literal, and how deep it nests, without recursion.
struct Shape {
  bool encodable = true;
  size_t depth = 0;
};
Shape shapeOf(const json& value) {
  Shape shape;
  std::vector<std::pair<const json*, size_t>> todo = {{&value, 0}};
  while (!todo.empty()) {
    auto [item, level] = todo.back();
    todo.pop_back();
    if (item->is_number_float() && !std::isfinite(item->get<double>())) shape.encodable = false;
    if (item->is_string() && !validUtf8(item->get_ref<const std::string&>())) {
      shape.encodable = false;
    }
    if (item->is_array() || item->is_object()) {
      shape.depth = std::max(shape.depth, level + 1);
      for (auto it = item->begin(); it != item->end(); ++it) {
        if (item->is_object() && !validUtf8(it.key())) shape.encodable = false;
        todo.push_back({&*it, level + 1});
      }
    }
  }
  return shape;
}

[[noreturn]] void fail(const char* what, const std::string& literal) {
  std::fprintf(stderr, "jsLiteral: %s: %.200s\n", what, literal.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int budget = 64;
  const json value = build(in, budget);
  const std::string literal = vantrel::jsLiteral(value);
  const Shape shape = shapeOf(value);
  const bool expressible = shape.encodable && shape.depth <= kMaxDepth;

  if (literal == "null") {
    if (expressible && !value.is_null()) fail("null for a value that has a literal", literal);
    return 0;
  }
  if (!expressible) fail("a literal for a value that has none", literal);
  // Safe inside any script: the line separators are escaped.
  if (literal.find("\u2028") != std::string::npos || literal.find("\u2029") != std::string::npos) {
    fail("raw line separator", literal);
  }
  const json back = json::parse(literal, nullptr, false);
  if (back.is_discarded()) fail("not JSON", literal);
  if (back != value) fail("reads back as another value", literal);
  return 0;
}
