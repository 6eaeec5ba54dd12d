// The matches a finished pair keeps, packed: a large comparison keeps thousands of pairs with
// hundreds of matches each, for as long as its results may be asked for. A list holds its
// matches as variable-length integers in one byte buffer; a passage's text is the index of the
// text it lies in (the document's text, shared by every pair of the document) with its offset
// and length. Reading a match builds it whole again, equal to the one that was kept, field for
// field and bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/passage_text.h"
#include "check/shared_strings.h"
#include "check/text_check_types.h"

namespace veltrane::service {

namespace kept {

// What the matches of one list refer to instead of holding it themselves.
struct Tables {
  std::vector<std::shared_ptr<const std::string>> texts;  // the sources of the passages' texts
  std::vector<check::SharedStrings> lists;                 // the tender documents' IDs and names
  std::vector<std::string> words;                          // short texts many matches repeat
};

class Writer {
 public:
  Writer(std::vector<std::uint8_t>& out, Tables& tables) : out_(out), tables_(tables) {}
  void Unsigned(std::uint64_t v);
  void Signed(std::int64_t v);
  void Double(double v);
  void Bytes(std::string_view s);
  void Text(const check::PassageText& t);
  void List(const check::SharedStrings& l);
  void Word(const std::string& w);
  void Byte(std::uint8_t b) { out_.push_back(b); }

 private:
  std::uint32_t TextIndex(const std::shared_ptr<const std::string>& source);

  std::vector<std::uint8_t>& out_;
  Tables& tables_;
  // The texts' places in the table: a list may point into hundreds of texts of their own.
  std::unordered_map<const std::string*, std::uint32_t> textIndex_;
};

class Reader {
 public:
  Reader(const std::uint8_t* at, const Tables& tables) : at_(at), tables_(tables) {}
  std::uint64_t Unsigned();
  std::int64_t Signed();
  int Int() { return static_cast<int>(Signed()); }
  double Double();
  std::string Bytes();
  check::PassageText Text();
  check::SharedStrings List();
  std::string Word();
  std::uint8_t Byte() { return *at_++; }
  const std::uint8_t* at() const { return at_; }

 private:
  const std::uint8_t* at_;
  const Tables& tables_;
};

void Encode(Writer& w, const check::TextMatchBlock& b);
void Decode(Reader& r, check::TextMatchBlock& b);
void Encode(Writer& w, const check::NumericMatchBlock& b);
void Decode(Reader& r, check::NumericMatchBlock& b);

}  // namespace kept

// Reads like the vector of matches it was made from: its size, its matches in order (each made
// anew as it is read), a copy of them all. A list is changed only by putting matches in whole.
template <typename Block>
class KeptMatches {
 public:
  using value_type = Block;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Block;
    using difference_type = std::ptrdiff_t;
    using reference = Block;
    using pointer = void;

    const_iterator() = default;
    Block operator*() const {
      Block b;
      kept::Reader r(list_->bytes_.data() + at_, list_->tables_);
      kept::Decode(r, b);
      next_ = static_cast<std::size_t>(r.at() - list_->bytes_.data());
      return b;
    }
    const_iterator& operator++() {
      if (next_ == kUnread) (void)**this;
      at_ = next_;
      next_ = kUnread;
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

   private:
    friend class KeptMatches;
    const_iterator(const KeptMatches* list, std::size_t at, std::size_t index) : list_(list), at_(at), index_(index) {}
    static constexpr std::size_t kUnread = static_cast<std::size_t>(-1);
    const KeptMatches* list_ = nullptr;
    std::size_t at_ = 0;     // byte offset of the match
    std::size_t index_ = 0;  // its place in the list
    mutable std::size_t next_ = kUnread;  // byte offset of the next match, once this one was read
  };
  using iterator = const_iterator;

  KeptMatches() = default;
  KeptMatches(const std::vector<Block>& blocks) { Assign(blocks); }  // NOLINT: reads like the list it keeps
  KeptMatches(std::initializer_list<Block> blocks) { Assign(std::vector<Block>(blocks)); }
  KeptMatches& operator=(const std::vector<Block>& blocks) {
    Assign(blocks);
    return *this;
  }
  KeptMatches& operator=(std::initializer_list<Block> blocks) {
    Assign(std::vector<Block>(blocks));
    return *this;
  }

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // How many are marked as tender text: the result table shows it for every pair, and reading
  // the matches back only to look at one flag would build each of them whole.
  std::size_t FilteredByBiddingCount() const noexcept { return filtered_; }
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, bytes_.size(), count_); }
  // Reads the matches before it first: for tests and single looks, not for loops.
  Block operator[](std::size_t i) const {
    auto it = begin();
    for (std::size_t k = 0; k < i; ++k) ++it;
    return *it;
  }
  Block front() const { return *begin(); }
  Block back() const { return (*this)[count_ - 1]; }

  // The matches [from, to) made anew; clipped to the list.
  std::vector<Block> Slice(std::size_t from, std::size_t to) const {
    std::vector<Block> out;
    if (to > count_) to = count_;
    if (from >= to) return out;
    out.reserve(to - from);
    auto it = begin();
    for (std::size_t k = 0; k < from; ++k) ++it;
    for (std::size_t k = from; k < to; ++k, ++it) out.push_back(*it);
    return out;
  }
  std::vector<Block> Blocks() const { return Slice(0, count_); }
  operator std::vector<Block>() const { return Blocks(); }  // NOLINT: reads like the list it keeps

  void push_back(const Block& b) {
    kept::Writer w(bytes_, tables_);
    kept::Encode(w, b);
    ++count_;
    filtered_ += b.FilteredByBidding ? 1 : 0;
  }
  void clear() { *this = KeptMatches(); }

  // The heap the list holds of its own (the texts it points into are the documents').
  std::size_t OwnBytes() const {
    return bytes_.capacity() + tables_.texts.capacity() * sizeof(tables_.texts[0]) +
           tables_.lists.capacity() * sizeof(tables_.lists[0]) + tables_.words.capacity() * sizeof(tables_.words[0]);
  }

  friend bool operator==(const KeptMatches& a, const KeptMatches& b) { return a.Blocks() == b.Blocks(); }

 private:
  void Assign(const std::vector<Block>& blocks) {
    std::vector<std::uint8_t> bytes;
    kept::Tables tables;
    kept::Writer w(bytes, tables);
    std::size_t filtered = 0;
    for (const Block& b : blocks) {
      kept::Encode(w, b);
      filtered += b.FilteredByBidding ? 1 : 0;
    }
    bytes_.assign(bytes.begin(), bytes.end());  // to its size: lists are kept long
    tables.texts.shrink_to_fit();
    tables.lists.shrink_to_fit();
    tables.words.shrink_to_fit();
    tables_ = std::move(tables);
    count_ = blocks.size();
    filtered_ = filtered;
  }

  std::vector<std::uint8_t> bytes_;
  kept::Tables tables_;
  std::size_t count_ = 0;
  std::size_t filtered_ = 0;
};

using KeptTextMatches = KeptMatches<check::TextMatchBlock>;
using KeptNumericMatches = KeptMatches<check::NumericMatchBlock>;

}  // namespace veltrane::service
