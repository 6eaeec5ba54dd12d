// What the generated record encoders write through, and the borrowed forms that the records the
// page receives hold: a record is filled from the services' own data and written in the same
// statement, so its texts are views and its lists are handed over item by item, never copied.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json_writer.h"
#include "common/value_format.h"

namespace veltrane::app::wire {

// Compact JSON appended to a string, for answers of thousands of rows. The record keys of the
// manifest are plain identifiers and go out as literals with their separators, and small pieces
// gather in a buffer of the writer's own: scanning keys for escapes, and appending to the string a
// piece at a time, took most of the time of a large result table. The text is complete once the
// writer is gone.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}
  ~TextWriter() { Flush(); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  TextWriter& BeginObject() { return Open('{'); }
  TextWriter& EndObject() { return Close('}'); }
  TextWriter& BeginArray() { return Open('['); }
  TextWriter& EndArray() { return Close(']'); }
  // A key from the data, escaped as any text.
  TextWriter& Key(std::string_view key) {
    String(key);
    Put(':');
    first_ = true;
    return *this;
  }
  // A key of the manifest as its literal text, with the comma before it when it follows another.
  [[gnu::always_inline]] TextWriter& LiteralKey(std::string_view text) {
    Put(text);
    first_ = true;
    return *this;
  }
  TextWriter& String(std::string_view v) {
    Separate();
    // Identifiers and numbers in text need no escape and no check of their UTF-8.
    if (v.size() + 2 <= sizeof buffer_ - used_ && v.size() <= 64 && Plain(v)) {
      buffer_[used_++] = '"';
      std::memcpy(buffer_ + used_, v.data(), v.size());
      used_ += v.size();
      buffer_[used_++] = '"';
      return *this;
    }
    Flush();
    common::AppendJsonString(out_, v);
    return *this;
  }
  TextWriter& Int(std::int64_t v) {
    Separate();
    if (sizeof buffer_ - used_ < 24) Flush();
    used_ = static_cast<std::size_t>(std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, v).ptr - buffer_);
    return *this;
  }
  TextWriter& Double(double v) {
    Separate();
    Put(common::FormatJsonFloat(v));
    return *this;
  }
  TextWriter& Bool(bool v) { return Raw(v ? "true" : "false"); }
  TextWriter& Null() { return Raw("null"); }
  TextWriter& Raw(std::string_view json) {
    Separate();
    Put(json);
    return *this;
  }

 private:
  void Flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }
  [[gnu::always_inline]] void Put(char c) {
    if (used_ == sizeof buffer_) Flush();
    buffer_[used_++] = c;
  }
  [[gnu::always_inline]] void Put(std::string_view s) {
    if (s.size() > sizeof buffer_ - used_) {
      Flush();
      if (s.size() > sizeof buffer_) {
        out_.append(s);
        return;
      }
    }
    std::memcpy(buffer_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  static bool Plain(std::string_view v) {
    for (const char ch : v) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
  }
  void Separate() {
    if (!first_) Put(',');
    first_ = false;
  }
  TextWriter& Open(char bracket) {
    Separate();
    Put(bracket);
    first_ = true;
    return *this;
  }
  TextWriter& Close(char bracket) {
    Put(bracket);
    first_ = false;
    return *this;
  }

  std::string& out_;
  bool first_ = true;  // the next value needs no comma before it
  std::size_t used_ = 0;
  char buffer_[4096];
};

// A record's key: `literal` is the key as the compact writer writes it (`,"key":`).
inline void FieldKey(common::JsonWriter& w, std::string_view key, std::string_view) { w.Key(key); }
[[gnu::always_inline]] inline void FieldKey(TextWriter& w, std::string_view, std::string_view literal) {
  w.LiteralKey(literal);
}

namespace internal {

// A callable held by value, without allocating: the lambdas handed to a record capture by
// reference, so they are a few pointers and trivially copyable.
template <typename Signature>
class SmallFunction;

template <typename R, typename... A>
class SmallFunction<R(A...)> {
 public:
  SmallFunction() = default;
  template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, SmallFunction> && std::invocable<const F&, A...>)
  SmallFunction(F f) {  // NOLINT: converts like the lambda it holds
    static_assert(sizeof(F) <= sizeof(buffer_) && alignof(F) <= alignof(void*) && std::is_trivially_copyable_v<F>,
                  "a record's callable captures by reference");
    ::new (static_cast<void*>(buffer_)) F(f);
    call_ = [](const void* p, A... a) -> R { return (*static_cast<const F*>(p))(std::forward<A>(a)...); };
  }

  explicit operator bool() const { return call_ != nullptr; }
  R operator()(A... a) const { return call_(buffer_, std::forward<A>(a)...); }

 private:
  alignas(void*) unsigned char buffer_[6 * sizeof(void*)] = {};
  R (*call_)(const void*, A...) = nullptr;
};

// A callable borrowed for one call.
template <typename T>
class EmitRef {
 public:
  template <typename F>
  explicit EmitRef(const F& f)
      : f_(&f), call_([](const void* p, const T& t) { (*static_cast<const F*>(p))(t); }) {}
  void operator()(const T& t) const { call_(f_, t); }

 private:
  const void* f_;
  void (*call_)(const void*, const T&);
};

}  // namespace internal

// The items of a list field: a span of ready items, or a callable that hands each item to the
// `emit` it is given, made where it is written (`emit(ParagraphDTO{...})`).
template <typename T>
class List {
 public:
  using Emit = internal::EmitRef<T>;

  List() = default;
  List(std::span<const T> items) : items_(items) {}             // NOLINT
  List(const std::vector<T>& items) : items_(items) {}          // NOLINT
  template <typename F>
    requires std::invocable<const F&, const Emit&>
  List(F each) : each_(each) {}  // NOLINT

  template <typename Fn>
  void ForEach(const Fn& fn) const {
    if (each_) {
      each_(Emit(fn));
    } else {
      for (const T& item : items_) fn(item);
    }
  }

 private:
  std::span<const T> items_;
  internal::SmallFunction<void(const Emit&)> each_;
};

// A value of no fixed shape, written by the caller through the writer it is given.
using Value = internal::SmallFunction<void(common::JsonWriter&)>;

inline void WriteValue(common::JsonWriter& w, const Value& v) { v(w); }
inline void WriteValue(TextWriter& w, const Value& v) {
  common::JsonWriter inner;
  v(inner);
  w.Raw(inner.str());
}

// A list of texts written as null when it has none.
inline std::optional<List<std::string>> NullWhenEmpty(const std::vector<std::string>& items) {
  if (items.empty()) return std::nullopt;
  return List<std::string>(items);
}

// A text whose key is left out when it is empty.
inline std::optional<std::string_view> OmitWhenEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace veltrane::app::wire
