// A fast count of what a content stream asks of the text library: its operators, the bytes of
// the strings that its text operators show, and the forms it draws by name. It reads the
// decoded bytes piece by piece as they inflate, without building objects, so measuring a page
// costs a small part of drawing it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace veltrane::parser::pdf {

class ContentScan {
 public:
  void Feed(std::string_view piece);
  // Ends a token that the stream's end cuts off.
  void Finish();

  std::uint64_t operators() const { return operators_; }
  std::uint64_t textBytes() const { return textBytes_; }
  // Times each name ("/X0", as the resources spell it) is drawn with Do.
  const std::map<std::string, std::uint64_t>& draws() const { return draws_; }

 private:
  enum class State { kSpace, kToken, kName, kComment, kLiteral, kAngle, kHex, kInlineData };

  void Step(unsigned char c);
  void EndToken();
  void EndName();
  void Operator(std::string_view op);

  State state_ = State::kSpace;
  std::string token_;
  int depth_ = 0;        // parentheses open in a literal string
  bool escape_ = false;  // a backslash just read in a literal string
  int octalLeft_ = 0;    // digits an octal escape may still take
  std::uint64_t hexDigits_ = 0;
  // How much of the white space, "EI" and delimiter that end inline data is seen.
  int inlineMatch_ = 0;
  std::uint64_t pendingText_ = 0;  // string bytes among the operands of the coming operator
  std::string lastName_;
  bool haveName_ = false;
  std::uint64_t operators_ = 0;
  std::uint64_t textBytes_ = 0;
  std::map<std::string, std::uint64_t> draws_;
};

}  // namespace veltrane::parser::pdf
