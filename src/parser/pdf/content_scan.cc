/*
 * Runs a byte-driven state machine over a content stream and keeps counts instead of objects. Feed
 * passes bytes to Step, which collects tokens and names and counts string bytes as pending until
 * an operator arrives; Operator then books them as shown text or drops them. All progress lives in
 * members, so a piece may end in the middle of a token, string or escape. Call Finish after the
 * last piece and before reading the counts, or a final operator with nothing after it is missed.
 */
#include "parser/pdf/content_scan.h"

namespace veltrane::parser::pdf {
namespace {

// Names and operators are short; a longer run of regular bytes is still one token.
constexpr std::size_t kMaxToken = 127;

bool IsSpace(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsDelimiter(unsigned char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#xx" in a name stands for one byte, as the resource dictionaries' keys are read.
std::string DecodeName(std::string_view raw) {
  // Step leaves the slash out of the token; it is put back so that the name matches a dictionary
  // key: "A#42" becomes "/AB".
  std::string out = "/";
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '#' && i + 2 < raw.size() &&
        HexValue(static_cast<unsigned char>(raw[i + 1])) >= 0 &&
        HexValue(static_cast<unsigned char>(raw[i + 2])) >= 0) {
      out += static_cast<char>(HexValue(static_cast<unsigned char>(raw[i + 1])) * 16 +
                               HexValue(static_cast<unsigned char>(raw[i + 2])));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace

void ContentScan::Feed(std::string_view piece) {
  for (char c : piece) Step(static_cast<unsigned char>(c));
}

void ContentScan::Finish() {
  if (state_ == State::kToken) EndToken();
  if (state_ == State::kName) EndName();
  if (state_ == State::kInlineData && inlineMatch_ == 3) ++operators_;  // the closing "EI"
  state_ = State::kSpace;
}

void ContentScan::Operator(std::string_view op) {
  ++operators_;
  if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
    // Strings inside an array add up until its operator: "[(ab) -20 (c)] TJ" books 3 bytes.
    textBytes_ += pendingText_;
  } else if (op == "Do" && haveName_) {
    ++draws_[lastName_];
  } else if (op == "ID") {
    state_ = State::kInlineData;
    inlineMatch_ = 0;
  }
  // Operands belong to one operator only, so strings and names left over must not reach the next
  // one.
  pendingText_ = 0;
  haveName_ = false;
}

void ContentScan::EndToken() {
  // Set before Operator runs, because "ID" replaces it with kInlineData.
  state_ = State::kSpace;
  const unsigned char first = static_cast<unsigned char>(token_[0]);
  const bool number =
      (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.';
  if (number || token_ == "true" || token_ == "false" || token_ == "null") {
    // Do takes a name as its operand, so a number or keyword after the name makes that name stale.
    haveName_ = false;
    return;
  }
  Operator(token_);
}

void ContentScan::EndName() {
  state_ = State::kSpace;
  lastName_ = DecodeName(token_);
  haveName_ = true;
}

void ContentScan::Step(unsigned char c) {
  switch (state_) {
    case State::kToken:
    case State::kName:
      if (!IsSpace(c) && !IsDelimiter(c)) {
        // Bytes past the cap are dropped, but the token still runs to its real end, so it counts
        // as one operator.
        if (token_.size() < kMaxToken) token_ += static_cast<char>(c);
        return;
      }
      if (state_ == State::kToken) {
        EndToken();
      } else {
        EndName();
      }
      // "ID" ends at the one white-space byte before the data.
      if (state_ == State::kInlineData) return;
      // The byte that ended the token may itself start something, as "(" does in "Tj(b)", so it
      // goes on to the switch below.
      break;
    case State::kComment:
      if (c == '\n' || c == '\r') state_ = State::kSpace;
      return;
    case State::kLiteral:
      if (escape_) {
        escape_ = false;
        // An octal escape has up to three digits and yields one byte: the first is counted here
        // and up to two more are skipped, so "(a\051b)" counts 3.
        octalLeft_ = c >= '0' && c <= '7' ? 2 : 0;
        // A backslash before a line end continues the string on the next line and adds no byte.
        if (c != '\n' && c != '\r') ++pendingText_;
        return;
      }
      if (octalLeft_ > 0 && c >= '0' && c <= '7') {
        --octalLeft_;
        return;
      }
      octalLeft_ = 0;
      if (c == '\\') {
        escape_ = true;
        return;
      }
      if (c == '(') {
        // Nested parentheses are part of the text: "(a(b)c)" counts 5, and only the outermost ")"
        // ends the string.
        ++depth_;
      } else if (c == ')' && --depth_ == 0) {
        state_ = State::kSpace;
        haveName_ = false;
        return;
      }
      ++pendingText_;
      return;
    case State::kAngle:
      if (c == '<') {  // a dictionary's start
        // The keys and values inside are then scanned like other tokens, and the closing ">>" is
        // skipped.
        state_ = State::kSpace;
        return;
      }
      state_ = State::kHex;
      hexDigits_ = 0;
      [[fallthrough]];
    case State::kHex:
      if (c == '>') {
        // A missing last digit is taken as zero, so 5 digits make 3 bytes and "<>" makes none.
        pendingText_ += (hexDigits_ + 1) / 2;
        state_ = State::kSpace;
        haveName_ = false;
      } else if (HexValue(c) >= 0) {
        ++hexDigits_;
      }
      return;
    case State::kInlineData:
      // The data ends at white space, "EI" and white space or a delimiter.
      if (inlineMatch_ == 3 && (IsSpace(c) || IsDelimiter(c))) {
        ++operators_;
        state_ = State::kSpace;
        // The byte after "EI" is not part of the data and may open the next token.
        break;
      }
      if (IsSpace(c)) {
        // White space restarts the match from whatever point it had reached.
        inlineMatch_ = 1;
      } else if (inlineMatch_ == 1 && c == 'E') {
        inlineMatch_ = 2;
      } else if (inlineMatch_ == 2 && c == 'I') {
        inlineMatch_ = 3;
      } else {
        inlineMatch_ = 0;
      }
      return;
    case State::kSpace:
      break;
  }
  // Between tokens.
  if (IsSpace(c)) return;
  switch (c) {
    case '%':
      state_ = State::kComment;
      return;
    case '(':
      state_ = State::kLiteral;
      depth_ = 1;
      escape_ = false;
      octalLeft_ = 0;
      return;
    case '<':
      state_ = State::kAngle;
      return;
    case '/':
      state_ = State::kName;
      token_.clear();
      return;
    // Brackets carry no count of their own; what stands between them is scanned as usual.
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case ')':
      return;
    default:
      state_ = State::kToken;
      token_.assign(1, static_cast<char>(c));
      return;
  }
}

}  // namespace veltrane::parser::pdf
